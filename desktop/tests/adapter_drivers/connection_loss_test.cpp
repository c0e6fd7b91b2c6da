// A worker reporting its broker connection lost: which reports change anything, what is cleared
// under the route fence, and what the front end and the other areas are told.
#include <signal.h>

#include <mutex>

#include "../worker_supervisor/support.hpp"
#include "driver_support.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "services/broker_services/worker_connection_loss.hpp"
#include "state/trades_state/trader_position_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"
#include "state/trading_account_state/settlement_state.hpp"

namespace ozmira_halvo::services::broker_services {
namespace {

using domain::broker_connection_dm::BrokerConnectionStatus;
using ozmira_shared::nats::nats_payload::ConnectionStatus;
using state::trading_account_state::AccountOwnerKey;
using test_support::DriverApp;
using TessaroKind = domain::broker_connection_dm::TessaroKind;

// One signed-in session with one connection, its running worker and seeded state that a loss has
// to clear. The event bus and the clean-up subscribers append a text line to calls, so one vector
// shows both what was told and in which order.
struct LossFixture : DriverApp {
    LossFixture() {
        // Without a ready server the constructor stops here, leaving target, revision and the
        // managed states unset. Each test therefore runs REQUIRE_NATS before it touches the
        // fixture.
        if (!ready()) return;
        identity = broker.sign_in("alice");
        revision = broker.add_connection(id, TessaroKind::ctp);
        auto record = *broker.records->get(id);
        // The account is put both in the stored record and, below, in the account registry,
        // because a loss has to empty both places and the tests check them separately.
        record.discovered_accounts = {"A1"};
        broker.records->upsert(record);
        test.app.manage(accounts);
        accounts->trading_account_replace_all(
            {AccountOwnerKey::Source::connection, TessaroKind::ctp, id, "investor"}, {"A1"});
        // EXPECT rather than ASSERT, since a fatal assertion returns from the enclosing function
        // and cannot be used in a constructor.
        EXPECT_TRUE(
            supervisor->spawn_worker(TessaroKind::ctp, id, {server->url(), server->password()}));
        // The identity of the live worker, generation included. Reports are matched against it,
        // and the first worker of a fixture has generation 1, which is the number at the end of
        // the journal line.
        target = *supervisor->find_worker("ctp", id);

        // Events are stored as name, space, JSON text, so a test can compare a whole event as one
        // string. The optional first argument is ignored.
        test.app.manage(std::make_shared<outbound_events::AppEventBus>(
            [this](const std::optional<std::string>&, std::string_view event,
                   std::string_view json) {
                std::lock_guard lock(mutex);
                calls.push_back(std::string(event) + " " + std::string(json));
            }));
        test.app.manage(positions);
        test.app.manage(settlement);
        // Starting from loaded makes the later change to failed visible in the configuration.
        config->put_value(id, dtos::broker_connection_dtos::AdapterRuntimePhase::loaded);
        auto subscribers = std::make_shared<WorkerConnectionLossSubscribers>();
        subscribers->retire_market_data_provider = [this](const std::string& c) {
            record_call("providers retired " + c);
        };
        subscribers->observe_route_ended = [this](const std::string& owner,
                                                  const AuthDisconnectRequest& route) {
            record_call("journal " + owner.substr(0, 8) + " " +
                        std::to_string(route.worker_generation));
        };
        subscribers->publish_market_data_providers = [this] { record_call("providers published"); };
        // The return value steers the clean-up: with false the depth reconcile that would follow
        // is left out, while the closing adapter-management-changed event is still sent.
        subscribers->reconcile_price_data = [this] {
            record_call("price reconcile");
            return price_coordinator_alive;
        };
        subscribers->reconcile_depth_data = [this] {
            record_call("depth reconcile");
            return true;
        };
        test.app.manage(subscribers);
    }

    void record_call(std::string call) {
        // Calls can arrive from the thread that watches worker exits as well as from the test's
        // own, so the vector is touched under the mutex.
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    // Plays a worker's status message. A default argument cannot name the member target, so an
    // empty optional stands for the current worker; a test passes another target to play a stale
    // or foreign one.
    void report(ConnectionStatus status, std::optional<AuthDisconnectRequest> from = std::nullopt) {
        // Identity and revision are the values taken when the fixture was built, so after another
        // sign-in the report still speaks for the first session. The text ends up as the record's
        // last_error.
        handle_worker_connection_loss(
            {id, TessaroKind::ctp, identity, revision, "worker connection lost"}, test.app,
            WorkerConnectionStatus{from.value_or(target), status});
    }

    std::string id = test_support::unique_id("ctp");
    std::string identity;
    std::uint64_t revision = 0;
    AuthDisconnectRequest target;
    // Built on the transition gate of the broker's lifecycle, so account changes and broker
    // transitions share one gate.
    std::shared_ptr<state::trading_account_state::TradingAccountState> accounts =
        std::make_shared<state::trading_account_state::TradingAccountState>(
            broker.lifecycle->transition_gate());
    // One row of the connection's investor account, and one of another connection.
    void hold_positions() {
        // Both connections get the same account and contract and differ in the connection id
        // alone. A clean-up that removed rows by account or contract would also take the other
        // connection's row, which the test would notice.
        ozmira_shared::nats::nats_payload::TraderAccountPosition row;
        row.trader_account = "investor";
        row.contract_name = "rb2510";
        for (const auto& connection : {id, std::string("other")}) {
            (void)state::trades_state::trader_positions_apply_snapshot(
                *positions, {connection, "investor", {row}});
        }
    }

    // Empty unless a test calls hold_positions. With no row to remove, a loss sends no
    // trade:positions event.
    std::shared_ptr<state::trades_state::TraderPositionState> positions =
        std::make_shared<state::trades_state::TraderPositionState>();
    std::shared_ptr<state::trading_account_state::SettlementState> settlement =
        std::make_shared<state::trading_account_state::SettlementState>();
    bool price_coordinator_alive = true;
    std::mutex mutex;
    std::vector<std::string> calls;
};

TEST(WorkerConnectionLoss, ClearsTheConnectionAndTellsEveryone) {
    LossFixture f;
    REQUIRE_NATS(f);
    f.hold_positions();
    // Read before the report, so that the check below proves the route moved on by exactly one
    // step.
    const auto route_before = f.broker.fence->route_revision(f.id);

    f.report(ConnectionStatus::failed);

    const auto record = *f.broker.records->get(f.id);
    EXPECT_EQ(record.status, BrokerConnectionStatus::failed);
    EXPECT_FALSE(record.enabled);
    EXPECT_TRUE(record.discovered_accounts.empty());
    EXPECT_EQ(record.last_error, "worker connection lost");
    // The revision the connection was added with must no longer be current, so work still carrying
    // it can be recognised as outdated.
    EXPECT_FALSE(f.broker.revisions->adapter_revision_is_current(f.id, f.revision))
        << "a new adapter revision";
    EXPECT_EQ(f.broker.fence->route_revision(f.id), route_before + 1);
    EXPECT_TRUE(f.accounts->trading_account_read_snapshot().merged_accounts.empty());
    EXPECT_EQ(f.config->value_for_key(f.id),
              dtos::broker_connection_dtos::AdapterRuntimePhase::failed);
    // The other connection's row stays.
    const auto left = state::trades_state::trader_positions_snapshot(*f.positions);
    ASSERT_EQ(left.positions.size(), 1u);
    EXPECT_EQ(left.positions[0].connection_id, "other");
    // Seven calls: two from retiring the route, one position event, then four that publish,
    // reconcile and notify. Fatal, because the lines below index into the vector.
    ASSERT_EQ(f.calls.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(f.calls.begin(), f.calls.begin() + 2),
              (std::vector<std::string>{"providers retired " + f.id, "journal 2bd806c9 1"}));
    // Through the event bus: members in key order; the removal numbered after the two packets.
    EXPECT_TRUE(f.calls[2].starts_with(
        R"(trade:positions {"kind":"trade-position-batch-update","positions":[],"removed_positions":[{)"))
        << f.calls[2];
    EXPECT_NE(f.calls[2].find(R"("rb2510")"), std::string::npos) << f.calls[2];
    // The two snapshots of hold_positions took numbers 1 and 2, so the removal is 3. A front end
    // ordering by seq thus applies it after the rows it removes.
    EXPECT_TRUE(f.calls[2].ends_with(R"(}],"seq":3})")) << f.calls[2];
    EXPECT_EQ(std::vector<std::string>(f.calls.begin() + 3, f.calls.end()),
              (std::vector<std::string>{"providers published", "price reconcile", "depth reconcile",
                                        "adapter-management-changed null"}));
}

TEST(WorkerConnectionLoss, AnEmptyBatchAndAGoneCoordinatorAreSkipped) {
    LossFixture f;
    REQUIRE_NATS(f);
    f.price_coordinator_alive = false;
    // Disconnected counts as a loss just as failed does. No positions are held here, so the third
    // call is already the publishing of the providers.
    f.report(ConnectionStatus::disconnected);
    EXPECT_EQ(std::vector<std::string>(f.calls.begin() + 2, f.calls.end()),
              (std::vector<std::string>{"providers published", "price reconcile",
                                        "adapter-management-changed null"}));
}

TEST(WorkerConnectionLoss, OnlyTheCurrentWorkersLossCounts) {
    LossFixture f;
    REQUIRE_NATS(f);
    auto older = f.target;
    // Same connection, but generation 0 where the live worker has 1.
    older.worker_generation = 0;
    f.report(ConnectionStatus::failed, older);
    auto other_connection = f.target;
    other_connection.connection_id = "someone-else";
    f.report(ConnectionStatus::failed, other_connection);
    // These two come from the current worker, but neither status means the connection is lost.
    f.report(ConnectionStatus::reconnecting);
    f.report(ConnectionStatus::connected);
    EXPECT_TRUE(f.calls.empty());
    EXPECT_EQ(f.broker.records->get(f.id)->status, BrokerConnectionStatus::connected);

    // A new worker of the connection: the previous one's report is stale.
    auto previous = f.target;
    // Retiring and spawning again under the same key leaves a registered worker that the saved
    // target no longer describes, although its connection id still fits.
    ASSERT_TRUE(f.supervisor->retire_worker("ctp-" + f.id, std::nullopt));
    ASSERT_TRUE(f.supervisor->spawn_worker(TessaroKind::ctp, f.id,
                                           {f.server->url(), f.server->password()}));
    f.report(ConnectionStatus::failed, previous);
    EXPECT_TRUE(f.calls.empty());
}

TEST(WorkerConnectionLoss, ASessionThatMovedOnChangesNothing) {
    LossFixture f;
    REQUIRE_NATS(f);
    // The report still carries alice's identity while bob is signed in, so it must not touch the
    // record, which stays enabled.
    f.broker.session->end_for_logout();
    f.broker.sign_in("bob");
    f.report(ConnectionStatus::failed);
    EXPECT_TRUE(f.calls.empty());
    EXPECT_TRUE(f.broker.records->get(f.id)->enabled);
}

// A connection whose connect has not finished yet: the losses below leave it to that workflow.
void mark_still_connecting(LossFixture& f) {
    auto record = *f.broker.records->get(f.id);
    // Just the stored status changes; the worker, its route and the session stay as they were, so
    // the status alone decides the outcome.
    record.status = BrokerConnectionStatus::connecting;
    f.broker.records->upsert(record);
}

// What a lost connection's clean-up calls, in order.
std::vector<std::string> lost_connection_calls(const std::string& id) {
    // Six calls rather than seven, as the tests using this list hold no positions. Generation 1
    // fits because each case builds a new fixture with its first worker.
    return {"providers retired " + id, "journal 2bd806c9 1", "providers published",
            "price reconcile",         "depth reconcile",    "adapter-management-changed null"};
}

// A worker that dies takes its connection down: killed while its connection is connected, it is
// handled like a lost broker connection (cleared under the route fence, the front end told), the
// record naming the exit; a connection that is not connected, or a program nobody is signed in
// to, is left to its own workflows.
TEST(WorkerConnectionLoss, AWorkerThatDiesIsItsConnectionLost) {
    struct Case {
        const char* what;
        std::function<void(LossFixture&)> before;
        bool lost;
    };
    const std::vector<Case> cases = {
        {"connected", [](LossFixture&) {}, true},
        {"still connecting", mark_still_connecting, false},
        {"nobody signed in", [](LossFixture& f) { f.broker.session->end_for_logout(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LossFixture f;
        REQUIRE_NATS(f);
        // Installed before the case's own change and before the kill, so the exit cannot go
        // unwatched.
        watch_worker_exits(f.test.app, *f.supervisor);
        c.before(f);
        const auto status_before = f.broker.records->get(f.id)->status;
        const auto pid = *f.supervisor->worker_process_id("ctp-" + f.id);

        // SIGKILL cannot be caught, so the worker has no chance to report anything itself and the
        // loss must come from the exit watch.
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        // Handled before the watch lets go of the worker's key.
        ASSERT_TRUE(test_support::eventually([&] {
            // Signal 0 sends nothing and just asks whether the process exists; a dead but unreaped
            // one still does. Both conditions are needed: after the reaping the handling may still
            // be running, and it is over once no key is being inspected.
            return ::kill(static_cast<pid_t>(pid), 0) != 0 &&
                   f.supervisor->claims().inspecting.empty();
        })) << "the dead worker was not reaped";

        const auto record = *f.broker.records->get(f.id);
        if (!c.lost) {
            EXPECT_EQ(record.status, status_before);
            std::lock_guard lock(f.mutex);
            EXPECT_TRUE(f.calls.empty());
            continue;
        }
        EXPECT_EQ(record.status, BrokerConnectionStatus::failed);
        EXPECT_FALSE(record.enabled);
        // 137 is 128 plus signal number 9, the usual way to express death by a signal as an exit
        // code.
        EXPECT_EQ(record.last_error,
                  "broker worker exited: exit code: 137, killed by signal 9 (SIGKILL)");
        EXPECT_TRUE(f.accounts->trading_account_read_snapshot().merged_accounts.empty());
        std::lock_guard lock(f.mutex);
        EXPECT_EQ(f.calls, lost_connection_calls(f.id));
    }
}

// The local message server ended: every connected connection served by a worker is handled as
// lost, as for its worker's death, the record naming the server's end; a connection that is not
// connected, or whose worker is not registered, is left alone, and the workers keep running.
TEST(WorkerConnectionLoss, TheMessageServersEndIsEveryConnectionsLoss) {
    struct Case {
        const char* what;
        std::function<void(LossFixture&)> before;
        bool lost;
    };
    const std::vector<Case> cases = {
        {"connected", [](LossFixture&) {}, true},
        {"still connecting", mark_still_connecting, false},
        {"no registered worker",
         [](LossFixture& f) {
             // A fatal failure here leaves the lambda and not the test, so the case would still
             // run on and be marked as failed.
             ASSERT_TRUE(f.supervisor->retire_worker("ctp-" + f.id, std::nullopt));
         },
         false},
        {"nobody signed in", [](LossFixture& f) { f.broker.session->end_for_logout(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LossFixture f;
        REQUIRE_NATS(f);
        c.before(f);
        const auto status_before = f.broker.records->get(f.id)->status;

        // Called directly with the exit text; the fixture's own server is not stopped. The handler
        // gets no connection id and has to find the affected connections through the app.
        handle_message_server_loss(f.test.app, "exit code: 137, killed by signal 9 (SIGKILL)");

        const auto record = *f.broker.records->get(f.id);
        std::lock_guard lock(f.mutex);
        if (!c.lost) {
            EXPECT_EQ(record.status, status_before);
            EXPECT_TRUE(f.calls.empty());
            continue;
        }
        EXPECT_EQ(record.status, BrokerConnectionStatus::failed);
        EXPECT_FALSE(record.enabled);
        EXPECT_EQ(record.last_error,
                  "local message server ended: exit code: 137, killed by signal 9 (SIGKILL)");
        EXPECT_EQ(f.calls, lost_connection_calls(f.id));
        const auto pid = f.supervisor->worker_process_id("ctp-" + f.id);
        // Checked before the dereference below: the worker must still be registered, and signal 0
        // returning 0 then shows that its process exists.
        ASSERT_TRUE(pid);
        EXPECT_EQ(::kill(static_cast<pid_t>(*pid), 0), 0) << "the worker was ended";
    }
}

}  // namespace
}  // namespace ozmira_halvo::services::broker_services
