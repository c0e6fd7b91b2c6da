// The readiness probe (and its retrying request for endpoints) against a real NATS server and a
// scripted responder: attempts, their timing, the final error and the log lines.
#include <unistd.h>

#include "adapters/worker_readiness.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/testing/fake_responder.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "support.hpp"

namespace ozmira_halvo::infra::adapters {
namespace {

using namespace std::chrono_literals;
namespace async = ozmira_shared::async;
namespace nats_client = ozmira_shared::nats::nats_client;
using ozmira_shared::testing::FakeReply;
using ozmira_shared::testing::FakeResponder;
using ozmira_shared::testing::NatsTestServer;
using test_support::eventually;

// A failed probe returns the third entry as its error_code and the fourth as its error_msg. The
// tests below compare against those two texts, so a change here has to be made there too.
const ReadinessCodes kVkmCodes{"MD0001", "MD0002", "VKM0002", "VKM adapter is not ready"};

// One server and one subject for each test. responder() and manager() dereference server without a
// check, so REQUIRE_NATS(f) has to come before either of them.
struct ProbeFixture {
    ProbeFixture() {
        // Without a server program the fixture stays empty and records no failure. A server that
        // is present but does not start is recorded as a test failure. Both leave server null.
        if (ozmira_shared::testing::nats_server_program().empty()) return;
        auto started = NatsTestServer::start();
        if (!started) {
            ADD_FAILURE() << started.error();
            return;
        }
        server = std::move(*started);
        // The probe and the responder must both use this subject: a responder on another one would
        // look to the probe like no responder at all.
        subject = "broker.vkm." + test_support::unique_id("v") + ".sys.ready.req";
    }
    bool ready() const { return server != nullptr; }

    // A responder that stays silent for the first `silent` requests, then answers `reply`.
    std::unique_ptr<FakeResponder> responder(int silent, std::string reply = R"({"ok":true})") {
        // The handler is called long after this function has returned, so it shares ownership of
        // the counter instead of referring to a local.
        auto count = std::make_shared<std::atomic<int>>(0);
        auto started = FakeResponder::start(
            server->url(), server->password(), subject,
            [count, silent, reply](const std::string&) -> std::optional<FakeReply> {
                // fetch_add returns the value from before the increment. With silent = 2 the first
                // two requests see 0 and 1 and get nothing, and the third sees 2 and gets the
                // reply.
                if (count->fetch_add(1) < silent) return std::nullopt;
                return FakeReply{reply};
            });
        EXPECT_TRUE(started);
        return started ? std::move(*started) : nullptr;
    }
    // The manager starts without a connection, so the probe's first use of it also has to connect.
    // Each call builds a separate manager.
    std::shared_ptr<nats_client::NatsConnectionManager> manager() const {
        return nats_client::NatsConnectionManager::new_disconnected(server->client_settings());
    }

    std::unique_ptr<NatsTestServer> server;
    std::string subject;
};

TEST(ReadinessProbe, AWorkerThatAnswersAtOnceCostsOneRequest) {
    ProbeFixture f;
    REQUIRE_NATS(f);
    auto responder = f.responder(0);
    async::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
    // The result has two layers: the outer one belongs to block_on, the inner one is the probe's
    // own. Both must hold before the worker counts as ready.
    auto probed =
        rt.block_on(await_worker_acknowledgement(f.manager(), f.subject, "null", kVkmCodes));
    ASSERT_TRUE(probed && *probed);
    EXPECT_EQ(responder->received(), std::vector<std::string>{"null"});
}

TEST(ReadinessProbe, EveryFailedAttemptSpansItsWholeDeadline) {
    ProbeFixture f;
    REQUIRE_NATS(f);
    auto responder = f.responder(2);
    async::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
    const auto before = std::chrono::steady_clock::now();
    auto probed = rt.block_on(
        await_worker_acknowledgement(f.manager(), f.subject, R"({"trade":1})", kVkmCodes));
    ASSERT_TRUE(probed && *probed);
    // Just a lower bound is checked, since the measured time also contains connecting to the
    // server. The third attempt is answered and adds no deadline of its own.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 1500ms)
        << "two attempts of 500 ms and two pauses of 250 ms";
    EXPECT_EQ(responder->received(), (std::vector<std::string>(3, R"({"trade":1})")))
        << "the body of every attempt";
}

// In virtual time: the silent worker's ten attempts take exactly 10 x 500 + 9 x 250 ms.
TEST(ReadinessProbe, AWorkerThatNeverAnswersFailsWithTheCallersError) {
    ProbeFixture f;
    REQUIRE_NATS(f);
    // Far more silent requests than the ten attempts, so the reply is not reached.
    auto responder = f.responder(1'000);
    auto clock = std::make_shared<async::VirtualClock>();
    clock->set_auto_advance(true);
    async::Runtime rt({.worker_threads = 0, .blocking_threads = 1, .clock = clock});
    auto manager = f.manager();
    // The same manager is connected up front. Otherwise virtual time that passes while connecting
    // would count towards the measured span, which is compared for equality below.
    ASSERT_TRUE(rt.block_on(manager->client()).value()) << "connected before the clock is read";
    const auto start = clock->now();

    auto probed = rt.block_on(await_worker_acknowledgement(manager, f.subject, "null", kVkmCodes));
    ASSERT_TRUE(probed);
    ASSERT_FALSE(*probed);
    // No pause follows the last attempt, which is why there are nine pauses: 5000 ms + 2250 ms.
    // Equality can be demanded because the time is virtual.
    EXPECT_EQ(clock->now() - start, 7250ms);
    const auto& error = probed->error();
    EXPECT_EQ(error.error_code, "VKM0002");
    EXPECT_EQ(error.error_msg, "VKM adapter is not ready");
    EXPECT_FALSE(error.error_key);
    EXPECT_TRUE(error.error_fields.empty());
    // The caller supplies a code and a message but no action, so the action has to be the one
    // registered for that code.
    EXPECT_EQ(error.error_action,
              ozmira_shared::error::api_error_from_code("VKM0002").error_action);
    // The requests travel over a real connection while the deadlines pass in virtual time, so the
    // responder may record the last ones after the probe has ended.
    EXPECT_TRUE(eventually([&] { return responder->received().size() == 10; }));
}

// Nobody subscribed: the server answers every attempt at once, and the attempt still waits out its
// deadline, so a worker that subscribes late has the whole window (by default ten attempts of
// 500 ms with pauses of 250 ms: 7.25 s). Three attempts of 400 ms show it without the wait.
TEST(ReadinessProbe, AnAttemptWithoutResponderWaitsOutItsDeadline) {
    // Pins the default timing. The log test below depends on it as well, through its "1/10" and
    // "2/10".
    constexpr ReadinessTiming kDefault{};
    EXPECT_EQ(
        kDefault.attempts * kDefault.attempt_deadline + (kDefault.attempts - 1) * kDefault.pause,
        7250ms);
    ProbeFixture f;
    REQUIRE_NATS(f);
    async::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
    const auto before = std::chrono::steady_clock::now();
    auto probed = rt.block_on(await_worker_acknowledgement(
        f.manager(), f.subject, "null", kVkmCodes, ReadinessTiming{3, 400ms, 10ms}));
    ASSERT_TRUE(probed);
    EXPECT_FALSE(*probed);
    // This comes to 1220 ms. An attempt that ended with the server's immediate answer would leave
    // little more than the two pauses, 20 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 3 * 400ms + 2 * 10ms);
}

TEST(ReadinessProbe, RefusalsAreRetriedAndNeverReturned) {
    ProbeFixture f;
    REQUIRE_NATS(f);
    // A well-formed answer that says no, given from the first request on. It tests that an answer
    // alone does not count as readiness.
    auto responder = f.responder(
        0,
        R"({"ok":false,"error":{"errorCode":"XX0001","errorMsg":"busy","errorAction":null,"errorKey":"XX0001.busy"}})");
    async::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
    auto probed = rt.block_on(await_worker_acknowledgement(
        f.manager(), f.subject, "null", kVkmCodes, ReadinessTiming{3, 100ms, 10ms}));
    ASSERT_TRUE(probed);
    ASSERT_FALSE(*probed);
    EXPECT_EQ(probed->error().error_code, "VKM0002") << "the worker's own error is only logged";
    EXPECT_FALSE(probed->error().error_key);
    // All three attempts were sent, so a refusal does not end the probe early.
    EXPECT_EQ(responder->received().size(), 3u);
}

TEST(ReadinessProbe, WithoutAClientNothingIsSent) {
    auto settings = nats_client::NatsClientSettings{};
    settings.url =
        "nats://127.0.0.1:" + std::to_string(ozmira_shared::testing::free_loopback_port());
    settings.connect_timeout = 200ms;
    // Nothing listens on the port, so the probe fails on getting a client, before its first
    // attempt. That is why the error is not built from kVkmCodes.
    auto manager = nats_client::NatsConnectionManager::new_disconnected(settings, {1, 10ms});
    async::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
    auto probed = rt.block_on(
        await_worker_acknowledgement(manager, "broker.vkm.v1.sys.ready.req", "null", kVkmCodes));
    ASSERT_TRUE(probed);
    ASSERT_FALSE(*probed);
    EXPECT_EQ(probed->error().error_code, "NT0003") << "the connection manager's error, unchanged";
}

// The log lines, from a child process of its own (logging is installed once per process; the
// child runs this test afresh, with a server and a responder of its own).
TEST(ReadinessProbeLogDeathTest, LogsEachFailedAttemptAndALateSuccess) {
    // The threadsafe style runs the test binary again for the child instead of continuing from a
    // bare fork, which would carry over just the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ProbeFixture f;
    REQUIRE_NATS(f);
    // The pattern is matched against the child's stderr, so stdout is sent there too. Colour codes
    // would break up the expected text, and an inherited RUST_LOG could change the level. The
    // inner block ends before _Exit, which runs no destructors, so the log guard is released
    // first.
    EXPECT_EXIT(
        {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
            ::setenv("NO_COLOR", "1", 1);
            ::unsetenv("RUST_LOG");
            int code = 1;
            {
                auto guard = ozmira_shared::utils::logging::init_logging("info");
                auto responder = f.responder(2);
                async::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
                auto probed = rt.block_on(
                    await_worker_acknowledgement(f.manager(), f.subject, "null", kVkmCodes));
                code = probed && *probed ? 0 : 1;
            }
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0),
        "WARN ⏳ Tessaro not ready yet \\(attempt 1/10\\): \\[VKM0002\\] Timed out waiting for "
        "tessaro readiness ack"
        ".*WARN ⏳ Tessaro not ready yet \\(attempt 2/10\\): \\[VKM0002\\] Timed out waiting for "
        "tessaro readiness ack"
        ".*INFO ✅ Tessaro became ready after 3 attempts\\.");
}

}  // namespace
}  // namespace ozmira_halvo::infra::adapters
