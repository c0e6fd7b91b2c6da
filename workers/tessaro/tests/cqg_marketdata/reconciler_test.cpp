// The CQG market-data reconciler as a requester sees it: one request of a kind applied at a time
// and answered only once the session has answered; the difference of each owner's set against
// what was applied, the union of the owners, a failed apply tried again, the whole wanted set
// sorted after a new logon, engine refusals, and shutdown during an apply with requests queued.
// The senders stand for the session: each call is reported to the test, which then decides the
// session's answer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "adapters/cqg/services/marketdata/cqg_subscription_reconciler.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/error/error_handler.hpp"

// ASSERT_* cannot return from a coroutine.
#define CMR_REQUIRE(...)                                            \
    if (!(__VA_ARGS__)) {                                           \
        ADD_FAILURE() << std::string_view("failed: " #__VA_ARGS__); \
        co_return;                                                  \
    }

namespace tessaro::adapters::cqg::services::marketdata {
namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
using ozmira_shared::nats::nats_payload::SubscriptionOwner;
using Strings = std::vector<std::string>;

constexpr auto kCmrWait = std::chrono::seconds(30);

struct CmrCall {
    Strings subscribe;
    Strings unsubscribe;
    bool resync = false;
};

// The session both senders stand for: each call goes to `calls`, and its answer is the next
// value the test puts on `answers`.
struct CmrSession {
    std::pair<async::Sender<CmrCall>, async::Receiver<CmrCall>> calls = async::bounded<CmrCall>(16);
    std::pair<async::Sender<Result<void>>, async::Receiver<Result<void>>> answers =
        async::bounded<Result<void>>(16);

    asio::awaitable<Result<void>> call(CmrCall made) {
        (void)calls.first.try_send(std::move(made));
        auto answer = co_await answers.second.recv();
        if (!answer) co_return Err(ozmira_shared::error::api_error_from_code("IN0001"));
        co_return std::move(*answer);
    }
};

class CmrApplier final : public session::CqgMarketDataApplier {
public:
    explicit CmrApplier(std::shared_ptr<CmrSession> session) : session_(std::move(session)) {}
    asio::awaitable<Result<void>> apply(Strings subscribe, Strings unsubscribe) override {
        CmrCall made{std::move(subscribe), std::move(unsubscribe), false};
        co_return co_await session_->call(std::move(made));
    }

private:
    std::shared_ptr<CmrSession> session_;
};

class CmrRestorer final : public session::CqgMarketDataRestorer {
public:
    explicit CmrRestorer(std::shared_ptr<CmrSession> session) : session_(std::move(session)) {}
    asio::awaitable<Result<void>> restore(Strings symbols) override {
        CmrCall made{std::move(symbols), {}, true};
        co_return co_await session_->call(std::move(made));
    }

private:
    std::shared_ptr<CmrSession> session_;
};

ozmira_shared::error::ApiError cmr_session_error() {
    return ozmira_shared::error::api_error_from_code("MD2103")
        .with_message("CQG market-data session dropped before apply completed")
        .with_key("MD2103.requestDropped");
}

// The requester's side: queue one command, and wait for its answer as the handler does (a reply
// channel closed unanswered reads as "unavailable").
struct CmrRequester {
    CqgSubscriptionReconciler& reconciler;
    std::shared_ptr<CmrSession> session;

    Result<async::OneshotReceiver<Result<void>>> reconcile(SubscriptionOwner owner,
                                                           Strings symbols) {
        auto [reply, answer] = async::oneshot<Result<void>>();
        auto queued = session::enqueue_cqg_reconciliation(
            reconciler, {CqgReconcilerCommand::Reconcile{std::move(symbols), owner,
                                                         std::make_unique<CmrApplier>(session),
                                                         std::move(reply)}});
        if (!queued) return Err(std::move(queued).error());
        return std::move(answer);
    }
    Result<async::OneshotReceiver<Result<void>>> resync() {
        auto [reply, answer] = async::oneshot<Result<void>>();
        auto queued = session::enqueue_cqg_reconciliation(
            reconciler, {CqgReconcilerCommand::Resync{std::make_unique<CmrRestorer>(session),
                                                      std::move(reply)}});
        if (!queued) return Err(std::move(queued).error());
        return std::move(answer);
    }
};

asio::awaitable<Result<void>> cmr_answer(async::OneshotReceiver<Result<void>>& answer) {
    auto got = co_await async::timeout(kCmrWait, answer.recv());
    if (!got)
        co_return Err(
            ozmira_shared::error::api_error_from_code("IN0001").with_message("no answer in time"));
    if (!*got) co_return Err(session::cqg_reconciliation_unavailable());
    co_return std::move(**got);
}

asio::awaitable<std::optional<CmrCall>> cmr_next_call(CmrSession& session) {
    auto got = co_await async::timeout(kCmrWait, session.calls.second.recv());
    if (!got || !*got) co_return std::nullopt;
    co_return std::move(**got);
}

TEST(CqgMarketDataReconciler, AppliesEachOwnersDifferenceOneRequestAtATime) {
    async::Runtime rt;
    auto ran = rt.block_on(async::co_invoke([]() -> asio::awaitable<void> {
        session::CqgSessionContext context(co_await asio::this_coro::executor);
        auto handle = init_cqg_subscription_reconciler(context, CqgMarketDataKind::price);
        auto cqg = std::make_shared<CmrSession>();
        CmrRequester requester{*handle, cqg};

        // Each row: a request, the call the session sees, the session's answer, the requester's.
        struct Row {
            const char* what;
            std::optional<std::pair<SubscriptionOwner, Strings>> set;  // none: a Resync
            CmrCall call;
            bool session_fails = false;
        };
        const auto halvo = SubscriptionOwner::halvo;
        const auto spreader = SubscriptionOwner::spreader;
        const Row rows[] = {
            {"a first set, sorted", {{halvo, {"B", "A", "B"}}}, {{"A", "B"}, {}}},
            {"no change still asks the session", {{halvo, {"A", "B"}}}, {{}, {}}},
            {"a failed apply", {{halvo, {"A", "C"}}}, {{"C"}, {"B"}}, true},
            {"the same set again: the same difference", {{halvo, {"A", "C"}}}, {{"C"}, {"B"}}},
            {"a second owner", {{spreader, {"D", "C"}}}, {{"D"}, {}}},
            {"C still wanted by the spreader", {{halvo, {"A"}}}, {{}, {}}},
            {"C wanted by nobody now", {{spreader, {"D"}}}, {{}, {"C"}}},
            {"a new logon: everything wanted, once, sorted", std::nullopt, {{"A", "D"}, {}, true}},
            {"after it, only differences", {{halvo, {"E", "A"}}}, {{"E"}, {}}},
        };
        for (const Row& row : rows) {
            // No SCOPED_TRACE: the coroutine may resume on another thread than it began on.
            auto answer =
                row.set ? requester.reconcile(row.set->first, row.set->second) : requester.resync();
            if (!answer) ADD_FAILURE() << row.what;
            CMR_REQUIRE(answer);
            std::optional<CmrCall> call = co_await cmr_next_call(*cqg);
            if (!call) ADD_FAILURE() << row.what;
            CMR_REQUIRE(call);
            EXPECT_EQ(call->subscribe, row.call.subscribe) << row.what;
            EXPECT_EQ(call->unsubscribe, row.call.unsubscribe) << row.what;
            EXPECT_EQ(call->resync, row.call.resync) << row.what;
            // Not answered before the session is.
            EXPECT_FALSE(answer->try_recv()) << row.what;
            if (row.session_fails) {
                (void)cqg->answers.first.try_send(Err(cmr_session_error()));
            } else {
                (void)cqg->answers.first.try_send(Ok);
            }
            Result<void> got = co_await cmr_answer(*answer);
            if (row.session_fails) {
                CMR_REQUIRE(!got);
                EXPECT_EQ(got.error(), cmr_session_error()) << row.what;  // passed on unchanged
            } else {
                EXPECT_TRUE(got) << row.what;
            }
        }

        // The engine refuses a blank symbol: MD1002 with the engine's text, the session not asked.
        auto refused = requester.reconcile(halvo, {"A", "  "});
        CMR_REQUIRE(refused);
        Result<void> got = co_await cmr_answer(*refused);
        CMR_REQUIRE(!got);
        EXPECT_EQ(got.error().error_code, "MD1002");
        EXPECT_FALSE(got.error().error_msg.empty());
        EXPECT_EQ(got.error().error_key, std::nullopt);
        EXPECT_FALSE(cqg->calls.second.try_recv());
        EXPECT_EQ(handle->counter.load(), std::size(rows) + 1);

        co_await shutdown_cqg_subscription_reconciler(*handle);
    }));
    EXPECT_TRUE(ran);
}

TEST(CqgMarketDataReconciler, EngineErrorsAreMd1002WithTheEngineText) {
    ozmira_subscriptions::domain::subscriptions::engine::SubscriptionEngine engine;
    const auto refused = engine.replace("", Strings{"A"});
    ASSERT_FALSE(refused);
    const auto error = subscription_engine_error(refused.error());
    EXPECT_EQ(error.error_code, "MD1002");
    EXPECT_EQ(error.error_msg, "subscription owner must not be empty");
    EXPECT_EQ(error.error_key, std::nullopt);
    EXPECT_EQ(subscription_engine_error(ozmira_runtime_safety::error::kCounterExhausted).error_msg,
              "subscription counter exhausted");

    ASSERT_TRUE(engine.replace("halvo", Strings{"b", "A", "a"}));
    ASSERT_TRUE(engine.replace("spreader", Strings{"B", "a"}));
    EXPECT_EQ(desired_sorted(engine), (Strings{"A", "B", "a", "b"}));
}

TEST(CqgMarketDataReconciler, AShutdownDuringAnApplyAnswersItAndDropsWhatIsQueued) {
    async::Runtime rt;
    auto ran = rt.block_on(async::co_invoke([]() -> asio::awaitable<void> {
        session::CqgSessionContext context(co_await asio::this_coro::executor);
        auto handle = init_cqg_subscription_reconciler(context, CqgMarketDataKind::depth);
        auto cqg = std::make_shared<CmrSession>();
        CmrRequester requester{*handle, cqg};

        auto applying = requester.reconcile(SubscriptionOwner::halvo, {"A"});
        CMR_REQUIRE(applying);
        CMR_REQUIRE(co_await cmr_next_call(*cqg));  // the session holds it and does not answer
        auto queued = requester.reconcile(SubscriptionOwner::spreader, {"B"});
        auto queued_resync = requester.resync();
        CMR_REQUIRE(queued && queued_resync);

        co_await shutdown_cqg_subscription_reconciler(*handle);
        EXPECT_TRUE(*handle->stopped.borrow());
        Result<void> first = co_await cmr_answer(*applying);
        CMR_REQUIRE(!first);
        EXPECT_EQ(first.error().error_code, "MD1002");
        EXPECT_EQ(first.error().error_msg, "market-data reconciliation actor is shutting down");
        EXPECT_EQ(first.error().error_key, std::nullopt);
        for (auto* dropped : {&*queued, &*queued_resync}) {
            Result<void> later = co_await cmr_answer(*dropped);
            CMR_REQUIRE(!later);
            EXPECT_EQ(later.error().error_msg, "market-data reconciliation actor is unavailable");
        }
        // The session was asked once only.
        EXPECT_FALSE(cqg->calls.second.try_recv());

        // Stopped for good: new requests are refused, a second shutdown returns at once.
        auto refused = requester.reconcile(SubscriptionOwner::halvo, {"A"});
        CMR_REQUIRE(!refused);
        EXPECT_EQ(refused.error().error_msg, "market-data reconciliation actor is unavailable");
        auto again =
            co_await async::timeout(kCmrWait, shutdown_cqg_subscription_reconciler(*handle));
        EXPECT_TRUE(again);
        (void)co_await handle->task.join();
    }));
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tessaro::adapters::cqg::services::marketdata
