// The client's waits in virtual time: the pauses between connect attempts and the reply wait of a
// request read the clock of the runtime they run on, so minutes of waiting take no real time and
// land exactly where they should.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/testing/fake_responder.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "ozmira_shared/testing/refusing_port.hpp"

namespace ozmira_shared::nats {
namespace {

using namespace std::chrono_literals;
using nats_client::NatsClient;
using nats_client::NatsClientSettings;
using nats_client::NatsConnectionManager;
using nats_client::NatsRequestErrorKind;
using testing::FakeReply;
using testing::FakeResponder;
using testing::NatsTestServer;
using testing::RefusingPort;
namespace asio = boost::asio;

// A runtime without threads on a virtual clock that jumps to the next deadline whenever all is
// idle. The client's blocking connect runs on the runtime's blocking pool, which holds time still
// while it works.
struct VirtualRuntime {
    VirtualRuntime() { clock->set_auto_advance(true); }
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start);
    }

    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    async::Clock::time_point start = clock->now();
    async::Runtime runtime{{.worker_threads = 0, .blocking_threads = 2, .clock = clock}};
};

// Eight attempts against a port nobody listens on, with pauses of 120 ms × n after the n-th
// failure: the attempts start at 0, 120, 360, ... 3360 ms of the runtime's clock, and the last
// failure is reported.
TEST(NatsVirtualTime, ConnectRetriesPauseOnTheRuntimesClock) {
    const RefusingPort port;
    VirtualRuntime vt;

    // The gate is consulted before every attempt (and again by the client inside it): the moments
    // it is asked at are the attempts' start times.
    auto asked = std::make_shared<std::vector<std::chrono::milliseconds>>();
    auto asked_mutex = std::make_shared<std::mutex>();
    NatsClientSettings settings;
    settings.url = "nats://127.0.0.1:" + std::to_string(port.port());
    settings.gate = [&vt, asked, asked_mutex]() -> Result<void, std::string> {
        std::lock_guard lock(*asked_mutex);
        const auto now = vt.elapsed();
        if (asked->empty() || asked->back() != now) asked->push_back(now);
        return Ok;
    };

    auto manager = vt.runtime.block_on(NatsConnectionManager::ensure_connected(settings));
    ASSERT_TRUE(manager) << "task failed";
    ASSERT_FALSE(*manager) << "connected to a port nobody listens on";
    EXPECT_EQ(manager->error().error_code, "NT0003");
    ASSERT_EQ(manager->error().error_fields.size(), 1u);
    EXPECT_FALSE(manager->error().error_fields[0].value.empty());

    std::lock_guard lock(*asked_mutex);
    EXPECT_EQ(*asked, (std::vector<std::chrono::milliseconds>{0ms, 120ms, 360ms, 720ms, 1200ms,
                                                              1800ms, 2520ms, 3360ms}));
    EXPECT_EQ(vt.elapsed(), 3360ms) << "no pause after the last attempt";
}

// A request nobody answers ends at its deadline on the runtime's clock: the client's own reply
// wait, a per-request one, or the caller's shorter deadline around it.
TEST(NatsVirtualTime, RequestDeadlinesElapseOnTheRuntimesClock) {
    auto started = NatsTestServer::start();
    ASSERT_TRUE(started) << started.error();
    auto server = std::move(*started);
    // Subscribed, never answering: the server has no "no responders" to send, so nothing but
    // the deadline can end the request.
    auto silent = FakeResponder::start(
        server->url(), server->password(), "svc.silent",
        [](const std::string&) -> std::optional<FakeReply> { return std::nullopt; });
    ASSERT_TRUE(silent) << silent.error();
    auto settings = server->client_settings();
    settings.request_timeout = 120s;
    auto client = NatsClient::connect(settings);
    ASSERT_TRUE(client) << client.error().text;

    // How a request ended, in words.
    auto ending = [](const Result<nats_client::NatsMessage, nats_client::NatsRequestError>& r)
        -> std::string {
        if (r) return "reply";
        return r.error().kind == NatsRequestErrorKind::TimedOut ? "timed out"
                                                                : r.error().describe();
    };
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> request_wait;
        std::optional<std::chrono::milliseconds> callers_deadline;
        std::chrono::milliseconds ends_after;
        const char* ending;
    };
    const std::vector<Case> cases = {
        {"client's reply wait", std::nullopt, std::nullopt, 120s, "timed out"},
        {"request's own wait", 45s, std::nullopt, 45s, "timed out"},
        {"caller's shorter deadline", std::nullopt, 30s, 30s, "caller's deadline"},
        {"request's wait inside a longer deadline", 45s, 60s, 45s, "timed out"},
    };
    for (const auto& c : cases) {
        VirtualRuntime vt;
        auto outcome = vt.runtime.block_on(
            [](NatsClient client, Case c, decltype(ending) ending) -> asio::awaitable<std::string> {
                if (!c.callers_deadline)
                    co_return ending(co_await client.request("svc.silent", "x", c.request_wait));
                auto r = co_await async::timeout(*c.callers_deadline,
                                                 client.request("svc.silent", "x", c.request_wait));
                if (!r) co_return "caller's deadline";
                co_return ending(*r);
            }(*client, c, ending));
        ASSERT_TRUE(outcome) << c.name << ": task failed";
        EXPECT_EQ(*outcome, c.ending) << c.name;
        EXPECT_EQ(vt.elapsed(), c.ends_after) << c.name;
    }
    EXPECT_TRUE(client->is_connected());
}

}  // namespace
}  // namespace ozmira_shared::nats
