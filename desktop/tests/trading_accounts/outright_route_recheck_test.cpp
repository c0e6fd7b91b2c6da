// The last check of an outright order before it is sent: the route lease, the worker, the account
// registry and the session it was routed with, each still the same, against a real nats-server and
// the fake worker program.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter_instance_support.hpp"
#include "adapters/worker_supervisor.hpp"
#include "fake_worker.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/auth_services/session_service.hpp"
#include "services/orders_services/order_operation_dispatch.hpp"
#include "state/trading_account_state/account_registry_state.hpp"
#include "test_app.hpp"

namespace {

namespace auth = ozmira_halvo::services::auth_services;
namespace test_support = ozmira_halvo::test_support;
using ozmira_halvo::infra::adapters::BrokerWorkerSupervisor;
using ozmira_halvo::infra::adapters::BrokerWorkerSupervisorOptions;
using ozmira_halvo::state::trading_account_state::AccountOwnerKey;
using ozmira_halvo::state::trading_account_state::AccountRoute;
using ozmira_halvo::state::trading_account_state::TessaroKind;
using ozmira_halvo::state::trading_account_state::TradingAccountState;

struct RecheckFixture : ::testing::Test {
    // A connection id of this test alone: a VKM start clears every other worker of its kind and
    // id on the machine.
    const std::string conn = test_support::unique_id("recheck");

    void SetUp() override {
        // A skip leaves SetUp at once and the test body does not run, but TearDown still does;
        // supervisor is then null, and resetting it has no effect.
        if (ozmira_shared::testing::nats_server_program().empty())
            GTEST_SKIP() << "nats-server is not installed";
        auto started = ozmira_shared::testing::NatsTestServer::start();
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        broker.sign_in("alice");
        broker.add_connection(conn, TessaroKind::vkm);
        // A VKM connection serves orders only with its broker session.
        broker.session->store_adapter_login({"vkm", conn, "trader"}, {"trader", "vkm-token", {}});
        test_support::add_adapter_instance(*config, conn, "vkm");
        supervisor = std::make_shared<BrokerWorkerSupervisor>(
            BrokerWorkerSupervisorOptions{workers.program_folders()});
        test.app.manage(supervisor);
        test.app.manage(config);
        test.app.manage(accounts);
        workers.script("vkm", conn, {});
        start_worker();
        // The list is stored under the session source with the user of the broker login above,
        // which gives "ACC" its one route, over this VKM connection.
        accounts->trading_account_replace_all(
            {AccountOwnerKey::Source::session, TessaroKind::vkm, conn, "trader"}, {"ACC"});
    }
    void TearDown() override { supervisor.reset(); }

    // The assertion needs a void function and leaves only this one when it fails, so SetUp or a
    // row's change carries on after a failed start.
    void start_worker() {
        ASSERT_TRUE(
            supervisor->spawn_worker(TessaroKind::vkm, conn, {server->url(), server->password()}));
    }
    void stop_worker() {
        ASSERT_TRUE(supervisor->retire_worker(
            ozmira_halvo::infra::adapters::worker_key(TessaroKind::vkm, conn), std::nullopt));
    }

    // What the outright workflow records when it routes the order.
    auth::OrderRouteSnapshot routed() {
        // Everything recorded here must exist beforehand: the signed-in session, the broker login,
        // the account list and a running worker. Failures are reported with EXPECT because the
        // ASSERT macros cannot be used in a function that returns a value.
        auth::OrderRouteSnapshot route;
        route.connection_id = conn;
        route.adapter_kind = TessaroKind::vkm;
        EXPECT_TRUE(auth::take_order_route_lease(test.app, route));
        // Despite its name, the call yields the key of the present session here. The result is
        // dereferenced unchecked, so routed() may run only while someone is signed in.
        route.session_key =
            *ozmira_halvo::state::auth_state::session_unavailable_error(*broker.session);
        route.account_revision = accounts->trading_account_get();
        // Without a worker the target keeps its default value, and the check on the generation
        // below then reports it instead of the test reading an empty optional.
        route.target = supervisor->find_worker(TessaroKind::vkm, conn).value_or(route.target);
        EXPECT_NE(route.target.worker_generation, 0U);
        return route;
    }

    // The order of these members matters: broker is built from test, and accounts takes its gate
    // from broker, so each has to be declared after the one it uses.
    test_support::TestApp test;
    test_support::BrokerApp broker{test};
    // The registry shares the transition gate of the broker's lifecycle instead of having its own,
    // so account changes are counted on the same gate.
    std::shared_ptr<TradingAccountState> accounts =
        std::make_shared<TradingAccountState>(broker.lifecycle->transition_gate());
    std::shared_ptr<ozmira_halvo::state::config_state::RuntimeConfigState> config =
        std::make_shared<ozmira_halvo::state::config_state::RuntimeConfigState>();
    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server;
    test_support::FakeWorkerFolder workers;
    std::shared_ptr<BrokerWorkerSupervisor> supervisor;
};

TEST_F(RecheckFixture, AnythingTheRouteWasChosenByThatChangedRefusesTheSend) {
    struct Row {
        const char* what;
        std::function<void()> change;  // between routing and sending
        const char* error_code;        // none: the route is returned
    };
    // All rows use one fixture in turn, so the changes of one row remain for the next. That works
    // because each row records a new route first: the extra list of "other", for instance, is
    // already part of the revision recorded by the rows after it.
    const std::vector<Row> rows = {
        {"nothing changed", [] {}, nullptr},
        {"the route advanced", [&] { broker.fence->advance_route(conn, [] {}); }, "IN0001"},
        {"the worker restarted (a new generation)",
         [&] {
             // The new worker has the same kind and connection id as the old one, so only its
             // generation shows that it is not the worker the order was routed to.
             stop_worker();
             start_worker();
         },
         "IN0001"},
        {"another connection logged in",
         [&] {
             // The new list concerns another connection, user and account; ACC still leads to the
             // same route. The registry's revision has grown all the same, and that alone is
             // enough to refuse.
             accounts->trading_account_replace_all(
                 {AccountOwnerKey::Source::connection, TessaroKind::cqg, "other", "bob"}, {"B"});
         },
         "IN0001"},
        {"signed in again",
         [&] {
             // The user is alice again, but the token differs and the earlier session was ended
             // first, so comparing user names would not notice the change.
             broker.session->end_for_logout();
             broker.sign_in("alice", "another-token");
         },
         "IN0001"},
        // Signed out, the VKM connection is no longer ready: its route is refused first.
        {"signed out", [&] { broker.session->end_for_logout(); }, "IN0001"},
        {"the worker stopped", [&] { stop_worker(); }, "IN0001"},
    };
    for (const auto& row : rows) {
        // Puts back what an earlier row may have taken away: the session, the broker login that
        // the VKM connection needs, and the worker. Without this, routed() would fail on the row
        // after a logout.
        if (!broker.session->snapshot()) broker.sign_in("alice");
        broker.session->store_adapter_login({"vkm", conn, "trader"}, {"trader", "vkm-token", {}});
        if (!supervisor->find_worker(TessaroKind::vkm, conn)) start_worker();
        // The route is recorded before the change and checked after it; in the other order the
        // recorded values would already include the change and no row would be refused.
        const auto route = routed();
        row.change();
        // The account is given with blanks around it while the registry holds "ACC", so the row
        // without a change also shows that the recheck accepts an untrimmed id.
        const auto answer = ozmira_halvo::services::orders_services::recheck_outright_order_route(
            test.app, route, true, " ACC ", conn);
        if (row.error_code == nullptr) {
            ASSERT_TRUE(answer) << row.what << ": " << answer.error().error_msg;
            EXPECT_EQ(*answer, (AccountRoute{conn, TessaroKind::vkm})) << row.what;
        } else {
            ASSERT_FALSE(answer) << row.what;
            EXPECT_EQ(answer.error().error_code, row.error_code) << row.what;
            if (std::string(row.error_code) == "IN0001") {
                EXPECT_EQ(answer.error().error_key, "IN0001.runtimeAdapterUnavailable") << row.what;
            }
        }
    }
}

}  // namespace
