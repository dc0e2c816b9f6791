/*
 * Checks how read_server_message turns one text from the relay into a ServerMessage, and the exact
 * text of the two messages sent to it, a subscription and a pong. Most checks are rows of a table:
 * each row pairs a text with the message expected, and one parameterised test compares the two.
 * Five tables feed that test, for depth records, their values, trades with volume and contract
 * information, snapshots, and the remaining types. Two tests build their text in a loop, for deep
 * nesting and for size, and the last ones cover the outgoing messages.
 */
#include "feeds/relay_protocol.hpp"

#include "feeds/feed_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using orvalis::book::DepthOperation;
using orvalis::book::DepthUpdate;
using orvalis::book::Side;
using orvalis::ibkr::ContractInfoTriple;
using orvalis::ibkr::RtVolumeUpdate;
using orvalis::ibkr::TradeUpdate;
using namespace orvalis::ws_client;

namespace {

// One row of the tables below. A new rule needs only a new row, as the test body is the same for
// every one.
struct Case {
  const char* name;
  // The form of a number counts here, not just its value. Position, operation and size must be
  // written as integers, so a size of 100.0 or 1e2 drops the record, while a price may be any
  // finite number. Position and operation keep their low 32 bits: operation 4294967298 is 2^32 + 2
  // and deletes, position 4294967295 becomes -1. Size is not reduced like that:
  // 9223372036854775807 is kept and one more is dropped.
  std::string text;
  // DroppedMessage stands for text that is not valid JSON and for a known type whose required
  // members are missing, wrongly typed or out of range. Valid JSON with no known type, even a bare
  // 42, is an UnknownMessage that carries the whole text. Type names match by exact case: "Ping"
  // is known and "ping" is not, while "depth" is known and "Depth" is not.
  ServerMessage expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Builds the expected record in one line. The default exchange is empty, which is also what the
// reader gives when the member is absent or is not a string. The side has no such error value:
// exactly "bid" is a bid and every other string, "BID" and the empty one included, is an ask.
DepthUpdate depth(std::int32_t position, DepthOperation op, Side side, double price, std::int64_t size,
                  std::string exchange = {}) {
  return DepthUpdate{position, op, side, price, size, std::move(exchange)};
}

// The DepthValues rows turn on whether a record adds or removes. One that adds needs a price above
// zero and a size that is not negative, so 5e-324 passes and 0 does not. A delete, or a size of 0,
// is kept even with a price of -1 or a size of -5, since dropping it would leave the level
// standing. Trades have no such exception: a size of 0 is kept, but only with a price above zero.
class ReadServerMessage : public ::testing::TestWithParam<Case> {};

// The Snapshot rows follow a more lenient rule than single records. A missing or wrongly typed
// member takes a default: 0, an empty exchange, or the side of its array. The operation is an
// insert even where the level says 2. Bids come before asks whatever their order in the text. A
// bad level is left out without dropping the rest: an infinite price counts as 0, so with size 5
// the level goes, and with size 0 it stays as a removal.
TEST_P(ReadServerMessage, Yields) {
  const auto& c = GetParam();
  // Compares the kind of message as well as its fields, so a dropped record can never equal one
  // that was read with default values. The text is added to the failure output.
  EXPECT_EQ(read_server_message(c.text), c.expected) << c.text;
}

// Shared by all the tables, it gives names such as
// Depth/ReadServerMessage.Yields/UpdateAskWithoutExchange in place of a running number. Names must
// therefore be unique within a table.
std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// --- depth messages: value classes, conversions, sides, operations -------------------------

INSTANTIATE_TEST_SUITE_P(
    Depth, ReadServerMessage,
    ::testing::Values(
        Case{"UpdateAskWithoutExchange",
             R"({"type":"depth","position":3,"operation":1,"side":"ask","price":10.5,"size":200})",
             depth(3, DepthOperation::Update, Side::Ask, 10.5, 200)},
        Case{"InsertBidWithExchangeAndExtraMembers",
             R"({"extra":[1,{"a":null}],"type":"depth","position":0,"operation":0,"side":"bid","price":99,"size":1,"exchange":"ARCA"})",
             depth(0, DepthOperation::Insert, Side::Bid, 99.0, 1, "ARCA")},
        Case{"OnlyExactLowercaseBidIsABid",
             R"({"type":"depth","position":1,"operation":0,"side":"BID","price":1,"size":1})",
             depth(1, DepthOperation::Insert, Side::Ask, 1.0, 1)},
        Case{"AnyOtherSideTextIsAnAsk",
             R"({"type":"depth","position":1,"operation":0,"side":"","price":1,"size":1})",
             depth(1, DepthOperation::Insert, Side::Ask, 1.0, 1)},
        Case{"OperationTwoDeletesWhateverTheSize",
             R"({"type":"depth","position":1,"operation":2,"side":"bid","price":1,"size":500})",
             depth(1, DepthOperation::Delete, Side::Bid, 1.0, 500)},
        Case{"UnknownOperationIsAnUpdate",
             R"({"type":"depth","position":1,"operation":7,"side":"bid","price":1,"size":5})",
             depth(1, DepthOperation::Update, Side::Bid, 1.0, 5)},
        Case{"NegativeOperationIsAnUpdate",
             R"({"type":"depth","position":1,"operation":-1,"side":"bid","price":1,"size":5})",
             depth(1, DepthOperation::Update, Side::Bid, 1.0, 5)},
        // 4294967298 = 2^32 + 2 and 4294967296 = 2^32: only the low 32 bits count.
        Case{"OperationReducedToLow32Bits",
             R"({"type":"depth","position":1,"operation":4294967298,"side":"bid","price":1,"size":5})",
             depth(1, DepthOperation::Delete, Side::Bid, 1.0, 5)},
        Case{"OperationWithZeroLowBitsInserts",
             R"({"type":"depth","position":1,"operation":4294967296,"side":"bid","price":1,"size":5})",
             depth(1, DepthOperation::Insert, Side::Bid, 1.0, 5)},
        Case{"PositionReducedToLow32BitsAsSigned",
             R"({"type":"depth","position":4294967295,"operation":0,"side":"bid","price":1,"size":5})",
             depth(-1, DepthOperation::Insert, Side::Bid, 1.0, 5)},
        Case{"PositionAboveInt32Wraps",
             R"({"type":"depth","position":2147483648,"operation":0,"side":"bid","price":1,"size":5})",
             depth(INT32_MIN, DepthOperation::Insert, Side::Bid, 1.0, 5)},
        Case{"NegativePositionKept",
             R"({"type":"depth","position":-3,"operation":0,"side":"bid","price":1,"size":5})",
             depth(-3, DepthOperation::Insert, Side::Bid, 1.0, 5)},
        Case{"IntegerPriceAndExponentPriceAreNumbers",
             R"({"type":"depth","position":0,"operation":0,"side":"bid","price":1.5e1,"size":9223372036854775807})",
             depth(0, DepthOperation::Insert, Side::Bid, 15.0, INT64_MAX)},
        Case{"PriceAboveInt64IsStillANumber",
             R"({"type":"depth","position":0,"operation":0,"side":"bid","price":18446744073709551615,"size":1})",
             depth(0, DepthOperation::Insert, Side::Bid, 18446744073709551615.0, 1)},
        Case{"ExchangeOfAnotherClassIsEmpty",
             R"({"type":"depth","position":0,"operation":0,"side":"bid","price":1,"size":1,"exchange":7})",
             depth(0, DepthOperation::Insert, Side::Bid, 1.0, 1)},
        Case{"SizeWithFractionDropped",
             R"({"type":"depth","position":0,"operation":0,"side":"bid","price":1,"size":100.0})",
             DroppedMessage{}},
        Case{"SizeWithExponentDropped",
             R"({"type":"depth","position":0,"operation":0,"side":"bid","price":1,"size":1e2})",
             DroppedMessage{}},
        Case{"SizeAboveInt64Dropped",
             R"({"type":"depth","position":0,"operation":0,"side":"bid","price":1,"size":9223372036854775808})",
             DroppedMessage{}},
        Case{"PositionWithFractionDropped",
             R"({"type":"depth","position":1.0,"operation":0,"side":"bid","price":1,"size":1})",
             DroppedMessage{}},
        Case{"OperationAsStringDropped",
             R"({"type":"depth","position":1,"operation":"0","side":"bid","price":1,"size":1})",
             DroppedMessage{}},
        Case{"PriceInQuotesDropped",
             R"({"type":"depth","position":0,"operation":0,"side":"bid","price":"1.5","size":1})",
             DroppedMessage{}},
        Case{"MissingPriceDropped", R"({"type":"depth","position":0,"operation":0,"side":"bid","size":1})",
             DroppedMessage{}},
        Case{"NullSideDropped",
             R"({"type":"depth","position":0,"operation":0,"side":null,"price":1,"size":1})",
             DroppedMessage{}},
        Case{"MemberNamesAreCaseSensitive",
             R"({"type":"depth","Position":0,"operation":0,"side":"bid","price":1,"size":1})",
             DroppedMessage{}},
        // The parser reads a number too large for a double as infinity: no price at all.
        Case{"InfinitePriceDropped",
             R"({"type":"depth","position":0,"operation":0,"side":"bid","price":1e400,"size":1})",
             DroppedMessage{}},
        Case{"NegativeInfinitePriceDropped",
             R"({"type":"depth","position":0,"operation":0,"side":"ask","price":-1e400,"size":1})",
             DroppedMessage{}}),
    case_name);

// --- depth records that quote no market, and removals, which stand whatever they hold -----

INSTANTIATE_TEST_SUITE_P(
    DepthValues, ReadServerMessage,
    ::testing::Values(
        Case{"NegativeSizeDropped",
             R"({"type":"depth","position":0,"operation":1,"side":"ask","price":10.5,"size":-5})",
             DroppedMessage{}},
        Case{"SizeAtInt64MinimumDropped",
             R"({"type":"depth","position":0,"operation":0,"side":"ask","price":10.5,"size":-9223372036854775808})",
             DroppedMessage{}},
        Case{"ZeroPriceDropped",
             R"({"type":"depth","position":0,"operation":0,"side":"bid","price":0,"size":100})",
             DroppedMessage{}},
        Case{"NegativePriceDropped",
             R"({"type":"depth","position":0,"operation":0,"side":"bid","price":-0.5,"size":100})",
             DroppedMessage{}},
        Case{"SmallestPositivePriceKept",
             R"({"type":"depth","position":0,"operation":0,"side":"bid","price":5e-324,"size":1})",
             depth(0, DepthOperation::Insert, Side::Bid, 5e-324, 1)},
        Case{"ZeroSizeRemovesAtAnyPrice",
             R"({"type":"depth","position":4,"operation":1,"side":"bid","price":0,"size":0})",
             depth(4, DepthOperation::Update, Side::Bid, 0.0, 0)},
        Case{"DeleteStandsWithANegativeSizeAndNoPrice",
             R"({"type":"depth","position":4,"operation":2,"side":"ask","price":-1,"size":-5})",
             depth(4, DepthOperation::Delete, Side::Ask, -1.0, -5)}),
    case_name);

// --- trade, volume and contract information ----------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    TradeVolumeInfo, ReadServerMessage,
    ::testing::Values(
        Case{"TradeTimeKeptVerbatim",
             R"({"type":"trade","time":"2024-01-02 09:30:00.123 EST","price":10.25,"size":300,"exchange":"NSDQ"})",
             TradeUpdate{"2024-01-02 09:30:00.123 EST", 10.25, 300, "NSDQ"}},
        Case{"TradeWithoutExchange", R"({"type":"trade","time":"t","price":10,"size":1})",
             TradeUpdate{"t", 10.0, 1, ""}},
        Case{"TradeSizeWithFractionDropped", R"({"type":"trade","time":"t","price":10,"size":100.0})",
             DroppedMessage{}},
        Case{"TradeWithoutPriceDropped", R"({"type":"trade","time":"t","size":1})", DroppedMessage{}},
        Case{"TradeNumericTimeDropped", R"({"type":"trade","time":930,"price":1,"size":1})",
             DroppedMessage{}},
        Case{"TradeNegativeSizeDropped", R"({"type":"trade","time":"t","price":10,"size":-5})",
             DroppedMessage{}},
        Case{"TradeZeroPriceDropped", R"({"type":"trade","time":"t","price":0,"size":100})",
             DroppedMessage{}},
        Case{"TradeNegativePriceDropped", R"({"type":"trade","time":"t","price":-10.25,"size":100})",
             DroppedMessage{}},
        Case{"TradeOfNoSharesKept", R"({"type":"trade","time":"t","price":10,"size":0})",
             TradeUpdate{"t", 10.0, 0, ""}},
        Case{"RtVolumeIntegersAreNumbers", R"({"type":"rt_volume","total_volume":1200,"vwap":10.125})",
             RtVolumeUpdate{1200.0, 10.125}},
        Case{"RtVolumeWithoutVwapDropped", R"({"type":"rt_volume","total_volume":1200})",
             DroppedMessage{}},
        Case{"RtVolumeQuotedNumberDropped", R"({"type":"rt_volume","total_volume":"1200","vwap":1})",
             DroppedMessage{}},
        Case{"TradeInfinitePriceDropped", R"({"type":"trade","time":"t","price":1e999,"size":1})",
             DroppedMessage{}},
        Case{"RtVolumeInfiniteVolumeDropped", R"({"type":"rt_volume","total_volume":1e400,"vwap":1})",
             DroppedMessage{}},
        Case{"RtVolumeInfiniteVwapDropped", R"({"type":"rt_volume","total_volume":1,"vwap":-1e400})",
             DroppedMessage{}},
        Case{"ContractInfoInOrder",
             R"({"type":"contract_info","category":"Computers","industry":"Technology","long_name":"Acme Corp"})",
             ContractInfoTriple{"Acme Corp", "Technology", "Computers"}},
        Case{"ContractInfoWithoutCategoryDropped",
             R"({"type":"contract_info","long_name":"Acme Corp","industry":"Technology"})",
             DroppedMessage{}}),
    case_name);

// --- snapshots ----------------------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Snapshot, ReadServerMessage,
    ::testing::Values(
        Case{"BidsThenAsksWithDefaults",
             R"({"type":"snapshot","asks":[{"position":0,"price":10.1,"size":50,"exchange":"ARCA"}],)"
             R"("bids":[{"position":0,"price":10.0,"size":100}]})",
             SnapshotReplay{{depth(0, DepthOperation::Insert, Side::Bid, 10.0, 100),
                             depth(0, DepthOperation::Insert, Side::Ask, 10.1, 50, "ARCA")}}},
        Case{"ArrayOrderKept",
             R"({"type":"snapshot","bids":[{"position":2,"price":3,"size":1},{"position":1,"price":4,"size":2}]})",
             SnapshotReplay{{depth(2, DepthOperation::Insert, Side::Bid, 3.0, 1),
                             depth(1, DepthOperation::Insert, Side::Bid, 4.0, 2)}}},
        Case{"LevelWithoutMembersTakesEveryDefault", R"({"type":"snapshot","asks":[{}]})",
             SnapshotReplay{{depth(0, DepthOperation::Insert, Side::Ask, 0.0, 0)}}},
        Case{"NonObjectElementsAreEmptyLevels", R"({"type":"snapshot","bids":[7,null,"x"]})",
             SnapshotReplay{{depth(0, DepthOperation::Insert, Side::Bid, 0.0, 0),
                             depth(0, DepthOperation::Insert, Side::Bid, 0.0, 0),
                             depth(0, DepthOperation::Insert, Side::Bid, 0.0, 0)}}},
        Case{"ExplicitSideOverridesItsArray",
             R"({"type":"snapshot","bids":[{"side":"ask","price":1,"size":1}],"asks":[{"side":"bid","price":1,"size":2}]})",
             SnapshotReplay{{depth(0, DepthOperation::Insert, Side::Ask, 1.0, 1),
                             depth(0, DepthOperation::Insert, Side::Bid, 1.0, 2)}}},
        Case{"NonStringSideFallsBackToItsArray",
             R"({"type":"snapshot","asks":[{"side":1,"price":1,"size":1}]})",
             SnapshotReplay{{depth(0, DepthOperation::Insert, Side::Ask, 1.0, 1)}}},
        Case{"WronglyTypedMembersTakeDefaults",
             R"({"type":"snapshot","bids":[{"position":1.5,"price":"9","size":2.0,"exchange":3}]})",
             SnapshotReplay{{depth(0, DepthOperation::Insert, Side::Bid, 0.0, 0)}}},
        Case{"LevelPositionReducedToLow32Bits",
             R"({"type":"snapshot","bids":[{"position":4294967297,"operation":2,"price":1,"size":1}]})",
             SnapshotReplay{{depth(1, DepthOperation::Insert, Side::Bid, 1.0, 1)}}},
        Case{"NonArrayBidsSkipped",
             R"({"type":"snapshot","bids":{"position":0,"price":1,"size":1},"asks":[{"price":2,"size":1}]})",
             SnapshotReplay{{depth(0, DepthOperation::Insert, Side::Ask, 2.0, 1)}}},
        Case{"InfiniteLevelPriceIsNoPrice",
             R"({"type":"snapshot","bids":[{"position":1,"price":1e400,"size":5},{"position":2,"price":1e400,"size":0}]})",
             SnapshotReplay{{depth(2, DepthOperation::Insert, Side::Bid, 0.0, 0)}}},
        Case{"LevelsQuotingNoMarketLeftOut",
             R"({"type":"snapshot","bids":[{"position":1,"price":10,"size":-5},{"position":2,"size":5},)"
             R"({"position":3,"price":-1,"size":5},{"position":4,"price":-1,"size":0},{"position":5,"price":9.99,"size":5}]})",
             SnapshotReplay{{depth(4, DepthOperation::Insert, Side::Bid, -1.0, 0),
                             depth(5, DepthOperation::Insert, Side::Bid, 9.99, 5)}}},
        Case{"NoArraysNoLevels", R"({"type":"snapshot"})", SnapshotReplay{}}),
    case_name);

// --- control and unknown messages, malformed text -----------------------------------------

INSTANTIATE_TEST_SUITE_P(
    OtherTypes, ReadServerMessage,
    ::testing::Values(
        Case{"Ping", R"({"type":"Ping","ts":1})", PingMessage{}},
        Case{"LowercasePingIsUnknown", R"({"type":"ping"})", UnknownMessage{R"({"type":"ping"})"}},
        Case{"StatusKeepsWholeText", R"( {"type":"Status","state":"ok"} )",
             StatusMessage{R"( {"type":"Status","state":"ok"} )"}},
        Case{"LowercaseStatusIsUnknown", R"({"type":"status"})", UnknownMessage{R"({"type":"status"})"}},
        Case{"DataTypesAreCaseSensitive", R"({"type":"Depth"})", UnknownMessage{R"({"type":"Depth"})"}},
        Case{"MissingType", R"({"position":1})", UnknownMessage{R"({"position":1})"}},
        Case{"NonStringType", R"({"type":1})", UnknownMessage{R"({"type":1})"}},
        Case{"ArrayIsUnknown", R"([{"type":"depth"}])", UnknownMessage{R"([{"type":"depth"}])"}},
        Case{"StringIsUnknown", R"("depth")", UnknownMessage{R"("depth")"}},
        Case{"NumberIsUnknown", "42", UnknownMessage{"42"}},
        Case{"InvalidJsonDropped", R"({"type":"depth",)", DroppedMessage{}},
        Case{"TrailingTextDropped", R"({"type":"Ping"} x)", DroppedMessage{}},
        Case{"EmptyTextDropped", "", DroppedMessage{}}),
    case_name);

// A member the reader has no use for must not cost the message, even when it is nested deeply. The
// 60 arrays and the object around them make 61 levels.
TEST(ReadServerMessageNesting, DeeplyNestedIgnoredMemberStillRead) {
  std::string nested = "1";
  // Each pass puts one more pair of brackets around the text so far: 1, [1], [[1]] and so on.
  for (int i = 0; i < 60; ++i) nested = "[" + nested + "]";
  const auto text = R"({"type":"rt_volume","total_volume":1,"vwap":2,"x":)" + nested + "}";
  EXPECT_EQ(read_server_message(text), ServerMessage(RtVolumeUpdate{1.0, 2.0}));
}

// Covers a snapshot of close to 40,000 bytes, which has to arrive with no level lost or cut short.
TEST(ReadServerMessageSize, LargeSnapshotReadWhole) {
  std::string text = R"({"type":"snapshot","bids":[)";
  for (int i = 0; i < 500; ++i) {
    // The comma goes before every level but the first; one left at the end would make the text
    // invalid JSON and the whole message would be dropped.
    if (i) text += ',';
    // Position and size both follow i, so a level that was moved or mixed up with another shows.
    // Level 0 has size 0 and still counts, as a removal. The exchange name has 25 characters, more
    // than common string implementations store inside the object.
    text += R"({"position":)" + std::to_string(i) + R"(,"price":1.25,"size":)" + std::to_string(i) +
            R"(,"exchange":"EXCHANGE-NAME-LONG-ENOUGH"})";
  }
  text += "]}";
  // Kept in a variable because the pointer taken from it below points into it.
  const auto message = read_server_message(text);
  // Gives null for any other kind of message, so the check that follows has to stop the test
  // before replay is used.
  const auto* replay = std::get_if<SnapshotReplay>(&message);
  ASSERT_NE(replay, nullptr);
  // Must be an ASSERT: with fewer levels, index 499 would be out of range.
  ASSERT_EQ(replay->levels.size(), 500u);
  EXPECT_EQ(replay->levels[499], depth(499, DepthOperation::Insert, Side::Bid, 1.25, 499, "EXCHANGE-NAME-LONG-ENOUGH"));
}

// --- what the client sends (every feed speaks the same two messages) -----------------------

TEST(ClientMessages, SubscriptionIsCompactWithActionFirst) {
  // The whole string is compared, so the order of the members and the absence of spaces are fixed
  // too.
  EXPECT_EQ(orvalis::feeds::subscription_message("AAPL"), R"({"action":"subscribe","symbol":"AAPL"})");
}

// The symbol is only escaped for JSON; it is not trimmed, changed in case or checked.
TEST(ClientMessages, SubscriptionEscapesTheSymbolUnchanged) {
  using orvalis::feeds::subscription_message;
  // The symbol holds a quote, a backslash and a real newline. In the raw string on the right each
  // of them is two characters, as it goes out on the wire.
  EXPECT_EQ(subscription_message("A\"B\\C\n"), R"({"action":"subscribe","symbol":"A\"B\\C\n"})");
  EXPECT_EQ(subscription_message("BRK B"), R"({"action":"subscribe","symbol":"BRK B"})");
  // An empty symbol still makes a complete message, so a caller that wants to refuse one has to do
  // so before this call.
  EXPECT_EQ(subscription_message(""), R"({"action":"subscribe","symbol":""})");
}

// The function takes no argument, so the answer is the same for every ping and repeats nothing
// from it, such as the "ts" in the Ping row above.
TEST(ClientMessages, Pong) { EXPECT_EQ(orvalis::feeds::pong_message(), R"({"action":"pong"})"); }

}  // namespace
