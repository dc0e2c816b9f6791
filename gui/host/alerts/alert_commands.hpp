// The arguments of the page's alert commands, read from the call (the service they go to
// is AlertService, which takes the domain's records).
#pragma once

#include <string>

#include "contract/command_args.hpp"
#include "domain/alert_engine.hpp"

namespace orvalis_gui {

// add_alert's arguments: {"symbol":"ABAT","kind":"price_above","value":10.5,"repeat":false},
// `repeat` optional (false). Types are checked here, meaning (a known kind, a positive
// finite value, a symbol) by the engine; the symbol is normalised by the service.
struct AddAlertArgs {
  orvalis::alerts::NewAlert alert;
  static AddAlertArgs read(ArgReader& args);
};

// remove_alert's arguments: {"id":"..."}.
struct RemoveAlertArgs {
  std::string id;
  static RemoveAlertArgs read(ArgReader& args);
};

}  // namespace orvalis_gui
