// Which worker events the route fence admits: the connection predicate's table, the entry points
// applying and pushing what passes, and a worker restarted mid-stream through the real session
// listener (events of the old generation dropped, the new one's applied).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../event_intake/intake_support.hpp"
#include "adapters/vkm/driver.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/metadata_services/worker_event_routes.hpp"

namespace {

using namespace ozmira_halvo;
using test_support::IntakeApp;
using test_support::TessaroKind;
namespace np = ozmira_shared::nats::nats_payload;
using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::tessaro_dm::TradeFillWithSeq;
using outbound_events::SessionStream;
using services::metadata_services::route_matches_connection;

np::AuthDisconnectRequest admission_worker(std::string type, std::string id,
                                           std::uint64_t generation) {
    return {std::move(type), std::move(id), generation};
}

BrokerConnectionRecord admission_record(TessaroKind kind, BrokerConnectionStatus status,
                                        bool enabled) {
    BrokerConnectionRecord r;
    r.connection_id = "c1";
    r.adapter_kind = kind;
    r.status = status;
    r.enabled = enabled;
    return r;
}

TEST(WorkerEventAdmission, TheConnectionPredicate) {
    using St = BrokerConnectionStatus;
    const auto vkm = admission_worker("vkm", "c1", 2);
    struct Case {
        const char* name;
        std::optional<BrokerConnectionRecord> record;
        const char* kind;
        bool admitted;
        std::optional<np::AuthDisconnectRequest> expected;
        std::optional<np::AuthDisconnectRequest> running;
        bool passes;
    };
    const std::vector<Case> cases{
        {"connected and enabled", admission_record(TessaroKind::vkm, St::connected, true), "vkm",
         true, vkm, vkm, true},
        {"connected but disabled", admission_record(TessaroKind::vkm, St::connected, false), "vkm",
         true, vkm, vkm, false},
        {"connecting, disabled", admission_record(TessaroKind::vkm, St::connecting, false), "vkm",
         true, vkm, vkm, true},
        {"disconnected", admission_record(TessaroKind::vkm, St::disconnected, true), "vkm", true,
         vkm, vkm, false},
        {"failed", admission_record(TessaroKind::vkm, St::failed, true), "vkm", true, vkm, vkm,
         false},
        {"configured", admission_record(TessaroKind::vkm, St::configured, true), "vkm", true, vkm,
         vkm, false},
        {"no record", std::nullopt, "vkm", true, vkm, vkm, false},
        {"stale session or lease", admission_record(TessaroKind::vkm, St::connected, true), "vkm",
         false, vkm, vkm, false},
        {"another kind's listener", admission_record(TessaroKind::vkm, St::connected, true), "cqg",
         true, vkm, vkm, false},
        {"tt without a worker", admission_record(TessaroKind::tt, St::connected, true), "tt", true,
         std::nullopt, std::nullopt, true},
        {"vkm without a worker", admission_record(TessaroKind::vkm, St::connected, true), "vkm",
         true, vkm, std::nullopt, false},
        {"no expected worker", admission_record(TessaroKind::vkm, St::connected, true), "vkm", true,
         std::nullopt, vkm, false},
        {"expected generation 0 (vkm)", admission_record(TessaroKind::vkm, St::connected, true),
         "vkm", true, admission_worker("vkm", "c1", 0), admission_worker("vkm", "c1", 0), false},
        {"expected generation 0 (cqg)", admission_record(TessaroKind::cqg, St::connected, true),
         "cqg", true, admission_worker("cqg", "c1", 0), admission_worker("cqg", "c1", 0), false},
        {"expected generation 0 (ctp)", admission_record(TessaroKind::ctp, St::connected, true),
         "ctp", true, admission_worker("ctp", "c1", 0), admission_worker("ctp", "c1", 0), false},
        {"an older generation", admission_record(TessaroKind::vkm, St::connected, true), "vkm",
         true, admission_worker("vkm", "c1", 1), vkm, false},
        {"another connection's worker", admission_record(TessaroKind::vkm, St::connected, true),
         "vkm", true, admission_worker("vkm", "c2", 2), vkm, false},
        {"another type's worker", admission_record(TessaroKind::vkm, St::connected, true), "vkm",
         true, admission_worker("cqg", "c1", 2), vkm, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(route_matches_connection(c.record, c.kind, c.admitted, c.expected, c.running),
                  c.passes)
            << c.name;
}

// An order the cache can key.
np::Order admitted_order(const std::string& client_order_id) {
    np::Order order;
    order.contract_id = "CU2501";
    order.trader_account = "ACC1";
    order.trade_date = "20261218";
    order.exchange_name = "SHFE";
    order.broker_order_id = "B-" + client_order_id;
    order.original_order_id = "O-" + client_order_id;
    order.client_order_id = client_order_id;
    order.status = np::CanonicalOrderStatus::working;
    return order;
}

np::TradeFill admitted_fill(const std::string& fill_id) {
    np::TradeFill fill;
    fill.contract_id = "CU2501";
    fill.qty = 1;
    fill.fill_id = fill_id;
    return fill;
}

// A positions packet of one row: an empty one changes nothing and is never pushed.
np::TraderAccountPositionsPacket admitted_positions() {
    np::TraderAccountPosition row;
    row.trader_account = "ACC1";
    row.exchange_name = "SHFE";
    row.contract_name = "cu";
    row.contract_date = "2501";
    row.trade_day = "2025-01-02";
    return {std::nullopt, "ACC1", {row}};
}

// What one round of events pushed: orders, fills, position batches.
struct Pushed {
    std::size_t orders, fills, positions;
    friend bool operator==(const Pushed&, const Pushed&) = default;
};

// The entry points applied directly with the listener's route: each applies and pushes what is
// admitted and drops what is not: a stale session, a stale lease, a missing record, a listener
// expecting no worker or one that no longer runs (or, but while the connection connects, none
// named yet), an event naming another worker, and (except positions) a disabled connection.
TEST(WorkerEventAdmission, EachEntryPointAppliesWhatPassesAndDropsTheRest) {
    IntakeApp f;
    REQUIRE_NATS(f);
    const auto route = f.route();
    const auto& routes = *f.test.app.state<outbound_events::SessionEventRoutes>();
    int n = 0;
    // Sends one of each with `r`, the order and the fill naming `target`; the tag they carry.
    const auto send_all = [&](const domain::broker_connection_dm::WorkerEventRoute& r,
                              const std::optional<np::AuthDisconnectRequest>& target) {
        auto tag = "E" + std::to_string(++n);
        services::metadata_services::route_order_event(f.test.app, routes, r, target,
                                                       admitted_order(tag));
        services::metadata_services::route_fill_event(f.test.app, r, target, admitted_fill(tag));
        services::metadata_services::route_positions_event(f.test.app, r, admitted_positions());
        return tag;
    };
    // What the last `send_all` pushed (the pushes are made on the caller's thread).
    std::size_t batches = 0;
    const auto pushed = [&](const std::string& tag) {
        const auto all_batches =
            f.recorder->count("trade:positions", {"kind", "trade-position-batch-update"});
        const Pushed found{f.recorder->count("trade:orders", {"client_order_id", tag}),
                           f.recorder->count("trade:trades:fills", {"fill_id", tag}),
                           all_batches - batches};
        batches = all_batches;
        return found;
    };

    const auto current = send_all(route, f.target);
    EXPECT_EQ(pushed(current), (Pushed{1, 1, 1}));
    const auto fill = f.recorder->wait_for("trade:trades:fills", {"fill_id", current})[0];
    EXPECT_NE(fill.find("\"connection_id\":\"" + f.id + "\""), std::string::npos) << fill;
    EXPECT_EQ(pushed(send_all(route, std::nullopt)), (Pushed{1, 1, 1}))
        << "an event naming no worker is the listener's";

    auto older = *f.target;
    older.worker_generation -= 1;
    auto stale_session = route;
    stale_session.session_key = "alice";
    auto stale_lease = route;
    stale_lease.adapter_revision += 1;
    auto no_record = route;
    no_record.connection_id = "missing";
    auto expects_none = route;
    expects_none.expected_worker = nullptr;
    auto expects_unnamed = route;
    expects_unnamed.expected_worker =
        std::make_shared<domain::broker_connection_dm::ExpectedWorker>();
    auto expects_older = route;
    expects_older.expected_worker = std::make_shared<domain::broker_connection_dm::ExpectedWorker>(
        domain::broker_connection_dm::ExpectedWorker{older});
    struct Case {
        const char* name;
        const domain::broker_connection_dm::WorkerEventRoute& route;
        std::optional<np::AuthDisconnectRequest> target;
        Pushed pushed;
    };
    const std::vector<Case> cases{
        {"a stale session", stale_session, f.target, {0, 0, 0}},
        {"a stale lease", stale_lease, f.target, {0, 0, 0}},
        {"no record", no_record, f.target, {0, 0, 0}},
        {"a listener expecting no worker", expects_none, f.target, {0, 0, 0}},
        {"a listener whose worker was never named", expects_unnamed, f.target, {0, 0, 0}},
        {"a listener of an older generation", expects_older, f.target, {0, 0, 0}},
        {"an event of an older generation", route, older, {0, 0, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(pushed(send_all(c.route, c.target)), c.pushed) << c.name;

    // Connected but disabled: orders and fills stop; positions check no status.
    auto disabled = *f.broker.records->get(f.id);
    disabled.enabled = false;
    f.broker.records->upsert(disabled);
    EXPECT_EQ(pushed(send_all(route, f.target)), (Pushed{0, 0, 1}));
    // Connecting: applied whatever "enabled" says.
    disabled.status = BrokerConnectionStatus::connecting;
    f.broker.records->upsert(disabled);
    EXPECT_EQ(pushed(send_all(route, f.target)), (Pushed{1, 1, 1}));
    // Before its connect has named the worker, a listener takes the reports of the one running
    // while the connection connects (what a driver's worker reads from the broker as it logs in);
    // never an older generation's, nor anything for a listener of another worker or of none.
    EXPECT_EQ(pushed(send_all(expects_unnamed, f.target)), (Pushed{1, 1, 1}));
    EXPECT_EQ(pushed(send_all(expects_unnamed, older)), (Pushed{0, 0, 1}));
    EXPECT_EQ(pushed(send_all(expects_older, f.target)), (Pushed{0, 0, 0}));
    EXPECT_EQ(pushed(send_all(expects_none, f.target)), (Pushed{0, 0, 0}));
}

// A driver connection's listeners: with the ctp flag a fill that names its order only by the
// broker's identity is stored with the client order id of the order the book holds.
TEST(WorkerEventAdmission, TheCtpFlagGivesAFillTheClientOrderIdOfItsOrder) {
    IntakeApp f;
    REQUIRE_NATS(f);
    const auto route = f.route();
    const auto& routes = *f.test.app.state<outbound_events::SessionEventRoutes>();
    auto order = admitted_order("CL-9");
    order.connection_id = f.id;  // as the listener stamps it
    services::metadata_services::route_nats_order_event(f.test.app, routes, route, f.target, order,
                                                        true);
    ASSERT_EQ(f.recorder->count("trade:orders", {"client_order_id", "CL-9"}), 1u);
    struct Case {
        const char* fill_id;
        bool ctp;
        const char* client_order_id;
    };
    for (const Case c : {Case{"F-ctp", true, "CL-9"}, Case{"F-other", false, "OTHER"}}) {
        auto fill = admitted_fill(c.fill_id);
        fill.trader_account = order.trader_account;
        fill.trade_date = order.trade_date;
        fill.exchange_name = order.exchange_name;
        fill.broker_order_id = order.broker_order_id;
        fill.original_order_id = order.original_order_id;
        fill.client_order_id = "OTHER";
        services::metadata_services::route_nats_worker_event(f.test.app, route, f.target,
                                                             std::move(fill), c.ctp);
        const auto pushed = f.recorder->wait_for("trade:trades:fills", {"fill_id", c.fill_id});
        ASSERT_EQ(pushed.size(), 1u) << c.fill_id;
        EXPECT_NE(pushed[0].find(std::string("\"") + c.client_order_id + '"'), std::string::npos)
            << pushed[0];
    }
}

// What the fill store made of a fill, as the entry points push it: each answer on its own event,
// and a refused fill on "sys:error", wrapped as TF0001 only on the session listener's path.
TEST(WorkerEventAdmission, EachAnswerOfTheFillStoreIsPushedOnItsOwnEvent) {
    IntakeApp f;
    REQUIRE_NATS(f);
    using Ingest = state::trades_state::TradeFillIngest;
    const auto refused =
        ozmira_shared::error::api_error_from_code("OR0001").with_message("fill not taken");
    struct Case {
        const char* name;
        Ingest ingested;
        bool wrap_error;
        const char* topic;  // none: nothing pushed
        std::vector<std::string> holds;
    };
    const std::vector<Case> cases{
        {"a new fill",
         {Ingest::Kind::new_fill, TradeFillWithSeq{7, admitted_fill("N1")}, {}},
         true,
         "trade:trades:fills",
         {"trade-fill-update", "\"N1\""}},
        {"a correction",
         {Ingest::Kind::normalization, TradeFillWithSeq{8, admitted_fill("C1")}, {}},
         true,
         "trade:trades:fills",
         {"trade-fill-normalization-update", "\"C1\""}},
        {"a fill it had", {Ingest::Kind::ignored, std::nullopt, {}}, true, nullptr, {}},
        {"refused on the session path",
         {Ingest::Kind::error, std::nullopt, refused},
         true,
         "sys:error",
         {"TF0001", "fill not taken"}},
        {"refused on a driver's path",
         {Ingest::Kind::error, std::nullopt, refused},
         false,
         "sys:error",
         {"OR0001", "fill not taken"}},
    };
    for (const auto& c : cases) {
        const auto before = f.recorder->snapshot().size();
        services::metadata_services::emit_fill_ingest(f.test.app, c.ingested, c.wrap_error);
        const auto after = f.recorder->snapshot();
        ASSERT_EQ(after.size() - before, c.topic ? 1u : 0u) << c.name;
        if (!c.topic) continue;
        EXPECT_EQ(after.back().first, c.topic) << c.name;
        for (const auto& text : c.holds)
            EXPECT_NE(after.back().second.find(text), std::string::npos)
                << c.name << ": " << after.back().second;
    }
    const auto last = f.recorder->snapshot().back().second;
    EXPECT_EQ(last.find("TF0001"), std::string::npos) << "a driver's error is not wrapped";
}

// A worker restarted while its events still flow: the listener started for the old worker takes
// nothing once it is gone, not even a positions packet; the reconnect's listener, expecting the new
// worker, drops what the old generation still sends and applies the new one's.
TEST(WorkerEventAdmission, AWorkerRestartedMidStream) {
    IntakeApp f;
    REQUIRE_NATS(f);
    outbound_events::BrokerSessionListenerSet set;
    ASSERT_TRUE(f.start(set));
    const auto old_target = *f.target;
    f.publish_record(SessionStream::order, np::OrderEvent{old_target, admitted_order("before")});
    ASSERT_EQ(f.recorder->wait_for("trade:orders", {"client_order_id", "before"}).size(), 1u);

    const auto key = infra::adapters::worker_key("vkm", f.id);
    ASSERT_TRUE(f.supervisor->retire_worker(key, old_target.worker_generation));
    ASSERT_FALSE(f.supervisor->find_worker("vkm", f.id));
    const auto batches = [&] {
        return f.recorder->count("trade:positions", {"kind", "trade-position-batch-update"});
    };
    services::metadata_services::route_positions_event(f.test.app, f.route(), admitted_positions());
    EXPECT_EQ(batches(), 0u) << "no worker runs for the listener";

    auto restarted = f.test.block_on(infra::adapters::vkm::vkm_ensure_worker(f.test.app, f.id));
    ASSERT_TRUE(restarted) << restarted.error().error_msg;
    const auto new_target = f.supervisor->find_worker("vkm", f.id);
    ASSERT_TRUE(new_target);
    ASSERT_NE(new_target->worker_generation, old_target.worker_generation);
    services::metadata_services::route_positions_event(f.test.app, f.route(), admitted_positions());
    EXPECT_EQ(batches(), 0u) << "the listener expects the old worker";

    // The reconnect replaces the listener with one that expects the worker running now.
    f.stop(set);
    f.target = new_target;
    outbound_events::BrokerSessionListenerSet reconnected;
    ASSERT_TRUE(f.start(reconnected));
    f.publish_record(SessionStream::order, np::OrderEvent{old_target, admitted_order("old")});
    f.publish_record(SessionStream::trade_fill,
                     np::TradeFillEvent{old_target, admitted_fill("old")});
    f.publish_record(SessionStream::order, np::OrderEvent{new_target, admitted_order("new")});
    f.publish_record(SessionStream::trade_fill,
                     np::TradeFillEvent{new_target, admitted_fill("new")});
    f.publish_record(SessionStream::trader_account_positions, admitted_positions());
    // One task reads each stream in order: once the new generation's event is pushed, the old
    // one's before it was dropped.
    ASSERT_EQ(f.recorder->wait_for("trade:orders", {"client_order_id", "new"}).size(), 1u);
    ASSERT_EQ(f.recorder->wait_for("trade:trades:fills", {"fill_id", "new"}).size(), 1u);
    EXPECT_EQ(f.recorder->count("trade:orders", {"client_order_id", "old"}), 0u);
    EXPECT_EQ(f.recorder->count("trade:trades:fills", {"fill_id", "old"}), 0u);
    EXPECT_EQ(
        f.recorder->wait_for("trade:positions", {"kind", "trade-position-batch-update"}).size(),
        1u);
    f.stop(reconnected);
}

}  // namespace
