// The VKM session workflow against the fake worker over a real NATS server: a login that commits
// the record, the broker session and the accounts together; every failed or stale attempt torn
// down (no listener, broker session, account entry or worker left) and recorded as failed only
// while still current; the tear-down's own failure.
#include <gtest/gtest.h>

#include "connect_support.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "services/broker_connection_services/session_connection_service.hpp"

namespace ozmira_halvo::services::broker_connection_services {
namespace {

using namespace std::chrono_literals;
using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::TessaroKind;
using test_support::ConnectApp;
using test_support::vkm_login_rules;

// Holds one configured VKM connection that is not yet connected, the starting point of every test
// here.
struct VkmSessionApp : ConnectApp {
    VkmSessionApp() {
        // Without a ready server the setup is skipped and the fixture stays half built, so each
        // test puts `REQUIRE_NATS` right after constructing it, before using the connection.
        if (!ready()) return;
        revision = broker.add_connection(id, TessaroKind::vkm, /*connected=*/false);
        configure(id, "vkm");
    }

    // Captures the record and revision as they are now, so a test can change either side
    // afterwards to make the attempt stale. The record must exist, because the lookup is
    // dereferenced unchecked. The braces fill the members by position and depend on their declared
    // order.
    VkmSessionConnect attempt() const {
        return {test.app,    *broker.records->get(id), session_key, revision, std::nullopt,
                vkm_inputs()};
    }
    // Shortens the waits so that failures show quickly. The login limit is the one value tests
    // vary: 500 ms to force a timeout, 60 s to rule one out.
    static VkmSessionTimings quick(std::chrono::milliseconds login_limit = 20s) {
        VkmSessionTimings timings;
        timings.login_limit = login_limit;
        timings.login.ws_status_wait = 5s;
        timings.login.ws_error_wait = 300ms;
        // A worker that dies is found out after three probes, not the real start's ten.
        timings.login.worker_start.probe = infra::adapters::ReadinessTiming{3, 200ms, 10ms};
        return timings;
    }
    // Takes a fresh attempt on each call, so it runs with the current record. Tests that need a
    // stale or a background attempt call the workflow directly.
    ozmira_shared::Result<BrokerConnectionRecord> run(VkmSessionTimings timings) {
        return test.block_on(run_session_connect_workflow(attempt(), listeners, timings));
    }

    // Nothing of the session survives: no listener, broker session, accounts or worker.
    void expect_nothing_left() const {
        EXPECT_FALSE(listeners.contains(id));
        EXPECT_FALSE(holds_broker_session());
        EXPECT_TRUE(registry_accounts(id).empty());
        EXPECT_FALSE(worker_runs());
    }

    // The workflow changes this map in place, also from a spawned task, so the fixture has to
    // outlive the run.
    AdapterListenerMap listeners;
};

TEST(VkmSessionWorkflow, ALoginCommitsTheRecordTheBrokerSessionAndTheAccounts) {
    VkmSessionApp f;
    REQUIRE_NATS(f);
    f.script_vkm(vkm_login_rules());

    auto connected = f.run(VkmSessionApp::quick());
    ASSERT_TRUE(connected) << connected.error().error_msg;
    EXPECT_EQ(connected->status, BrokerConnectionStatus::connected);
    EXPECT_TRUE(connected->enabled);
    EXPECT_EQ(connected->discovered_accounts, (std::vector<std::string>{"A1", "A2"}));
    // The returned record must equal the stored one in every compared member, so the caller is not
    // handed a state that was never committed.
    EXPECT_EQ(*f.broker.records->get(f.id), *connected);
    const auto session = f.broker.session->adapter_session_for("vkm", f.id);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->token, "vkm-token");
    // The accounts are kept in two places, the record and the registry, and both must list the
    // same ones after a login.
    EXPECT_EQ(f.registry_accounts(f.id), (std::vector<std::string>{"A1", "A2"}));
    EXPECT_TRUE(f.listeners.contains(f.id));
    EXPECT_TRUE(f.worker_runs());

    // A user's disconnect takes all of it down again.
    auto disconnected = f.test.block_on(disconnect_vkm_session(f.test.app, f.id, f.listeners));
    ASSERT_TRUE(disconnected) << disconnected.error().error_msg;
    EXPECT_EQ(disconnected->status, BrokerConnectionStatus::disconnected);
    // A disconnect also clears `enabled`, which the login had set, and empties the discovered
    // accounts.
    EXPECT_FALSE(disconnected->enabled);
    EXPECT_TRUE(disconnected->discovered_accounts.empty());
    f.expect_nothing_left();
}

struct FailedLoginCase {
    std::string name;
    std::vector<test_support::FakeWorkerRule> rules;
    // The exit code of a worker that dies at start; empty means that it stays up and follows the
    // rules.
    std::optional<int> exit_at_start;
    std::chrono::milliseconds login_limit;
    // The error key where the error has one, otherwise its plain code; the record's `last_error`
    // must hold the same text.
    std::string error_key;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const FailedLoginCase& c, std::ostream* os) {
    *os << c.name;
}

class VkmFailedLogin : public ::testing::TestWithParam<FailedLoginCase> {};

TEST_P(VkmFailedLogin, TearsTheSessionDownAndRecordsTheFailure) {
    const auto& c = GetParam();
    VkmSessionApp f;
    REQUIRE_NATS(f);
    f.script_vkm(c.rules, c.exit_at_start);

    auto result = f.run(VkmSessionApp::quick(c.login_limit));
    ASSERT_FALSE(result);
    // An error with a key is compared by it, as in "BW0001.tessaroStartupFailed"; one without
    // falls back to its code, as in "VKM0002".
    EXPECT_EQ(result.error().error_key.value_or(result.error().error_code), c.error_key);
    const auto record = *f.broker.records->get(f.id);
    EXPECT_EQ(record.status, BrokerConnectionStatus::failed);
    EXPECT_FALSE(record.enabled);
    EXPECT_TRUE(record.discovered_accounts.empty());
    EXPECT_EQ(record.last_error, c.error_key);
    f.expect_nothing_left();
}

// Each case name becomes part of a test name, so it must be unique and hold only letters, digits
// or underscores. In the first case the answer is due after 8000 ms against a limit of 500 ms, so
// the limit ends the login.
INSTANTIATE_TEST_SUITE_P(
    Failures, VkmFailedLogin,
    ::testing::Values(
        // The login outlasts its limit: the worker answers only long after it.
        FailedLoginCase{"LoginPastItsLimit", vkm_login_rules(/*login_delay_ms=*/8000), std::nullopt,
                        500ms, "VKM0002"},
        FailedLoginCase{
            "LoginRefused",
            {test_support::rule("config.endpoints.upd",
                                {test_support::reply_step(R"({"ok":true})")}),
             test_support::rule(
                 "auth.login.req",
                 {test_support::reply_step(
                     R"({"ok":false,"error":{"errorCode":"VKM0001","errorMsg":"bad credentials","errorAction":null}})")})},
            std::nullopt,
            20s,
            "VKM0001"},
        FailedLoginCase{"WorkerDiesAtStart", {}, 1, 20s, "BW0001.tessaroStartupFailed"}),
    [](const auto& info) { return info.param.name; });

TEST(VkmSessionWorkflow, ASignOutDuringTheLoginEndsItAtOnceWithoutRecordingAFailure) {
    VkmSessionApp f;
    REQUIRE_NATS(f);
    // The worker would answer only after 30 s; the sign-out must not wait for it.
    f.script_vkm(vkm_login_rules(/*login_delay_ms=*/30'000));

    auto attempt = f.attempt();
    // Spawned rather than blocked on, so this thread stays free to sign out while the login is
    // waiting.
    auto task = f.test.runtime.spawn(
        run_session_connect_workflow(std::move(attempt), f.listeners, VkmSessionApp::quick(60s)));
    // The sign-out must come once the login request is out; an earlier one could be caught by the
    // check made before anything starts, which is another path.
    ASSERT_TRUE(f.wait_until_asked("auth.login.req"));
    f.broker.session->end("token-1");

    // 15 s is shorter than both the worker's 30 s delay and the 60 s login limit, so a task that
    // ends in time was ended by the sign-out.
    auto ended = f.test.block_on(task.join_for(15s));
    ASSERT_TRUE(ended) << "the login did not end after the sign-out";
    // Two layers: the outer result says whether the task ended in time, the inner one is the
    // workflow's own answer.
    ASSERT_FALSE(*ended);
    EXPECT_EQ(ended->error().error_key, "AM0001.staleEdit");
    EXPECT_NE(f.broker.records->get(f.id)->status, BrokerConnectionStatus::failed);
    f.expect_nothing_left();
}

TEST(VkmSessionWorkflow, AStaleAttemptIsRefusedBeforeAnythingChanges) {
    VkmSessionApp f;
    REQUIRE_NATS(f);
    auto attempt = f.attempt();
    const auto before = *f.broker.records->get(f.id);
    // One step off the current revision is enough to make the attempt stale; the session key is
    // still the valid one.
    attempt.adapter_revision += 1;

    auto result = f.test.block_on(
        run_session_connect_workflow(std::move(attempt), f.listeners, VkmSessionApp::quick()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_key, "AM0001.unauthenticated");
    EXPECT_EQ(*f.broker.records->get(f.id), before);
    // Refused before the worker is even asked whether it is ready, and the record is left exactly
    // as it was.
    EXPECT_FALSE(f.worker_was_asked("sys.ready.req"));
}

TEST(VkmSessionWorkflow, DisconnectRefusesWhatIsNotAVkmConnection) {
    VkmSessionApp f;
    REQUIRE_NATS(f);
    const auto cqg = test_support::unique_id("cqg");
    f.broker.add_connection(cqg, TessaroKind::cqg);
    const auto before = *f.broker.records->get(cqg);
    // An unknown id and a connection of another kind are refused with the same key, and the CQG
    // record must come through unchanged.
    for (const auto& id : {std::string("missing"), cqg}) {
        auto result = f.test.block_on(disconnect_vkm_session(f.test.app, id, f.listeners));
        ASSERT_FALSE(result) << id;
        EXPECT_EQ(result.error().error_key, "AM0001.invalidConfiguration") << id;
    }
    EXPECT_EQ(*f.broker.records->get(cqg), before);
}

TEST(VkmSessionWorkflow, AFailedWorkerDisconnectLeavesTheRecordFailedWithItsError) {
    VkmSessionApp f;
    REQUIRE_NATS(f);
    f.script_vkm(vkm_login_rules());
    ASSERT_TRUE(f.run(VkmSessionApp::quick()));

    // A worker that cannot be ended cannot be made here: the step that ends it fails instead.
    auto steps = f.test.app.state<infra::adapters::AdapterWorkflowSteps>();
    // Kept because the replacement ends no worker: the real step is needed at the end of the test.
    auto real_disconnect = steps->disconnect_worker_with_ack;
    steps->disconnect_worker_with_ack =
        [](platform::shell::AppHandle, std::string,
           std::string) -> boost::asio::awaitable<ozmira_shared::Result<void>> {
        co_return ozmira_shared::Err(
            ozmira_shared::error::api_error_from_code("AM0001").with_key("AM0001.outcomeUnknown"));
    };

    auto result = f.test.block_on(disconnect_vkm_session(f.test.app, f.id, f.listeners));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_key, "AM0001.outcomeUnknown");
    const auto record = *f.broker.records->get(f.id);
    EXPECT_EQ(record.status, BrokerConnectionStatus::failed);
    EXPECT_EQ(record.last_error, "AM0001.outcomeUnknown");
    // The failure does not stop the rest of the tear-down: listener, broker session and accounts
    // still go. The worker is not checked, since the replaced step left it running.
    EXPECT_FALSE(f.listeners.contains(f.id));
    EXPECT_FALSE(f.holds_broker_session());
    EXPECT_TRUE(f.registry_accounts(f.id).empty());

    // Puts the real step back and ends the worker that is still running, so that it does not
    // outlive the test's checks.
    steps->disconnect_worker_with_ack = real_disconnect;
    ASSERT_TRUE(f.test.block_on(steps->disconnect_worker_with_ack(f.test.app, "vkm", f.id)));
}

}  // namespace
}  // namespace ozmira_halvo::services::broker_connection_services
