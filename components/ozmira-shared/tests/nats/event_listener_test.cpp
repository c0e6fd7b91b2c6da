// Readiness-confirmed subscriptions and listener tasks against a real nats-server.
#include "ozmira_shared/nats/event_listener.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <mutex>
#include <thread>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/testing/fake_responder.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace ozmira_shared::nats::event_listener {
namespace {

using namespace std::chrono_literals;
using nats_client::NatsConnectRetry;
using testing::NatsTestServer;
namespace asio = boost::asio;

// Turns a JSON array of strings into a vector. A parse error is reduced to its text, since the
// decoder type carries a plain string as its error.
EventDecoder<std::vector<std::string>> list_decoder() {
    return [](std::string_view text) -> Result<std::vector<std::string>, std::string> {
        auto r = codec::read_text<std::vector<std::string>>(text);
        if (!r) return Err(r.error().text());
        // Moves the vector out of the local result instead of copying it.
        return std::move(*r);
    };
}

// Collects handled payloads; a test waits for a count without sleeping.
struct Collected {
    // Guards items, which the handler fills from another thread; hold it when reading them while a
    // listener may still run.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::string>> items;

    // The returned function keeps a pointer to this object. A listener using it must have ended
    // before the object goes out of scope, or it would write to freed memory.
    std::function<void(std::vector<std::string>)> handler() {
        return [this](std::vector<std::string> v) {
            std::lock_guard lock(mutex);
            items.push_back(std::move(v));
            changed.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        // The condition is checked under the lock before waiting, so payloads that arrived earlier
        // count. Returns false if fewer than count are there after ten seconds; more than count
        // also satisfies it.
        return changed.wait_for(lock, 10s, [&] { return items.size() >= count; });
    }
};

// Gives each test its own server, runtime and manager. The manager starts out disconnected, so the
// first use in a test has to make the connection.
class EventListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = NatsTestServer::start();
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        manager = NatsConnectionManager::new_disconnected(server->client_settings(),
                                                          NatsConnectRetry{2, 20ms});
    }

    // Publishes with just the server's address and password, not through the manager under test. A
    // failed assertion here leaves this helper but not the calling test.
    void publish(const std::string& subject, const std::string& payload) {
        ASSERT_TRUE(testing::publish_raw(server->url(), server->password(), subject, payload));
    }

    // Members are destroyed in reverse order: the manager first, then the server, and the runtime
    // last, so its executor still exists while the others shut down.
    async::Runtime runtime;
    std::unique_ptr<NatsTestServer> server;
    std::shared_ptr<NatsConnectionManager> manager;
};

TEST_F(EventListenerTest, ConfirmedSubscriptionSeesWhatIsPublishedRightAfter) {
    auto subscription = runtime.block_on(
        subscribe_with_readiness_deadline(manager, "broker.vkm.c1.trade.order.evt"));
    // There are two layers to check: the outer result tells whether the coroutine ran to its end,
    // the inner one whether the subscription succeeded.
    ASSERT_TRUE(subscription) << subscription.error().detail;
    ASSERT_TRUE(*subscription) << error::to_display_string(subscription->error());
    // Core NATS does not keep messages for later subscribers. Publishing at once therefore works
    // just because the server already knew the subscription when the call returned.
    publish("broker.vkm.c1.trade.order.evt", R"(["x"])");
    // The subscription is passed as a parameter, which moves it into the coroutine's frame and
    // keeps it alive while next() is suspended.
    auto message =
        runtime.block_on([](NatsSubscription s) -> asio::awaitable<std::optional<NatsMessage>> {
            co_return co_await s.next();
        }(std::move(**subscription)));
    ASSERT_TRUE(message && *message);
    EXPECT_EQ((*message)->payload, R"(["x"])");
}

TEST_F(EventListenerTest, TwoListenersOnOneSubjectGetIndependentSubscriptions) {
    auto a = runtime.block_on(subscribe_with_readiness_deadline(manager, "s.e"));
    auto b = runtime.block_on(subscribe_with_readiness_deadline(manager, "s.e"));
    ASSERT_TRUE(a && *a && b && *b);
    // One message for two subscriptions: each must deliver its own copy, giving the sum of 2
    // below. If both shared one queue, the second next() would have nothing left to return.
    publish("s.e", "1");
    auto both =
        runtime.block_on([](NatsSubscription x, NatsSubscription y) -> asio::awaitable<int> {
            auto m1 = co_await x.next();
            auto m2 = co_await y.next();
            co_return (m1 ? 1 : 0) + (m2 ? 1 : 0);
        }(std::move(**a), std::move(**b)));
    ASSERT_TRUE(both);
    EXPECT_EQ(*both, 2);
}

TEST_F(EventListenerTest, ServerNotAnsweringEndsAtTheDeadline) {
    // Connected first, then the server goes: the probe never comes back.
    ASSERT_TRUE(runtime.block_on(manager->client()));
    // From here on nothing answers, although the manager has connected once.
    server->stop();
    // Once the client has seen the loss, what it sends waits for the reconnection.
    const auto seen = std::chrono::steady_clock::now() + 10s;
    // Waits until the loss is noticed, for at most ten seconds; the assertion after the loop tells
    // the two ways out apart.
    while (manager->is_connected() && std::chrono::steady_clock::now() < seen)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(manager->is_connected());
    // Taken after the loss has been seen, so that the measured time covers the subscription
    // attempt alone.
    const auto started = std::chrono::steady_clock::now();
    auto subscription =
        runtime.block_on(subscribe_with_readiness_deadline(manager, "s.down", 500ms));
    ASSERT_TRUE(subscription);
    ASSERT_FALSE(*subscription);
    EXPECT_EQ(subscription->error().error_code, "NT0003");
    // Both failures use the code NT0003. A passed deadline carries no fields, whereas the
    // manager's own error has a detail, as the next test shows.
    EXPECT_TRUE(subscription->error().error_fields.empty());
    // Shows that the call really waited instead of failing at once. The bound lies 50 ms below the
    // deadline to leave room for timer inaccuracy.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 450ms)
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started)
               .count()
        << " ms: " << error::to_display_string(subscription->error());
}

TEST_F(EventListenerTest, DisconnectedManagerFailingFirstReturnsItsOwnError) {
    // Stopped before any connection was made, so connecting itself fails. The deadline of five
    // seconds is long enough for the manager to give up first, and its error must come through
    // with the detail intact.
    server->stop();
    auto subscription = runtime.block_on(subscribe_with_readiness_deadline(manager, "s.x", 5s));
    ASSERT_TRUE(subscription);
    ASSERT_FALSE(*subscription);
    EXPECT_EQ(subscription->error().error_code, "NT0003");
    ASSERT_EQ(subscription->error().error_fields.size(), 1u)
        << "the manager's error carries its detail";
    EXPECT_EQ(subscription->error().error_fields[0].key, "detail");
}

TEST_F(EventListenerTest, ListenerSkipsUndecodableMessagesAndKeepsOrder) {
    auto subscription = runtime.block_on(subscribe_with_readiness_deadline(manager, "s.events"));
    ASSERT_TRUE(subscription && *subscription);
    Collected collected;
    auto task = spawn_subscription_listener<std::vector<std::string>>(
        runtime.executor(), std::move(**subscription), "kq trade order", list_decoder(),
        collected.handler());
    // Four messages, two of them good. The second begins with a valid array but has a character
    // after it, so it must be rejected as a whole and not be read up to the x.
    publish("s.events", R"(["a"])");
    publish("s.events", R"(["b"]x)");  // a stray character after the value
    publish("s.events", "not json");
    publish("s.events", R"(["c"] )");  // trailing white space is fine
    // The last message published is the second good one. Since order is kept, both undecodable
    // messages have been passed over by the time it is counted.
    EXPECT_TRUE(collected.wait_for(2));
    {
        std::lock_guard lock(collected.mutex);
        EXPECT_EQ(collected.items, (std::vector<std::vector<std::string>>{{"a"}, {"c"}}));
    }
    // An empty list must complete too, without waiting for anything.
    auto dropped = runtime.block_on(drop_event_subscriptions({}));
    EXPECT_TRUE(dropped);
    std::vector<async::TaskHandle<void>> handles;
    handles.push_back(std::move(task));
    // Dropped without waiting for its subscription, so the drop also has to cope with a listener
    // that may still be setting up.
    handles.push_back(spawn_nats_listener<std::vector<std::string>>(
        runtime.executor(), manager, "s.other", "other", list_decoder(), collected.handler()));
    // The originals are moved into the call. The copies refer to the same tasks and show that
    // these had ended by the time the drop returned.
    auto observer = handles;  // copies of the handles to look at afterwards
    ASSERT_TRUE(runtime.block_on(drop_event_subscriptions(std::move(handles))));
    for (auto& h : observer) EXPECT_TRUE(h.is_finished());
}

// The delivered form: a confirmed subscription whose messages are decoded and handled where the
// client library delivers them, in order, undecodable ones skipped, never on a runtime thread;
// its holding task ends when it is dropped.
TEST_F(EventListenerTest, DeliveredListenerHandlesInOrderOffTheRuntimeAndStopsWithItsTask) {
    Collected collected;
    std::mutex names_mutex;
    std::vector<std::string> handler_threads;
    // Wraps the collecting handler to note the calling thread as well. The mutex and the list are
    // captured by reference and so have to outlive the subscription.
    auto handler = [&, collect = collected.handler()](std::vector<std::string> v) {
        // Linux limits a thread name to 16 bytes including the terminating zero.
        std::array<char, 16> name{};
        pthread_getname_np(pthread_self(), name.data(), name.size());
        {
            std::lock_guard lock(names_mutex);
            // Recorded before the payload is collected. Once the wait for three payloads succeeds,
            // the three thread names are therefore in the list.
            handler_threads.emplace_back(name.data());
        }
        collect(std::move(v));
    };
    // The handler is handed over with the subscription itself, so messages are decoded and handled
    // without a task that reads them.
    auto subscription = runtime.block_on(subscribe_with_readiness_deadline(
        manager, "s.delivered",
        delivered_event_handler<std::vector<std::string>>("delivered", list_decoder(), handler)));
    ASSERT_TRUE(subscription && *subscription);
    // The task takes over the subscription and does no handling; ending it is what ends the
    // delivery.
    auto task = hold_delivered_events(runtime.executor(), std::move(**subscription));
    publish("s.delivered", R"(["a"])");
    publish("s.delivered", "not json");
    publish("s.delivered", R"(["b"])");
    publish("s.delivered", R"(["c"])");
    ASSERT_TRUE(collected.wait_for(3));
    {
        std::lock_guard lock(collected.mutex);
        EXPECT_EQ(collected.items, (std::vector<std::vector<std::string>>{{"a"}, {"b"}, {"c"}}));
    }
    {
        std::lock_guard lock(names_mutex);
        // rfind with position 0 gives 0 exactly when the name starts with the prefix, which is the
        // mark of a runtime thread here.
        for (const auto& name : handler_threads) EXPECT_NE(name.rfind("oz-rt-", 0), 0u) << name;
    }
    auto observer = task;
    std::vector<async::TaskHandle<void>> handles;
    handles.push_back(std::move(task));
    ASSERT_TRUE(runtime.block_on(drop_event_subscriptions(std::move(handles))));
    EXPECT_TRUE(observer.is_finished());
}

// First form with no server: one failed subscription, then the task ends; events are not
// received later even when the server comes up.
TEST_F(EventListenerTest, FirstFormEndsWhenItCannotSubscribe) {
    server->stop();
    Collected collected;
    auto task = spawn_nats_listener<std::vector<std::string>>(
        runtime.executor(), manager, "s.late", "late", list_decoder(), collected.handler());
    // Waits for the task to end by itself; nothing cancels it. The inner result must be a success
    // as well, so a failed subscription is no failure of the task.
    auto joined = runtime.block_on(task.join());
    ASSERT_TRUE(joined);
    EXPECT_TRUE(*joined);
    ASSERT_TRUE(server->restart());
    publish("s.late", R"(["never"])");
    // Read without the lock, because the joined task can no longer call the handler.
    EXPECT_TRUE(collected.items.empty());
}

}  // namespace
}  // namespace ozmira_shared::nats::event_listener
