// The CQG market-data reconcilers, one per kind (price, depth) for the worker's life. Each is a
// task owning a subscription engine (the wanted set of each owner, what the session applied) that
// takes one request at a time from its queue, has the current session apply the difference and
// only then answers, so two requests never change one kind's CQG subscriptions at once and the
// engine needs no lock. After a new logon a Resync subscribes the whole wanted set again.
//
// The handle: the sending side of the queue (128 places), the shutdown signal, the stopped signal
// (set by the task as it stops), the cell its applied subscription set is published on, and a
// counter of the requests it was handed. The first user of a kind creates the handle and starts
// the task; later and concurrent users get the same one. Any task may queue requests; the cell is
// read by whoever watches the applied keys.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adapters/cqg/services/session/cqg_session_context.hpp"
#include "adapters/cqg/services/session/market_data_commands.hpp"
#include "ozmira_runtime_safety/error.hpp"
#include "ozmira_shared/async/errors.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/watch.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_subscriptions/domain/subscriptions/engine.hpp"

namespace tessaro::adapters::cqg::services::marketdata {

using session::CqgMarketDataKind;
using session::CqgReconcilerCommand;

// The subscribed keys of a reconciler, sorted, with a version that advances on each publication.
// Publications are stored only while someone reads the cell, so a reconciler nobody watches does
// no copying.
class CqgSubscriptionSetCell {
public:
    CqgSubscriptionSetCell() = default;
    CqgSubscriptionSetCell(const CqgSubscriptionSetCell&) = delete;
    CqgSubscriptionSetCell& operator=(const CqgSubscriptionSetCell&) = delete;

    // One reader of the cell; the cell counts as read while it lives.
    class Reader {
    public:
        explicit Reader(std::shared_ptr<CqgSubscriptionSetCell> cell);
        Reader(Reader&& other) noexcept;
        Reader& operator=(Reader&&) = delete;
        Reader(const Reader&) = delete;
        ~Reader();

        // A copy of the current keys.
        [[nodiscard]] std::vector<std::string> keys() const;
        // Waits for a publication newer than the last one this reader waited for.
        boost::asio::awaitable<ozmira_shared::Result<void, ozmira_shared::async::Closed>> changed();

    private:
        std::shared_ptr<CqgSubscriptionSetCell> cell_;
        ozmira_shared::async::WatchReceiver<std::vector<std::string>> receiver_;
    };

    [[nodiscard]] std::uint64_t version() const noexcept {
        return version_.load(std::memory_order_acquire);
    }
    [[nodiscard]] bool has_reader() const noexcept {
        return readers_.load(std::memory_order_acquire) > 0;
    }
    [[nodiscard]] std::vector<std::string> keys() const;

private:
    friend void publish_cqg_subscription_set(
        CqgSubscriptionSetCell& cell,
        const ozmira_subscriptions::domain::subscriptions::engine::SubscriptionEngine& engine);

    // Its lock is the cell's: a reader copies either the old keys or the new ones, never a mix.
    ozmira_shared::async::Watch<std::vector<std::string>> keys_;
    std::atomic<std::uint64_t> version_{0};
    std::atomic<std::size_t> readers_{0};
};

// A reader of `cell`.
CqgSubscriptionSetCell::Reader read_cqg_subscription_set(
    std::shared_ptr<CqgSubscriptionSetCell> cell);

// Without a reader nothing happens. Otherwise the engine's applied keys, sorted by byte, replace
// the cell's under its lock, the version advances by one and the waiting readers wake; the
// replaced list is released after the lock.
void publish_cqg_subscription_set(
    CqgSubscriptionSetCell& cell,
    const ozmira_subscriptions::domain::subscriptions::engine::SubscriptionEngine& engine);

struct CqgSubscriptionReconciler {
    CqgSubscriptionReconciler(ozmira_shared::async::Sender<CqgReconcilerCommand> queue,
                              ozmira_shared::async::WatchReceiver<bool> stopped_signal)
        : commands(std::move(queue)), stopped(std::move(stopped_signal)) {}

    ozmira_shared::async::Sender<CqgReconcilerCommand> commands;
    ozmira_shared::async::Watch<bool> shutdown{false};
    // True once the task has stopped; closed once it has ended. Copied by each watcher, never
    // waited on in place.
    ozmira_shared::async::WatchReceiver<bool> stopped;
    std::shared_ptr<CqgSubscriptionSetCell> subscription_set =
        std::make_shared<CqgSubscriptionSetCell>();
    std::atomic<std::uint64_t> counter{0};  // requests accepted onto the queue
    // Kept so that the worker's shutdown can wait a bounded time for the actor's end; the actor
    // does not depend on it and runs on when the handle goes.
    ozmira_shared::async::TaskHandle<void> task;
};

// The handle of `kind` in `context`: created with its actor on the first call, under the
// context's lock for the check and the store, so concurrent first calls create one queue and one
// actor; every later call gets the same handle.
std::shared_ptr<CqgSubscriptionReconciler> init_cqg_subscription_reconciler(
    session::CqgSessionContext& context, CqgMarketDataKind kind);

// The task of one reconciler, until the shutdown signal changes (or its sender goes), the queue
// closes, or a Resync's engine step fails. Each turn waits for the shutdown signal or the next
// command, polled in a random order, so when both are ready either may be taken:
// - Reconcile: the owner's set replaced (an engine error answered, the sender never called), the
//   next action taken, the sender called with its lists, or with two empty ones when nothing is
//   pending, and its operation awaited against the shutdown signal;
// - Resync: the applied state forgotten (an engine error answered, and the task stops), every
//   wanted symbol sorted given to the sender, its operation awaited as above.
// The engine learns the operation's outcome, so a failed one is tried again by the next request;
// the operation's error goes to the requester unchanged. A shutdown during an operation drops it
// and answers "market-data reconciliation actor is shutting down". On every stop `stopped` is set
// to true and the queue's receiving side goes, dropping what is still queued unanswered. While
// the cell is read, the applied keys are published on it before each answer. The task waits as
// long as an operation takes: the session command path bounds it. Answers never wait.
boost::asio::awaitable<void> run_cqg_subscription_reconciler(
    ozmira_shared::async::Receiver<CqgReconcilerCommand> queue,
    ozmira_shared::async::WatchReceiver<bool> shutdown, ozmira_shared::async::Watch<bool> stopped,
    std::shared_ptr<CqgSubscriptionSetCell> subscription_set);

// Sets the shutdown signal, then completes once the task has stopped or ended; at once for one
// that has. No deadline of its own.
boost::asio::awaitable<void> shutdown_cqg_subscription_reconciler(
    CqgSubscriptionReconciler& reconciler);

// Every symbol some owner wants, sorted ascending by byte.
std::vector<std::string> desired_sorted(
    const ozmira_subscriptions::domain::subscriptions::engine::SubscriptionEngine& engine);

// MD1002 with the engine error's text as message, no key.
ozmira_shared::error::ApiError subscription_engine_error(
    const ozmira_runtime_safety::RuntimeSafetyError& error);

}  // namespace tessaro::adapters::cqg::services::marketdata
