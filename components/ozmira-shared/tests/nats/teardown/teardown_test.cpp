// Where connections are closed. The C library forbids closing or destroying a connection on one of
// its own threads, and a close blocks; so whichever thread lets go of the last owner, the close
// and destroy must run on the client's teardown thread. This binary watches every call of the two
// C functions (a spy linked in front of the library) and records the thread that made it; nothing
// else in this binary opens a connection.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace {

struct Call {
    std::string function;
    std::string thread;
};

std::mutex calls_mutex;
std::vector<Call> calls;  // guarded by calls_mutex

void record(const char* function) {
    char name[32] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    std::lock_guard lock(calls_mutex);
    calls.push_back({function, name});
}

template <class F>
F real(const char* name) {
    static_assert(sizeof(F) == sizeof(void*));
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" void natsConnection_Close(natsConnection* nc) {
    record("close");
    static const auto close = real<void (*)(natsConnection*)>("natsConnection_Close");
    close(nc);
}

extern "C" void natsConnection_Destroy(natsConnection* nc) {
    record("destroy");
    static const auto destroy = real<void (*)(natsConnection*)>("natsConnection_Destroy");
    destroy(nc);
}

namespace ozmira_shared::nats {
namespace {

using namespace std::chrono_literals;
using nats_client::NatsClient;

class ConnectionTeardown : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = testing::NatsTestServer::start();
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        std::lock_guard lock(calls_mutex);
        calls.clear();
    }

    // Waits until `count` connections have been destroyed; returns every call seen.
    std::vector<Call> calls_after_destroys(std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            {
                std::lock_guard lock(calls_mutex);
                std::size_t destroyed = 0;
                for (const auto& call : calls) destroyed += call.function == "destroy";
                if (destroyed >= count || std::chrono::steady_clock::now() >= until) return calls;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    static void expect_all_on_teardown_thread(const std::vector<Call>& seen) {
        ASSERT_FALSE(seen.empty());
        for (const auto& call : seen) {
            EXPECT_EQ(call.thread, nats_client::kNatsTeardownThreadName) << call.function;
        }
    }

    std::unique_ptr<testing::NatsTestServer> server;
};

// The subscription's completion callback, on a library thread, used to release the last owner.
TEST_F(ConnectionTeardown, ConnectionWhoseLastOwnerIsASubscription) {
    std::optional<nats_client::NatsSubscription> subscription;
    {
        auto client = NatsClient::connect(server->client_settings());
        ASSERT_TRUE(client) << client.error().text;
        auto subscribed = client->subscribe("s.last-owner");
        ASSERT_TRUE(subscribed);
        subscription.emplace(std::move(*subscribed));
    }
    subscription.reset();
    const auto seen = calls_after_destroys(1);
    expect_all_on_teardown_thread(seen);
    EXPECT_EQ(seen.size(), 2u) << "one close and one destroy";
}

// A caller dropping its last client does not wait for the close either.
TEST_F(ConnectionTeardown, ConnectionDroppedByItsCaller) {
    {
        auto client = NatsClient::connect(server->client_settings());
        ASSERT_TRUE(client) << client.error().text;
    }
    expect_all_on_teardown_thread(calls_after_destroys(1));
}

// A gate that stops allowing the server closes the connection from the library's reconnect
// callback: the close is handed over too.
TEST_F(ConnectionTeardown, ConnectionClosedByTheGateDuringReconnection) {
    auto allowed = std::make_shared<std::atomic<bool>>(true);
    auto settings = server->client_settings();
    settings.gate = [allowed]() -> Result<void, std::string> {
        if (*allowed) return Ok;
        return Err(std::string("embedded NATS server has exited"));
    };
    {
        auto client = NatsClient::connect(settings);
        ASSERT_TRUE(client) << client.error().text;
        *allowed = false;
        server->stop();
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!client->is_closed() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(client->is_closed());
    }
    expect_all_on_teardown_thread(calls_after_destroys(1));
}

// A connection read on a runtime's strand, let go of while it waits to reconnect (its socket
// already given up, so the teardown thread's job holds the last owner of the socket watch), as
// that runtime ends. The watch's strand must be given up before the context's services go, in
// whichever order the two threads come; under the thread sanitizer a release not ordered with
// the context's end is reported, though no round can force that moment.
TEST_F(ConnectionTeardown, ConnectionOnARuntimeThatEndsAsItIsLetGoOf) {
    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
        auto runtime = std::make_unique<async::Runtime>(
            async::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1});
        auto settings = server->client_settings();
        settings.event_loop = runtime->executor();
        {
            auto client = NatsClient::connect(settings);
            ASSERT_TRUE(client) << client.error().text;
            server->stop();
            const auto until = std::chrono::steady_clock::now() + 30s;
            while (client->is_connected() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(10ms);
            ASSERT_FALSE(client->is_connected()) << "round " << round;
        }
        runtime.reset();
        ASSERT_TRUE(server->restart()) << "round " << round;
    }
    const auto seen = calls_after_destroys(kRounds);
    std::size_t destroyed = 0;
    for (const auto& call : seen) destroyed += call.function == "destroy";
    EXPECT_EQ(destroyed, static_cast<std::size_t>(kRounds));
    expect_all_on_teardown_thread(seen);
}

}  // namespace
}  // namespace ozmira_shared::nats
