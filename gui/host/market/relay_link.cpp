/*
 * Wraps the tap's hooks around one shared up/down state, keeping the earlier hooks in the chain.
 * Hooks assigned to the tap afterwards would replace these, so this runs once the others are in
 * place.
 */
#include "market/relay_link.hpp"

#include <memory>
#include <utility>

#include "contract/events.hpp"

namespace orvalis_gui {
namespace {

struct LinkState {
  AppHandlePtr app;
  std::string symbol;
  bool up = true;

  void set(bool now_up) {
    // Repeated failures to connect send one event, not one each.
    if (up == now_up) return;
    up = now_up;
    emit_event(*app, RelayLinkPayload{symbol, up});
  }
};

}  // namespace

void watch_relay_link(orvalis::feeds::FrameTap& tap, AppHandlePtr app, std::string symbol) {
  auto link = std::make_shared<LinkState>(LinkState{std::move(app), std::move(symbol)});
  tap.lost = [link, before = std::move(tap.lost)] {
    if (before) before();
    link->set(false);
  };
  tap.text = [link, before = std::move(tap.text)](std::string_view text) {
    link->set(true);
    if (before) before(text);
  };
}

}  // namespace orvalis_gui
