// The events the program pushes to the front end, and the ping telemetry behind one of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "dtos/events_dtos/trade_events_dto.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "state/broker_state/ws_ping_state.hpp"

namespace {
namespace codec = ozmira_shared::codec;
namespace payload = ozmira_shared::nats::nats_payload;
using namespace ozmira_halvo::dtos::events_dtos;
using ozmira_halvo::state::broker_state::WsPingState;

// The rule behind the totals: a count above the previous one adds the difference, and an equal or
// lower count adds nothing but becomes the new base for the next comparison.
TEST(WsPingState, TheTotalCountsEachNewlyMissedPongOnce) {
    // The two lists run in parallel, one expected total for each reported count, so they must have
    // the same length. In the last row 4 adds 4, the fall to 2 adds nothing, and 3 is one above 2,
    // which gives 4, 4, 5.
    const struct {
        const char* name;
        std::vector<std::uint64_t> consecutive;
        std::vector<std::uint64_t> totals;
    } cases[] = {
        {"rise, recovery, rise", {0, 1, 2, 3, 0, 1}, {0, 1, 2, 3, 3, 4}},
        {"the same count twice", {3, 3}, {3, 3}},
        {"a jump", {0, 5}, {0, 5}},
        {"a fall that is no recovery", {4, 2, 3}, {4, 4, 5}},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh state, because the total and the last count carry over from one
        // update to the next.
        WsPingState state;
        for (std::size_t i = 0; i < c.consecutive.size(); ++i) {
            // The round-trip time differs at every step (17, 18, 19 and so on), so a telemetry
            // record that repeated an earlier one would not match.
            const auto telemetry = state.update(17 + i, c.consecutive[i]);
            EXPECT_EQ(telemetry, (TradeWsPingTelemetry{17 + i, c.consecutive[i], c.totals[i]}))
                << c.name << " step " << i;
        }
    }
}

// The steps below depend on one another: they share one state, and each builds on the total and
// the last count left by the one before.
TEST(WsPingState, TheTotalSaturatesAtTheLargestValue) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    WsPingState state;
    EXPECT_EQ(state.update(1, kMax - 1).total_missed_pongs, kMax - 1);
    // The zero keeps the total but resets the base. Without it the 5 that follows would be a fall
    // from kMax - 1 and would add nothing.
    EXPECT_EQ(state.update(1, 0).total_missed_pongs, kMax - 1);
    // Only 1 is left before the limit, so adding 5 must stop at kMax. Plain unsigned addition
    // would wrap round to 3.
    EXPECT_EQ(state.update(1, 5).total_missed_pongs, kMax);
    EXPECT_EQ(state.update(1, 0).total_missed_pongs, kMax);
    // The largest possible rise on top of a full total: wrapping would give kMax - 1, a total that
    // had gone down.
    EXPECT_EQ(state.update(1, kMax).total_missed_pongs, kMax);
}

// Events reach the front end as value trees: members in key order at every level.
TEST(FrontEndEvents, ValueTreeTextsListMembersInKeyOrder) {
    // The backslashes are part of the contract id; they are doubled here for C++ and are escaped
    // again in the JSON text.
    payload::MarketDataDomPrice dom;
    dom.contract_id = "SHFE\\ag\\202501";
    const auto dom_text =
        codec::value_text(*codec::to_value(WsEvent{TradeMdDomPriceUpdateEvent{dom}}));
    // Only the relative place of the two keys matters here: "dom" sorts before "kind", so the tag
    // does not come first in this event. The other members of the price are left open.
    EXPECT_LT(dom_text.find("\"dom\":"), dom_text.find("\"kind\":\"trade-md-dom-price-update\""))
        << dom_text;

    // The braces fill the record as round-trip time 12, consecutive misses 3, total 7. The tree
    // sorts by key, so the consecutive count is written ahead of rtt_ms.
    EXPECT_EQ(
        codec::value_text(*codec::to_value(WsEvent{TradeWsPingStatsEvent{{12, 3, 7}}})),
        R"({"kind":"trade-ws-ping-stats","stats":{"consecutive_missed_pongs":3,"rtt_ms":12,"total_missed_pongs":7}})");
    // The second member of the status record is nullopt and leaves no key behind. Other records
    // write an absent value as null, so the choice belongs to each record.
    EXPECT_EQ(codec::value_text(*codec::to_value(WsEvent{
                  TradeWsStatusEvent{{payload::ConnectionStatus::connected, std::nullopt}}})),
              R"({"event":{"status":"connected"},"kind":"trade-ws-status"})");
    EXPECT_EQ(codec::value_text(*codec::to_value(WsEvent{AccountSummaryUpdateEvent{}})),
              R"({"kind":"account-summary-update","snapshot":{"revision":0,"rows":[]}})");
    // The error's contents come from the code lookup, so the checks below fix only how the text
    // begins and how it closes, not what the messages say.
    const auto error = ozmira_shared::error::api_error_from_code("TA0001");
    const auto error_text =
        codec::value_text(*codec::to_value(ErrorEvent{SystemErrorEvent{error}}));
    // With a start position of 0, rfind can match only at the very beginning, so a result of 0
    // means that the text starts with this string.
    EXPECT_EQ(error_text.rfind(R"({"error":{"errorAction":)", 0), 0U) << error_text;
    EXPECT_NE(error_text.find(R"(},"kind":"system-error"})"), std::string::npos) << error_text;

    // What the front end reads back, whatever the member order.
    auto read = codec::read_text<WsEvent>(
        R"({"stats":{"rtt_ms":1,"consecutive_missed_pongs":2,"total_missed_pongs":3},"kind":"trade-ws-ping-stats"})");
    ASSERT_TRUE(read) << read.error().text();
    // The three numbers differ, so members read into each other's places would be noticed.
    EXPECT_EQ(std::get<TradeWsPingStatsEvent>(*read).stats, (TradeWsPingTelemetry{1, 2, 3}));
}

// Integers are written whole whatever their width (the front end's definitions show the 64-bit
// ones as plain numbers), and empty lists as lists: each event's value tree, and each record's own
// text in declaration order.
TEST(FrontEndEvents, IntegersAreWrittenWholeAndEmptyListsStay) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // 4294967296 is 2^32, the first value that no longer fits in 32 bits: cut to that width it
    // would be written as 0. kMax does the same job at the top of the 64-bit range.
    const struct {
        const char* name;
        WsEvent event;
        std::string tree;
    } cases[] = {
        {"a position batch past 32 bits with no rows",
         TradePositionBatchEvent{4'294'967'296, {}, {}},
         R"({"kind":"trade-position-batch-update","positions":[],"removed_positions":[],"seq":4294967296})"},
        {"ping counters at 64 and past 32 bits", TradeWsPingStatsEvent{{kMax, 4'294'967'296, 0}},
         R"({"kind":"trade-ws-ping-stats","stats":{"consecutive_missed_pongs":4294967296,"rtt_ms":18446744073709551615,"total_missed_pongs":0}})"},
        {"no price decimals", TradeMdPriceMetadataUpdateEvent{{"C", 0}},
         R"({"kind":"trade-md-price-metadata-update","metadata":{"contract_id":"C","price_decimals":0}})"},
        {"the most price decimals", TradeMdPriceMetadataUpdateEvent{{"C", 255}},
         R"({"kind":"trade-md-price-metadata-update","metadata":{"contract_id":"C","price_decimals":255}})"},
    };
    for (const auto& c : cases) {
        auto tree = codec::to_value(c.event);
        ASSERT_TRUE(tree) << c.name;
        EXPECT_EQ(codec::value_text(*tree), c.tree) << c.name;
    }
    // Written directly, the record begins with rtt_ms, its first declared member, whereas the tree
    // in the table above begins with consecutive_missed_pongs.
    EXPECT_EQ(
        *codec::write_text(TradeWsPingTelemetry{kMax, 4'294'967'296, 1}),
        R"({"rtt_ms":18446744073709551615,"consecutive_missed_pongs":4294967296,"total_missed_pongs":1})");
    EXPECT_EQ(*codec::write_text(MarketDataPriceMetadata{"C", 255}),
              R"({"contract_id":"C","price_decimals":255})");
}

// The kinds the market-data analytics, the alerts and the positions push: the value tree's text
// (members in key order at every level, every member of the records always present) reads back
// as the event it came from.
TEST(FrontEndEvents, AnalyticsAlertAndPositionKindsInKeyOrder) {
    namespace md = ozmira_halvo::dtos::marketdata_dtos;
    namespace pricing = ozmira_options_engine_math::engine::pricing_engine;
    // Only a few members are set. The others show up in the expected texts as 0, 0.0, false or an
    // empty list, so changing a default of this record changes this test as well.
    md::MarketDataGreeks greeks;
    greeks.contract_id = "C";
    greeks.underlying_contract_id = "U";
    greeks.iv = 0.25;
    greeks.greek_units = {pricing::ThetaUnit::PerDay252, pricing::VegaUnit::Per1Pct};
    greeks.greeks.delta = -0.5;
    md::MarketDataIvSurfaceBatch batch;
    // A point is filled in the order expiry, strike, volatility, source, bid-ask width, last
    // update, warning flags. The empty braces leave the width unset, and the flags 0x20 are
    // written in decimal as 32.
    batch.updates.push_back(
        {"SHFE\\ag\\call", {{1'767'225'600'000, 5200.0, 0.25, "Interpolated", {}, 7, 0x20}}});
    // Only this stamp is set, so the latency object holds this one key. Stamps that are unset are
    // left out, not written as null.
    batch.latency.backend_received_ms = 9;
    ozmira_halvo::domain::tessaro_dm::OrderAlertWithSeq alert;
    alert.seq = 4;
    alert.alert.alert_id = "al-1";
    payload::TraderAccountPosition removed;
    removed.trader_account = "ACC";
    // A short text stands whole in `start`, with `end` left empty. For the long records only the
    // outer parts are spelled out, and the round trip in the loop covers the members between them.
    const struct {
        const char* name;
        WsEvent event;
        std::string start;  // the start of the value tree's text
        std::string end;    // and its end
    } cases[] = {
        {"price metadata", TradeMdPriceMetadataUpdateEvent{{"SHFE\\ag\\2501", 3}},
         R"({"kind":"trade-md-price-metadata-update","metadata":{"contract_id":"SHFE\\ag\\2501","price_decimals":3}})",
         ""},
        {"greeks before kind; no warnings is an empty list; unset stamps an empty latency",
         TradeMdGreeksUpdateEvent{greeks},
         R"({"greeks":{"asof_epoch_ms":0,"contract_id":"C","converged":false,"expiry_epoch_ms":0,)"
         R"("greek_units":{"theta":"PerDay252","vega":"Per1Pct"},)"
         R"("greeks":{"delta":-0.5,"gamma":0.0,"rho":0.0,"theta":0.0,"vega":0.0},"iv":0.25,)"
         R"("latency":{},"option_price":0.0,"underlying_contract_id":"U","underlying_price":0.0,)"
         R"("warning_flags":0,"warning_labels":[]},"kind":"trade-md-greeks-update"})",
         ""},
        {"surface batch: a point without a bid-ask width carries null",
         TradeMdSurfaceBatchUpdateEvent{batch},
         R"({"batch":{"latency":{"backend_received_ms":9},"updates":[{"points":[{"bid_ask_width":null,)"
         R"("expiry_epoch_ms":1767225600000,"iv":0.25,"last_update_ms":7,"source":"Interpolated",)"
         R"("strike":5200.0,"warning_flags":32}],"product_kind_key":"SHFE\\ag\\call"}]},)"
         R"("kind":"trade-md-surface-batch-update"})",
         ""},
        {"order alert", TradeOrderAlertUpdateEvent{alert}, R"({"alert":{"alert":{)",
         R"(},"seq":4},"kind":"trade-order-alert-update"})"},
        {"surface batch without stamps: latency is an empty object",
         TradeMdSurfaceBatchUpdateEvent{},
         R"({"batch":{"latency":{},"updates":[]},"kind":"trade-md-surface-batch-update"})", ""},
        {"position batch", TradePositionBatchEvent{2, {}, {removed}},
         R"({"kind":"trade-position-batch-update","positions":[],"removed_positions":[{"buy_avg_price":)",
         R"(}],"seq":2})"},
    };
    for (const auto& c : cases) {
        auto tree = codec::to_value(c.event);
        ASSERT_TRUE(tree) << c.name;
        const auto text = codec::value_text(*tree);
        EXPECT_EQ(text.rfind(c.start, 0), 0U) << c.name << ": " << text;
        // An empty `end` matches any text, so for those rows the comparison with `start` is the
        // one that counts.
        EXPECT_TRUE(text.ends_with(c.end)) << c.name << ": " << text;
        // In several of these texts `kind` comes last, after the payload, so the reader must be
        // able to pick the event type without meeting its tag first.
        auto back = codec::read_text<WsEvent>(text);
        ASSERT_TRUE(back) << c.name << ": " << back.error().text();
        // The whole event is compared, so a member that neither `start` nor `end` spells out still
        // has to survive writing and reading.
        EXPECT_TRUE(*back == c.event) << c.name;
    }
    // The record's own text keeps the declared member order.
    EXPECT_EQ(
        *codec::write_text(greeks),
        R"({"contract_id":"C","underlying_contract_id":"U","latency":{},"asof_epoch_ms":0,)"
        R"("expiry_epoch_ms":0,"underlying_price":0.0,"option_price":0.0,"iv":0.25,"warning_flags":0,)"
        R"("warning_labels":[],"converged":false,"greek_units":{"theta":"PerDay252","vega":"Per1Pct"},)"
        R"("greeks":{"delta":-0.5,"gamma":0.0,"vega":0.0,"theta":0.0,"rho":0.0}})");
}

}  // namespace
