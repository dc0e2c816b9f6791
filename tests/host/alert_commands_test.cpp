// The alert commands and the host's alert service: argument reading, refusals that name
// the argument and store nothing, the file following every change, restarts, and the
// "alert-fired" payload.
#include <gtest/gtest.h>

#include "alerts/alert_commands.hpp"
#include "alerts/alert_service.hpp"
#include "contract/events.hpp"
#include "host_test_support.hpp"
#include "log_capture.hpp"

namespace orvalis_gui {
namespace {

namespace fs = std::filesystem;
using orvalis::ibkr::TradeUpdate;
using orvalis::testing::json;
using orvalis::testing::LogCapture;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;

// A refusal is recorded as a test failure and default arguments are returned, so the caller runs
// on. ADD_FAILURE is used since the ASSERT macros need a function returning void.
AddAlertArgs parsed(std::string_view text) {
  auto args = parse_args<AddAlertArgs>("add_alert", text);
  if (auto* error = std::get_if<std::string>(&args)) {
    ADD_FAILURE() << *error;
    return {};
  }
  return std::get<AddAlertArgs>(args);
}

// The alert the page asks for, as the table hands it to the service.
orvalis::alerts::NewAlert requested(std::string_view text) { return parsed(text).alert; }

TEST(AddAlertArgs, ReadsTypesAndLeavesMeaningToTheEngine) {
  const auto args = parsed(R"({"symbol":"abat","kind":"price_above","value":10.5,"repeat":true})").alert;
  EXPECT_EQ(args.symbol, "abat");
  EXPECT_EQ(args.kind, "price_above");
  EXPECT_EQ(args.value, 10.5);
  EXPECT_TRUE(args.repeat);
  // `repeat` may be left out and then reads as false; the other three keys are required, as the
  // refusals below show for `symbol` and `value`.
  EXPECT_FALSE(parsed(R"({"symbol":"A","kind":"large_print","value":5000})").alert.repeat);
  // Reading checks the type alone, so -2 passes here. The service is what refuses a value that is
  // not positive, see BadArgumentsAreRefusedNamingTheArgumentAndNothingIsStored.
  EXPECT_EQ(parsed(R"({"symbol":"A","kind":"luld_near","value":-2})").alert.value, -2.0);

  // A missing key and a wrong type are worded differently, and a text that is no object names no
  // argument at all.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"kind":"price_above","value":1})",
       "invalid args `symbol` for command `add_alert`: missing required key symbol (expected a string)"},
      {R"({"symbol":"A","kind":7,"value":1})", "invalid args `kind` for command `add_alert`: expected a string"},
      {R"({"symbol":"A","kind":"price_above"})",
       "invalid args `value` for command `add_alert`: missing required key value (expected a positive finite number)"},
      {R"({"symbol":"A","kind":"price_above","value":"10.5"})",
       "invalid args `value` for command `add_alert`: expected a positive finite number"},
      {R"({"symbol":"A","kind":"price_above","value":1,"repeat":"yes"})",
       "invalid args `repeat` for command `add_alert`: expected a boolean"},
      {R"([1])", "invalid args for command `add_alert`: expected a JSON object"},
  };
  for (const auto& [text, error] : refused) {
    // Not through parsed(), which would count the expected refusal as a failure.
    const auto args = parse_args<AddAlertArgs>("add_alert", text);
    // Stops the test here, since std::get on the other alternative would throw.
    ASSERT_TRUE(std::holds_alternative<std::string>(args)) << text;
    EXPECT_EQ(std::get<std::string>(args), error);
  }
}

class AlertServiceTest : public ::testing::Test {
 protected:
  // Each call gives a new service over the same path, which is how a test plays a restart.
  AlertService make_service() { return AlertService(AlertsFile(file_), 42); }

  // Has to stay declared before `file_`, whose initializer reads its path; members are initialized
  // in order of declaration.
  TempDir home_;
  fs::path file_ = home_.path() / ".config" / "quillmere" / "alerts.json";
  LogCapture log_;
};

TEST_F(AlertServiceTest, AddListRemoveWithTheFileFollowing) {
  AlertService service = make_service();
  // The JSON escape \t becomes a real tab. The service trims the symbol and puts it in upper case,
  // where parse_args had kept "abat" as written.
  const CommandResult first = service.add_alert(requested(R"({"symbol":" abat\t","kind":"price_above","value":10.5})"));
  ASSERT_TRUE(first.ok) << first.body;
  const auto alert = json(first.body).as_object();
  EXPECT_EQ(alert.at("symbol"), "ABAT");
  EXPECT_EQ(alert.at("kind"), "price_above");
  EXPECT_EQ(alert.at("value"), 10.5);
  EXPECT_EQ(alert.at("repeat"), false);
  EXPECT_EQ(alert.at("armed"), true);
  // The service picks the id, so the test takes it from the reply to remove this alert later.
  const std::string id(alert.at("id").as_string());

  const CommandResult second = service.add_alert(requested(R"({"symbol":"ZZZZ","kind":"large_print","value":5000,"repeat":true})"));
  ASSERT_TRUE(second.ok);
  const CommandResult list = service.list_alerts();
  // The list is the replies of the two adds joined in the order they were added, so both commands
  // must write an alert in the same form.
  EXPECT_EQ(list.body, "[" + first.body + "," + second.body + "]");
  // A fresh AlertsFile reads from disk, so this shows that an add is saved without a call to
  // save_changes.
  EXPECT_EQ(AlertsFile(file_).load().size(), 2u);

  // An id that matches nothing is an error, not a silent success, and the reply names the
  // argument.
  const CommandResult unknown = service.remove_alert("nope");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.body, "invalid args `id` for command `remove_alert`: expected the id of an alert");
  const CommandResult removed = service.remove_alert(id);
  EXPECT_TRUE(removed.ok);
  EXPECT_EQ(removed.body, "null");
  EXPECT_EQ(service.list_alerts().body, "[" + second.body + "]");
  EXPECT_EQ(AlertsFile(file_).load().size(), 1u);
}

TEST_F(AlertServiceTest, BadArgumentsAreRefusedNamingTheArgumentAndNothingIsStored) {
  AlertService service = make_service();
  // Every case has the right JSON types and so gets through parse_args; the refusal comes from the
  // service. U+3000 is a wide space, so that symbol is empty once trimmed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"symbol":" \u3000 ","kind":"price_above","value":1})",
       "invalid args `symbol` for command `add_alert`: expected a symbol that is not empty"},
      {R"({"symbol":"A\n\u001b[31m","kind":"price_above","value":1})",
       "invalid args `symbol` for command `add_alert`: expected a symbol of at most 32 bytes, printable characters only"},
      {R"({"symbol":"ABAT","kind":"price_between","value":1})",
       "invalid args `kind` for command `add_alert`: expected one of price_above, price_below, luld_near, large_print"},
      {R"({"symbol":"ABAT","kind":"price_above","value":0})",
       "invalid args `value` for command `add_alert`: expected a positive finite number"},
      {R"({"symbol":"ABAT","kind":"luld_near","value":-1.5})",
       "invalid args `value` for command `add_alert`: expected a positive finite number"},
  };
  for (const auto& [text, error] : cases) {
    const CommandResult reply = service.add_alert(requested(text));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, error);
  }
  EXPECT_EQ(service.list_alerts().body, "[]");
  // A refused add does not even create the file.
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(AlertServiceTest, FiredAlertsSurviveARestartDisarmed) {
  // Declared outside the block because the first service ends with it; the second one knows only
  // what the file holds.
  std::string fired_id;
  {
    AlertService service = make_service();
    service.add_alert(requested(R"({"symbol":"ABAT","kind":"price_above","value":10.5})"));
    service.add_alert(requested(R"({"symbol":"ABAT","kind":"price_below","value":9})"));
    // 10.6 is above 10.5 but not below 9, so one of the two alerts fires.
    const auto fired = service.on_trade("ABAT", TradeUpdate{"09:30:01", 10.6, 100, "NSDQ"});
    ASSERT_EQ(fired.size(), 1u);
    fired_id = fired[0].id;
    EXPECT_TRUE(AlertsFile(file_).load()[0].armed);  // not written on the trade path
    // on_trade changed the alert in memory only; this call brings the file up to date before the
    // service goes away.
    service.save_changes();
  }
  AlertService restarted = make_service();
  const auto list = json(restarted.list_alerts().body).as_array();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("id"), fired_id.c_str());
  EXPECT_EQ(list[0].at("armed"), false);
  EXPECT_EQ(list[1].at("armed"), true);
  // 10.7 is past the limit of the first alert, which was loaded disarmed and stays quiet. 8.9 then
  // fires the second, so each alert kept its own state across the restart.
  EXPECT_TRUE(restarted.on_trade("ABAT", TradeUpdate{"09:31:00", 10.7, 100, "NSDQ"}).empty());
  EXPECT_EQ(restarted.on_trade("ABAT", TradeUpdate{"09:31:01", 8.9, 100, "NSDQ"}).size(), 1u);
}

TEST_F(AlertServiceTest, AFailingSaveKeepsTheAlertAndWarnsOnceUntilItWorksAgain) {
  // A plain file in the place of `.config` makes every save fail with ENOTDIR, which is 20 on
  // Linux, whatever rights the test runs with.
  write_file(home_.path() / ".config", "a file where the folder should be");
  AlertService service = make_service();
  // The add is answered ok though its save failed: the alert lives in memory, and the trade below
  // still fires it.
  EXPECT_TRUE(service.add_alert(requested(R"({"symbol":"ABAT","kind":"price_above","value":10.5})")).ok);
  EXPECT_TRUE(service.add_alert(requested(R"({"symbol":"ABAT","kind":"price_below","value":9.5})")).ok);
  EXPECT_EQ(service.on_trade("ABAT", TradeUpdate{"09:30:01", 10.6, 100, "NSDQ"}).size(), 1u);
  // Two adds failed to save, yet one warning is logged.
  EXPECT_EQ(log_.count(spdlog::level::warn,
                       "Alerts could not be saved to " + file_.string() + ": Not a directory (os error 20)"),
            1u)
      << log_.dump();

  // With the obstacle gone, the next save has to create the folders and write both alerts,
  // including those added while saving failed.
  fs::remove(home_.path() / ".config");
  service.save_changes();
  EXPECT_EQ(AlertsFile(file_).load().size(), 2u);
  EXPECT_EQ(log_.count(spdlog::level::info, "Alerts saved to " + file_.string() + " again"), 1u);
}

TEST(AlertPayloads, AlertFiredHasTheEventsKeysInOrder) {
  // The fields are filled by position, so reordering FiredAlert would change what this test sends.
  // E2 89 A5 is the UTF-8 form of the sign for "greater than or equal".
  const orvalis::alerts::FiredAlert fired{"a1", "ABAT", orvalis::alerts::AlertKind::PriceAbove, 10.5, 10.52,
                                          300, "09:30:01.250", "NSDQ", "ABAT 10.52 \xE2\x89\xA5 10.50 (NSDQ 300)",
                                          "ABAT \xE2\x89\xA5 10.50"};
  // Compared as text, not as parsed JSON, so the order of the keys and the form of the numbers
  // count: 10.5 in `value`, though the message says 10.50. The last field of the fired alert is
  // not part of the payload.
  EXPECT_EQ(to_json(alert_fired_payload(fired)),
            "{\"id\":\"a1\",\"symbol\":\"ABAT\",\"kind\":\"price_above\",\"value\":10.5,\"price\":10.52,\"size\":300,"
            "\"time\":\"09:30:01.250\",\"exchange\":\"NSDQ\",\"message\":\"ABAT 10.52 \xE2\x89\xA5 10.50 (NSDQ 300)\"}");
}

}  // namespace
}  // namespace orvalis_gui
