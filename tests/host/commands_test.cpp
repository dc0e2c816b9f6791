// Command routing and the commands that need no market connection.
#include <gtest/gtest.h>

#include <future>

#include "feeds/feed_support.hpp"
#include "host_test_support.hpp"
#include "sessions/commands.hpp"
#include "sessions/connection.hpp"
#include "windows/command_table.hpp"

namespace orvalis_gui {
namespace {

using orvalis::testing::HostFixture;
using orvalis::testing::json;

// Only one word of the rejection is fixed: the unknown command, the field at fault, or the command
// itself when its arguments are not an object.
struct Rejected {
  const char* name;
  const char* args;
  const char* mentions;  // a word the rejection text must name
};

TEST(ParseCommand, RejectsBadCallsBeforeAnyHandler) {
  // Types are checked strictly and nothing is converted: 10.0 and 1e1 equal ten but are not
  // written as integers, "10" is text, and 1 is not a boolean. 18446744073709551616 is one more
  // than 64 unsigned bits hold. Names are case-sensitive, and a null is refused where text is
  // expected.
  const std::vector<Rejected> cases = {
      {"connectt", "{}", "connectt"},
      {"Connect", R"({"symbol":"A","depth":10})", "Connect"},
      {"connect", R"({"symbol":"A"})", "depth"},
      {"connect", R"({"depth":10})", "symbol"},
      {"connect", R"({"symbol":"A","depth":-1})", "depth"},
      {"connect", R"({"symbol":"A","depth":1.5})", "depth"},
      {"connect", R"({"symbol":"A","depth":10.0})", "depth"},
      {"connect", R"({"symbol":"A","depth":1e1})", "depth"},
      {"connect", R"({"symbol":"A","depth":"10"})", "depth"},
      {"connect", R"({"symbol":"A","depth":18446744073709551616})", "depth"},
      {"connect", R"({"symbol":7,"depth":10})", "symbol"},
      {"connect", R"({"symbol":null,"depth":10})", "symbol"},
      {"set_depth", R"({})", "depth"},
      {"set_depth", R"({"depth":true})", "depth"},
      {"set_stats_visible", R"({"visible":"true"})", "visible"},
      {"set_stats_visible", R"({"visible":1})", "visible"},
      {"set_always_on_top", R"({"enable":true})", "enabled"},
      {"set_luld_enabled", R"({"enabled":null})", "enabled"},
      {"save_settings", R"({"remote":"r","api_key":"k","luldWsUrl":"l"})", "apiKey"},
      {"save_settings", R"({"remote":"r","apiKey":"k","luld_ws_url":"l"})", "luldWsUrl"},
      {"save_settings", R"({"remote":"r","apiKey":null,"luldWsUrl":"l"})", "apiKey"},
      {"connect", R"(["A",10])", "connect"},
      {"connect", R"({"symbol":"A",)", "connect"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_command(c.name, c.args);
    // A parsed call is either a bound command or a text saying why not; holding the text proves
    // that there is nothing to run.
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.name << " " << c.args;
    EXPECT_NE(std::get<std::string>(parsed).find(c.mentions), std::string::npos)
        << std::get<std::string>(parsed);
  }
}

TEST(ParseCommand, AcceptsWellTypedArguments) {
  // A bound command does not show its arguments here, so this loop checks acceptance alone and the
  // typed calls below check the values.
  for (const auto& [name, args] : std::vector<std::pair<const char*, const char*>>{
           {"connect", R"({"symbol":" abat ","depth":0,"extra":[1]})"},
           {"set_depth", R"({"depth":18446744073709551615})"},
           {"save_settings", R"({"remote":"r","apiKey":"","luldWsUrl":"l"})"}}) {
    EXPECT_TRUE(std::holds_alternative<BoundCommand>(parse_command(name, args))) << name;
  }

  auto connect = parse_args<ConnectArgs>("connect", R"({"symbol":" abat ","depth":0,"extra":[1]})");
  ASSERT_TRUE(std::holds_alternative<ConnectArgs>(connect));
  const auto& c = std::get<ConnectArgs>(connect);
  // Parsing keeps the blanks around the symbol and the zero depth, and ignores the extra key.
  // Trimming and the minimum depth belong to later steps.
  EXPECT_EQ(c.symbol, " abat ");
  EXPECT_EQ(c.depth, 0u);

  auto big = parse_args<DepthArgs>("set_depth", R"({"depth":18446744073709551615})");
  ASSERT_TRUE(std::holds_alternative<DepthArgs>(big));
  // The largest unsigned 64-bit number must arrive exactly; a detour through a double would round
  // it up to 2^64.
  EXPECT_EQ(std::get<DepthArgs>(big).depth, 18446744073709551615ull);

  auto save = parse_args<SaveSettingsArgs>("save_settings", R"({"remote":"r","apiKey":"","luldWsUrl":"l"})");
  ASSERT_TRUE(std::holds_alternative<SaveSettingsArgs>(save));
  const auto& s = std::get<SaveSettingsArgs>(save);
  EXPECT_EQ(s.remote, "r");
  // An empty key is accepted, although null was refused above.
  EXPECT_EQ(s.api_key, "");
  EXPECT_EQ(s.luld_ws_url, "l");

  for (const char* name : {"disconnect", "get_state", "get_settings", "close_window", "get_preferences"}) {
    // Commands without arguments accept no text at all, null, and an object with keys they do not
    // know.
    for (const char* args : {"{}", "", "null", R"({"ignored":1})"}) {
      EXPECT_TRUE(std::holds_alternative<BoundCommand>(parse_command(name, args))) << name << " " << args;
    }
  }
}

TEST(ParseCommand, TheTableNamesEachCommandOnce) {
  std::vector<std::string_view> names;
  for (const auto& entry : command_table()) names.push_back(entry.name);
  // The whole list is compared, so a missing, doubled, renamed or moved entry fails. Adding a
  // command means adding its name here at the same position as in the table.
  EXPECT_EQ(names, (std::vector<std::string_view>{"connect", "disconnect", "set_depth", "set_stats_visible",
                                                  "set_always_on_top", "set_luld_enabled", "get_state",
                                                  "get_settings", "save_settings", "close_window",
                                                  "get_preferences", "add_alert", "list_alerts",
                                                  "remove_alert", "replay_control", "open_window",
                                                  "save_layout", "open_layout", "list_layouts", "delete_layout",
                                                  "set_link_group", "set_zoom", "set_view", "get_view",
                                                  "set_tape_filter", "set_venue_panel", "export_trades", "choose_export_path",
                                                  "set_price_ladder", "get_price_ladder"}));
}

TEST(ConnectionText, NormalisesSymbolsAndBuildsTitles) {
  EXPECT_EQ(normalize_symbol("  abat\t\n"), "ABAT");
  EXPECT_EQ(normalize_symbol("brk.b"), "BRK.B");
  EXPECT_EQ(normalize_symbol(" \t "), "");
  // The literal is split because a hex escape takes every hex digit that follows, and the "aa" of
  // "aapl" would become part of it.
  EXPECT_EQ(normalize_symbol("\xC2\xA0" "aapl" "\xE3\x80\x80"), "AAPL");  // no-break and ideographic spaces
  // Blanks inside a symbol stay; only the ends are trimmed.
  EXPECT_EQ(normalize_symbol("a b"), "A B");
  // The three escaped bytes are a long dash in UTF-8.
  EXPECT_EQ(connected_title("ABAT"), "ABAT \xE2\x80\x94 qmL2");
}

TEST(ConnectionText, RelayUrlAppendsTheKeyPercentEncoded) {
  struct Case {
    const char* remote;
    // No key and an empty key differ: the first leaves the URL alone, the second still adds
    // "api_key=".
    std::optional<std::string> key;
    const char* url;
  };
  // The separator depends only on whether the URL already has a question mark, so "l2?" becomes
  // "l2?&api_key=abc". Characters with a meaning in a URL are encoded, or they would change the
  // query: a raw & would end the key early, a # would start the fragment, and a + is often read as
  // a blank. Thus "a b&c=d" becomes "a%20b%26c%3Dd".
  const std::vector<Case> cases = {
      {"ws://h:30083/api/ws/l2", std::nullopt, "ws://h:30083/api/ws/l2"},
      {"ws://h:30083/api/ws/l2", "abc", "ws://h:30083/api/ws/l2?api_key=abc"},
      {"ws://h/api/ws/l2?x=1", "abc", "ws://h/api/ws/l2?x=1&api_key=abc"},
      {"ws://h/api/ws/l2?", "abc", "ws://h/api/ws/l2?&api_key=abc"},
      {"ws://h/l2", "", "ws://h/l2?api_key="},
      {"ws://h/l2?a", "", "ws://h/l2?a&api_key="},
      {"ws://h/l2", "Key-0_9.z", "ws://h/l2?api_key=Key-0_9.z"},  // the keys relays take: as they are
      {"ws://h/l2", "a b&c=d", "ws://h/l2?api_key=a%20b%26c%3Dd"},
      {"ws://h/l2", "ab#cd", "ws://h/l2?api_key=ab%23cd"},
      {"ws://h/l2", "+", "ws://h/l2?api_key=%2B"},
      {"", "k", "?api_key=k"},
  };
  for (const auto& c : cases) EXPECT_EQ(orvalis::feeds::url_with_api_key(c.remote, c.key), c.url) << c.remote;
}

using Commands = HostFixture;

TEST_F(Commands, GetStateBeforeAnyConnectReportsTheStartValues) {
  StartupValues values;
  values.depth = 3;  // the option is stored as given until connect or set_depth
  values.ibkr_rows = 7;
  reset_state(values);
  // call returns a success flag and a text, which is JSON on success and the error otherwise. The
  // text is compared exactly, so the order of the fields and the nulls for a missing symbol and
  // company count too.
  EXPECT_EQ(call("get_state", "{}"),
            std::make_pair(true, std::string(R"({"symbol":null,"connected":false,"depth":3,"ibkr_rows":7,)"
                                             R"("company_info":null,"stats_visible":true,"always_on_top":false})")));
}

TEST_F(Commands, GetPreferencesReportsTheOptionsAndTheRecording) {
  StartupValues values;
  values.preferences = Preferences{250, 0, true, "side"};
  reset_state(values);
  EXPECT_EQ(call("get_preferences", "{}"),
            std::make_pair(true, std::string(R"({"large_print":250,"stale_after":0,"chart":true,"recording":false,)"
                                             R"("tape_colors":"side","luld_enabled":false,"tape_tiers":null,"print_sound":false})")));
  // The recording flag is not one of the start values; it is set on the workspace, and the next
  // call must already report it.
  workspace_->set_recording(true);
  EXPECT_EQ(json(call("get_preferences", "{}").second).at("recording").as_bool(), true);
}

TEST_F(Commands, SetDepthStoresAtLeastTen) {
  // 0 and 9 are raised to 10, 10 is the edge itself, and 40 passes unchanged. The command answers
  // null, so the stored depth has to be read back through get_state.
  for (auto [requested, stored] : {std::pair{0, 10}, {9, 10}, {10, 10}, {40, 40}}) {
    EXPECT_EQ(call("set_depth", R"({"depth":)" + std::to_string(requested) + "}"), std::make_pair(true, std::string("null")));
    EXPECT_EQ(json(call("get_state", "{}").second).at("depth").as_int64(), stored) << requested;
  }
}

TEST_F(Commands, RejectedCallsChangeNothing) {
  EXPECT_FALSE(call("set_depth", R"({"depth":1.5})").first);
  EXPECT_FALSE(call("set_stats_visible", R"({"visible":"no"})").first);
  EXPECT_FALSE(call("frobnicate", "{}").first);
  // Two bad arguments and an unknown name must all leave the start values in place, here a depth
  // of 15 and visible stats.
  const auto state = json(call("get_state", "{}").second);
  EXPECT_EQ(state.at("depth").as_int64(), 15);
  EXPECT_EQ(state.at("stats_visible").as_bool(), true);
}

TEST_F(Commands, FlagsAndWindowOperations) {
  EXPECT_EQ(call("set_stats_visible", R"({"visible":false})"), std::make_pair(true, std::string("null")));
  EXPECT_EQ(call("set_always_on_top", R"({"enabled":true})"), std::make_pair(true, std::string("null")));
  auto state = json(call("get_state", "{}").second);
  EXPECT_EQ(state.at("stats_visible").as_bool(), false);
  EXPECT_EQ(state.at("always_on_top").as_bool(), true);
  // The window is told once, by the always-on-top switch; hiding the stats does not go through
  // this call.
  EXPECT_EQ(handle_->always_on_top_calls(), std::vector<bool>{true});

  // A failing window change is reported unchanged; the flag keeps the new value.
  handle_->set_window_error("window is gone");
  EXPECT_EQ(call("set_always_on_top", R"({"enabled":false})"), std::make_pair(false, std::string("window is gone")));
  // State and window can disagree after a failure: the call returned an error, yet the stored flag
  // is already false.
  EXPECT_EQ(json(call("get_state", "{}").second).at("always_on_top").as_bool(), false);
  EXPECT_EQ(call("close_window", "{}"), std::make_pair(false, std::string("window is gone")));
  handle_->set_window_error(std::nullopt);
  EXPECT_EQ(call("close_window", "{}"), std::make_pair(true, std::string("null")));
  // The refused close counts as well, so the two attempts make 2.
  EXPECT_EQ(handle_->close_calls(), 2);
}

TEST_F(Commands, LuldSwitchIsStored) {
  EXPECT_EQ(call("set_luld_enabled", R"({"enabled":true})"), std::make_pair(true, std::string("null")));
  // get_state does not report this switch, so the stored value is read directly.
  EXPECT_TRUE(values().luld_enabled);
}

TEST_F(Commands, GetSettingsGivesTheKeyInClearOrEmpty) {
  StartupValues values;
  values.settings = AppSettings{"ws://r", std::nullopt, "ws://l"};
  reset_state(values);
  // A missing key is reported as empty text, not null. The reply names the last field luld_ws_url,
  // while save_settings expects luldWsUrl.
  EXPECT_EQ(call("get_settings", "{}").second, R"({"remote":"ws://r","api_key":"","luld_ws_url":"ws://l"})");
  values.settings.api_key = "s3cret";
  // The state is set up again so that the changed key reaches it.
  reset_state(values);
  EXPECT_EQ(call("get_settings", "{}").second, R"({"remote":"ws://r","api_key":"s3cret","luld_ws_url":"ws://l"})");
}

TEST_F(Commands, BlankSymbolIsRejectedAndChangesNothing) {
  // The depth of 40 is valid on its own, but the blank symbol must stop the call before it is
  // stored. The depth therefore stays 15, with no event sent and no title changed.
  EXPECT_EQ(call("connect", R"({"symbol":"  ","depth":40})"), std::make_pair(false, std::string("Symbol cannot be empty")));
  EXPECT_TRUE(handle_->events().empty());
  EXPECT_TRUE(handle_->titles().empty());
  EXPECT_EQ(json(call("get_state", "{}").second).at("depth").as_int64(), 15);
}

TEST_F(Commands, DisconnectWithoutAConnectionStillReports) {
  // The second call finds nothing changed and must still succeed and send its own status event, so
  // a page can ask for it repeatedly.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(call("disconnect", "{}"), std::make_pair(true, std::string("null")));
  const auto status = handle_->events_named("connection-status");
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0].payload, R"({"connected":false,"symbol":null,"ibkr_rows":10})");
  // Each disconnect also resets the title to the bare name without a symbol.
  EXPECT_EQ(handle_->titles(), (std::vector<std::string>{"qmL2", "qmL2"}));

  // Without its window the title is simply left alone.
  handle_->set_window_open(false);
  EXPECT_TRUE(call("disconnect", "{}").first);
  // The count stays at 2: the call succeeds with the window closed, but adds no title.
  EXPECT_EQ(handle_->titles().size(), 2u);
}

}  // namespace
}  // namespace orvalis_gui
