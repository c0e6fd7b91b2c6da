// The terminal clean-up operations run the worker and server shut-downs only for the caller that
// owns the terminal exit, and the account summary's inputs follow the lifecycle and the session.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "infra/nats_server/nats_server.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_halvo::services::application_services {
namespace {

using namespace std::chrono_literals;
using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::TessaroKind;
using state::trading_account_state::AccountOwnerKey;
namespace nats_server = ozmira_halvo::infra::nats_server;

// Drives two coroutine clean-up calls to their end with block_on, after the tests have moved an
// AppLifecycleCoordinator into the wanted phase by hand. The token from begin_logout is handed to
// start_logout_run and begin_handover, then to finish_handover or escalate_to_terminal. The answer
// is a variant whose alternative tells whether the shut-down was put off or carried out. The last
// tests build session, accounts and connections over one coordinator's transition gate, and
// compare the account context computed from them with an expected value.
struct Fixture {
    ozmira_shared::async::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
    AppLifecycleCoordinator coordinator;
};

// A supervisor without workers: its terminal shutdown has nothing to stop, and records that it ran.
std::shared_ptr<infra::adapters::BrokerWorkerSupervisor> empty_supervisor() {
    return std::make_shared<infra::adapters::BrokerWorkerSupervisor>(
        infra::adapters::BrokerWorkerSupervisorOptions{});
}

// Makes the same call twice with one supervisor, so the phase going from idle to completed shows
// that the second call did the stopping.
TEST(ShutdownWorkersIfExitClaimed, DeferredDuringHandoverElseStopsWorkers) {
    using infra::adapters::TerminalShutdownPhase;
    Fixture f;
    auto supervisor = empty_supervisor();
    const auto t = *f.coordinator.begin_logout();
    ASSERT_TRUE(f.coordinator.start_logout_run(t));
    ASSERT_TRUE(f.coordinator.begin_handover(t));

    // block_on gives a wrapped result, so it is asserted before the variant is reached through
    // deferred->value.
    auto deferred = f.rt.block_on(shutdown_workers_if_exit_claimed(f.coordinator, supervisor));
    ASSERT_TRUE(deferred);
    EXPECT_TRUE(std::holds_alternative<TerminalWorkerCleanup::Deferred>(deferred->value));
    EXPECT_EQ(supervisor->terminal_shutdown_phase(), TerminalShutdownPhase::idle)
        << "a deferred claim stops nothing";
    EXPECT_TRUE(f.coordinator.is_handover()) << "the hand-over keeps running";

    // The claim was remembered: the hand-over ends the program, and a later claim (already
    // terminal) runs the shut-down.
    ASSERT_EQ(f.coordinator.finish_handover(t), true);
    // The same supervisor goes in again; finish_handover has just answered true, so this claim no
    // longer meets a running hand-over.
    auto done = f.rt.block_on(shutdown_workers_if_exit_claimed(f.coordinator, supervisor));
    ASSERT_TRUE(done);
    // A fatal check, because std::get on the next line throws when another alternative is held.
    ASSERT_TRUE(std::holds_alternative<TerminalWorkerCleanup::Done>(done->value));
    EXPECT_TRUE(std::get<TerminalWorkerCleanup::Done>(done->value).summary.complete());
    EXPECT_EQ(supervisor->terminal_shutdown_phase(), TerminalShutdownPhase::completed)
        << "the terminal form ran";
}

TEST(ShutdownWorkersIfExitClaimed, ClaimsFromIdleAndReportsMissingSupervisor) {
    Fixture f;
    // No logout was begun, so the call itself has to make the claim. The null supervisor is
    // reported as its own alternative, apart from Deferred, and does not hold back the move to
    // Terminal.
    auto none = f.rt.block_on(shutdown_workers_if_exit_claimed(f.coordinator, nullptr));
    ASSERT_TRUE(none);
    EXPECT_TRUE(std::holds_alternative<TerminalWorkerCleanup::NoSupervisor>(none->value));
    EXPECT_TRUE(f.coordinator.is_terminal()) << "the claim from Idle took the program to Terminal";
}

TEST(ShutdownNatsIfExitClaimed, DeferredAbsentAndNeverStartedServers) {
    Fixture f;
    ozmira_shared::testing::TempFolder temp;
    // Declared after the temporary folder, so it is destroyed before the folder that its
    // configuration path points into.
    nats_server::EmbeddedNatsServer never_started(temp.path() / "nats.conf");

    const auto t = *f.coordinator.begin_logout();
    ASSERT_TRUE(f.coordinator.start_logout_run(t));
    ASSERT_TRUE(f.coordinator.begin_handover(t));
    // The server is passed as a plain pointer and stays owned by the test; block_on returns before
    // it goes out of scope.
    auto deferred = f.rt.block_on(shutdown_nats_if_exit_claimed(f.coordinator, &never_started));
    ASSERT_TRUE(deferred);
    EXPECT_TRUE(std::holds_alternative<TerminalNatsCleanup::Deferred>(deferred->value));

    // The hand-over is left by escalation here, not by finish_handover, so both claims in the loop
    // find the program already terminal.
    ASSERT_TRUE(f.coordinator.escalate_to_terminal(t));
    // The cast is needed because a braced list must have one element type, and a bare nullptr
    // would not match the pointer beside it. Null and a server that was never started must give
    // the same answer: Done with no outcome.
    for (auto* server : {static_cast<nats_server::EmbeddedNatsServer*>(nullptr), &never_started}) {
        auto done = f.rt.block_on(shutdown_nats_if_exit_claimed(f.coordinator, server));
        ASSERT_TRUE(done);
        ASSERT_TRUE(std::holds_alternative<TerminalNatsCleanup::Done>(done->value));
        EXPECT_FALSE(std::get<TerminalNatsCleanup::Done>(done->value).outcome)
            << "no server was running";
    }
}

// A real server started the way the program starts it, stopped through the terminal claim.
TEST(ShutdownNatsIfExitClaimed, StopsARunningServer) {
    const std::string program = ozmira_shared::testing::nats_server_program();
    if (program.empty()) GTEST_SKIP() << "nats-server is not installed";
    ozmira_shared::testing::TempFolder temp;
    nats_server::NatsServerStartOptions options;
    // The test creates neither this folder nor the next one, which leaves installed_programs as
    // the entry that names a real program.
    options.resource_folder = temp.path() / "resources";
    options.executable_folder = temp.path() / "none";
    options.installed_programs = {program};
    // Ports are picked at run time, so the test does not depend on fixed ones that another server
    // on the machine may hold.
    options.endpoints.client_port = ozmira_shared::testing::free_loopback_port();
    options.endpoints.monitoring_port = ozmira_shared::testing::free_loopback_port();
    options.pause = 50ms;
    options.readiness_attempts = 100;
    auto prepared = nats_server::prepare_embedded_nats(temp.path() / "nats", options);
    ASSERT_TRUE(prepared) << prepared.error().error_msg;
    ASSERT_EQ(prepared->server->state(), nats_server::NatsServerStateKind::Running);

    Fixture f;
    // The fresh coordinator is idle, so this one call both claims the exit and stops the server.
    // The prepared result keeps ownership, which is why the server's state can still be read
    // afterwards.
    auto done = f.rt.block_on(shutdown_nats_if_exit_claimed(f.coordinator, prepared->server.get()));
    ASSERT_TRUE(done);
    ASSERT_TRUE(std::holds_alternative<TerminalNatsCleanup::Done>(done->value));
    const auto& outcome = std::get<TerminalNatsCleanup::Done>(done->value).outcome;
    // An outcome is present here, unlike for the null and never started servers, because there was
    // something to stop.
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ended()) << outcome->debug_string();
    EXPECT_EQ(prepared->server->state(), nats_server::NatsServerStateKind::Stopped);
}

// Member order matters: the coordinator comes first because the initialisers of session, accounts
// and connections ask it for its gate, and members are initialised in declaration order. Just the
// first end of the request queue is kept, so nothing here answers adapter requests.
struct AccountFixture {
    AppLifecycleCoordinator coordinator;
    state::auth_state::SessionState session{coordinator.transition_gate()};
    state::trading_account_state::TradingAccountState accounts{coordinator.transition_gate()};
    state::broker_connection_state::BrokerConnectionState connections{
        coordinator.transition_gate()};
    state::broker_connection_state::AdapterConnectionState revisions{
        infra::runtime::bounded_request_queue<
            dtos::broker_connection_dtos::AdapterConnectionRequest,
            dtos::broker_connection_dtos::AdapterConnectionReply>("adapter_connections", 1)
            .first};

    // Computes the context anew on each call, so a test changes one input and calls it again.
    AccountContext refresh() const {
        return refresh_account_context(coordinator, session, accounts, connections, revisions);
    }
};

BrokerConnectionRecord record(std::string id, TessaroKind kind, std::string name, bool enabled,
                              BrokerConnectionStatus status) {
    BrokerConnectionRecord r;
    r.connection_id = std::move(id);
    r.adapter_kind = kind;
    r.display_name = std::move(name);
    r.enabled = enabled;
    r.status = status;
    return r;
}

// The accounts go in as B2, A1 and are expected as A1, B2, so the entry lists them sorted.
TEST(RefreshAccountContext, EntriesPerKnownConnectionWithRecord) {
    AccountFixture f;
    ASSERT_TRUE(f.session.try_begin({"alice", "tok-7", {}}));
    f.accounts.trading_account_replace_all(
        {AccountOwnerKey::Source::connection, TessaroKind::cqg, "c1", "bob"}, {"B2", "A1"});
    f.accounts.trading_account_replace_all(
        {AccountOwnerKey::Source::session, TessaroKind::tt, "c2", "alice"}, {"T1"});
    // Accounts of a connection without a record are left out.
    f.accounts.trading_account_replace_all(
        {AccountOwnerKey::Source::session, TessaroKind::vkm, "gone", "x"}, {"G1"});
    f.connections.upsert(
        record("c1", TessaroKind::cqg, "CQG live", true, BrokerConnectionStatus::connected));
    f.connections.upsert(
        record("c2", TessaroKind::tt, "TT", true, BrokerConnectionStatus::connecting));
    // A revision is begun for c1 alone, so the entry of c2 is expected to carry 0.
    const auto revision = *f.revisions.begin_adapter_revision("c1");

    const auto context = f.refresh();
    EXPECT_EQ(context.token, "tok-7");
    // Three replacements were made, and the one for the connection without a record counts too,
    // although its accounts are left out.
    EXPECT_EQ(context.registry_revision, 3u);
    const std::vector<AccountContextEntry> expected = {
        {"cqg", "c1", "CQG live", {"A1", "B2"}, revision, true, true},
        {"tt", "c2", "TT", {"T1"}, 0, false, false},
    };
    EXPECT_EQ(context.entries, expected);
}

TEST(RefreshAccountContext, EmptyOutsideIdleOrWithoutSession) {
    AccountFixture f;
    f.accounts.trading_account_replace_all(
        {AccountOwnerKey::Source::session, TessaroKind::vkm, "c1", "alice"}, {"A1"});
    f.connections.upsert(
        record("c1", TessaroKind::vkm, "VKM", true, BrokerConnectionStatus::connected));
    // Accounts and a connected record are already in place, so the missing session alone empties
    // the context.
    EXPECT_EQ(f.refresh(), AccountContext{}) << "nobody signed in";

    ASSERT_TRUE(f.session.try_begin({"alice", "tok", {}}));
    // One entry appears once somebody signs in, which shows that the data was complete before.
    EXPECT_EQ(f.refresh().entries.size(), 1u);
    // The session is not ended by the test; beginning the logout is enough to empty the context
    // again.
    ASSERT_TRUE(f.coordinator.begin_logout());
    EXPECT_EQ(f.refresh(), AccountContext{}) << "a logout has begun";
}

}  // namespace
}  // namespace ozmira_halvo::services::application_services
