// A VKM connection's whole life through the real pieces: the session connect workflow starts the
// built `tessaro`, whose login reaches the VKM simulator and whose websocket session comes up;
// the connection's record, broker session, accounts, session listener and worker are committed
// together. Retiring it takes every one of them away again, the simulator's websocket included.
#include <gtest/gtest.h>

#include <thread>

#include "../common/registry_accounts.hpp"
#include "adapters/worker_supervisor.hpp"
#include "milestone_run.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_milestone_test {
namespace {

using ozmira_halvo::domain::broker_connection_dm::BrokerConnectionStatus;
using ozmira_halvo::domain::broker_connection_dm::TessaroKind;

// Reads the account registry afresh on each call, so the same helper serves before the retire,
// where it must give A1, and after it, where it must give an empty list.
std::vector<std::string> connection_accounts(const MilestoneRun& run) {
    return ozmira_halvo::test_support::registry_connection_accounts(
        *run.app().state<ozmira_halvo::state::trading_account_state::TradingAccountState>(),
        run.connection_id);
}

// Tests only that a session is held under the pair of "vkm" and the run's connection id; what the
// session contains is not compared.
bool broker_session_held(const MilestoneRun& run) {
    return run.app()
        .state<ozmira_halvo::state::auth_state::SessionState>()
        ->adapter_session_for("vkm", run.connection_id)
        .has_value();
}

bool worker_runs(const MilestoneRun& run) {
    return run.app()
        .state<ozmira_halvo::infra::adapters::BrokerWorkerSupervisor>()
        ->find_worker(TessaroKind::vkm, run.connection_id)
        .has_value();
}

// The simulator is declared before the run, so it is destroyed after it and outlives whatever the
// run still has connected.
TEST(VkmConnectAndRetire, TheRealWorkerConnectsToTheSimulatorAndIsTakenDownWhole) {
    SimulatedVkm vkm;
    MilestoneRun run;
    // Only a failure text containing "not installed" skips the test; any other non-empty text
    // fails the assertion that follows.
    if (run.failure().find("not installed") != std::string::npos) GTEST_SKIP() << run.failure();
    ASSERT_EQ(run.failure(), "");
    auto records =
        run.app().state<ozmira_halvo::state::broker_connection_state::BrokerConnectionState>();

    auto connected = run.sign_in_and_run_session_connect(vkm);
    ASSERT_TRUE(connected) << ozmira_shared::error::to_debug_string(connected.error());
    EXPECT_EQ(connected->status, BrokerConnectionStatus::connected);
    EXPECT_TRUE(connected->enabled);
    EXPECT_EQ(connected->discovered_accounts, std::vector<std::string>{"A1"});
    // Compares the whole stored record with the one the workflow returned, so a field that differs
    // in either copy fails here.
    EXPECT_EQ(*records->get(run.connection_id), *connected);
    EXPECT_TRUE(broker_session_held(run));
    EXPECT_EQ(connection_accounts(run), std::vector<std::string>{"A1"});
    EXPECT_TRUE(run.holds_session_listener());
    EXPECT_TRUE(worker_runs(run));
    // A lower bound, because the simulator counts open sockets and more than one would still show
    // that the worker got through.
    EXPECT_GE(vkm.sim.ws_open(), 1U) << "the worker's websocket session is open";

    auto retired = run.retire_connection();
    ASSERT_TRUE(retired) << ozmira_shared::error::to_debug_string(retired.error());
    // Fetched again after the retire: the record must survive it, disconnected and disabled, while
    // the session, accounts, listener and worker go.
    const auto record = records->get(run.connection_id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, BrokerConnectionStatus::disconnected);
    EXPECT_FALSE(record->enabled);
    EXPECT_FALSE(broker_session_held(run));
    EXPECT_TRUE(connection_accounts(run).empty());
    EXPECT_FALSE(run.holds_session_listener());
    EXPECT_FALSE(worker_runs(run));
    auto config = run.app().state<ozmira_halvo::state::config_state::RuntimeConfigState>();
    EXPECT_EQ(config->value_for_key(run.connection_id),
              ozmira_halvo::dtos::broker_connection_dtos::AdapterRuntimePhase::unloaded);
    // The key must still be present as well as read as unloaded, so erasing the entry on retire
    // would fail here.
    EXPECT_TRUE(config->contains_key(run.connection_id)) << "still invalidated";
    // The stopped worker's websocket goes with it.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The socket count may reach zero only after the retire has returned, so it is polled every 10
    // ms for up to 30 s. Running out of time also just ends the loop, which leaves the verdict to
    // the final check.
    while (vkm.sim.ws_open() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(vkm.sim.ws_open(), 0U);
}

}  // namespace
}  // namespace ozmira_milestone_test
