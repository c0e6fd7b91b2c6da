// The client, the connection manager and the request helpers against a real nats-server.
#include "ozmira_shared/nats/nats_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/request.hpp"
#include "ozmira_shared/testing/fake_responder.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace ozmira_shared::nats {
namespace {

using namespace std::chrono_literals;
using nats_client::NatsClient;
using nats_client::NatsClientSettings;
using nats_client::NatsConnectionManager;
using nats_client::NatsConnectRetry;
using nats_client::NatsRequestErrorKind;
using testing::FakeReply;
using testing::FakeResponder;
using testing::NatsTestServer;
namespace asio = boost::asio;

// Every client test runs both ways a connection can deliver: from the library's own reader and
// delivery threads, and from the socket read on the caller's runtime.
enum class Delivery { LibraryThreads, EventLoop };

class NatsClientTest : public ::testing::TestWithParam<Delivery> {
protected:
    void SetUp() override {
        auto started = NatsTestServer::start();
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
    }

    template <class T>
    T run(asio::awaitable<T> body) {
        auto result = runtime.block_on(std::move(body));
        EXPECT_TRUE(result) << "task failed";
        return std::move(*result);
    }

    NatsClientSettings client_settings() {
        auto settings = server->client_settings();
        if (GetParam() == Delivery::EventLoop) settings.event_loop = runtime.executor();
        return settings;
    }

    NatsClient connect() {
        auto client = NatsClient::connect(client_settings());
        EXPECT_TRUE(client) << client.error().text;
        return std::move(*client);
    }

    std::unique_ptr<FakeResponder> responder(const std::string& subject,
                                             testing::FakeScript script) {
        auto r =
            FakeResponder::start(server->url(), server->password(), subject, std::move(script));
        EXPECT_TRUE(r) << r.error();
        return std::move(*r);
    }

    static constexpr int kRuntimeThreads = 2;
    async::Runtime runtime{{.worker_threads = kRuntimeThreads}};
    std::unique_ptr<NatsTestServer> server;
};

INSTANTIATE_TEST_SUITE_P(Deliveries, NatsClientTest,
                         ::testing::Values(Delivery::LibraryThreads, Delivery::EventLoop),
                         [](const ::testing::TestParamInfo<Delivery>& info) {
                             return info.param == Delivery::EventLoop ? "EventLoop"
                                                                      : "LibraryThreads";
                         });

// The server accepts only its user name with the per-run secret as the password.
TEST_P(NatsClientTest, ServerAcceptsOnlyTheRunSecret) {
    const std::string user(nats_client::kLocalNatsUser);
    const std::string wrong = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    struct Case {
        const char* name;
        std::string user;
        std::string password;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"right secret", user, server->password(), true},
        {"wrong secret", user, wrong, false},
        {"user name alone", user, "", false},
        {"secret without the user name", "", server->password(), false},
        {"secret with another user name", "someone", server->password(), false},
        {"no credentials", "", "", false},
    };
    for (const auto& c : cases) {
        auto settings = client_settings();
        settings.user = c.user;
        settings.password = c.password;
        auto client = NatsClient::connect(settings);
        EXPECT_EQ(static_cast<bool>(client), c.accepted) << c.name;
        if (!client) {
            EXPECT_NE(client.error().text.find("Authorization"), std::string::npos)
                << c.name << ": " << client.error().text;
        }
    }
}

TEST_P(NatsClientTest, RequestGetsItsReply) {
    auto echo = responder("svc.echo", [](const std::string& p) { return FakeReply{"re:" + p}; });
    auto client = connect();
    auto reply = run(client.request("svc.echo", "hello"));
    ASSERT_TRUE(reply) << reply.error().describe();
    EXPECT_EQ(reply->payload, "re:hello");
    EXPECT_EQ(echo->received(), std::vector<std::string>{"hello"});
}

// The library's threads start from the thread that connects or subscribes and would take its
// name; they carry the library's own, and the caller keeps its name.
TEST_P(NatsClientTest, TheLibrarysThreadsCarryTheirOwnName) {
    const auto thread_names = [] {
        std::vector<std::string> names;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (std::getline(comm, name)) names.push_back(name);
        }
        return names;
    };
    std::vector<std::string> during;
    std::string caller_after;
    std::thread caller([&] {
        pthread_setname_np(pthread_self(), "nats-caller");
        auto client = connect();
        auto subscription = client.subscribe("names.check");
        ASSERT_TRUE(subscription) << subscription.error().text;
        during = thread_names();
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        caller_after = name;
    });
    caller.join();
    EXPECT_EQ(caller_after, "nats-caller");
    EXPECT_EQ(std::count(during.begin(), during.end(), "nats-caller"), 1);  // only the caller
    // A connection on an event loop starts no reader of its own.
    if (GetParam() == Delivery::LibraryThreads)
        EXPECT_NE(std::find(during.begin(), during.end(), "nats-lib"), during.end());
}

// Many requests in flight on one connection each get their own reply.
TEST_P(NatsClientTest, ConcurrentRequestsAreMatchedToTheirReplies) {
    auto echo = responder("svc.echo", [](const std::string& p) {
        // Answer out of order: later requests first.
        return FakeReply{"re:" + p, std::chrono::milliseconds(p.size() % 3)};
    });
    auto client = connect();
    auto results =
        run([](NatsClient client, async::Runtime* rt) -> asio::awaitable<std::vector<std::string>> {
            std::vector<async::TaskHandle<std::string>> tasks;
            for (int i = 0; i < 64; ++i) {
                tasks.push_back(rt->spawn([](NatsClient c, int i) -> asio::awaitable<std::string> {
                    auto r = co_await c.request("svc.echo", std::to_string(i));
                    co_return r ? r->payload : "error: " + r.error().describe();
                }(client, i)));
            }
            std::vector<std::string> out;
            for (auto& t : tasks) {
                auto r = co_await t.join();
                out.push_back(r ? *r : "join failed");
            }
            co_return out;
        }(client, &runtime));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(results[i], "re:" + std::to_string(i));
}

TEST_P(NatsClientTest, RequestFailureKinds) {
    auto silent = responder("svc.silent", [](const std::string&) { return std::nullopt; });
    auto client = connect();

    // Nobody listens: answered at once by the server, long before the (10 s) request timeout.
    const auto started = std::chrono::steady_clock::now();
    auto none = run(client.request("svc.nobody", "x"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, NatsRequestErrorKind::NoResponders);
    EXPECT_EQ(none.error().describe().rfind("no responders", 0), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    auto timed_out = run(client.request("svc.silent", "x", 200ms));
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, NatsRequestErrorKind::TimedOut);
    EXPECT_EQ(timed_out.error().describe().rfind("request timed out", 0), 0u);
}

// A reply that arrives after its request gave up is discarded; the next request gets its own.
TEST_P(NatsClientTest, LateReplyIsDiscarded) {
    auto slow = responder("svc.slow", [](const std::string& p) {
        return FakeReply{"re:" + p, p == "first" ? 600ms : 0ms};
    });
    auto client = connect();
    auto first = run(client.request("svc.slow", "first", 100ms));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, NatsRequestErrorKind::TimedOut);
    std::this_thread::sleep_for(700ms);  // the late reply arrives in this window
    auto second = run(client.request("svc.slow", "second"));
    ASSERT_TRUE(second) << second.error().describe();
    EXPECT_EQ(second->payload, "re:second");
}

// Replies awaited on the connection's shared inbox: each slot gets the reply sent to its own
// subject whatever order they come in, nobody listening is answered as such, and a reply that
// comes after its slot was given up is dropped without reaching anyone.
TEST_P(NatsClientTest, ReplySlotsShareTheInboxAndTakeOnlyTheirOwnReply) {
    auto client = connect();
    auto worker = connect();
    auto requests = worker.subscribe("svc.orders");
    ASSERT_TRUE(requests) << requests.error().text;
    ASSERT_TRUE(worker.flush(5s)) << "the worker's subscription is in place";
    const auto payload_of = [](const auto& reply) {
        return reply ? reply->payload : "error: " + reply.error().describe();
    };
    auto seen = run([&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto first = client.reply_slot();
        auto second = client.reply_slot();
        if (!first || !second) co_return out;
        EXPECT_NE(first->reply_subject(), second->reply_subject());
        EXPECT_TRUE(client.publish("svc.orders", "first", first->reply_subject()));
        EXPECT_TRUE(client.publish("svc.orders", "second", second->reply_subject()));
        auto asked_first = co_await requests->next();
        auto asked_second = co_await requests->next();
        if (!asked_first || !asked_second) co_return out;
        // Answered the other way round.
        EXPECT_TRUE(worker.publish(asked_second->reply, "re:" + asked_second->payload));
        EXPECT_TRUE(worker.publish(asked_first->reply, "re:" + asked_first->payload));
        out.push_back(payload_of(co_await first->wait()));
        out.push_back(payload_of(co_await second->wait()));

        auto nobody = client.reply_slot();
        if (!nobody) co_return out;
        EXPECT_TRUE(client.publish("svc.nobody", "x", nobody->reply_subject()));
        auto refused = co_await nobody->wait();
        out.push_back(refused ? "answered" : refused.error().describe());

        // The caller gives up before the answer comes; its slot is dropped.
        std::optional<nats_client::NatsMessage> asked_late;
        {
            auto gone = client.reply_slot();
            if (!gone) co_return out;
            EXPECT_TRUE(client.publish("svc.orders", "late", gone->reply_subject()));
            auto abandoned = co_await async::timeout(50ms, gone->wait());
            EXPECT_FALSE(abandoned) << "nothing was answered yet";
            auto late = co_await requests->next();
            if (!late) co_return out;
            asked_late = std::move(*late);
        }
        auto next = client.reply_slot();
        if (!next) co_return out;
        EXPECT_TRUE(worker.publish(asked_late->reply, "re:late"));
        EXPECT_TRUE(client.publish("svc.orders", "next", next->reply_subject()));
        auto asked_next = co_await requests->next();
        if (!asked_next) co_return out;
        EXPECT_TRUE(worker.publish(asked_next->reply, "re:" + asked_next->payload));
        out.push_back(payload_of(co_await next->wait()));
        co_return out;
    }());
    EXPECT_EQ(seen,
              (std::vector<std::string>{"re:first", "re:second", "no responders", "re:next"}));
}

// A caller's own deadline abandons the request without waiting for the client's timeout.
TEST_P(NatsClientTest, CallersDeadlineAbandonsTheRequest) {
    auto silent = responder("svc.silent", [](const std::string&) { return std::nullopt; });
    auto client = connect();
    const auto started = std::chrono::steady_clock::now();
    auto succeeded = run([](NatsClient c) -> asio::awaitable<bool> {
        auto r = co_await async::timeout(200ms, c.request("svc.silent", "x"));
        co_return r&&* r;
    }(client));
    EXPECT_FALSE(succeeded);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s)
        << "the client's 10 s timeout was waited for";
}

// When a subscription is the last owner of its connection, dropping it releases the connection
// from the client library's delivery thread; the connection must still be closed (by a thread
// of ours: the library cannot close a connection from its own threads).
TEST_P(NatsClientTest, ConnectionReleasedByItsLastSubscriptionIsClosed) {
    auto wait_for_connections = [&](int expected) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        std::optional<int> count;
        while ((count = server->connection_count()) != expected &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(20ms);
        }
        return count;
    };
    for (int round = 0; round < 5; ++round) {
        std::optional<nats_client::NatsSubscription> subscription;
        {
            auto client = connect();
            auto subscribed = client.subscribe("s.last-owner");
            ASSERT_TRUE(subscribed);
            subscription.emplace(std::move(*subscribed));
        }
        ASSERT_EQ(wait_for_connections(1), 1);
        subscription.reset();
        EXPECT_EQ(wait_for_connections(0), 0)
            << "round " << round << ": the connection was never closed";
    }
}

TEST_P(NatsClientTest, LostConnectionFailsPendingRequest) {
    auto silent = responder("svc.silent", [](const std::string&) { return std::nullopt; });
    auto client = connect();
    std::thread killer([&] {
        std::this_thread::sleep_for(300ms);
        server->stop();
    });
    auto r = run(client.request("svc.silent", "x", 8s));
    killer.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, NatsRequestErrorKind::Failed);
    EXPECT_EQ(r.error().describe().rfind("request failed", 0), 0u);
}

TEST_P(NatsClientTest, ReconnectsAfterServerRestartWhileGateAllows) {
    auto client = connect();
    server->stop();
    ASSERT_TRUE(server->restart());
    auto echo = responder("svc.echo", [](const std::string& p) { return FakeReply{p}; });
    // Right after the restart the client may still hold the dead connection and call itself
    // connected, so a request can fail until the library notices; what must hold is that one
    // succeeds over the new connection without anyone reconnecting by hand.
    const auto until = std::chrono::steady_clock::now() + 30s;
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < until) {
        answered = run(client.request("svc.echo", "again", 2s)).has_value();
        if (!answered) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(answered);
    EXPECT_TRUE(client.is_connected());
}

// A flush confirms only what the server has processed on this very connection. Whether the
// library has noticed the server's death yet (the flush waits for a server that does not come
// back) or not (the flush writes into a dead socket), the flush fails; and one whose answer comes
// over a new connection fails too, because what went into the old socket may be lost.
TEST_P(NatsClientTest, FlushFailsOnceTheServerHasGoneEvenIfItComesBack) {
    auto client = connect();
    ASSERT_TRUE(client.flush(5s));
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(client.publish("svc.lost", "before the death"));
        server->stop();
        EXPECT_FALSE(client.flush(1s)) << "round " << round;
        ASSERT_TRUE(server->restart());
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!client.is_connected() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(client.is_connected()) << "round " << round;
        EXPECT_TRUE(client.flush(5s)) << "round " << round;
    }

    server->stop();
    std::atomic<bool> flushing{false};
    std::atomic<bool> flushed{true};
    std::thread flusher([&] {
        flushing = true;
        flushed = client.flush(30s).has_value();
    });
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!flushing && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    const bool restarted = server->restart().has_value();
    flusher.join();
    ASSERT_TRUE(restarted);
    EXPECT_FALSE(flushed) << "a flush answered over the new connection vouches for the old one";
    EXPECT_TRUE(client.flush(5s));
}

// Once the gate refuses (the server we started has gone), the client reports disconnected and
// does not reconnect to whatever listens on the port afterwards, even with the same secret.
TEST_P(NatsClientTest, GateStopsReconnection) {
    auto allowed = std::make_shared<std::atomic<bool>>(true);
    auto settings = client_settings();
    settings.gate = [allowed]() -> Result<void, std::string> {
        if (*allowed) return Ok;
        return Err(std::string("embedded NATS server not started"));
    };
    auto client = NatsClient::connect(settings);
    ASSERT_TRUE(client) << client.error().text;
    EXPECT_TRUE(client->is_connected());
    *allowed = false;
    EXPECT_FALSE(client->is_connected());
    server->stop();
    ASSERT_TRUE(server->restart());
    std::this_thread::sleep_for(1500ms);
    *allowed = true;  // only to look at the connection itself
    EXPECT_FALSE(client->is_connected());
}

// ---- the manager ------------------------------------------------------------------------------

TEST_P(NatsClientTest, ManagerConnectsAndHandsOutTheStoredClient) {
    auto manager = run(NatsConnectionManager::ensure_connected(client_settings()));
    ASSERT_TRUE(manager) << error::to_display_string(manager.error());
    EXPECT_TRUE((*manager)->is_connected());
    auto stored = run((*manager)->client());
    ASSERT_TRUE(stored);
    server->stop();
    // The client notices the lost connection in its own time: wait for it.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while ((*manager)->is_connected() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE((*manager)->is_connected());
    // The stored client is returned while it is reconnecting, without connecting anew.
    auto client = run((*manager)->client());
    ASSERT_TRUE(client);
    EXPECT_TRUE(*client == *stored);
    EXPECT_FALSE(client->is_closed());
}

// A stored client closed for good is never handed out again: the next need connects anew.
TEST_P(NatsClientTest, ManagerReplacesAClientClosedForGood) {
    auto echo = responder("svc.echo", [](const std::string& p) { return FakeReply{p}; });
    auto manager = run(NatsConnectionManager::ensure_connected(client_settings()));
    ASSERT_TRUE(manager) << error::to_display_string(manager.error());
    auto first = run((*manager)->client());
    ASSERT_TRUE(first);
    first->close();
    EXPECT_TRUE(first->is_closed());
    auto second = run((*manager)->client());
    ASSERT_TRUE(second) << error::to_display_string(second.error());
    EXPECT_FALSE(*second == *first);
    auto reply = run(second->request("svc.echo", "again"));
    ASSERT_TRUE(reply) << reply.error().describe();
    EXPECT_EQ(reply->payload, "again");
    EXPECT_TRUE((*manager)->is_connected());
}

// A subject past the server's protocol line limit would make the server drop the connection
// (and so every request of the program): it is refused before anything is sent.
TEST_P(NatsClientTest, SubjectTheServerCannotTakeIsRefusedBeforeSending) {
    auto echo = responder("svc.echo", [](const std::string& p) { return FakeReply{p}; });
    auto client = connect();
    const std::string long_subject = "svc." + std::string(4100, 'x');

    auto published = client.publish(long_subject, "x");
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().text.rfind("subject too long for the server", 0), 0u)
        << published.error().text;
    auto subscribed = client.subscribe(long_subject);
    ASSERT_FALSE(subscribed);
    EXPECT_EQ(subscribed.error().text.rfind("subject too long for the server", 0), 0u);
    auto requested = run(client.request(long_subject, "x", 2s));
    ASSERT_FALSE(requested);
    EXPECT_EQ(requested.error().kind, NatsRequestErrorKind::Failed);
    EXPECT_EQ(requested.error().cause.rfind("subject too long for the server", 0), 0u);

    // Nothing reached the server: the connection is whole and the next request works.
    ASSERT_TRUE(client.flush(5s));
    EXPECT_TRUE(client.is_connected());
    auto reply = run(client.request("svc.echo", "still here"));
    ASSERT_TRUE(reply) << reply.error().describe();
    EXPECT_EQ(reply->payload, "still here");
}

TEST_P(NatsClientTest, ConnectRetriesThenReportsTheLastFailure) {
    auto settings = client_settings();
    server->stop();
    const auto started = std::chrono::steady_clock::now();
    auto client = run(NatsConnectionManager::connect(settings, NatsConnectRetry{3, 50ms}));
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().error_code, "NT0003");
    EXPECT_EQ(client.error().error_key, std::optional<std::string>("NT0003"));
    ASSERT_EQ(client.error().error_fields.size(), 1u);
    EXPECT_EQ(client.error().error_fields[0].key, "detail");
    EXPECT_FALSE(client.error().error_fields[0].value.empty());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);  // waits of 50 and 100 ms
}

TEST_P(NatsClientTest, ServerComingUpDuringRetriesIsUsed) {
    auto settings = client_settings();
    server->stop();
    // Waits of 100 ms, 200 ms, ... up to 19 s in all: room for a slow restart on a loaded machine.
    auto task =
        runtime.spawn(NatsConnectionManager::connect(settings, NatsConnectRetry{20, 100ms}));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(server->restart());
    auto client = runtime.block_on(task.join());
    ASSERT_TRUE(client && *client);
    EXPECT_TRUE(**client) << error::to_display_string((*client)->error());
}

TEST_P(NatsClientTest, DisconnectedManagerConnectsOnFirstNeed) {
    // Enough attempts for a server that has just been restarted on a loaded machine.
    auto manager =
        NatsConnectionManager::new_disconnected(client_settings(), NatsConnectRetry{6, 50ms});
    EXPECT_FALSE(manager->is_connected());
    server->stop();
    auto failed = run(manager->client());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error_code, "NT0003");
    ASSERT_TRUE(server->restart());
    auto client = run(manager->client());
    ASSERT_TRUE(client) << error::to_display_string(client.error());
    EXPECT_TRUE(manager->is_connected());
}

// A refusing gate fails at once with its text and sends nothing to the port.
TEST(NatsConnectionGate, RefusedServerIsNeverContacted) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

    NatsClientSettings settings;
    settings.url = "nats://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    settings.user = std::string(nats_client::kLocalNatsUser);
    settings.password = "secret";
    settings.gate = []() -> Result<void, std::string> {
        return Err(std::string("embedded NATS server not started"));
    };
    auto manager = NatsConnectionManager::new_disconnected(settings, NatsConnectRetry{8, 500ms});
    async::Runtime runtime;
    const auto started = std::chrono::steady_clock::now();
    auto client = runtime.block_on(manager->client());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "a refused server is not retried";
    ASSERT_TRUE(client);
    ASSERT_FALSE(*client);
    EXPECT_EQ(client->error().error_code, "NT0003");
    ASSERT_EQ(client->error().error_fields.size(), 1u);
    EXPECT_EQ(client->error().error_fields[0].value, "embedded NATS server not started");
    pollfd pfd{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&pfd, 1, 100), 0) << "something connected to the port";
    ::close(listener);
}

// A listener that plays a server demanding credentials: it greets the first client with INFO and
// keeps what the client sends until it closes or asks for a PONG (the end of its handshake).
class CredentialCatcher {
public:
    CredentialCatcher() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                 ::listen(listener_, 4) == 0;
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~CredentialCatcher() {
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    bool bound() const { return bound_; }
    std::string url() const { return "nats://127.0.0.1:" + std::to_string(port_); }
    // What the client sent; waits for the exchange to end.
    std::string received() {
        if (thread_.joinable()) thread_.join();
        return received_;
    }

private:
    void serve() {
        pollfd pfd{listener_, POLLIN, 0};
        if (::poll(&pfd, 1, 20'000) != 1) return;
        const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) return;
        const std::string info =
            "INFO {\"server_id\":\"catcher\",\"version\":\"2.9.10\",\"proto\":1,"
            "\"auth_required\":true,\"max_payload\":1048576}\r\n";
        (void)::send(peer, info.data(), info.size(), MSG_NOSIGNAL);
        const auto until = std::chrono::steady_clock::now() + 20s;
        char buffer[4096];
        while (received_.find("PING\r\n") == std::string::npos &&
               std::chrono::steady_clock::now() < until) {
            pollfd in{peer, POLLIN, 0};
            if (::poll(&in, 1, 100) != 1) continue;
            const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(peer);
    }

    int listener_ = -1;
    bool bound_ = false;
    std::uint16_t port_ = 0;
    std::string received_;
    std::thread thread_;
};

// The gate is asked again just before the credentials would go out: a server that is no longer
// allowed by then never sees the password, though the connection had already been opened.
TEST(NatsConnectionGate, CredentialsGoOutOnlyWhileTheGateAllows) {
    struct Case {
        const char* name;
        int allowed_calls;  // the gate allows this many calls, then refuses
        bool sent;
    };
    for (const Case& c : {Case{"allowed throughout", 1'000, true},
                          Case{"refused after the first check", 1, false}}) {
        CredentialCatcher catcher;
        ASSERT_TRUE(catcher.bound());
        NatsClientSettings settings;
        settings.url = catcher.url();
        settings.user = std::string(nats_client::kLocalNatsUser);
        settings.password = "the-run-secret";
        auto calls = std::make_shared<std::atomic<int>>(0);
        settings.gate = [calls, limit = c.allowed_calls]() -> Result<void, std::string> {
            if (calls->fetch_add(1) < limit) return Ok;
            return Err(std::string("embedded NATS server has exited"));
        };
        auto client = NatsClient::connect(settings);
        const std::string received = catcher.received();
        // The catcher never completes the handshake, so no connection comes of it either way.
        ASSERT_FALSE(client) << c.name;
        if (c.sent) {
            EXPECT_NE(received.find("\"user\":\"ozmira-halvo\""), std::string::npos)
                << c.name << ": " << received;
            EXPECT_NE(received.find("\"pass\":\"the-run-secret\""), std::string::npos)
                << c.name << ": " << received;
        } else {
            EXPECT_EQ(received.find("the-run-secret"), std::string::npos) << c.name;
            EXPECT_EQ(received.find("CONNECT"), std::string::npos) << c.name << ": " << received;
            EXPECT_EQ(client.error().text, "embedded NATS server has exited") << c.name;
        }
    }
}

// ---- request helpers --------------------------------------------------------------------------

TEST_P(NatsClientTest, RequestHelpersMapFailuresToTheCallersCodes) {
    auto client = connect();
    auto none = run(request::nats_request_bytes(client, "svc.nobody", "null", "MD2003"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().error_code, "MD2003");
    EXPECT_EQ(none.error().error_msg.rfind(
                  "Failed to send market data subscription request: no responders", 0),
              0u)
        << none.error().error_msg;
    ASSERT_EQ(none.error().error_fields.size(), 1u);
    EXPECT_EQ(none.error().error_fields[0].value.rfind("no responders", 0), 0u);
}

TEST_P(NatsClientTest, RequestJsonSendsTheEncodedBodyAndDecodesTheReply) {
    auto worker =
        responder("svc.ack", [](const std::string&) { return FakeReply{R"({"ok":true})"}; });
    auto client = connect();
    auto encode = [](const std::string& body) -> Result<std::string, std::string> { return body; };
    auto encode_fails = [](const std::string&) -> Result<std::string, std::string> {
        return Err(std::string("cannot write"));
    };
    auto decode = [](std::string_view payload, std::string_view code) -> Result<std::string> {
        if (payload.empty()) return Err(error::api_error_from_code(code));
        return std::string(payload);
    };
    auto ok = run(request::request_json_with(client, "svc.ack", std::string("null"), "MD0001",
                                             "MD0002", encode, decode));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, R"({"ok":true})");
    EXPECT_EQ(worker->received(), std::vector<std::string>{"null"});

    auto bad = run(request::request_json_with(client, "svc.ack", std::string("x"), "MD0001",
                                              "MD0002", encode_fails, decode));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().error_code, "MD0001");
    EXPECT_EQ(bad.error().error_fields.at(0).value, "cannot write");
    EXPECT_EQ(worker->received().size(), 1u) << "nothing is sent when encoding fails";
}

}  // namespace
}  // namespace ozmira_shared::nats

namespace ozmira_shared::nats {
namespace {

// The typed helpers against a scripted worker: bare and enveloped acknowledgements, a worker's
// own error, malformed and empty acknowledgements, delays and silence.
TEST_P(NatsClientTest, TypedRequestsDecodeTheWorkersAcknowledgement) {
    auto worker = responder("svc.worker", [](const std::string& body) -> std::optional<FakeReply> {
        if (body == R"(["bare"])") return FakeReply{R"({"ok":true,"data":["a","b"]})"};
        if (body == R"(["enveloped"])")
            return FakeReply{
                R"({"timestamp":"2025-03-01T08:15:30Z","request_id":"r","payload":{"ok":true,"data":["c"]}})"};
        if (body == R"(["worker-error"])")
            return FakeReply{
                R"({"ok":false,"error":{"errorCode":"CT0001","errorMsg":"broker says no"}})"};
        if (body == R"(["malformed"])") return FakeReply{R"({"ok":false})"};
        if (body == R"(["empty"])") return FakeReply{R"({"ok":true})"};
        if (body == R"(["garbage"])") return FakeReply{"not json"};
        if (body == R"(["slow"])") return FakeReply{R"({"ok":true,"data":[]})", 1500ms};
        return std::nullopt;
    });
    auto client = connect();
    struct Case {
        const char* body;
        std::optional<std::vector<std::string>> data;
        const char* code;     // when it fails
        const char* message;  // prefix of the message when it fails
    };
    const std::vector<Case> cases = {
        {"bare", std::vector<std::string>{"a", "b"}, nullptr, nullptr},
        {"enveloped", std::vector<std::string>{"c"}, nullptr, nullptr},
        {"worker-error", std::nullopt, "CT0001", "broker says no"},
        {"malformed", std::nullopt, "MD0004", "adapter returned malformed ack"},
        {"empty", std::nullopt, "MD0004", "adapter returned empty ack payload"},
        {"garbage", std::nullopt, "MD0004", ""},
        {"silent", std::nullopt, "MD0001", "Failed to fetch metadata: request timed out"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> record{c.body};
        auto result = run(request::request_json<std::vector<std::string>>(
            client, "svc.worker", record, "MD0001", "MD0004", 1000ms));
        if (c.data) {
            ASSERT_TRUE(result) << c.body << ": " << error::to_display_string(result.error());
            EXPECT_EQ(*result, *c.data) << c.body;
            continue;
        }
        ASSERT_FALSE(result) << c.body;
        EXPECT_EQ(result.error().error_code, c.code) << c.body;
        EXPECT_EQ(result.error().error_msg.rfind(c.message, 0), 0u)
            << c.body << ": " << result.error().error_msg;
    }
    // A reply slower than the caller's wait is a time-out under the single code of
    // nats_request_with_timeout.
    auto slow = run(request::nats_request_with_timeout<std::vector<std::string>>(
        client, "svc.worker", std::vector<std::string>{"slow"}, 200ms, "OR0001"));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().error_code, "OR0001");
    EXPECT_EQ(slow.error().error_fields.at(0).value.rfind("request timed out", 0), 0u);
}

// The readiness probe's form: the unit record goes out as "null" and an acknowledgement without
// data is success.
TEST_P(NatsClientTest, UnitRequestSendsNullAndAcceptsAckWithoutData) {
    auto worker = responder(
        "svc.ready", [](const std::string&) { return FakeReply{R"({"ok":true,"data":null})"}; });
    auto client = connect();
    auto result =
        run(request::nats_request<EmptyData>(client, "svc.ready", EmptyData{}, "MD0001", "MD0002"));
    EXPECT_TRUE(result) << error::to_display_string(result.error());
    EXPECT_EQ(worker->received(), std::vector<std::string>{"null"});
}

}  // namespace
}  // namespace ozmira_shared::nats

namespace ozmira_shared::nats {
namespace {

// A subscription that is not read keeps the oldest messages up to its bound and drops the rest.
TEST_P(NatsClientTest, UnreadSubscriptionKeepsItsBoundAndDropsTheRest) {
    auto settings = client_settings();
    settings.max_pending_messages = 3;
    auto client = NatsClient::connect(settings);
    ASSERT_TRUE(client);
    auto subscription = client->subscribe("s.burst");
    ASSERT_TRUE(subscription);
    ASSERT_TRUE(client->flush(5s));
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(
            testing::publish_raw(server->url(), server->password(), "s.burst", std::to_string(i)));
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (subscription->dropped() < 7 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(subscription->dropped(), 7u);
    auto first =
        run([](nats_client::NatsSubscription s) -> asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> out;
            for (int i = 0; i < 3; ++i) {
                auto m = co_await s.next();
                out.push_back(m ? m->payload : "ended");
            }
            co_return out;
        }(std::move(*subscription)));
    EXPECT_EQ(first, (std::vector<std::string>{"0", "1", "2"}));
}

}  // namespace
}  // namespace ozmira_shared::nats

namespace ozmira_shared::nats {
namespace {

// Two callers that find the slot empty each connect; both get working clients.
TEST_P(NatsClientTest, SimultaneousFirstCallsBothGetWorkingClients) {
    auto echo = responder("svc.echo", [](const std::string& p) { return FakeReply{p}; });
    auto manager = NatsConnectionManager::new_disconnected(client_settings());
    auto a = runtime.spawn(manager->client());
    auto b = runtime.spawn(manager->client());
    auto first = runtime.block_on(a.join());
    auto second = runtime.block_on(b.join());
    ASSERT_TRUE(first && *first && **first);
    ASSERT_TRUE(second && *second && **second);
    for (auto* client : {&***first, &***second}) {
        auto reply = run(client->request("svc.echo", "ping"));
        EXPECT_TRUE(reply);
    }
    EXPECT_TRUE(manager->is_connected());
}

}  // namespace
}  // namespace ozmira_shared::nats

namespace ozmira_shared::nats {
namespace {

// A wait for the next message that a deadline cancels leaves the subscription whole: what is
// published afterwards is the next message, not swallowed by the abandoned wait.
TEST_P(NatsClientTest, SubscriptionOutlivesACancelledWait) {
    auto client = connect();
    auto subscription = client.subscribe("s.later");
    ASSERT_TRUE(subscription);
    ASSERT_TRUE(client.flush(5s));
    auto outcome = run([](nats_client::NatsSubscription s, std::string url,
                          std::string token) -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto first = co_await async::timeout(100ms, s.next());
        out.push_back(first ? "message" : "elapsed");
        if (!testing::publish_raw(url, token, "s.later", "after")) co_return out;
        auto second = co_await async::timeout(10s, s.next());
        out.push_back(!second ? "elapsed" : *second ? (*second)->payload : "ended");
        co_return out;
    }(std::move(*subscription), server->url(), server->password()));
    EXPECT_EQ(outcome, (std::vector<std::string>{"elapsed", "after"}));
}

}  // namespace
}  // namespace ozmira_shared::nats

namespace ozmira_shared::nats {
namespace {

// A subscription handled where the library delivers: every message reaches the handler in
// arrival order on a library thread (never the caller's), none through `next()`; unsubscribing
// waits for the handler that is running, and releases what the handler holds.
TEST_P(NatsClientTest, HandledWhereDeliveredInOrderUntilUnsubscribed) {
    auto client = connect();
    struct Seen {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> payloads;
        std::vector<std::string> steps;  // the held message's handler and the unsubscribe
        bool other_thread = true;
        bool release = false;
    };
    auto seen = std::make_shared<Seen>();
    const auto caller = std::this_thread::get_id();
    auto subscription =
        client.subscribe("s.direct", [seen, caller](nats_client::NatsMessage&& message) {
            std::unique_lock lock(seen->mutex);
            seen->other_thread = seen->other_thread && std::this_thread::get_id() != caller;
            seen->payloads.push_back(message.payload);
            seen->changed.notify_all();
            if (message.payload != "hold") return;
            seen->steps.emplace_back("handler entered");
            seen->changed.wait_for(lock, 30s, [&] { return seen->release; });
            seen->steps.emplace_back("handler left");
        });
    ASSERT_TRUE(subscription);
    ASSERT_TRUE(client.flush(5s));
    std::vector<std::string> sent;
    for (int i = 0; i < 50; ++i) sent.push_back(std::to_string(i));
    sent.emplace_back("hold");
    for (const auto& payload : sent)
        ASSERT_TRUE(testing::publish_raw(server->url(), server->password(), "s.direct", payload));
    {
        std::unique_lock lock(seen->mutex);
        ASSERT_TRUE(seen->changed.wait_for(lock, 30s, [&] { return seen->steps.size() == 1; }));
        EXPECT_EQ(seen->payloads, sent);
        EXPECT_TRUE(seen->other_thread);
    }
    // No message is handed to a reader as well.
    auto next = run([](nats_client::NatsSubscription& s) -> asio::awaitable<bool> {
        co_return static_cast<bool>(co_await async::timeout(50ms, s.next()));
    }(*subscription));
    EXPECT_FALSE(next);

    std::thread unsubscribing([&] {
        subscription->unsubscribe();
        std::lock_guard lock(seen->mutex);
        seen->steps.emplace_back("unsubscribed");
        seen->changed.notify_all();
    });
    {
        std::lock_guard lock(seen->mutex);
        seen->release = true;
        seen->changed.notify_all();
    }
    unsubscribing.join();
    EXPECT_EQ(seen->steps,
              (std::vector<std::string>{"handler entered", "handler left", "unsubscribed"}));
    EXPECT_EQ(seen.use_count(), 1);  // the handler and its captures are gone
}

// When the library ends a handled subscription itself (its connection closed), it does so on a
// thread of its own, possibly after the owner's runtime has gone: the handler's captures (an
// executor, a client) must stay until the owner drops the subscription, and go on its thread.
TEST_P(NatsClientTest, AHandlerEndedByTheLibraryIsReleasedOnlyByItsOwner) {
    auto client = connect();
    auto held = std::make_shared<int>(0);
    auto subscription = client.subscribe("s.direct-closed", [held](nats_client::NatsMessage&&) {});
    ASSERT_TRUE(subscription);
    ASSERT_TRUE(client.flush(5s));
    ASSERT_EQ(held.use_count(), 2);
    client.close();
    auto ended = run([](nats_client::NatsSubscription& s) -> asio::awaitable<bool> {
        auto next = co_await async::timeout(30s, s.next());
        co_return next && !*next;
    }(*subscription));
    ASSERT_TRUE(ended) << "the library never ended the subscription";
    EXPECT_EQ(held.use_count(), 2) << "the library's thread released the handler";
    subscription->unsubscribe();
    EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace ozmira_shared::nats

namespace ozmira_shared::nats {
namespace {

// A burst far larger than one read of the socket reaches the subscription whole and in order:
// what a read leaves in the socket is read on, although no new data comes to wake the reader.
TEST_P(NatsClientTest, ABurstLargerThanOneReadArrivesWholeAndInOrder) {
    auto client = connect();
    auto subscription = client.subscribe("s.burst-large");
    ASSERT_TRUE(subscription);
    ASSERT_TRUE(client.flush(5s));
    auto publisher = NatsClient::connect(server->client_settings());
    ASSERT_TRUE(publisher);
    // Every thread of the runtime is held while the burst comes, so that it waits in the socket
    // and the reader is woken once for all of it.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        int held = 0;
        bool released = false;
    };
    auto hold = std::make_shared<Hold>();
    struct Release {
        Hold& hold;
        void operator()() {
            std::lock_guard lock(hold.mutex);
            hold.released = true;
            hold.changed.notify_all();
        }
        ~Release() { (*this)(); }
    } release{*hold};
    for (int thread = 0; thread < kRuntimeThreads; ++thread) {
        asio::post(runtime.executor(), [hold] {
            std::unique_lock lock(hold->mutex);
            ++hold->held;
            hold->changed.notify_all();
            hold->changed.wait(lock, [&] { return hold->released; });
        });
    }
    {
        std::unique_lock lock(hold->mutex);
        ASSERT_TRUE(
            hold->changed.wait_for(lock, 30s, [&] { return hold->held == kRuntimeThreads; }));
    }
    constexpr int kMessages = 3'000;
    const std::string padding(200, 'x');
    for (int i = 0; i < kMessages; ++i)
        ASSERT_TRUE(publisher->publish("s.burst-large", std::to_string(i) + padding));
    const bool flushed = publisher->flush(10s).has_value();
    release();
    ASSERT_TRUE(flushed);
    auto received =
        run([](nats_client::NatsSubscription s, std::string padding) -> asio::awaitable<int> {
            int in_order = 0;
            for (; in_order < kMessages; ++in_order) {
                auto m = co_await async::timeout(30s, s.next());
                if (!m || !*m || (*m)->payload != std::to_string(in_order) + padding) break;
            }
            co_return in_order;
        }(std::move(*subscription), padding));
    EXPECT_EQ(received, kMessages);
}

// The runtime that reads a connection may end before the connection does (a program's runtime
// goes first, its last client after): the connection then closes without it, and nothing is left
// to run on the ended runtime.
TEST(NatsEventLoop, AConnectionOutlivesTheRuntimeThatReadItAndClosesCleanly) {
    auto started = NatsTestServer::start();
    ASSERT_TRUE(started) << started.error();
    auto& server = *started;
    for (int round = 0; round < 3; ++round) {
        std::optional<NatsClient> client;
        std::optional<nats_client::NatsSubscription> subscription;
        {
            async::Runtime runtime;
            auto settings = server->client_settings();
            // A strand, as a task's own executor is: its end reaches into the runtime's context.
            settings.event_loop = asio::make_strand(runtime.executor());
            auto connected = NatsClient::connect(settings);
            ASSERT_TRUE(connected) << connected.error().text;
            client.emplace(std::move(*connected));
            auto subscribed = client->subscribe("s.outlived");
            ASSERT_TRUE(subscribed);
            subscription.emplace(std::move(*subscribed));
            auto echoed = runtime.block_on(
                [](nats_client::NatsSubscription& s, NatsClient c) -> asio::awaitable<bool> {
                    if (!c.publish("s.outlived", "before")) co_return false;
                    auto m = co_await async::timeout(30s, s.next());
                    co_return m&&* m && (*m)->payload == "before";
                }(*subscription, *client));
            ASSERT_TRUE(echoed && *echoed) << "round " << round;
        }
        // Asks of the library (a publish wants a write) after the runtime has gone do nothing.
        EXPECT_TRUE(client->publish("s.outlived", "after"));
        subscription.reset();
        client.reset();
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (server->connection_count() != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(server->connection_count(), 0) << "round " << round;
    }
}

}  // namespace
}  // namespace ozmira_shared::nats
