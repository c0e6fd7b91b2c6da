// The event bus: the latency stamps it writes into a pushed value, and what a refused push turns
// into (a "TA0001" returned, one "system-error" report, never a report of a failed report).
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "outbound_events/app_event_bus.hpp"
#include "outbound_events/event_bus_manager.hpp"
#include "outbound_events/ws_emit_manager.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "platform/shell/page_messages.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::outbound_events {
namespace {

namespace codec = ozmira_shared::codec;

std::string stamped(std::string_view json, std::uint64_t now_ms) {
    auto value = codec::parse_value(json);
    EXPECT_TRUE(value) << json;
    stamp_backend_emitted_ms(*value, now_ms);
    return codec::value_text(*value);
}

TEST(EventBus, StampsEveryLatencyObjectThatLacksTheStamp) {
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    };
    const std::vector<Case> cases = {
        {"no latency anywhere", R"({"a":[1,{"b":null}],"c":"latency"})",
         R"({"a":[1,{"b":null}],"c":"latency"})"},
        {"one latency object", R"({"latency":{"sent_to_nats_ms":5}})",
         R"({"latency":{"backend_emitted_ms":1234,"sent_to_nats_ms":5}})"},
        {"an existing stamp is kept", R"({"latency":{"backend_emitted_ms":5}})",
         R"({"latency":{"backend_emitted_ms":5}})"},
        {"an existing null stamp is kept", R"({"latency":{"backend_emitted_ms":null}})",
         R"({"latency":{"backend_emitted_ms":null}})"},
        {"latency that is not an object",
         R"({"latency":null,"x":{"latency":7},"y":{"latency":[{}]}})",
         R"({"latency":null,"x":{"latency":7},"y":{"latency":[{}]}})"},
        {"only the exact key", R"({"Latency":{},"latency_ms":{},"latency ":{}})",
         R"({"Latency":{},"latency ":{},"latency_ms":{}})"},
        {"several depths, one stamp",
         R"({"fill":{"latency":{}},"list":[[{"latency":{}}]],"latency":{"latency":{}}})",
         R"({"fill":{"latency":{"backend_emitted_ms":1234}},"latency":{"backend_emitted_ms":1234,"latency":{"backend_emitted_ms":1234}},"list":[[{"latency":{"backend_emitted_ms":1234}}]]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(stamped(c.in, 1234), c.out) << c.name;
    // A wall clock before 1970 reads 0, which is the stamp then.
    EXPECT_EQ(ozmira_shared::async::unix_ms_of(std::chrono::system_clock::time_point{} -
                                               std::chrono::seconds(5)),
              0u);
    EXPECT_EQ(stamped(R"({"latency":{}})", 0), R"({"latency":{"backend_emitted_ms":0}})");
}

// A bus whose sink records every push and refuses the topics named (and every name a page
// cannot listen for).
struct BusApp {
    explicit BusApp(std::set<std::string> refused = {}) {
        test.app.manage(std::make_shared<AppEventBus>(
            [this, refused = std::move(refused)](const std::optional<std::string>& label,
                                                 std::string_view event,
                                                 std::string_view json) -> AppEventBus::EmitResult {
                if (auto named = platform::shell::check_event_name(event); !named) return named;
                if (refused.contains(std::string(event)))
                    return ozmira_shared::Err(std::string("window is gone"));
                std::lock_guard lock(mutex);
                pushes.emplace_back(std::string(event), std::string(json));
                labels.push_back(label);
                return {};
            }));
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> pushes;
    std::vector<std::optional<std::string>> labels;  // the window of each push; none: all
    test_support::TestApp test{[] {
        ozmira_shared::async::RuntimeOptions options;
        options.worker_threads = 1;
        options.blocking_threads = 1;
        options.wall_clock = std::make_shared<ozmira_shared::async::VirtualWallClock>(
            std::make_shared<ozmira_shared::async::VirtualClock>(), 1'766'000'000'123);
        return options;
    }()};
};

WsEvent dom_event() {
    ozmira_shared::nats::nats_payload::MarketDataDomPrice dom;
    dom.contract_id = "CU2501";
    return WsEvent(dtos::events_dtos::TradeMdDomPriceUpdateEvent{dom});
}

TEST(EventBus, APushIsOneValueStampedWithTheRuntimesWallClock) {
    BusApp bus;
    ASSERT_TRUE(emit_ws_event(bus.test.app, "trade:md:dom", dom_event()));
    ASSERT_EQ(bus.pushes.size(), 1u);
    EXPECT_EQ(bus.pushes[0].first, "trade:md:dom");
    EXPECT_NE(bus.pushes[0].second.find(R"("latency":{"backend_emitted_ms":1766000000123})"),
              std::string::npos)
        << bus.pushes[0].second;
    // Connection status carries no latency record: nothing is added.
    emit_ws_connection_status(bus.test.app,
                              {ozmira_shared::nats::nats_payload::ConnectionStatus::connected, {}});
    ASSERT_EQ(bus.pushes.size(), 2u);
    EXPECT_EQ(bus.pushes[1].second, R"({"event":{"status":"connected"},"kind":"trade-ws-status"})");
}

TEST(EventBus, ARefusedPushIsReportedOnceAndReturned) {
    struct Case {
        const char* name;
        std::string topic;
        std::set<std::string> refused;
        std::size_t reports;  // "system-error" pushes on "sys:error"
        const char* detail;
    };
    const std::vector<Case> cases = {
        {"a name no page can listen for",
         "trade orders",
         {},
         1,
         "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`"},
        {"a delivery that fails", "trade:orders", {"trade:orders"}, 1, "window is gone"},
        // The failed report is only logged: the failure path never recurses.
        {"the report fails too",
         "trade:orders",
         {"trade:orders", "sys:error"},
         0,
         "window is gone"},
        {"a push on sys:error itself", "sys:error", {"sys:error"}, 0, "window is gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BusApp bus(c.refused);
        auto pushed = emit_ws_event(bus.test.app, c.topic, dom_event());
        ASSERT_FALSE(pushed);
        EXPECT_EQ(pushed.error().error_code, "TA0001");
        EXPECT_EQ(pushed.error().error_key, "TA0001");
        ASSERT_EQ(pushed.error().error_fields.size(), 1u);
        EXPECT_EQ(pushed.error().error_fields.front().key, "detail");
        EXPECT_EQ(pushed.error().error_fields.front().value, c.detail);
        std::size_t reports = 0;
        for (const auto& [topic, json] : bus.pushes) {
            EXPECT_EQ(topic, "sys:error") << "nothing reaches the refused topic";
            if (json.find(R"("kind":"system-error")") != std::string::npos &&
                json.find(R"("errorCode":"TA0001")") != std::string::npos)
                ++reports;
        }
        EXPECT_EQ(reports, c.reports);
        EXPECT_EQ(bus.pushes.size(), c.reports);
    }
}

// The analytics records carry a latency record even with no stamp set, so the bus stamps them;
// application events go to every window as value trees, and the window services' events to one
// window as text with `kind` first and no stamp.
TEST(EventBus, AnalyticsAreStampedAndWindowEventsGoToTheirWindowAsText) {
    BusApp bus;
    dtos::marketdata_dtos::MarketDataGreeks greeks;
    greeks.contract_id = "SHFE\\ag\\2501C5000";
    ASSERT_TRUE(emit_ws_event(bus.test.app, "trade:md:greeks",
                              dtos::events_dtos::TradeMdGreeksUpdateEvent{greeks}));
    ASSERT_TRUE(emit_ws_event(bus.test.app, "trade:md:surface",
                              dtos::events_dtos::TradeMdSurfaceBatchUpdateEvent{}));
    ASSERT_TRUE(emit_frontend_event(bus.test.app, "frontend:monitoring",
                                    dtos::events_dtos::MonitorUpdatedEvent{}));
    infra::persistence::dtos::LinkedWindowGroupState group;
    group.group_id = "group-a";
    group.version = 4'294'967'296;  // beyond 32 bits: written whole
    group.selected_account = "ACC";
    ASSERT_TRUE(
        emit_frontend_event_to(bus.test.app, "trade-1", "frontend:linked-window-state",
                               dtos::events_dtos::LinkedWindowStateUpdatedEvent{
                                   dtos::window_dtos::linked_window_state_snapshot(group)}));

    ASSERT_EQ(bus.pushes.size(), 4u);
    EXPECT_NE(bus.pushes[0].second.find(R"("latency":{"backend_emitted_ms":1766000000123})"),
              std::string::npos)
        << bus.pushes[0].second;
    EXPECT_EQ(
        bus.pushes[1].second,
        R"({"batch":{"latency":{"backend_emitted_ms":1766000000123},"updates":[]},"kind":"trade-md-surface-batch-update"})");
    EXPECT_EQ(bus.pushes[2].first, "frontend:monitoring");
    EXPECT_EQ(bus.pushes[2].second.rfind(
                  R"({"kind":"monitor-updated","snapshot":{"activeAlerts":[],)", 0),
              0u)
        << bus.pushes[2].second;
    EXPECT_EQ(bus.labels[2], std::nullopt);
    EXPECT_EQ(bus.pushes[3].first, "frontend:linked-window-state");
    EXPECT_EQ(bus.labels[3], "trade-1");
    EXPECT_EQ(
        bus.pushes[3].second,
        R"({"kind":"linked-window-state-updated","state":{"groupId":"group-a","version":4294967296,"selectedInstrument":null,"selectedAccount":"ACC","updatedByWindowLabel":null}})");
}

}  // namespace
}  // namespace ozmira_halvo::outbound_events
