// What the page sends: the bridge's message (page tag, call id, command name, argument
// text), then the call checked against the command table, and each command's arguments
// read as their own type. The first byte picks what the rest is: the argument text of one
// command of the table, or (past the last command) a whole bridge message.
//
// Nothing here may fail outright; a command of the table is never unknown; every rejection
// has a text; and the table accepts a call exactly when its arguments' type reads them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "alerts/alert_commands.hpp"
#include "bridge_message.hpp"
#include "contract/command_args.hpp"
#include "domain/symbol.hpp"
#include "fuzz_check.hpp"
#include "sessions/price_ladder_commands.hpp"
#include "sessions/replay_window.hpp"
#include "sessions/tape_commands.hpp"
#include "windows/arrangement_args.hpp"
#include "windows/command_table.hpp"

namespace {

using orvalis::fuzz::check;
namespace gui = orvalis_gui;

// Whether `Args` reads `text` as the arguments of command `name`.
template <class Args>
bool reads(std::string_view name, std::string_view text) {
  auto read = gui::parse_args<Args>(name, text);
  if (const auto* rejection = std::get_if<std::string>(&read)) check(!rejection->empty(), "a rejection has a text");
  return std::holds_alternative<Args>(read);
}

struct CommandArgs {
  std::string_view name;
  bool (*reads)(std::string_view name, std::string_view text);
};

// Each command of the table with the type of its arguments.
constexpr CommandArgs kCommandArgs[] = {
    {"connect", reads<gui::ConnectArgs>},
    {"disconnect", reads<gui::NoArgs>},
    {"set_depth", reads<gui::DepthArgs>},
    {"set_stats_visible", reads<gui::VisibleArgs>},
    {"set_always_on_top", reads<gui::EnabledArgs>},
    {"set_luld_enabled", reads<gui::EnabledArgs>},
    {"get_state", reads<gui::NoArgs>},
    {"get_settings", reads<gui::NoArgs>},
    {"save_settings", reads<gui::SaveSettingsArgs>},
    {"close_window", reads<gui::NoArgs>},
    {"get_preferences", reads<gui::NoArgs>},
    {"add_alert", reads<gui::AddAlertArgs>},
    {"list_alerts", reads<gui::NoArgs>},
    {"remove_alert", reads<gui::RemoveAlertArgs>},
    {"replay_control", reads<gui::ReplayControlArgs>},
    {"open_window", reads<gui::OpenWindowArgs>},
    {"save_layout", reads<gui::LayoutNameArgs>},
    {"open_layout", reads<gui::LayoutNameArgs>},
    {"list_layouts", reads<gui::NoArgs>},
    {"delete_layout", reads<gui::LayoutNameArgs>},
    {"set_link_group", reads<gui::LinkGroupArgs>},
    {"set_zoom", reads<gui::ZoomArgs>},
    {"set_view", reads<gui::ViewArgs>},
    {"get_view", reads<gui::NoArgs>},
    {"set_tape_filter", reads<gui::TapeFilterArgs>},
    {"set_venue_panel", reads<gui::VisibleArgs>},
    {"export_trades", reads<gui::ExportTradesArgs>},
    {"choose_export_path", reads<gui::NoArgs>},
    {"set_price_ladder", reads<gui::PriceLadderArgs>},
    {"get_price_ladder", reads<gui::NoArgs>},
};

// A command added to the table without its arguments' type here would go unfuzzed.
bool every_command_listed() {
  return std::all_of(gui::command_table().begin(), gui::command_table().end(), [](const gui::CommandEntry& entry) {
    return std::any_of(std::begin(kCommandArgs), std::end(kCommandArgs),
                       [&](const CommandArgs& listed) { return listed.name == entry.name; });
  });
}

// The table's verdict on a call; true when accepted.
bool table_accepts(std::string_view name, std::string_view args) {
  auto parsed = gui::parse_command(name, args);
  if (const auto* rejection = std::get_if<std::string>(&parsed)) {
    check(!rejection->empty(), "a rejection has a text");
    return false;
  }
  check(static_cast<bool>(std::get<gui::BoundCommand>(parsed)), "an accepted call is bound to its handler");
  return true;
}

// connect's symbol through the one symbol check: what it lets through is short and holds no
// control byte, and normalising it again changes nothing.
void check_symbol(std::string_view text) {
  const std::string symbol = orvalis::domain::normalize_symbol(text);
  check(orvalis::domain::normalize_symbol(symbol) == symbol, "a normalised symbol stays as it is");
  if (orvalis::domain::symbol_refusal(symbol)) return;
  check(symbol.size() <= orvalis::domain::kMaxSymbolBytes, "a symbol let through is short");
  check(std::none_of(symbol.begin(), symbol.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
        "a symbol let through holds no control byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool listed = every_command_listed();
  check(listed, "every command of the table is fuzzed with its arguments' type");
  if (size == 0) return 0;
  const auto rest = orvalis::fuzz::as_text(data + 1, size - 1);
  const std::size_t choice = data[0] % (std::size(kCommandArgs) + 1);

  if (choice < std::size(kCommandArgs)) {
    const auto& command = kCommandArgs[choice];
    check(table_accepts(command.name, rest) == command.reads(command.name, rest),
          "the table accepts a call exactly when its arguments' type reads them");
    if (command.name == "connect") {
      const auto read = gui::parse_args<gui::ConnectArgs>(command.name, rest);
      if (const auto* args = std::get_if<gui::ConnectArgs>(&read)) check_symbol(args->symbol);
    }
    return 0;
  }
  const auto message = gui::read_bridge_message(rest);
  if (const auto* call = std::get_if<gui::PageCall>(&message)) {
    const bool known = std::any_of(std::begin(kCommandArgs), std::end(kCommandArgs),
                                   [&](const CommandArgs& listed) { return listed.name == call->command; });
    const bool accepted = table_accepts(call->command, call->args);
    check(known || !accepted, "an unknown command is refused");
  }
  return 0;
}
