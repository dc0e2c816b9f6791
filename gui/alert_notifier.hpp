// The seam between the host's alerts and the desktop. The host tells the trader of a fired
// alert outside the window only through it, so the host never meets GTK or D-Bus and its
// tests can record the calls.
#pragma once

#include <memory>
#include <string>

namespace orvalis_gui {

class AlertNotifier {
 public:
  virtual ~AlertNotifier() = default;

  // One fired alert: a desktop notification with `summary` (the symbol and the condition)
  // and `body` (the message), and a short sound unless alerts are quiet (one for a burst
  // of alerts within a second). A notification with the `tag` of one still shown (the
  // same alert firing again) replaces it.
  // Thread-safe; returns at once; a desktop without notifications is the notifier's own
  // business (the window shows the alert anyway).
  virtual void notify(std::string tag, std::string summary, std::string body) = 0;

  // The same short sound with no notification (a large print on the tape, with
  // --print-sound), one for a burst within a second together with the alerts' sounds; it
  // plays also when alerts are quiet. Thread-safe; returns at once. A notifier without
  // sound ignores it.
  virtual void chime() {}
};

using AlertNotifierPtr = std::shared_ptr<AlertNotifier>;

}  // namespace orvalis_gui
