// Command subscriptions and their tasks against a real nats-server.
#include "messaging/nats_service.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>

#include "../support/worker_harness.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/testing/process_stop.hpp"

namespace {
using namespace tessaro_test;
using namespace tessaro::infra::messaging;
using tessaro::Err;
using tessaro::Ok;
using tessaro::Result;
namespace asio = boost::asio;
namespace async = ozmira_shared::async;

// Answers every request with its payload once `expected` messages are being handled at the same
// time (or after 10 s, with "alone"); fails the messages whose payload is "fail".
class GatheringHandler final : public CommandHandler {
public:
    explicit GatheringHandler(int expected) : expected_(expected) {}

    asio::awaitable<Result<void, std::string>> handle(NatsClient client,
                                                      NatsMessage message) override {
        received_.fetch_add(1);
        if (message.payload == "fail") co_return Err(std::string("refused on purpose"));
        // A permit, not a wake-up of current waiters only: the other handler may be between its
        // count check and its wait.
        if (in_flight_.fetch_add(1) + 1 >= expected_) together_.notify_one();
        auto gathered = co_await async::timeout(10s, wait_for_others());
        const std::string answer = gathered ? message.payload : "alone";
        if (!message.reply.empty()) (void)client.publish(message.reply, answer);
        co_return Ok;
    }

    int received() const { return received_.load(); }

private:
    asio::awaitable<void> wait_for_others() {
        while (in_flight_.load() < expected_) co_await together_.notified();
    }

    const int expected_;
    std::atomic<int> in_flight_{0};
    std::atomic<int> received_{0};
    async::Notify together_;
};

class NatsService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nats.ready());
        auto client = NatsClient::connect(nats.server().client_settings());
        ASSERT_TRUE(client);
        worker_client.emplace(std::move(*client));
    }

    Result<void, std::string> start(std::vector<std::string> subjects,
                                    std::shared_ptr<CommandHandler> handler) {
        auto started = runtime.block_on(
            start_command_subscriptions(*worker_client, std::move(subjects), handler, tasks));
        if (!started) return Err(std::string("task failed"));
        return std::move(*started);
    }

    NatsFixture nats;
    async::Runtime runtime;
    std::optional<NatsClient> worker_client;
    TaskSet tasks;
};

TEST(VkmCommandSubjects, FourteenInSubscriptionOrder) {
    auto identity = tessaro::build_worker_identity("vkm", "Desk 1");
    ASSERT_TRUE(identity);
    auto subjects = build_vkm_command_subjects(*identity);
    ASSERT_TRUE(subjects);
    const std::vector<std::string> expected = {"sys.ready.req",
                                               "auth.login.req",
                                               "metadata.product-list.req",
                                               "metadata.contract-list.req",
                                               "metadata.enum-mappings.req",
                                               "strategy.contract-list.req",
                                               "strategy.contract-create.req",
                                               "strategy.contract-update.req",
                                               "strategy.contract-delete.req",
                                               "config.endpoints.upd",
                                               "mktdata.subscribe.req",
                                               "mktdata-dom.subscribe.req",
                                               "outright-order.ops.req",
                                               "strategy-order.ops.req"};
    ASSERT_EQ(subjects->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ((*subjects)[i], "broker.vkm.desk-1." + expected[i]);
}

TEST_F(NatsService, RequestsOnOneSubjectAreHandledConcurrently) {
    auto handler = std::make_shared<GatheringHandler>(2);
    ASSERT_TRUE(start({"broker.vkm.x.outright-order.ops.req"}, handler));
    auto first = nats.runtime().spawn(
        nats.client().request("broker.vkm.x.outright-order.ops.req", "one", 20s));
    auto second = nats.runtime().spawn(
        nats.client().request("broker.vkm.x.outright-order.ops.req", "two", 20s));
    auto a = nats.runtime().block_on(first.join());
    auto b = nats.runtime().block_on(second.join());
    // block_on's result, the task's result, the request's result.
    ASSERT_TRUE(a && *a && **a);
    ASSERT_TRUE(b && *b && **b);
    EXPECT_EQ((***a).payload, "one")
        << "the first request waited for the second: they ran side by side";
    EXPECT_EQ((***b).payload, "two");
}

TEST_F(NatsService, AFailedMessageIsLoggedAndTheNextIsStillHandled) {
    auto handler = std::make_shared<GatheringHandler>(1);
    ASSERT_TRUE(start({"broker.vkm.x.sys.ready.req"}, handler));
    EXPECT_FALSE(nats.request("broker.vkm.x.sys.ready.req", "fail", 500ms))
        << "the handler answers nothing";
    EXPECT_EQ(nats.request("broker.vkm.x.sys.ready.req", "next", 10s), "next");
}

TEST_F(NatsService, AMessageWithoutAReplySubjectStillReachesTheHandler) {
    auto handler = std::make_shared<GatheringHandler>(1);
    ASSERT_TRUE(start({"broker.vkm.x.config.endpoints.upd"}, handler));
    ASSERT_TRUE(nats.client().publish("broker.vkm.x.config.endpoints.upd", "note"));
    EXPECT_TRUE(eventually([&] { return handler->received() == 1; }));
}

TEST_F(NatsService, ATaskEndsNormallyWhenItsSubscriptionEnds) {
    ASSERT_TRUE(start({"broker.vkm.x.sys.ready.req"}, std::make_shared<GatheringHandler>(1)));
    worker_client->close();
    auto ended = runtime.block_on(async::co_invoke([this]() -> asio::awaitable<TaskEnd> {
        auto end = co_await async::timeout(20s, tasks.next_end());
        co_return end ? *end : TaskEnd{true, "no task ended"};
    }));
    ASSERT_TRUE(ended);
    EXPECT_FALSE(ended->failed) << ended->text;
}

TEST_F(NatsService, AServerThatNeverEchoesFailsTheStartAfterFiveSecondsAndKeepsNothing) {
    const auto server = static_cast<pid_t>(nats.server().pid());
    ASSERT_TRUE(ozmira_shared::testing::stop_process(static_cast<std::uint32_t>(server)));
    auto started = start({"broker.vkm.x.sys.ready.req", "broker.vkm.x.auth.login.req"},
                         std::make_shared<GatheringHandler>(1));
    ::kill(server, SIGCONT);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "NATS command subscription readiness timed out");
    EXPECT_TRUE(tasks.empty());
    // Once the server runs again, nobody serves the subjects: the subscriptions were dropped.
    ASSERT_TRUE(worker_client->flush(10s));
    EXPECT_FALSE(nats.request("broker.vkm.x.sys.ready.req", "", 1s));
}

}  // namespace
