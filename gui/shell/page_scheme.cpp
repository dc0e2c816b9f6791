/*
 * Answers requests on the page's URI scheme from files held in memory. register_page_scheme()
 * hands WebKit one PageSource, which comes back to serve() with each request; serve() looks the
 * path up and respond() builds the answer, with the same set of headers for a file and for a 404.
 */
#include "page_scheme.hpp"

#include <libsoup/soup.h>

namespace orvalis_gui {

namespace {

struct PageSource {
  std::span<const PageFile> files;
  std::string csp;
};

void respond(WebKitURISchemeRequest* request, const PageSource& source, guint status,
             std::string_view mime, std::string_view bytes) {
  // The stream reads the bytes in place, without a copy and without a function to free them, so
  // they must outlive the response. Stored files and the "Not found" literal do.
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(),
                                                             static_cast<gssize>(bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
  // A string_view need not end in a null byte, which the C calls below rely on.
  const std::string content_type(mime);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", source.csp.c_str());
  // With these headers WebKit reads the type from them, not from set_content_type().
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers

  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& source = *static_cast<const PageSource*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const PageFile* file = nullptr;
  // The path leaves out the host, so the whole URI is checked first; a known path under another
  // host gets a 404.
  if (uri != nullptr && path != nullptr && is_page_url(uri)) {
    // Stored names have no leading slash: "/main.js" is looked up as "main.js". A bare "/" becomes
    // an empty name, with no fallback to index.html.
    std::string_view name(path);
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    file = find_page_file(source.files, name);
  }
  if (file == nullptr) {
    respond(request, source, 404, "text/plain", "Not found");
    return;
  }
  respond(request, source, 200, file->mime, file->bytes);
}

}  // namespace

std::string page_url(std::string_view path) {
  std::string url(kPageOrigin);
  url += '/';
  url += path;
  return url;
}

bool is_page_url(std::string_view uri) {
  const std::string prefix = std::string(kPageOrigin) + "/";
  return uri.substr(0, prefix.size()) == prefix;
}

void register_page_scheme(WebKitWebContext* context, std::span<const PageFile> files,
                          std::string csp) {
  const std::string scheme(kPageScheme);
  // Belongs to the registration from here on; WebKit calls the delete function below when it lets
  // go of the scheme.
  auto* source = new PageSource{files, std::move(csp)};
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), serve, source,
      [](gpointer data) { delete static_cast<PageSource*>(data); });

  // A secure origin of its own whose files scripts may fetch; pages of other origins may
  // not load from it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace orvalis_gui
