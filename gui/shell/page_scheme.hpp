// Serves the page stored in the program to the web view under its own URI scheme, so the
// page has one fixed origin ("orvalis://app") and never touches the file system or network.
#pragma once

#include <webkit2/webkit2.h>

#include <span>
#include <string>
#include <string_view>

#include "page_assets.hpp"

namespace orvalis_gui {

inline constexpr std::string_view kPageScheme = "orvalis";
inline constexpr std::string_view kPageOrigin = "orvalis://app";

// "orvalis://app/<path>".
std::string page_url(std::string_view path);

// Whether `uri` belongs to the stored page's origin.
bool is_page_url(std::string_view uri);

// Registers the scheme on `context`: every stored file is answered with its MIME type and
// the content security policy `csp`; any other path gets a 404 answer. The files must
// outlive the context (they are stored in the program).
void register_page_scheme(WebKitWebContext* context, std::span<const PageFile> files,
                          std::string csp);

}  // namespace orvalis_gui
