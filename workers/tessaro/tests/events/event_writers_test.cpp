// The wire form of what the worker publishes. The registry is installed once per process, so the
// target cases run in order in one test, in a child process of its own.
#include "api/events/event_writers.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "ozmira_shared/testing/fresh_process.hpp"
#include "services/orders/operation_registry.hpp"

namespace {
using namespace tessaro::api::events::event_writers;
namespace registry = tessaro::services::orders::operation_registry;

payload::TradeFill fill() {
    payload::TradeFill fill;
    fill.trader_account = "A1";
    return fill;
}

TEST(EventWriters, OrderFillAndStatusEventsCarryTheRegistrysRouteOnceInstalled) {
    ozmira_shared::testing::in_fresh_process([] {
        const std::string before = *serialize_targeted_trade_fill(fill());
        EXPECT_EQ(before.find("\"target\""), std::string::npos) << before;

        ASSERT_TRUE(registry::new_operation_registry({"vkm", "desk-1", 7}));
        const std::string after = *serialize_targeted_trade_fill(fill());
        EXPECT_EQ(
            after.rfind(
                R"({"target":{"adapter_type":"vkm","connection_id":"desk-1","worker_generation":7},)",
                0),
            0u)
            << after;
        EXPECT_EQ(after.substr(after.find("},") + 2), before.substr(1))
            << "the fill's members follow the target";

        const std::string order = *serialize_targeted_order(payload::Order{});
        EXPECT_EQ(order.rfind(R"({"target":{"adapter_type":"vkm")", 0), 0u) << order;

        EXPECT_EQ(
            *serialize_targeted_connection_status(
                {payload::ConnectionStatus::connected, std::nullopt}),
            R"({"target":{"adapter_type":"vkm","connection_id":"desk-1","worker_generation":7},"status":"connected"})");

        // A CTP order event carries its session's route whatever the registry holds.
        const std::string owned =
            *serialize_targeted_order_owned(payload::Order{}, {"ctp", "c1", 3});
        EXPECT_EQ(
            owned.rfind(
                R"({"target":{"adapter_type":"ctp","connection_id":"c1","worker_generation":3},)",
                0),
            0u);
        EXPECT_EQ(
            *serialize_target_status({"ctp", "c1", 3}, payload::ConnectionStatus::disconnected),
            R"({"target":{"adapter_type":"ctp","connection_id":"c1","worker_generation":3},"status":"disconnected"})");
    });
}

TEST(EventWriters, AWorkerWithoutAGenerationWritesNoTarget) {
    EXPECT_FALSE(registry::OperationRegistry({"vkm", "d", 0}).route_identity());
}

TEST(EventWriters, OptionalMembersAreLeftOutAndNonFiniteNumbersAreNull) {
    EXPECT_EQ(*serialize_ping_stats({12, 3}), R"({"rtt_ms":12,"missed_pongs":3})");
    EXPECT_EQ(*serialize_dom_level({5, std::numeric_limits<double>::quiet_NaN()}),
              R"({"v":5,"p":null})");
    EXPECT_EQ(*serialize_dom_level({5, 101.5}), R"({"v":5,"p":101.5})");

    payload::TraderAccountPositionsPacket packet;
    packet.trader_account = "A1";
    EXPECT_EQ(serialize_positions_packet(packet)->rfind(R"({"trader_account":"A1")", 0), 0u);

    payload::MarketDataPriceEnvelope envelope;
    const std::string price = *serialize_price_envelope(envelope);
    EXPECT_EQ(price.rfind(R"({"price":)", 0), 0u);
    EXPECT_EQ(price.find("price_decimals"), std::string::npos) << price;
    envelope.price_decimals = 2;
    EXPECT_NE(serialize_price_envelope(envelope)->find(R"("price_decimals":2})"),
              std::string::npos);

    EXPECT_EQ(*serialize_product_batch({{}, true}), R"({"products":[],"is_complete":true})");
    EXPECT_EQ(*serialize_contracts_by_product({}), R"({"contracts_by_product":{}})");
}

TEST(EventWriters, EnumerationTexts) {
    using ozmira_shared::domain::accounts::AccountDataStatus;
    const std::pair<AccountDataStatus, const char*> statuses[] = {
        {AccountDataStatus::waiting, "\"waiting\""},
        {AccountDataStatus::ready, "\"ready\""},
        {AccountDataStatus::no_data, "\"no_data\""},
        {AccountDataStatus::unsupported, "\"unsupported\""},
        {AccountDataStatus::disconnected, "\"disconnected\""},
        {AccountDataStatus::error, "\"error\""},
    };
    for (const auto& [status, text] : statuses)
        EXPECT_EQ(*serialize_account_data_status(status), text);

    const char* order_types[] = {
        "market",      "limit",        "stop",          "stop_limit",
        "float_limit", "others",       "trailing_stop", "twap",
        "fak_algo",    "parked_limit", "parked_stop",   "parked_stop_limit",
        "pov"};
    for (int i = 0; i < 13; ++i) {
        auto value = order_type_to_value(static_cast<payload::OrderType>(i));
        ASSERT_TRUE(value);
        EXPECT_EQ(value->as_string(), order_types[i]);
    }
    EXPECT_FALSE(order_type_to_value(static_cast<payload::OrderType>(13)))
        << "no text outside the declaration";
}

}  // namespace
