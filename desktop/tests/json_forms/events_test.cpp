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

TEST(WsPingState, TheTotalCountsEachNewlyMissedPongOnce) {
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
        WsPingState state;
        for (std::size_t i = 0; i < c.consecutive.size(); ++i) {
            const auto telemetry = state.update(17 + i, c.consecutive[i]);
            EXPECT_EQ(telemetry, (TradeWsPingTelemetry{17 + i, c.consecutive[i], c.totals[i]}))
                << c.name << " step " << i;
        }
    }
}

TEST(WsPingState, TheTotalSaturatesAtTheLargestValue) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    WsPingState state;
    EXPECT_EQ(state.update(1, kMax - 1).total_missed_pongs, kMax - 1);
    EXPECT_EQ(state.update(1, 0).total_missed_pongs, kMax - 1);
    EXPECT_EQ(state.update(1, 5).total_missed_pongs, kMax);
    EXPECT_EQ(state.update(1, 0).total_missed_pongs, kMax);
    EXPECT_EQ(state.update(1, kMax).total_missed_pongs, kMax);
}

// Events reach the front end as value trees: members in key order at every level.
TEST(FrontEndEvents, ValueTreeTextsListMembersInKeyOrder) {
    payload::MarketDataDomPrice dom;
    dom.contract_id = "SHFE\\ag\\202501";
    const auto dom_text =
        codec::value_text(*codec::to_value(WsEvent{TradeMdDomPriceUpdateEvent{dom}}));
    EXPECT_LT(dom_text.find("\"dom\":"), dom_text.find("\"kind\":\"trade-md-dom-price-update\""))
        << dom_text;

    EXPECT_EQ(
        codec::value_text(*codec::to_value(WsEvent{TradeWsPingStatsEvent{{12, 3, 7}}})),
        R"({"kind":"trade-ws-ping-stats","stats":{"consecutive_missed_pongs":3,"rtt_ms":12,"total_missed_pongs":7}})");
    EXPECT_EQ(codec::value_text(*codec::to_value(WsEvent{
                  TradeWsStatusEvent{{payload::ConnectionStatus::connected, std::nullopt}}})),
              R"({"event":{"status":"connected"},"kind":"trade-ws-status"})");
    EXPECT_EQ(codec::value_text(*codec::to_value(WsEvent{AccountSummaryUpdateEvent{}})),
              R"({"kind":"account-summary-update","snapshot":{"revision":0,"rows":[]}})");
    const auto error = ozmira_shared::error::api_error_from_code("TA0001");
    const auto error_text =
        codec::value_text(*codec::to_value(ErrorEvent{SystemErrorEvent{error}}));
    EXPECT_EQ(error_text.rfind(R"({"error":{"errorAction":)", 0), 0U) << error_text;
    EXPECT_NE(error_text.find(R"(},"kind":"system-error"})"), std::string::npos) << error_text;

    // What the front end reads back, whatever the member order.
    auto read = codec::read_text<WsEvent>(
        R"({"stats":{"rtt_ms":1,"consecutive_missed_pongs":2,"total_missed_pongs":3},"kind":"trade-ws-ping-stats"})");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(std::get<TradeWsPingStatsEvent>(*read).stats, (TradeWsPingTelemetry{1, 2, 3}));
}

}  // namespace
