// A connection's status applied program-wide: the route advanced by every status, the record
// mapped for a VKM connection with a live broker session, the program-wide
// status recorded and pushed for the current connection, both coordinators asked; and the order
// routes that any such advance makes stale.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../event_intake/intake_support.hpp"
#include "coordinator_probe.hpp"
#include "services/marketdata_services/connection_status_routes.hpp"
#include "services/metadata_services/order_routes.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/marketdata_state/broker_ws_status_state.hpp"

namespace {

using namespace ozmira_halvo;
using test_support::IntakeApp;
using test_support::TessaroKind;
namespace np = ozmira_shared::nats::nats_payload;
using domain::broker_connection_dm::BrokerConnectionStatus;
using services::marketdata_services::apply_connection_status;
using services::metadata_services::OrderTarget;
using services::metadata_services::route_order_operation;
using services::metadata_services::route_order_to_broker;
using ConnS = np::ConnectionStatus;

// The signed-in application with one VKM connection whose broker session is live, the
// program-wide status record and both coordinators probed.
struct StatusApp : IntakeApp {
    StatusApp() {
        if (!ready()) return;
        broker.session->store_adapter_login({"vkm", id, "trader"}, {"trader", "vkm-token", {}});
        test.app.manage(program_wide);
        test.app.manage(price.coordinator);
        test.app.manage(depth.coordinator);
    }

    std::uint64_t revision_of(const std::string& connection) const {
        return broker.fence->route_revision(connection);
    }
    std::size_t pushed_statuses() {
        return recorder->count("trade:ws:telemetry", {"kind", "trade-ws-status"});
    }

    std::shared_ptr<state::marketdata_state::BrokerWsStatusState> program_wide =
        std::make_shared<state::marketdata_state::BrokerWsStatusState>();
    test_support::PriceCoordinatorProbe price;
    test_support::DepthCoordinatorProbe depth;
};

TEST(ConnectionStatusRoute, VkmStatusesMapTheRecordAndEveryOneAdvancesTheRoute) {
    StatusApp f;
    REQUIRE_NATS(f);
    struct Step {
        ConnS status;
        BrokerConnectionStatus record;
        std::optional<std::string> last_error;
        // The connection is current (connected) before or after the step: the status goes to the
        // program-wide record and the page.
        bool recorded;
    };
    // The record starts connected.
    const std::vector<Step> steps{
        {ConnS::connected, BrokerConnectionStatus::connected, std::nullopt, true},
        {ConnS::failed, BrokerConnectionStatus::failed, "VKM0002", true},
        {ConnS::failed, BrokerConnectionStatus::failed, "VKM0002", false},
        {ConnS::connecting, BrokerConnectionStatus::connecting, std::nullopt, false},
        {ConnS::connected, BrokerConnectionStatus::connected, std::nullopt, true},
        {ConnS::reconnecting, BrokerConnectionStatus::disconnected, std::nullopt, true},
        {ConnS::disconnected, BrokerConnectionStatus::disconnected, std::nullopt, false},
    };
    std::size_t updates = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(static_cast<int>(step.status));
        const auto before = f.revision_of(f.id);
        ASSERT_TRUE(apply_connection_status(f.test.app, f.id, step.status,
                                            np::ConnectionReasonCode::peer_closed));
        const auto record = f.broker.records->get(f.id);
        EXPECT_EQ(record->status, step.record);
        EXPECT_EQ(record->last_error, step.last_error);
        // A repeated status too: work begun before it predates a report of the connection.
        EXPECT_EQ(f.revision_of(f.id), before + 1);
        // Whether it changed the record or not; both coordinators are asked in every case.
        if (step.recorded) {
            ++updates;
            EXPECT_EQ(
                f.recorder->wait_for("trade:ws:telemetry", {"kind", "trade-ws-status"}, updates)
                    .size(),
                updates);
            EXPECT_EQ(f.program_wide->ws_status_get().status->first, step.status);
        }
        EXPECT_EQ(f.program_wide->ws_status_get().updates, updates);
        EXPECT_EQ(f.pushed_statuses(), updates);
        EXPECT_TRUE(f.price.take());
        EXPECT_TRUE(f.depth.take());
    }
}

TEST(ConnectionStatusRoute, StatusesThatMapNoRecordOnlyAdvanceTheRoute) {
    StatusApp f;
    REQUIRE_NATS(f);
    f.broker.add_connection("cqg-1", TessaroKind::cqg);
    f.broker.add_connection("ctp-1", TessaroKind::ctp);
    f.broker.add_connection("vkm-off", TessaroKind::vkm, false);
    f.broker.session->store_adapter_login({"vkm", "vkm-off", "trader"}, {"trader", "t", {}});
    f.broker.add_connection("vkm-nobody", TessaroKind::vkm);  // no broker session
    // A CTP connection's failed status among them: its route moves, its record does not.
    for (const char* id : {"cqg-1", "ctp-1", "vkm-off", "vkm-nobody", "missing"}) {
        SCOPED_TRACE(id);
        const auto before = f.broker.records->get(id);
        EXPECT_FALSE(apply_connection_status(f.test.app, id, ConnS::failed, std::nullopt));
        EXPECT_EQ(f.revision_of(id), 1u);
        EXPECT_EQ(f.broker.records->get(id), before);
    }
    EXPECT_EQ(f.program_wide->ws_status_get().updates, 0u);
    EXPECT_FALSE(f.price.take());
    EXPECT_FALSE(f.depth.take());
    EXPECT_EQ(f.pushed_statuses(), 0u);
}

TEST(ConnectionStatusRoute, AnotherConnectionsStatusIsNeitherRecordedProgramWideNorPushed) {
    StatusApp f;
    REQUIRE_NATS(f);
    // The current connection is the first connected one by id; "zz-…" comes after.
    const std::string other = "zz-" + f.id;
    f.broker.add_connection(other, TessaroKind::vkm);
    f.broker.session->store_adapter_login({"vkm", other, "trader"}, {"trader", "t", {}});
    ASSERT_TRUE(services::marketdata_services::is_connection_current(f.test.app, f.id));
    ASSERT_TRUE(apply_connection_status(f.test.app, other, ConnS::failed, std::nullopt));
    EXPECT_EQ(f.broker.records->get(other)->last_error, "VKM0002");
    EXPECT_EQ(f.revision_of(other), 1u);
    EXPECT_EQ(f.program_wide->ws_status_get().updates, 0u);
    EXPECT_TRUE(f.price.take());
    EXPECT_TRUE(f.depth.take());
    // The windows showing its record are told that it changed; a repeat changes nothing and
    // tells nothing.
    EXPECT_EQ(f.recorder->wait_for("adapter-management-changed", {"", nullptr}).size(), 1u);
    ASSERT_TRUE(apply_connection_status(f.test.app, other, ConnS::failed, std::nullopt));
    // The current connection's status, pushed: the only one.
    ASSERT_TRUE(apply_connection_status(f.test.app, f.id, ConnS::connected, std::nullopt));
    EXPECT_EQ(f.recorder->wait_for("trade:ws:telemetry", {"kind", "trade-ws-status"}).size(), 1u);
    EXPECT_EQ(f.program_wide->ws_status_get().updates, 1u);
    EXPECT_EQ(f.recorder->count("adapter-management-changed", {"", nullptr}), 1u);
}

// A login waits on its session's own status record and commits the connection as soon as the
// status it waits on is there. Whoever sees a status in that record sees the route already
// advanced for it, on a connection whose broker session is not stored yet too: the advance never
// comes after the commit, where it would make the work begun on the connected adapter stale.
TEST(ConnectionStatusRoute, TheSessionsRecordTakesTheStatusOnlyWithTheRoutesAdvance) {
    StatusApp f;
    REQUIRE_NATS(f);
    f.broker.add_connection("vkm-logging-in", TessaroKind::vkm);  // no broker session yet
    struct Case {
        std::string id;
        ConnS status;
    };
    const std::vector<Case> cases{{f.id, ConnS::connected},
                                  {f.id, ConnS::failed},
                                  {"vkm-logging-in", ConnS::connecting},
                                  {"vkm-logging-in", ConnS::connected}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " " + std::to_string(static_cast<int>(c.status)));
        state::marketdata_state::BrokerWsStatusState session;
        const auto before = f.revision_of(c.id);
        std::thread reporter([&] {
            (void)apply_connection_status(f.test.app, c.id, c.status, std::nullopt, &session);
        });
        // As the login's commit does, the record and the revision are read under the fence.
        std::optional<std::uint64_t> seen_revision;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!seen_revision && std::chrono::steady_clock::now() < deadline) {
            f.broker.fence->with_current_route(c.id, [&](std::uint64_t, std::uint64_t revision) {
                if (session.ws_status_get().updates > 0) seen_revision = revision;
            });
            std::this_thread::yield();
        }
        reporter.join();
        ASSERT_EQ(session.ws_status_get().updates, 1u);
        EXPECT_EQ(session.ws_status_get().status->first, c.status);
        EXPECT_EQ(seen_revision, before + 1);
    }
}

TEST(ConnectionStatusRoute, AStoppedPriceCoordinatorLeavesTheDepthOneUnasked) {
    StatusApp f;
    REQUIRE_NATS(f);
    f.price.end_scheduler();
    EXPECT_TRUE(apply_connection_status(f.test.app, f.id, ConnS::failed, std::nullopt));
    EXPECT_FALSE(f.depth.take());
}

TEST(OrderRoutes, ARouteHoldsUntilTheEpochOrTheConnectionsRevisionMoves) {
    StatusApp f;
    REQUIRE_NATS(f);
    const OrderTarget target{TessaroKind::vkm, f.id};
    auto route = route_order_operation(f.test.app, target);
    ASSERT_TRUE(route) << route.error().error_msg;
    EXPECT_EQ(*route, (services::metadata_services::MetadataRoute{f.id, "vkm", 0, 0}));
    // Revision 0 with no fence entry for the connection passes.
    EXPECT_TRUE(route_order_to_broker(f.test.app, target, *route));
    const auto refused = [&](const ozmira_shared::Result<void>& result) {
        return !result && result.error().error_key == "IN0001.runtimeAdapterUnavailable" &&
               result.error().error_msg.find("'orders'") != std::string::npos;
    };
    // Another connection's route, or the route under another kind: refused.
    const auto foreign = services::metadata_services::MetadataRoute{"other", "vkm", 0, 0};
    EXPECT_TRUE(refused(route_order_to_broker(f.test.app, target, foreign)));
    EXPECT_TRUE(refused(route_order_to_broker(f.test.app, target, {f.id, "cqg", 0, 0})));
    // A status report, even one that repeats the record's: the connection's revision moved.
    ASSERT_TRUE(apply_connection_status(f.test.app, f.id, ConnS::connected, std::nullopt));
    EXPECT_TRUE(refused(route_order_to_broker(f.test.app, target, *route)));
    // A failed connection takes no orders; connected again, a new route holds.
    ASSERT_TRUE(apply_connection_status(f.test.app, f.id, ConnS::failed, std::nullopt));
    EXPECT_FALSE(route_order_operation(f.test.app, target));
    ASSERT_TRUE(apply_connection_status(f.test.app, f.id, ConnS::connected, std::nullopt));
    auto again = route_order_operation(f.test.app, target);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->revision, 3u);
    EXPECT_TRUE(route_order_to_broker(f.test.app, target, *again));
    // A logout's epoch.
    f.broker.fence->advance_all_routes([] { return true; },
                                       [&] { f.broker.session->clear_adapter_sessions(); });
    EXPECT_TRUE(refused(route_order_to_broker(f.test.app, target, *again)));
    // No configured instance serves a connection the configuration lacks, nor a tt one.
    EXPECT_TRUE(!route_order_operation(f.test.app, {TessaroKind::vkm, "unconfigured"}));
    f.configure("tt-1", "tt");
    EXPECT_EQ(route_order_operation(f.test.app, {TessaroKind::tt, "tt-1"}).error().error_key,
              "IN0001.runtimeAdapterUnavailable");
}

}  // namespace
