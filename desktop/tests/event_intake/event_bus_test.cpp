// The event bus: the latency stamps it writes into a pushed value, what a refused push turns
// into (a "TA0001" returned, one "system-error" report, never a report of a failed report), and
// the kind-to-topic tables it holds every push to.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <mutex>
#include <set>

#include "outbound_events/app_event_bus.hpp"
#include "outbound_events/error_emit_manager.hpp"
#include "outbound_events/event_bus_manager.hpp"
#include "outbound_events/market_data_dom_price_emit_manager.hpp"
#include "outbound_events/order_emit_manager.hpp"
#include "outbound_events/trade_fill_emit_manager.hpp"
#include "outbound_events/ws_emit_manager.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "platform/shell/page_messages.hpp"
#include "push_topics.hpp"
#include "services/orders_services/order_alert_service.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::outbound_events {
namespace {

namespace codec = ozmira_shared::codec;
namespace events = dtos::events_dtos;

// Runs one JSON text through parse, stamp and write, so a case can compare plain strings. The
// input has to be valid JSON, because the parsed value is dereferenced right after the check, and
// EXPECT_TRUE does not end the function.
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
    // The expected texts list object members in key order, not input order, because the value tree
    // is written back sorted. So "fill", "list", "latency" comes back as "fill", "latency",
    // "list", and "latency " precedes "latency_ms" because a space sorts below an underscore.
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
    // Zero is written like any other stamp. It must not be taken for "no stamp" and leave the
    // latency object empty.
    EXPECT_EQ(stamped(R"({"latency":{}})", 0), R"({"latency":{"backend_emitted_ms":0}})");
}

// A bus whose sink records every push and refuses the topics named (and every name a page
// cannot listen for).
struct BusApp {
    // The sink keeps `this` and writes into the members below. That pointer stays good because the
    // mutex member makes a BusApp neither copyable nor movable.
    explicit BusApp(std::set<std::string> refused = {}) {
        test.app.manage(std::make_shared<AppEventBus>(
            [this, refused = std::move(refused)](const std::optional<std::string>& label,
                                                 std::string_view event,
                                                 std::string_view json) -> AppEventBus::EmitResult {
                // The name check comes before the refusal list, so a malformed topic gives the
                // shell's own message and not "window is gone". The cases on refused pushes
                // compare that text exactly.
                if (auto named = platform::shell::check_event_name(event); !named) return named;
                // A refused push returns before anything is recorded, so `pushes` holds what was
                // delivered, not what was attempted.
                if (refused.contains(std::string(event)))
                    return ozmira_shared::Err(std::string("window is gone"));
                std::lock_guard lock(mutex);
                pushes.emplace_back(std::string(event), std::string(json));
                // Grows in step with `pushes`, under the same lock, so `labels[i]` is the window
                // of `pushes[i]`.
                labels.push_back(label);
                return {};
            }));
    }
    // The mutex and both lists are declared before `test`, so they are destroyed after it. The
    // application holds the bus whose sink uses them, and the reverse order would let the sink
    // outlive its storage.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> pushes;
    std::vector<std::optional<std::string>> labels;  // the window of each push; none: all
    // Built by a default member initializer, which runs before the constructor body, so the
    // application already exists when the body hands it the bus.
    test_support::TestApp test{[] {
        ozmira_shared::async::RuntimeOptions options;
        options.worker_threads = 1;
        options.blocking_threads = 1;
        // A virtual wall clock makes the stamp predictable: nothing in these tests moves it, so a
        // stamp taken from the clock reads 1766000000123. The tests spell that number out again in
        // their expected texts, and the two must change together.
        options.wall_clock = std::make_shared<ozmira_shared::async::VirtualWallClock>(
            std::make_shared<ozmira_shared::async::VirtualClock>(), 1'766'000'000'123);
        return options;
    }()};
};

// Sets the contract id and leaves the latency record as it starts, so a stamp found in the pushed
// text must have come from the bus.
WsEvent dom_event() {
    ozmira_shared::nats::nats_payload::MarketDataDomPrice dom;
    dom.contract_id = "CU2501";
    return WsEvent(dtos::events_dtos::TradeMdDomPriceUpdateEvent{dom});
}

TEST(EventBus, APushIsOneValueStampedWithTheRuntimesWallClock) {
    BusApp bus;
    ASSERT_TRUE(emit_ws_event(bus.test.app, WsTopic::md_dom, dom_event()));
    ASSERT_EQ(bus.pushes.size(), 1u);
    EXPECT_EQ(bus.pushes[0].first, "trade:md:dom");
    // The closing brace is part of the searched text: it shows that the stamp is the sole member
    // of the latency object and that unset times are left out, not written as null.
    EXPECT_NE(bus.pushes[0].second.find(R"("latency":{"backend_emitted_ms":1766000000123})"),
              std::string::npos)
        << bus.pushes[0].second;
    // Connection status carries no latency record: nothing is added.
    emit_ws_connection_status(bus.test.app,
                              {ozmira_shared::nats::nats_payload::ConnectionStatus::connected, {}});
    ASSERT_EQ(bus.pushes.size(), 2u);
    // Compared whole, so an added latency object would fail here. The empty second member of the
    // status record is also absent from the text.
    EXPECT_EQ(bus.pushes[1].second, R"({"event":{"status":"connected"},"kind":"trade-ws-status"})");
}

// The text a trading event is pushed as: the value tree's text with the stamp written into the
// tree, byte for byte, whatever the record holds.
std::string tree_form(const WsEvent& event, std::uint64_t now_ms) {
    auto value = codec::to_value(event);
    EXPECT_TRUE(value) << value.error().text();
    // A failed encoding gives an empty text, which cannot equal a pushed JSON object, so the
    // caller's comparison fails too instead of dereferencing an error.
    if (!value) return {};
    stamp_backend_emitted_ms(*value, now_ms);
    return codec::value_text(*value);
}

template <std::size_t... I>
std::vector<WsEvent> every_kind_as_default(std::index_sequence<I...>) {
    // Expands to one event per index, each alternative value-initialized in place. Every
    // alternative of the variant therefore has to be default constructible, and one added later is
    // covered without a change here.
    return {WsEvent(std::in_place_index<I>)...};
}

TEST(EventBus, TradingEventsArePushedAsTheStampedTreesText) {
    namespace payload = ozmira_shared::nats::nats_payload;
    // 18446744073709551615 does not fit a signed 64-bit integer or a double exactly, so a writer
    // that passes through either type changes the digits.
    constexpr std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();
    // Has to equal the wall clock that BusApp sets, since the expected text is stamped with this
    // value and the pushed text with that clock.
    constexpr std::uint64_t now = 1'766'000'000'123;

    payload::MarketDataPrice tick;
    tick.contract_id = "ESZ6";
    tick.latency.vkm_received_ms = max64;
    tick.latency.sent_to_nats_ms = 1'766'000'000'001;
    // An explicit zero, like the open interest below: the pushed text and the tree's text have to
    // treat it alike, neither one dropping it alone.
    tick.latency.chart_sequence = 0;
    tick.last_price = 4875.25;
    tick.last_price_available = true;
    // -0.1 has no exact binary form, so this case shows whether both texts choose the same decimal
    // digits for a rounded double.
    tick.change = -0.1;
    tick.volume = max64;
    tick.bid_price = 4875.0;
    tick.offer_volume = 9'007'199'254'740'993ULL;  // past a double's exact integers
    tick.open_interest = 0;
    tick.trading_day = "20261220";
    tick.instrument_status_value = std::numeric_limits<std::int32_t>::min();
    tick.instrument_status = false;
    // Copied after the other fields are filled, so the two tick cases differ in the stamp alone:
    // one is pushed with 1766000000123, the other still with 5.
    payload::MarketDataPrice stamped_tick = tick;
    stamped_tick.latency.backend_emitted_ms = 5;  // one that is there is kept

    payload::MarketDataDomPrice depth;
    depth.contract_id = "CU2501";
    depth.latency.backend_received_ms = 17;
    depth.bid_dom = {{max64, 71230.0}, {0, 71220.0}};
    depth.offer_dom = {{3, 71240.5}};

    dtos::marketdata_dtos::MarketDataGreeks greeks;
    // The C++ literal holds single backslashes, and JSON has to escape them again. The quoted
    // warning label below tests the same for double quotes.
    greeks.contract_id = "SHFE\\ag\\2501C5000";
    greeks.underlying_contract_id = "ag2501";
    greeks.latency.compute_started_ms = 11;
    greeks.latency.compute_finished_ms = 12;
    greeks.underlying_price = 5012.5;
    greeks.option_price = 101.25;
    greeks.iv = 0.2345;
    greeks.warning_labels = {"deep_itm", "\"quoted\""};
    greeks.converged = true;
    // The last two numbers are very small and very large, where a writer may switch to exponent
    // form. Both texts have to switch alike.
    greeks.greeks = {0.51, 0.0012, 3.25, -1.5e-7, 1e300};

    dtos::marketdata_dtos::MarketDataIvSurfaceBatch surfaces;
    surfaces.latency.sent_to_nats_ms = max64;
    dtos::marketdata_dtos::MarketDataIvSurface calls;
    calls.product_kind_key = "SHFE\\ag\\call";
    dtos::marketdata_dtos::SurfacePointDto point;
    point.strike = 5000;
    point.iv = 0.2;
    point.source = "Direct";
    point.bid_ask_width = 0.01;
    // Two copies of one point, the second then losing its width, so a set and an unset optional
    // stand side by side in the same array.
    calls.points = {point, point};
    calls.points[1].bid_ask_width.reset();
    // The second surface is a default one, which puts a surface with no points next to a filled
    // one.
    surfaces.updates = {calls, {}};

    dtos::orders_dtos::OrderWithSeq order;
    order.seq = max64;
    order.order.error =
        ozmira_shared::error::api_error_from_code("TA0001").with_field("detail", "x");
    order.order.contract_id = "ESZ6";
    order.order.client_order_id = "C1";
    order.order.side = payload::CanonicalOrderSide::sell;
    order.order.qty = 2;
    order.order.price = 4875.25;
    order.order.status = payload::CanonicalOrderStatus::sent;
    // A list that is present but holds one empty entry, which differs from having no list: the
    // entry has to keep its place in the array.
    order.order.leg_open_close =
        std::vector<std::optional<payload::CanonicalOpenClose>>{std::nullopt};
    order.order.lots = -1;

    domain::tessaro_dm::TradeFillWithSeq fill;
    // One below the order's sequence. As doubles both numbers would round to 2^64, so the exact
    // last digits show that the sequence stays an integer.
    fill.seq = max64 - 1;
    fill.fill.contract_id = "ESZ6";
    fill.fill.fill_id = "F1";

    dtos::events_dtos::TradePositionBatchEvent positions;
    positions.seq = 7;
    // Resizing adds default records, so arrays of untouched positions and removals are written as
    // well as filled records.
    positions.positions.resize(2);
    positions.removed_positions.resize(1);

    struct Case {
        const char* name;
        WsEvent event;
    };
    std::vector<Case> cases = {
        {"tick", dtos::events_dtos::TradeMdPriceUpdateEvent{tick}},
        {"tick already stamped", dtos::events_dtos::TradeMdPriceUpdateEvent{stamped_tick}},
        {"depth", dtos::events_dtos::TradeMdDomPriceUpdateEvent{depth}},
        {"Greeks", dtos::events_dtos::TradeMdGreeksUpdateEvent{greeks}},
        {"surface batch", dtos::events_dtos::TradeMdSurfaceBatchUpdateEvent{surfaces}},
        {"order", dtos::events_dtos::TradeOrderUpdateEvent{order}},
        {"fill", dtos::events_dtos::TradeFillUpdateEvent{fill}},
        {"positions", positions},
    };
    // The hand-filled cases cover awkward values; these add each alternative of the variant in its
    // starting state, with indexes running from 0 to the variant's size less one.
    for (auto& e :
         every_kind_as_default(std::make_index_sequence<std::variant_size_v<WsEvent::variant>>{}))
        cases.push_back({"a kind as it starts", std::move(e)});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The topic is taken from the event's own table row, because the bus refuses a kind on
        // another topic. The null check has to stop the test, as the row is dereferenced below.
        const auto* route = dtos::events_dtos::route_of(c.event);
        ASSERT_NE(route, nullptr);
        // A new bus for each case, so that the single recorded push belongs to the event under
        // test.
        BusApp bus;
        ASSERT_TRUE(emit_ws_event(bus.test.app, route->topic, c.event));
        ASSERT_EQ(bus.pushes.size(), 1u);
        EXPECT_EQ(bus.pushes[0].second, tree_form(c.event, now));
    }
}

// A push under a topic's text, as the typed pushes make it once the kind's topic is checked.
ozmira_shared::Result<void> push_dom_on(const platform::shell::AppHandle& app,
                                        std::string_view topic) {
    // Takes the topic as free text, so a case can use names that no WsTopic value has, such as
    // "trade orders" with its space, or "sys:error".
    return push_event_value(app, topic, codec::to_value(dom_event()));
}

TEST(EventBus, ARefusedPushIsReportedOnceAndReturned) {
    using Push = std::function<ozmira_shared::Result<void>(const platform::shell::AppHandle&)>;
    // Kind and topic agree here, so the push passes the table check and can fail only at the sink,
    // when the case refuses "trade:md:dom".
    const Push on_its_topic = [](const platform::shell::AppHandle& app) {
        return emit_ws_event(app, WsTopic::md_dom, dom_event());
    };
    struct Case {
        const char* name;
        Push push;
        std::set<std::string> refused;
        std::size_t reports;  // "system-error" pushes on "sys:error"
        const char* detail;
    };
    const std::vector<Case> cases = {
        {"a name no page can listen for",
         [](const platform::shell::AppHandle& app) { return push_dom_on(app, "trade orders"); },
         {},
         1,
         "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`"},
        {"a delivery that fails", on_its_topic, {"trade:md:dom"}, 1, "window is gone"},
        // The failed report is only logged: the failure path never recurses.
        {"the report fails too", on_its_topic, {"trade:md:dom", "sys:error"}, 0, "window is gone"},
        {"a push on sys:error itself",
         [](const platform::shell::AppHandle& app) { return push_dom_on(app, "sys:error"); },
         {"sys:error"},
         0,
         "window is gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BusApp bus(c.refused);
        auto pushed = c.push(bus.test.app);
        ASSERT_FALSE(pushed);
        EXPECT_EQ(pushed.error().error_code, "TA0001");
        EXPECT_EQ(pushed.error().error_key, "TA0001");
        ASSERT_EQ(pushed.error().error_fields.size(), 1u);
        EXPECT_EQ(pushed.error().error_fields.front().key, "detail");
        EXPECT_EQ(pushed.error().error_fields.front().value, c.detail);
        // Counts pushes that carry both the report's kind and the code TA0001. With "trade:md:dom"
        // refused, the original push leaves no record and its report arrives on "sys:error",
        // giving 1; with "sys:error" refused as well, the count is 0.
        std::size_t reports = 0;
        for (const auto& [topic, json] : bus.pushes) {
            EXPECT_EQ(topic, "sys:error") << "nothing reaches the refused topic";
            if (json.find(R"("kind":"system-error")") != std::string::npos &&
                json.find(R"("errorCode":"TA0001")") != std::string::npos)
                ++reports;
        }
        EXPECT_EQ(reports, c.reports);
        // Together with the count above, this shows that each recorded push is a report: an extra
        // push of another kind would raise the size but not `reports`.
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
    ASSERT_TRUE(emit_ws_event(bus.test.app, WsTopic::md_greeks,
                              dtos::events_dtos::TradeMdGreeksUpdateEvent{greeks}));
    ASSERT_TRUE(emit_ws_event(bus.test.app, WsTopic::md_surface,
                              dtos::events_dtos::TradeMdSurfaceBatchUpdateEvent{}));
    ASSERT_TRUE(emit_frontend_event(bus.test.app, FrontendTopic::monitoring,
                                    dtos::events_dtos::MonitorUpdatedEvent{}));
    infra::persistence::dtos::LinkedWindowGroupState group;
    group.group_id = "group-a";
    group.version = 4'294'967'296;  // beyond 32 bits: written whole
    group.selected_account = "ACC";
    ASSERT_TRUE(
        emit_frontend_event_to(bus.test.app, "trade-1", FrontendTopic::linked_window_state,
                               dtos::events_dtos::LinkedWindowStateUpdatedEvent{
                                   dtos::window_dtos::linked_window_state_snapshot(group)}));

    ASSERT_EQ(bus.pushes.size(), 4u);
    EXPECT_NE(bus.pushes[0].second.find(R"("latency":{"backend_emitted_ms":1766000000123})"),
              std::string::npos)
        << bus.pushes[0].second;
    // A default batch still writes its empty list as [], and its latency object holds nothing but
    // the stamp.
    EXPECT_EQ(
        bus.pushes[1].second,
        R"({"batch":{"latency":{"backend_emitted_ms":1766000000123},"updates":[]},"kind":"trade-md-surface-batch-update"})");
    EXPECT_EQ(bus.pushes[2].first, "frontend:monitoring");
    // `rfind` with position 0 can match only at the start, so this is a prefix test. The rest of
    // the monitor snapshot is left open.
    EXPECT_EQ(bus.pushes[2].second.rfind(
                  R"({"kind":"monitor-updated","snapshot":{"activeAlerts":[],)", 0),
              0u)
        << bus.pushes[2].second;
    EXPECT_EQ(bus.labels[2], std::nullopt);
    EXPECT_EQ(bus.pushes[3].first, "frontend:linked-window-state");
    EXPECT_EQ(bus.labels[3], "trade-1");
    // Members appear in the record's own order: a sorted tree would put "selectedAccount" before
    // "selectedInstrument". Unset members are written as null, unlike the unset latency times, and
    // the version 4294967296 would read 0 if cut to 32 bits.
    EXPECT_EQ(
        bus.pushes[3].second,
        R"({"kind":"linked-window-state-updated","state":{"groupId":"group-a","version":4294967296,"selectedInstrument":null,"selectedAccount":"ACC","updatedByWindowLabel":null}})");
}

// The topics the pages listen on, and the one topic of every kind: the vocabulary the front end
// shares word for word. Every topic carries at least one kind; kinds 2 to 4 of `FrontendEvent`
// keep their topics but are never sent.
TEST(EventTopics, EveryKindHasExactlyOneTopicAndEveryTopicHasItsKinds) {
    using D = events::FrontendDelivery;
    // Compared with the route table row by row, so the order counts as well as the pairs. The 13
    // kinds share 11 topics, because telemetry and fills carry two kinds each.
    const std::vector<std::pair<std::string, std::string>> ws_kinds = {
        {"trade-ws-status", "trade:ws:telemetry"},
        {"trade-ws-ping-stats", "trade:ws:telemetry"},
        {"trade-md-price-update", "trade:md:price"},
        {"trade-md-price-metadata-update", "trade:md:price-metadata"},
        {"trade-md-dom-price-update", "trade:md:dom"},
        {"trade-md-greeks-update", "trade:md:greeks"},
        {"trade-md-surface-batch-update", "trade:md:surface"},
        {"trade-fill-update", "trade:trades:fills"},
        {"trade-fill-normalization-update", "trade:trades:fills"},
        {"trade-order-update", "trade:orders"},
        {"trade-order-alert-update", "trade:order-alerts"},
        {"account-summary-update", "trade:accounts"},
        {"trade-position-batch-update", "trade:positions"},
    };
    // Adds the way each kind travels: through the event bus, through the shell's emitter to a
    // window, or not at all. These 11 kinds use 8 topics, three of them on the linked-window topic
    // and two on the strategy-contracts topic.
    const struct {
        std::string kind, topic;
        D delivery;
    } frontend_kinds[] = {
        {"main-window-close-requested", "frontend:window:close-requested", D::shell_emitter},
        {"monitor-updated", "frontend:monitoring", D::event_bus},
        {"request-persist", "frontend:persistence:request", D::never},
        {"layout-update", "frontend:layout:update", D::never},
        {"login-startup-status-update", "frontend:auth:login-startup", D::never},
        {"order-audit-event-appended", "frontend:orders:audit", D::event_bus},
        {"linked-window-state-updated", "frontend:linked-window-state", D::shell_emitter},
        {"linked-window-group-deleted", "frontend:linked-window-state", D::shell_emitter},
        {"linked-window-groups-changed", "frontend:linked-window-state", D::shell_emitter},
        {"strategy-contracts-committed", "frontend:strategy-contracts", D::event_bus},
        {"strategy-contracts-invalidated", "frontend:strategy-contracts", D::event_bus},
    };

    // Stops the test when the sizes differ, since the loop below indexes both lists with the same
    // number.
    ASSERT_EQ(events::kWsEventRoutes.size(), ws_kinds.size());
    std::set<std::string> ws_topics_used;
    for (std::size_t i = 0; i < ws_kinds.size(); ++i) {
        EXPECT_EQ(events::kWsEventRoutes[i].kind, ws_kinds[i].first);
        EXPECT_EQ(events::topic_text(events::kWsEventRoutes[i].topic), ws_kinds[i].second)
            << ws_kinds[i].first;
        // Being a set, it keeps a shared topic once, which lets it be compared with the declared
        // topics at the end.
        ws_topics_used.insert(std::string(events::topic_text(events::kWsEventRoutes[i].topic)));
    }
    ASSERT_EQ(events::kFrontendEventRoutes.size(), std::size(frontend_kinds));
    std::set<std::string> frontend_topics_used;
    for (std::size_t i = 0; i < std::size(frontend_kinds); ++i) {
        const auto& row = events::kFrontendEventRoutes[i];
        EXPECT_EQ(row.kind, frontend_kinds[i].kind);
        EXPECT_EQ(events::topic_text(row.topic), frontend_kinds[i].topic) << row.kind;
        EXPECT_EQ(row.delivery, frontend_kinds[i].delivery) << row.kind;
        frontend_topics_used.insert(std::string(events::topic_text(row.topic)));
    }
    EXPECT_EQ(events::kErrorEventRoutes[0].kind, "system-error");
    EXPECT_EQ(events::topic_text(events::kErrorEventRoutes[0].topic), "sys:error");

    // Each topic type lists its topics; none is left without a kind.
    std::set<std::string> ws_topics, frontend_topics;
    for (const auto& v : codec::Describe<WsTopic>::decl.values) ws_topics.emplace(v.name);
    for (const auto& v : codec::Describe<FrontendTopic>::decl.values)
        frontend_topics.emplace(v.name);
    EXPECT_EQ(ws_topics.size(), 11u);
    EXPECT_EQ(frontend_topics.size(), 8u);
    // Set equality works in both directions: a declared topic without a kind fails, and so does a
    // row whose topic is not declared. The fixed counts above also catch a topic added to or
    // removed from both sides together.
    EXPECT_EQ(ws_topics_used, ws_topics);
    EXPECT_EQ(frontend_topics_used, frontend_topics);
}

// A kind pushed on another topic, or another way than its row says, or a kind that is never
// sent, reaches no window: the bus refuses it as "TA0001" (reported on "sys:error" for its own
// pushes, only returned by the shell's emitter, like every failure of the two).
TEST(EventBus, AKindOffItsTopicOrItsWayIsRefused) {
    using Push = std::function<ozmira_shared::Result<void>(const platform::shell::AppHandle&)>;
    struct Case {
        const char* name;
        Push push;
        const char* detail;
        std::size_t reports;
    };
    // Cases about the way of travel use the kind's own topic, so a wrong topic cannot be the cause
    // of the refusal. Cases about the topic use the right way, for the same reason.
    const std::vector<Case> cases = {
        {"an order update on the positions topic",
         [](const platform::shell::AppHandle& app) {
             return emit_ws_event(app, WsTopic::positions, events::TradeOrderUpdateEvent{});
         },
         "event kind `trade-order-update` travels only on `trade:orders`, not on "
         "`trade:positions`",
         1},
        {"a fill on the other telemetry-sharing topic",
         [](const platform::shell::AppHandle& app) {
             return emit_ws_event(app, WsTopic::ws_telemetry, events::TradeFillUpdateEvent{});
         },
         "event kind `trade-fill-update` travels only on `trade:trades:fills`, not on "
         "`trade:ws:telemetry`",
         1},
        {"a bus kind on another frontend topic",
         [](const platform::shell::AppHandle& app) {
             return emit_frontend_event(app, FrontendTopic::strategy_contracts,
                                        events::MonitorUpdatedEvent{});
         },
         "event kind `monitor-updated` travels only on `frontend:monitoring`, not on "
         "`frontend:strategy-contracts`",
         1},
        {"a kind that is never sent, on its own topic",
         [](const platform::shell::AppHandle& app) {
             // Even on its own topic this kind is turned down, so the refusal comes from the row's
             // delivery and not from a topic mismatch.
             return emit_frontend_event(app, FrontendTopic::layout_update,
                                        events::LayoutUpdateEvent{});
         },
         "event kind `layout-update` is never sent", 1},
        {"a window's kind through the bus",
         [](const platform::shell::AppHandle& app) {
             return emit_frontend_event(app, FrontendTopic::linked_window_state,
                                        events::LinkedWindowGroupDeletedEvent{"g"});
         },
         "event kind `linked-window-group-deleted` goes to its window through the shell's "
         "emitter, not the event bus",
         1},
        {"a bus kind to one window",
         [](const platform::shell::AppHandle& app) {
             return emit_frontend_event_to(app, "main", FrontendTopic::monitoring,
                                           events::MonitorUpdatedEvent{});
         },
         "event kind `monitor-updated` goes through the event bus, not to one window", 0},
        {"a never-sent kind to one window",
         [](const platform::shell::AppHandle& app) {
             return emit_frontend_event_to(app, "main", FrontendTopic::persistence_request,
                                           events::RequestPersistEvent{"r"});
         },
         "event kind `request-persist` is never sent", 0},
        {"a window's kind on another topic",
         [](const platform::shell::AppHandle& app) {
             // The shell's emitter is the right way for this kind, so only the topic is wrong, and
             // the detail names both the topic expected and the one used.
             return emit_frontend_event_to(app, "main", FrontendTopic::window_close_requested,
                                           events::LinkedWindowGroupDeletedEvent{"g"});
         },
         "event kind `linked-window-group-deleted` travels only on "
         "`frontend:linked-window-state`, not on `frontend:window:close-requested`",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No topic is refused by this sink, so the error has to come from the table check and not
        // from a failed delivery.
        BusApp bus;
        auto pushed = c.push(bus.test.app);
        ASSERT_FALSE(pushed);
        EXPECT_EQ(pushed.error().error_code, "TA0001");
        ASSERT_EQ(pushed.error().error_fields.size(), 1u);
        EXPECT_EQ(pushed.error().error_fields.front().value, c.detail);
        ASSERT_EQ(bus.pushes.size(), c.reports) << "nothing but the report reaches a window";
        for (const auto& [topic, json] : bus.pushes) {
            EXPECT_EQ(topic, "sys:error");
            // Searching for the raw detail works because these messages hold no character that
            // JSON must escape; a double quote or backslash in one would need the escaped form
            // here.
            EXPECT_NE(json.find(c.detail), std::string::npos) << json;
        }
    }
}

// The emitters of the worker events and the orders, and the alert service, each push
// their kinds on the kinds' table topics, to every window.
TEST(EventBus, TheEmittersPushEachKindOnItsTableTopic) {
    // One bus records the whole run, so the order of the calls below is the order of `pushes` and
    // has to match the list of kinds.
    BusApp bus;
    const auto& app = bus.test.app;
    namespace np = ozmira_shared::nats::nats_payload;
    emit_ws_connection_status(app, {np::ConnectionStatus::connected, {}});
    emit_ws_ping_stats(app, {12, 0, 0});
    domain::tessaro_dm::TradeFillWithSeq fill;
    fill.seq = 1;
    emit_trade_fill(app, fill);
    emit_trade_fill_normalization(app, fill);
    np::MarketDataDomPrice dom;
    dom.contract_id = "CU2501";
    emit_market_data_dom(app, dom);
    // Travels as a "system-error" push although nothing failed here: this emitter turns the error
    // it is given into an event on the error topic.
    emit_websocket_error(app, ozmira_shared::error::api_error_from_code("VKM0002"));
    domain::tessaro_dm::OrderAlertWithSeq alert;
    alert.seq = 3;
    services::orders_services::show_order_alert_change(app, alert);
    dtos::orders_dtos::OrderWithSeq view;
    view.seq = 4;
    // A list of one view is expected to give one push; a second view could change the total that
    // the size check below relies on.
    emit_order_views(app, {view});

    // Listed in call order, one kind for each of the eight calls above. A new call needs its kind
    // at the same place in this list.
    const std::vector<std::string> kinds = {
        "trade-ws-status",           "trade-ws-ping-stats",
        "trade-fill-update",         "trade-fill-normalization-update",
        "trade-md-dom-price-update", "system-error",
        "trade-order-alert-update",  "trade-order-update"};
    ASSERT_EQ(bus.pushes.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const auto& [topic, json] = bus.pushes[i];
        // The quotes around the kind are part of the search, so a longer kind name that merely
        // begins or ends with this one does not match.
        EXPECT_NE(json.find("\"kind\":\"" + kinds[i] + "\""), std::string::npos) << json;
        // The third argument tells the helper whether the push named a window, so the kind's way
        // of travel can be checked along with its topic. An empty answer means no mismatch, and
        // any other text is shown when the test fails.
        EXPECT_EQ(test_support::push_off_its_topic(topic, json, bus.labels[i].has_value()), "");
    }
}

}  // namespace
}  // namespace ozmira_halvo::outbound_events
