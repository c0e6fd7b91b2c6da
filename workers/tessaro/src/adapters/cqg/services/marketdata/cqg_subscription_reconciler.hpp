// The handle of a CQG market-data reconciler, one per kind (price, depth) for the worker's life:
// the sending side of its request queue (128 places), its shutdown signal, the cell its applied
// subscription set is published on, and a counter of the requests it was handed. The first user
// of a kind creates the handle and starts the actor; later and concurrent users get the same one.
// Any task may queue requests; the cell is read by whoever watches the applied keys.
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
#include "ozmira_shared/async/errors.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/watch.hpp"
#include "ozmira_subscriptions/domain/subscriptions/engine.hpp"

namespace tessaro::adapters::cqg::services::marketdata {

using session::CqgMarketDataKind;
using session::CqgReconcileRequest;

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
    explicit CqgSubscriptionReconciler(ozmira_shared::async::Sender<CqgReconcileRequest> queue)
        : commands(std::move(queue)) {}

    ozmira_shared::async::Sender<CqgReconcileRequest> commands;
    ozmira_shared::async::Watch<bool> shutdown{false};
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

}  // namespace tessaro::adapters::cqg::services::marketdata
