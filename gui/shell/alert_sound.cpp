#include "alert_sound.hpp"

#include <canberra-gtk.h>
#include <gdk/gdk.h>

namespace orvalis_gui {

AlertSound::~AlertSound() {
  if (own_context_ != nullptr) ca_context_destroy(own_context_);
}

void AlertSound::play() {
  ca_context* context = nullptr;
  if (gdk_display_get_default() != nullptr) {
    // GTK's shared context: the theme and the "event sounds" switch of the desktop.
    context = ca_gtk_context_get();
  } else {
    if (own_context_ == nullptr && ca_context_create(&own_context_) != CA_SUCCESS) own_context_ = nullptr;
    context = own_context_;
  }
  if (context == nullptr) return;
  (void)ca_context_play(context, 0, CA_PROP_EVENT_ID, "message-new-instant", CA_PROP_EVENT_DESCRIPTION,
                        "Alert fired", CA_PROP_APPLICATION_NAME, "Orvalis", CA_PROP_APPLICATION_ID,
                        "com.quillmere.orvalis", CA_PROP_APPLICATION_ICON_NAME, "com.quillmere.orvalis", nullptr);
}

}  // namespace orvalis_gui
