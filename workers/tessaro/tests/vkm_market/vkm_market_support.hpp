// Helpers of the market-data subscription tests: change-set senders and a replay that record what
// the session asks of them and answer as a test scripts them (at once, with a failure, or only once
// released), and the session's request paths as a requester uses them.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/vkm/services/marketdata/vkm_subscription_session.hpp"
#include "adapters/vkm/state/websocket/ws_command.hpp"
#include "ozmira_shared/async/async.hpp"

namespace vkm_market_test {

namespace async = ozmira_shared::async;
namespace md_session = tessaro::adapters::vkm::services::marketdata::vkm_subscription_session;
namespace md_commands = tessaro::adapters::vkm::services::marketdata::ws_subscriptions;
using md_commands::ContractIds;
using ozmira_shared::nats::nats_payload::SubscriptionOwner;
using tessaro::Err;
using tessaro::Ok;
using tessaro::Result;

// One call the session made: "price", "dom" or "replay", its two lists and the virtual time.
struct FakeCall {
    std::string kind;
    ContractIds first;
    ContractIds second;
    async::Clock::time_point at;
};

// What the fakes share with the test; safe from the session's thread and the test's.
class FakeScript {
public:
    explicit FakeScript(async::Clock& clock) : clock_(clock) {}

    // The next calls answer these outcomes in turn (then success).
    void fail_next(std::size_t times, const std::string& message = "socket write failed") {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < times; ++i)
            outcomes_.push_back(
                Err(tessaro::adapters::vkm::state::websocket::ws_command_error(message)));
    }
    // From now on every call waits until `release()` (or the session gives up on it).
    void hold(bool on) {
        std::lock_guard lock(mutex_);
        hold_ = on;
    }
    // Lets one held call (the next to wait, when none waits yet) go on.
    void release() { gate_.notify_one(); }

    std::vector<FakeCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t count(const std::string& kind) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& call : calls_) n += call.kind == kind ? 1 : 0;
        return n;
    }

    // Waits (on the caller's runtime) until `n` calls have been made in all.
    boost::asio::awaitable<bool> wait_calls(std::size_t n) {
        auto seen = made_.subscribe();
        auto reached = [&] { return *seen.borrow() >= n; };
        while (!reached()) {
            auto changed = co_await seen.changed();
            if (!changed) co_return false;
        }
        co_return true;
    }
    // The same from a plain thread, within `limit` of real time.
    bool wait_calls_blocking(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, until, [&] { return calls_.size() >= n; });
    }

    boost::asio::awaitable<Result<void>> answer(std::string kind, ContractIds first,
                                                ContractIds second) {
        bool held = false;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({std::move(kind), std::move(first), std::move(second), clock_.now()});
            held = hold_;
            made_.send(calls_.size());
        }
        changed_.notify_all();
        if (held) co_await gate_.notified();
        std::lock_guard lock(mutex_);
        if (outcomes_.empty()) co_return Ok;
        auto outcome = std::move(outcomes_.front());
        outcomes_.pop_front();
        co_return outcome;
    }

private:
    async::Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FakeCall> calls_;
    std::deque<Result<void>> outcomes_;
    bool hold_ = false;
    async::Notify gate_;
    async::Watch<std::size_t> made_{std::size_t{0}};
};

class FakeChangeSender final : public md_commands::VkmSubscriptionCommandSender {
public:
    FakeChangeSender(std::shared_ptr<FakeScript> script, std::string kind)
        : script_(std::move(script)), kind_(std::move(kind)) {}
    boost::asio::awaitable<Result<void>> send_changes(ContractIds subscribe,
                                                      ContractIds unsubscribe) override {
        co_return co_await script_->answer(kind_, std::move(subscribe), std::move(unsubscribe));
    }

private:
    std::shared_ptr<FakeScript> script_;
    std::string kind_;
};

inline boost::asio::awaitable<Result<void>> fake_replay(std::shared_ptr<FakeScript> script,
                                                        ContractIds prices, ContractIds depths) {
    co_return co_await script->answer("replay", std::move(prices), std::move(depths));
}

inline md_commands::VkmSubscriptionReplay fake_replay_of(std::shared_ptr<FakeScript> script) {
    return [script](ContractIds prices, ContractIds depths) {
        return fake_replay(script, std::move(prices), std::move(depths));
    };
}

// A reconcile as the request branch queues it; the receiver of its answer, or the refusal of the
// queue.
inline Result<async::OneshotReceiver<Result<void>>> queue_reconcile(
    const md_session::VkmSubscriptionSessionHandle& handle,
    const std::shared_ptr<FakeScript>& script, bool dom, SubscriptionOwner owner,
    std::vector<std::string> symbols) {
    auto [reply, answer] = async::oneshot<Result<void>>();
    md_session::VkmReconcileRequest request{
        owner, std::move(symbols),
        std::make_unique<FakeChangeSender>(script, dom ? "dom" : "price"), std::move(reply)};
    md_session::VkmSubscriptionCommand command;
    if (dom) {
        command = md_session::ReconcileDom{std::move(request)};
    } else {
        command = md_session::ReconcilePrice{std::move(request)};
    }
    auto queued = md_session::try_queue_vkm_reconcile_command(handle, std::move(command));
    if (!queued) return Err(std::move(queued).error());
    return std::move(answer);
}

// The session's answer, or MD1002 "unavailable" for an answer channel closed unanswered (what the
// request branch reports then).
inline boost::asio::awaitable<Result<void>> session_answer(
    async::OneshotReceiver<Result<void>> answer) {
    auto got = co_await answer.recv();
    if (!got) co_return Err(md_session::vkm_subscription_unavailable_error());
    co_return std::move(*got);
}

inline bool stopped(const md_session::VkmSubscriptionSessionHandle& handle) {
    return *handle.stopped->borrow();
}

}  // namespace vkm_market_test
