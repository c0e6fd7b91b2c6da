// Requests on one subject are served side by side: the handler keeps nothing between messages, so
// a login that waits does not hold up the next, and each message reads the configuration itself.
#include <gtest/gtest.h>

#include <atomic>

#include "../support/worker_harness.hpp"
#include "adapters/vkm/api/messaging/handler.hpp"
#include "messaging/task_set.hpp"
#include "ozmira_shared/async/async.hpp"

namespace {
using namespace tessaro_test;
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace handler = tessaro::adapters::vkm::api::messaging::handler;

// Shared by the test and the branch it plugs in: each login waits until both are in the branch.
struct TwoLogins {
    std::atomic<int> config_reads{0};
    std::atomic<int> in_branch{0};
    async::Notify together;
};

TEST(VkmHandlerConcurrency, TwoLoginsAreServedTogetherEachWithItsOwnConfigurationRead) {
    NatsFixture nats;
    ASSERT_TRUE(nats.ready());
    auto worker_client = NatsClient::connect(nats.server().client_settings());
    ASSERT_TRUE(worker_client);
    auto shared = std::make_shared<TwoLogins>();

    handler::VkmHandlerOptions options;
    options.config = [shared] {
        shared->config_reads.fetch_add(1);
        tessaro::AppConfig config;
        config.tessaro = "vkm";
        config.broker_instance = "c1";
        return tessaro::Result<tessaro::AppConfig, tessaro::ConfigError>(std::move(config));
    };
    options.branches.login =
        [shared](handler::VkmRestRequestContext context,
                 handler::NatsMessage message) -> asio::awaitable<handler::BranchResult> {
        // A stored permit, not a wake of current waiters only: the other login may be between its
        // check and its wait.
        if (shared->in_branch.fetch_add(1) + 1 >= 2) shared->together.notify_one();
        auto gathered = co_await async::timeout(20s, [](TwoLogins& both) -> asio::awaitable<void> {
            while (both.in_branch.load() < 2) co_await both.together.notified();
        }(*shared));
        (void)context.client.publish(message.reply, gathered ? message.payload : "alone");
        co_return tessaro::Ok;
    };

    async::Runtime runtime;
    tessaro::infra::messaging::TaskSet tasks;
    const std::string subject = "broker.vkm.c1.auth.login.req";
    auto started = runtime.block_on(tessaro::infra::messaging::start_command_subscriptions(
        *worker_client, {subject}, std::make_shared<handler::VkmRequestHandler>(std::move(options)),
        tasks));
    ASSERT_TRUE(started && *started);

    // Both requests are in flight at once: each task waits for its own answer.
    auto ask = [](NatsClient client, std::string subject,
                  std::string body) -> asio::awaitable<std::string> {
        auto reply = co_await client.request(subject, body, 30s);
        co_return reply ? reply->payload : std::string("none");
    };
    auto first = nats.runtime().spawn(ask(nats.client(), subject, "first"));
    auto second = nats.runtime().spawn(ask(nats.client(), subject, "second"));
    auto answers = nats.runtime().block_on(
        [](auto& a, auto& b) -> asio::awaitable<std::pair<std::string, std::string>> {
            auto one = co_await a.join();
            auto two = co_await b.join();
            co_return std::pair{one ? *one : std::string("none"), two ? *two : std::string("none")};
        }(first, second));
    ASSERT_TRUE(answers);
    EXPECT_EQ(answers->first, "first");
    EXPECT_EQ(answers->second, "second");
    EXPECT_EQ(shared->config_reads.load(), 2);
    EXPECT_TRUE(runtime.block_on(tasks.shutdown()));
}

}  // namespace
