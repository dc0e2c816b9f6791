/*
 * Switches WebKit's hardware acceleration for a view to always or never by one environment
 * variable. Only the exact value "1" turns it on; unset or "true" both mean never.
 */
#include "web_view_settings.hpp"

#include <cstdlib>
#include <string_view>

namespace orvalis_gui {

bool gpu_compositing_wanted() {
  const char* value = std::getenv(kGpuCompositingVariable);
  return value != nullptr && std::string_view(value) == "1";
}

void apply_web_view_settings(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(
      settings, gpu_compositing_wanted() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                               : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace orvalis_gui
