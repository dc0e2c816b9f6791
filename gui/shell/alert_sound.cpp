#include "alert_sound.hpp"

#include <canberra-gtk.h>
#include <dlfcn.h>
#include <gdk/gdk.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "util/log.hpp"

namespace orvalis_gui {

namespace {

// ALSA, which libcanberra plays through when no sound server runs, writes every error to
// the process's standard error unless a handler takes them: eight lines for each sound on a
// machine without a sound card. The handler below keeps the latest for the one WARN line
// instead. ALSA's headers are not needed: the handler is installed through the library
// itself, when it is there at all.
std::mutex alsa_mutex;
std::string alsa_last_error;

extern "C" void keep_alsa_error(const char* file, int line, const char* function, int error, const char* format,
                                ...) {
  (void)file, (void)line, (void)function, (void)error;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard lock(alsa_mutex);
  alsa_last_error = text;
}

using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);

void quiet_alsa() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Kept loaded for the process: libcanberra's ALSA backend then uses this same library.
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr) return;
    auto set_handler = reinterpret_cast<int (*)(AlsaErrorHandler)>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (set_handler != nullptr) (void)set_handler(&keep_alsa_error);
  });
}

std::string take_alsa_error() {
  std::lock_guard lock(alsa_mutex);
  std::string text = std::move(alsa_last_error);
  alsa_last_error.clear();
  return text;
}

}  // namespace

AlertSound::~AlertSound() {
  if (own_context_ != nullptr) ca_context_destroy(own_context_);
}

void AlertSound::play() {
  quiet_alsa();
  ca_context* context = nullptr;
  if (gdk_display_get_default() != nullptr) {
    // GTK's shared context: the theme and the "event sounds" switch of the desktop.
    context = ca_gtk_context_get();
  } else {
    if (own_context_ == nullptr && ca_context_create(&own_context_) != CA_SUCCESS) own_context_ = nullptr;
    context = own_context_;
  }
  int result = CA_ERROR_NOTAVAILABLE;
  if (context != nullptr) {
    result = ca_context_play(context, 0, CA_PROP_EVENT_ID, "message-new-instant", CA_PROP_EVENT_DESCRIPTION,
                             "Alert fired", CA_PROP_APPLICATION_NAME, "Orvalis", CA_PROP_APPLICATION_ID,
                             "com.quillmere.orvalis", CA_PROP_APPLICATION_ICON_NAME, "com.quillmere.orvalis", nullptr);
  }
  const std::string alsa = take_alsa_error();
  // The alert itself still shows; a machine without sound says so once, not at every alert.
  // A sound the desktop turned off (its event sounds switch) is no failure.
  if (result == CA_SUCCESS || result == CA_ERROR_DISABLED || warned_) return;
  warned_ = true;
  orvalis::log::get(orvalis::log::kGui)
      ->warn("Alert sounds are unavailable: {}{}", ca_strerror(result), alsa.empty() ? "" : " (" + alsa + ")");
}

}  // namespace orvalis_gui
