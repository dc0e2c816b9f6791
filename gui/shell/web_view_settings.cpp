#include "web_view_settings.hpp"

#include <cstdlib>
#include <string_view>

#include "automation.hpp"

namespace orvalis_gui {

bool gpu_compositing_wanted(bool automation) {
  const char* value = std::getenv(kGpuCompositingVariable);
  const std::string_view setting = value != nullptr ? value : "";
  if (setting == "1") return true;
  if (setting == "0") return false;
  return automation;
}

void apply_web_view_settings(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(
      settings, gpu_compositing_wanted(automation_requested()) ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                               : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace orvalis_gui
