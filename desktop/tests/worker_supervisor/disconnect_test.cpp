// The shared disconnect request and the retirement after it, with the real worker program (its
// own handling of the request) and with the fake one (what it received, silence, a late start).
#include <unistd.h>

#include "adapters/worker_readiness.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/testing/fake_responder.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/broker_services/broker_worker_disconnect_service.hpp"
#include "support.hpp"

namespace ozmira_halvo::services::broker_services {
namespace {

using namespace std::chrono_literals;
using infra::adapters::BrokerWorkerSupervisor;
using infra::adapters::BrokerWorkerSupervisorOptions;
using infra::adapters::TessaroKind;
using test_support::FakeWorkerScript;
using test_support::process_gone;
using test_support::unique_id;

// Starts worker processes through a supervisor registered in a test application, disconnects them,
// and compares the result, the elapsed time, the process and the registration with what is
// expected. The disconnect is handed just the application, a kind and an id, so the supervisor and
// the NATS connection have to be registered there first. Tests that expect a reply wait for the
// worker's readiness before they disconnect, because a worker that has not subscribed yet ends the
// request in a different way. Process ids and routes are read before the retirement, after which
// the key no longer leads to them.
struct DisconnectFixture : test_support::WorkerFixture {
    // When ready() is false the constructor returns early and supervisor stays null, so a test has
    // to get past REQUIRE_NATS before it uses that pointer.
    explicit DisconnectFixture(bool real_worker = false) {
        if (!ready()) return;
        infra::process::WorkerProgramFolders folders = workers.program_folders();
        if (real_worker) folders = {std::filesystem::path(OZMIRA_DESKTOP_BUILD_DIR), std::nullopt};
        supervisor =
            std::make_shared<BrokerWorkerSupervisor>(BrokerWorkerSupervisorOptions{folders});
        test.app.manage(supervisor);
        test.manage_nats(*server);
    }

    // Blocks the calling thread until the coroutine has finished, so a time measured around this
    // call covers the request and the retirement together.
    ozmira_shared::Result<void> disconnect(const std::string& kind, const std::string& id) {
        return test.block_on(disconnect_worker_with_ack(test.app, kind, id));
    }

    // Members are destroyed in reverse order and before the base: first this fixture's supervisor
    // reference, then the application, and last the workers and the server that both rely on.
    test_support::TestApp test;
    std::shared_ptr<BrokerWorkerSupervisor> supervisor;
};

TEST(SharedDisconnect, TheRealWorkerAcknowledgesAndIsRetired) {
    DisconnectFixture f(true);
    REQUIRE_NATS(f);
    const auto id = unique_id("c");
    ASSERT_TRUE(f.supervisor->spawn_worker(TessaroKind::cqg, id, f.nats));
    const auto pid = *f.supervisor->worker_process_id("cqg-" + id);
    auto scope = ozmira_shared::nats::broker_subject_scope("broker", "cqg", id);
    // The wait matters for the time check below: a worker that is not subscribed also disconnects
    // in under a second (the "not_subscribed" case), so without it a quick return would not show
    // an acknowledgement.
    auto ready = f.test.block_on(infra::adapters::await_tessaro_ready(
        f.test.app, *ozmira_shared::nats::sys_ready_req_subject(*scope),
        {"AM0001", "AM0001", "AM0001", "not ready"}));
    ASSERT_TRUE(ready) << ready.error().error_msg;

    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(f.disconnect("cqg", id));
    // A worker that stays silent costs at least 1000 ms (the "silent" case), so staying below 1 s
    // rules out the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "acknowledged, not timed out";
    EXPECT_TRUE(process_gone(pid));
    EXPECT_FALSE(f.supervisor->find_worker("cqg", id));
}

TEST(SharedDisconnect, TheBodyIsTheRegisteredWorkersIdentityOnTheArgumentsSubject) {
    DisconnectFixture f;
    REQUIRE_NATS(f);
    // The capital letter is deliberate: the body must keep the id's case while the subject carries
    // it in lower case, and an all-lower-case id could not tell the two apart.
    const auto id = unique_id("Conn");
    ASSERT_TRUE(f.supervisor->spawn_worker(TessaroKind::ctp, id, f.nats));
    // Retiring and starting the same key again raises the generation to 2, so the body checked
    // below cannot pass with a fixed 1.
    ASSERT_TRUE(f.supervisor->retire_worker("ctp-" + id, std::nullopt));
    ASSERT_TRUE(f.supervisor->spawn_worker(TessaroKind::ctp, id, f.nats));  // generation 2
    ASSERT_TRUE(f.workers.wait_for("ctp", id, [](const auto&) { return true; }));
    ASSERT_TRUE(f.test.block_on(infra::adapters::await_tessaro_ready(
        f.test.app,
        *ozmira_shared::nats::sys_ready_req_subject(
            *ozmira_shared::nats::broker_subject_scope("broker", "ctp", id)),
        {"AM0001", "AM0001", "AM0001", "not ready"})));

    // The look-up is by the kind exactly as the worker was started: "CTP" names no worker, so
    // nothing is sent for it.
    EXPECT_TRUE(f.disconnect("CTP", id));
    // The "CTP" call reports success, yet the worker is still registered: a kind that matches
    // nothing does not retire a worker of the same id.
    EXPECT_TRUE(f.supervisor->find_worker("ctp", id));
    EXPECT_TRUE(f.disconnect("ctp", id));
    // Read after the worker has been retired. A count of one covers both calls: the "ctp" request
    // arrived and the "CTP" call added none.
    auto requests = f.workers.requests("ctp", id, "auth.disconnect.req");
    ASSERT_EQ(requests.size(), 1u);
    // Compared as raw text, so the order of the fields and the absence of spaces count as well as
    // the values.
    EXPECT_EQ(requests[0].payload,
              R"({"adapter_type":"ctp","connection_id":")" + id + R"(","worker_generation":2})");
    std::string lowered = id;
    // std::tolower is undefined for negative values other than EOF, which a plain char may hold,
    // hence the cast to unsigned char first.
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(requests[0].subject, "broker.ctp." + lowered + ".auth.disconnect.req");
}

TEST(SharedDisconnect, WithoutARegisteredWorkerNothingIsSent) {
    DisconnectFixture f;
    REQUIRE_NATS(f);
    const auto id = unique_id("c");
    // The listener takes the worker's place on the subject. If a request were sent without a
    // registered worker, it would be recorded here.
    auto listener = ozmira_shared::testing::FakeResponder::start(
        f.server->url(), f.server->password(), "broker.cqg." + id + ".auth.disconnect.req",
        [](const std::string&) {
            return std::optional<ozmira_shared::testing::FakeReply>{{R"({"ok":true})"}};
        });
    ASSERT_TRUE(listener);
    EXPECT_TRUE(f.disconnect("cqg", id));
    // Delivery is asynchronous: without this pause an empty list could just mean that a request
    // had not arrived yet.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE((*listener)->received().empty());
}

// The worker's answer does not change the result: the retirement ends the process in any case.
struct AnswerCase {
    const char* name;
    std::optional<test_support::FakeWorkerStep> step;  // none: not subscribed yet
    // The lower bound is inclusive and the upper one exclusive. With 1000 ms as the floor of the
    // silent case and the ceiling of the others, a run that waited for the timeout cannot pass as
    // one that did not.
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds less_than;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class SharedDisconnectAnswers : public ::testing::TestWithParam<AnswerCase> {};

// Scripts the worker's reaction to the request, then expects the same end for each case: success,
// process gone, key free. Only the time taken differs.
TEST_P(SharedDisconnectAnswers, RetireTheWorkerWhateverTheAnswer) {
    const auto& c = GetParam();
    DisconnectFixture f;
    REQUIRE_NATS(f);
    const auto id = unique_id("c");
    FakeWorkerScript script;
    if (c.step) {
        script.rules = {test_support::rule("auth.disconnect.req", {*c.step})};
    } else {
        // Ten minutes, far longer than the test runs, so the process exists and is registered but
        // has no subscription when the request is sent.
        script.start_delay_ms = 600'000;
    }
    f.workers.script("cqg", id, script);
    ASSERT_TRUE(f.supervisor->spawn_worker(TessaroKind::cqg, id, f.nats));
    const auto pid = *f.supervisor->worker_process_id("cqg-" + id);
    // A delayed worker would not answer the readiness request, so the wait is limited to the cases
    // with a scripted step.
    if (c.step) {
        ASSERT_TRUE(f.test.block_on(infra::adapters::await_tessaro_ready(
            f.test.app,
            *ozmira_shared::nats::sys_ready_req_subject(
                *ozmira_shared::nats::broker_subject_scope("broker", "cqg", id)),
            {"AM0001", "AM0001", "AM0001", "not ready"})));
    }

    // Taken after the readiness wait, so that the start of the worker does not count towards the
    // bounds.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(f.disconnect("cqg", id));
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.less_than);
    EXPECT_TRUE(process_gone(pid));
    EXPECT_FALSE(f.supervisor->find_worker("cqg", id));
}

// The name of each case becomes part of the test's name, where GoogleTest accepts just letters,
// digits and underscores; the names must also differ from each other.
INSTANTIATE_TEST_SUITE_P(
    Answers, SharedDisconnectAnswers,
    ::testing::Values(
        AnswerCase{"silent", test_support::silent_step(), 1000ms, 5s},
        AnswerCase{"not_subscribed", std::nullopt, 0ms, 1000ms},
        AnswerCase{"data_instead_of_nothing",
                   test_support::reply_step(R"({"ok":true,"data":{"x":1}})"), 0ms, 1000ms},
        AnswerCase{"refused", test_support::reply_step(R"({"ok":false})"), 0ms, 1000ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SharedDisconnect, ANewerWorkerIsLeftRunning) {
    DisconnectFixture f;
    REQUIRE_NATS(f);
    const auto id = unique_id("c");
    ASSERT_TRUE(f.supervisor->spawn_worker(TessaroKind::cqg, id, f.nats));
    // Copied out of the supervisor before the restart, so it keeps generation 1 while the key
    // moves on to generation 2.
    const auto route = *f.supervisor->find_worker("cqg", id);
    ASSERT_TRUE(f.supervisor->retire_worker("cqg-" + id, std::nullopt));
    ASSERT_TRUE(f.supervisor->spawn_worker(TessaroKind::cqg, id, f.nats));

    // The route captured before the restart names generation 1.
    auto retired = f.test.block_on(infra::adapters::retire_worker_task(
        f.test.app, "cqg", id, route,
        ozmira_shared::error::api_error_from_code("AM0001").with_key("AM0001.outcomeUnknown")));
    // The refusal carries the stale-edit key, not the AM0001.outcomeUnknown error passed in by the
    // caller.
    ASSERT_FALSE(retired);
    EXPECT_EQ(retired.error().error_key, "AM0001.staleEdit");
    EXPECT_EQ(f.supervisor->find_worker("cqg", id)->worker_generation, 2u);
}

}  // namespace
}  // namespace ozmira_halvo::services::broker_services

namespace ozmira_halvo::services::broker_services {
namespace {

// The lines of a disconnect whose worker never answers, from a child process of its own (logging
// is installed once per process): the warning with the route's fields, then the stop's lines.
TEST(SharedDisconnectLogDeathTest, ATimeoutIsLoggedWithTheRouteThenTheStop) {
    // This style runs the test program again for the child instead of continuing from a plain
    // fork, which matters because other threads may be running in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_EXIT matches the child's stderr, so stdout is redirected there to catch log lines
    // written to either. The inner block lets the fixture and the logging guard be destroyed
    // before std::_Exit, which runs no destructors. The code starts at 1 and becomes 0 only if
    // start, readiness and disconnect succeed. The id is fixed because the pattern names it, and
    // 137 is 128 plus signal 9.
    EXPECT_EXIT(
        {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
            ::setenv("NO_COLOR", "1", 1);
            ::unsetenv("RUST_LOG");
            int code = 1;
            {
                auto guard = ozmira_shared::utils::logging::init_logging("info");
                DisconnectFixture f;
                FakeWorkerScript script;
                script.rules = {
                    test_support::rule("auth.disconnect.req", {test_support::silent_step()})};
                f.workers.script("cqg", "logged", script);
                auto started = f.supervisor->spawn_worker(TessaroKind::cqg, "logged", f.nats);
                auto ready = f.test.block_on(infra::adapters::await_tessaro_ready(
                    f.test.app, "broker.cqg.logged.sys.ready.req",
                    {"AM0001", "AM0001", "AM0001", "not ready"}));
                code = started && ready && f.disconnect("cqg", "logged") ? 0 : 1;
            }
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0),
        "WARN Worker disconnect acknowledgement unavailable; retaining owned-process cleanup "
        "adapter_type=cqg "
        "connection_id=logged worker_generation=1 failure_stage=ack_timeout\n"
        ".*INFO \\[BrokerWorker\\] Attempting to stop worker 'cqg-logged' \\(PID: [0-9]+\\)\n"
        ".*INFO \\[BrokerWorker\\] Worker 'cqg-logged' terminated with status exit code: 137, "
        "killed by signal 9 "
        "\\(SIGKILL\\)\\. initial_inspection_error=None");
}

}  // namespace
}  // namespace ozmira_halvo::services::broker_services
