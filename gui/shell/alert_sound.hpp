// The short sound of a fired alert: the desktop sound theme's "message-new-instant", played
// through libcanberra. Silent and harmless without a theme, a sound server or a sound card:
// the first sound that cannot play writes one WARN line, and the sound library's own errors
// are kept off the output.
#pragma once

struct ca_context;

namespace orvalis_gui {

class AlertSound {
 public:
  AlertSound() = default;
  AlertSound(const AlertSound&) = delete;
  AlertSound& operator=(const AlertSound&) = delete;
  ~AlertSound();

  // Starts the sound and returns; a failure is logged once. Main thread only: with a
  // display it follows the desktop's sound settings through GTK.
  void play();

 private:
  ca_context* own_context_ = nullptr;  // without a display only
  bool warned_ = false;                // a sound could not play, and the log said so
};

}  // namespace orvalis_gui
