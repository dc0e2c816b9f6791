/*
 * Turns a page call's arguments into the records the alert service takes, checking types but not
 * meaning; a `repeat` left out becomes false.
 */
#include "alerts/alert_commands.hpp"

namespace orvalis_gui {

AddAlertArgs AddAlertArgs::read(ArgReader& args) {
  AddAlertArgs out;
  out.alert.symbol = args.string("symbol");
  out.alert.kind = args.string("kind");
  out.alert.value = args.number("value", "a positive finite number");
  out.alert.repeat = args.optional_boolean("repeat", false);
  return out;
}

RemoveAlertArgs RemoveAlertArgs::read(ArgReader& args) { return {args.string("id")}; }

}  // namespace orvalis_gui
