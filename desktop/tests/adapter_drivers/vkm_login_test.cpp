// The VKM session connect workflow and its login against the fake worker program over a real NATS
// server, with the connection's session listener recording what the worker reports: the stages
// and what each sends, the websocket status and error that settle a login, the guard, and the
// hooks that stop a listener and disconnect the worker.
#include <mutex>

#include "adapters/vkm/driver.hpp"
#include "driver_support.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "outbound_events/broker_session_listener.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/broker_connection_services/login_progress.hpp"
#include "services/broker_connection_services/session_connection_workflow.hpp"

namespace ozmira_halvo::services::broker_connection_services {
namespace {

using namespace std::chrono_literals;
using domain::broker_connection_dm::TessaroKind;
using infra::adapters::ReadinessTiming;
using infra::adapters::SpawnOutcome;
using infra::adapters::vkm::VkmLoginInputs;
using infra::adapters::vkm::VkmLoginTimings;
using ozmira_shared::nats::nats_payload::NetworkEndpoint;
using state::marketdata_state::BrokerWsStatusState;
using state::marketdata_state::ConnectionStatus;
using test_support::DriverApp;
using test_support::FakeWorkerPublish;
using test_support::FakeWorkerScript;
using test_support::FakeWorkerStep;
using test_support::json;
using test_support::reply_step;
using test_support::rule;
using test_support::silent_step;

// Events the back end emitted, in order.
struct RecordedEvents {
    // Guards lines, which the event bus's sink fills, possibly on another thread, while the test
    // reads copies through snapshot().
    std::mutex mutex;
    std::vector<std::string> lines;  // "<event> <json>"
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// Set up only when ready() is true, so the tests call REQUIRE_NATS first. It owns what a connect
// needs from outside, the status state and the listener map, so a test can prepare them beforehand
// and inspect them afterwards.
struct VkmFixture : DriverApp {
    VkmFixture() {
        if (!ready()) return;
        identity = broker.sign_in("alice");
        // The revision the new record got. It goes into both the guard and the progress context;
        // once the connection begins a newer revision, this guard is stale.
        revision = broker.add_connection(id, TessaroKind::vkm);
        configure(id, "vkm");
        // The sink leaves the window label out, so the expected lines here begin with the event.
        test.app.manage(std::make_shared<outbound_events::AppEventBus>(
            [events = events](const std::optional<std::string>&, std::string_view event,
                              std::string_view json) {
                std::lock_guard lock(events->mutex);
                events->lines.push_back(std::string(event) + " " + std::string(json));
            }));
    }

    VkmLoginInputs inputs() const {
        // Needs the connection's record to be present, since the result is dereferenced unchecked.
        auto record = *broker.records->get(id);
        return VkmLoginInputs{
            test.app,
            record,
            "pw",
            {NetworkEndpoint{"10.1.1.1", 8443}, NetworkEndpoint{"10.1.1.2", 8444}},
            LoginProgressContext{"req-1", identity, id, revision}};
    }
    // Ties a connect to one connection, one signed-in identity and one revision.
    // vkm_connect_session refuses to go on once the revision has moved.
    VkmSessionGuard guard() const { return {test.app, id, identity, revision}; }

    // Has to be called before connect, which is what starts the worker that follows the script.
    void script(std::vector<test_support::FakeWorkerRule> rules,
                std::optional<int> exit_at_start = std::nullopt) const {
        FakeWorkerScript script;
        script.rules = std::move(rules);
        script.exit_at_start = exit_at_start;
        workers.script("vkm", id, script);
    }

    ozmira_shared::Result<dtos::auth_dtos::UserSession> connect(std::optional<VkmLoginInputs> login,
                                                                VkmLoginTimings timings = {2s,
                                                                                           300ms}) {
        // The result is handed on whole, error or outcome, since vkm_connect_session is the one to
        // deal with a worker that did not start.
        auto worker = test.block_on(infra::adapters::vkm::vkm_ensure_worker(test.app, id));
        return test.block_on(vkm_connect_session(std::move(worker), guard(), std::move(login),
                                                 ws_status, listeners, timings));
    }

    std::string id = test_support::unique_id("vkm");
    std::string identity;
    std::uint64_t revision = 0;
    std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
    std::shared_ptr<BrokerWsStatusState> ws_status = std::make_shared<BrokerWsStatusState>();
    // A connect registers its listener here under the connection's id, and it stays until a later
    // connect replaces it or a test takes it out. As the last member it is destroyed first, before
    // the status state above.
    AdapterListenerMap listeners;
};

// The body may contain $target, which stands for the worker's own identity. With a delay the event
// follows later, which lets a case put a gap between two events.
FakeWorkerPublish event(std::string subject, std::string body, std::uint64_t delay_ms = 0) {
    FakeWorkerPublish publish;
    publish.subject = std::move(subject);
    publish.body_text = std::move(body);
    publish.delay_ms = delay_ms;
    return publish;
}

// A login step that answers `reply` and then publishes `events`.
FakeWorkerStep login_step(std::string reply, std::vector<FakeWorkerPublish> events) {
    auto step = reply_step(reply);
    step.publish = std::move(events);
    return step;
}

// Status events name the worker that sends them: the listener drops any other.
const char* kConnected = R"({"target":$target,"status":"connected"})";

TEST(VkmConnectSession, LogsInAndWaitsForTheSessionItOpened) {
    VkmFixture f;
    REQUIRE_NATS(f);
    // The login reply alone doesn't finish the connect. The "connected" status published after it
    // does, as the next test shows by leaving it out.
    f.script({rule("config.endpoints.upd", {reply_step(R"({"ok":true})")}),
              rule("auth.login.req",
                   {login_step(R"({"ok":true,"data":{"token":"vkm-token","wsRttMs":null}})",
                               {event("sys.conn.evt", kConnected)})})});

    auto session = f.connect(f.inputs());
    ASSERT_TRUE(session) << session.error().error_msg;
    EXPECT_EQ(*session, (dtos::auth_dtos::UserSession{"trader", "vkm-token", {}}));
    EXPECT_TRUE(f.listeners.contains(f.id)) << "the listener stays registered";

    const auto requests = f.workers.requests("vkm", f.id);
    // The requests stand in the order they were sent: the endpoints are the second and the login
    // the third. The worker therefore knows where to connect before it gets the credentials.
    ASSERT_EQ(requests.size(), 3u);
    // The two endpoints of the inputs are told apart by position: the first becomes trade, the
    // second market_data.
    EXPECT_EQ(
        requests[1].payload,
        R"({"trade":{"ip":"10.1.1.1","port":8443},"market_data":{"ip":"10.1.1.2","port":8444}})");
    EXPECT_EQ(requests[2].payload,
              R"({"username":"trader","password":"pw","meta":{"appEnv":"production"}})");
    // Exactly two progress events, adapter_ready and then session_authenticating, both carrying
    // the request and connection they belong to. Success adds no third one; the caller learns of
    // it from the result.
    EXPECT_EQ(
        f.events->snapshot(),
        (std::vector<std::string>{
            R"(adapter-login-progress {"connection_id":")" + f.id +
                R"(","request_id":"req-1","status":{"stage":"adapter_ready","adapters_starting":[],"adapters_ready":["vkm"],"total_saved_connections":0,"connected_connections":0,"waiting_connections":0,"failed_connections":0,"connecting_connection_names":[]}})",
            R"(adapter-login-progress {"connection_id":")" + f.id +
                R"(","request_id":"req-1","status":{"stage":"session_authenticating","adapters_starting":[],"adapters_ready":["vkm"],"total_saved_connections":0,"connected_connections":0,"waiting_connections":0,"failed_connections":0,"connecting_connection_names":[]}})"}));
}

TEST(VkmConnectSession, AStatusRecordedBeforeTheLoginDoesNotAnswerIt) {
    VkmFixture f;
    REQUIRE_NATS(f);
    f.script({rule("config.endpoints.upd", {reply_step(R"({"ok":true})")}),
              rule("auth.login.req", {reply_step(R"({"ok":true,"data":{"token":"t"}})")})});
    // The scripted login publishes no status, so this older "connected" is the only one there is.
    // If it counted, the connect would succeed instead of ending in VKM0002.
    f.ws_status->record_ws_status(ConnectionStatus::connected);  // from an earlier session

    auto session = f.connect(f.inputs());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().error_code, "VKM0002");
    EXPECT_EQ(session.error().error_key, "VKM0002");
}

struct FailureCase {
    const char* name;
    // Published by the worker after it has accepted the login, in this order.
    std::vector<FakeWorkerPublish> events;
    const char* code;  // of the result
};

// GoogleTest finds this by name and uses it in its messages; without it, a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class VkmSessionFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(VkmSessionFailure, EndsWithTheErrorOfThatFailure) {
    const auto& c = GetParam();
    VkmFixture f;
    REQUIRE_NATS(f);
    // The login itself is answered with ok and a token in each case, so what differs between the
    // cases is the events that follow.
    f.script(
        {rule("config.endpoints.upd", {reply_step(R"({"ok":true})")}),
         rule("auth.login.req", {login_step(R"({"ok":true,"data":{"token":"t"}})", c.events)})});
    auto session = f.connect(f.inputs());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().error_code, c.code);
}

// Carries the code that the first two cases expect back, so they show that the worker's own error
// reaches the caller.
const char* kAuthError =
    R"({"errorCode":"VKM0001","errorMsg":"bad credentials","errorAction":null})";
// Says that the session failed but has no error code; its reason_code alone doesn't produce
// VKM0001, as the third case shows.
const char* kFailed = R"({"target":$target,"status":"failed","reason_code":"auth_failed"})";

// The first two cases send the same pair in both orders and expect the same code, even when the
// error comes 100 ms after the failed status. Without an error event, or with no event at all, the
// result falls back to VKM0002. The names become part of the test names, so they must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, VkmSessionFailure,
    ::testing::Values(
        FailureCase{"error_then_failed",
                    {event("sys.error.evt", kAuthError), event("sys.conn.evt", kFailed)},
                    "VKM0001"},
        FailureCase{"failed_then_error",
                    {event("sys.conn.evt", kFailed), event("sys.error.evt", kAuthError, 100)},
                    "VKM0001"},
        FailureCase{"failed_without_error", {event("sys.conn.evt", kFailed)}, "VKM0002"},
        FailureCase{"no_status_at_all", {}, "VKM0002"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VkmConnectSession, AWorkerThatEndsDuringItsStartSaysSo) {
    VkmFixture f;
    REQUIRE_NATS(f);
    // No rules are needed, since the worker ends before it answers anything.
    f.script({}, /*exit_at_start=*/1);
    // The probe fails either way; a short one spares the 7.25 s of the real one.
    auto session = f.connect(
        f.inputs(), VkmLoginTimings{2s, 300ms, {.probe = ReadinessTiming{3, 200ms, 10ms}}});
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().error_code, "BW0001") << session.error().error_msg;
    // A worker that has ended is reported as a failed start, BW0001, and not as the VKM0002 that a
    // running but silent one gets in the next test.
    EXPECT_EQ(session.error().error_key, "BW0001.tessaroStartupFailed");
}

TEST(VkmConnectSession, AWorkerThatDoesNotTakeItsEndpointsIsNotLoggedIn) {
    VkmFixture f;
    REQUIRE_NATS(f);
    // The worker receives the endpoints and doesn't answer, so it is running but not confirmed as
    // ready.
    f.script({rule("config.endpoints.upd", {silent_step()})});
    auto session = f.connect(
        f.inputs(), VkmLoginTimings{2s, 300ms, {.endpoints = ReadinessTiming{3, 200ms, 10ms}}});
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().error_code, "VKM0002");
    EXPECT_EQ(session.error().error_msg, "VKM adapter is not ready");
    // One request for each of the 3 attempts that the timing above allows; after the last one the
    // connect gives up.
    EXPECT_EQ(f.workers.requests("vkm", f.id, "config.endpoints.upd").size(), 3u);
    // The first stage, adapter_ready, is reported only after the endpoints were accepted, so
    // nothing is published here, and the login with its password is not sent either.
    EXPECT_TRUE(f.events->snapshot().empty()) << "no progress";
    EXPECT_TRUE(f.workers.requests("vkm", f.id, "auth.login.req").empty());
    EXPECT_TRUE(f.supervisor->find_worker("vkm", f.id)) << "the worker keeps running";
}

TEST(VkmConnectSession, AnEmptyLoginReplyIsInvalid) {
    VkmFixture f;
    REQUIRE_NATS(f);
    // The reply says ok but brings no data, and so no token to build a session from. It is refused
    // as an invalid reply, with a code of its own, instead of giving a session without a token.
    f.script({rule("config.endpoints.upd", {reply_step(R"({"ok":true})")}),
              rule("auth.login.req", {reply_step(R"({"ok":true,"data":null})")})});
    auto session = f.connect(f.inputs());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().error_code, "AU0108");
    EXPECT_EQ(session.error().error_msg, "adapter returned empty ack payload");
}

TEST(VkmConnectSession, TheGuardComesFirstThenTheInputs) {
    VkmFixture f;
    REQUIRE_NATS(f);
    auto failed_worker = ozmira_shared::error::api_error_from_code("BW0001").with_key(
        "BW0001.tessaroRuntimeMissing");
    // Calls vkm_connect_session directly to choose the worker's result by hand. The inputs are
    // missing too, yet the worker's error is what comes back, so it is looked at first.
    auto first = f.test.block_on(vkm_connect_session(ozmira_shared::Err(failed_worker), f.guard(),
                                                     std::nullopt, f.ws_status, f.listeners));
    EXPECT_EQ(first.error(), failed_worker) << "the worker's error, unchanged";

    // ShuttingDown is an outcome and not an error, so the connect passes this point and fails on
    // the missing inputs instead.
    auto missing = f.test.block_on(vkm_connect_session(SpawnOutcome::ShuttingDown, f.guard(),
                                                       std::nullopt, f.ws_status, f.listeners));
    EXPECT_EQ(missing.error().error_key, "AM0001.invalidConfiguration")
        << "any outcome of the start goes on";

    (void)f.broker.revisions->begin_adapter_revision(f.id);
    // Inputs are missing as in the call before, but the error is now staleEdit: the outdated guard
    // is noticed first. Together the three calls fix the order: worker error, guard, inputs.
    auto stale = f.test.block_on(vkm_connect_session(SpawnOutcome::Started, f.guard(), std::nullopt,
                                                     f.ws_status, f.listeners));
    EXPECT_EQ(stale.error().error_key, "AM0001.staleEdit") << "tested before the inputs";
    EXPECT_TRUE(f.listeners.empty()) << "no listener was started";
}

TEST(VkmConnectSession, ANewListenerReplacesTheRegisteredOne) {
    VkmFixture f;
    REQUIRE_NATS(f);
    f.script({rule("config.endpoints.upd", {reply_step(R"({"ok":true})")}),
              rule("auth.login.req", {login_step(R"({"ok":true,"data":{"token":"t"}})",
                                                 {event("sys.conn.evt", kConnected)})})});
    ASSERT_TRUE(f.connect(f.inputs()));
    // Kept apart from the map, because the second connect replaces the entry while this flag still
    // has to be read.
    const auto first_flag = f.listeners.at(f.id).active();
    ASSERT_TRUE(f.connect(f.inputs()));
    EXPECT_FALSE(first_flag->load()) << "the old listener was stopped";
    EXPECT_TRUE(f.listeners.at(f.id).active()->load());
    // Stopped before the new one subscribed: the server holds each stream's subscription once,
    // so no event is applied twice.
    auto subs =
        ozmira_shared::testing::http_get(f.server->endpoints().monitoring_port, "/connz?subs=1");
    ASSERT_TRUE(subs);
    const auto subjects = outbound_events::broker_session_subjects("vkm", f.id);
    ASSERT_TRUE(subjects);
    // Goes through the subjects a session listener subscribes to and counts how often the server's
    // report names each. A count of 2 would mean that the old listener was still subscribed, 0
    // that the new one was not.
    for (const auto& subject : *subjects) {
        std::size_t held = 0;
        // The quotes are part of the search text, so a subject that is the beginning of a longer
        // one isn't counted for it. Each search starts one character after the last match, which
        // keeps the loop moving.
        for (auto at = subs->find('"' + subject + '"'); at != std::string::npos;
             at = subs->find('"' + subject + '"', at + 1))
            ++held;
        EXPECT_EQ(held, 1u) << subject;
    }

    // Stopping returns once its tasks have ended; an emptied handle stops at once.
    auto listener = std::move(f.listeners.at(f.id));
    // The entry was moved from on the line before, so the map would otherwise keep an emptied
    // handle under this id.
    f.listeners.erase(f.id);
    f.test.block_on(infra::adapters::vkm::vkm_stop_session_listener(std::move(listener)));
    f.test.block_on(infra::adapters::vkm::vkm_stop_session_listener(AdapterListenerEntry{}));

    // Sends the worker one disconnect request and then lets go of it: the supervisor no longer
    // finds it afterwards, while the record of its requests can still be read.
    EXPECT_TRUE(f.test.block_on(infra::adapters::vkm::vkm_disconnect(f.test.app, f.id)));
    const auto disconnects = f.workers.requests("vkm", f.id, "auth.disconnect.req");
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_TRUE(disconnects[0].subject.starts_with("broker.vkm."));
    EXPECT_FALSE(f.supervisor->find_worker("vkm", f.id));
}

}  // namespace
}  // namespace ozmira_halvo::services::broker_connection_services
