/*
 * Keeps the market-data subscriptions of a CQG session in line with what their owners ask for,
 * with one long-lived task for prices and one for depth. Commands reach a task through a queue; it
 * updates its subscription engine, runs the command's sender against the session, records the
 * outcome and answers the requester. Only that task changes its engine, one command at a time, so
 * the engine needs no lock. Others see the applied set through a shared cell that the task
 * publishes to. Stopping is a handshake of two watches: the shutdown signal goes in, and the
 * stopped flag comes back.
 */
#include "adapters/cqg/services/marketdata/cqg_subscription_reconciler.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <variant>

#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace tessaro::adapters::cqg::services::marketdata {

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
using ozmira_shared::error::ApiError;
using ozmira_shared::nats::nats_payload::SubscriptionOwner;
using ozmira_subscriptions::domain::subscriptions::engine::SubscriptionAction;
using ozmira_subscriptions::domain::subscriptions::engine::SubscriptionEngine;
using Reconcile = CqgReconcilerCommand::Reconcile;
using Resync = CqgReconcilerCommand::Resync;

// Returns the slot itself, not a copy, so that the caller can fill it; the caller must hold
// slots.mutex while it uses the reference.
std::shared_ptr<CqgSubscriptionReconciler>& reconciler_slot(session::CqgReconcilerSlots& slots,
                                                            CqgMarketDataKind kind) {
    return kind == CqgMarketDataKind::price ? slots.price : slots.depth;
}

// Which of two ready waits goes first: neither the shutdown nor the queue is preferred.
bool reconciler_coin() {
    // One generator per thread, seeded on the thread's first call, so tasks on different threads
    // share no state and need no lock.
    thread_local std::minstd_rand random{std::random_device{}()};
    return (random() & 1U) != 0;
}

// The key under which the engine files an owner's symbols. It must stay the same between calls, or
// a replacement would be filed beside the owner's old list.
std::string_view reconciler_owner_key(SubscriptionOwner owner) {
    return owner == SubscriptionOwner::spreader ? "spreader" : "halvo";
}

ApiError reconciler_shutting_down() {
    return ozmira_shared::error::api_error_from_code("MD1002").with_message(
        "market-data reconciliation actor is shutting down");
}

// The next turn's event: a command, or none when the task is to stop (the shutdown signal
// changed or went, or the queue closed).
asio::awaitable<std::optional<CqgReconcilerCommand>> next_reconciler_command(
    async::Receiver<CqgReconcilerCommand>& queue, async::WatchReceiver<bool>& shutdown) {
    // Both branches run the same race with the waits in opposite order, so the index that means
    // shutdown changes too: 0 here, 1 below. Swapping the arguments without the index would take a
    // command for a stop.
    if (reconciler_coin()) {
        auto which = co_await async::select(shutdown.changed(), queue.recv());
        if (which.index() == 0) co_return std::nullopt;
        co_return std::move(std::get<1>(which));
    }
    auto which = co_await async::select(queue.recv(), shutdown.changed());
    if (which.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(which));
}

// The sender's operation against the shutdown signal: its outcome, or none when the signal
// changed (or went) first, the operation then dropped unfinished.
asio::awaitable<std::optional<Result<void>>> await_reconciler_operation(
    asio::awaitable<Result<void>> operation, async::WatchReceiver<bool>& shutdown) {
    // As above, index 0 is the shutdown in this branch and 1 in the other. The operation is moved
    // into the select, so it cannot be resumed once the shutdown has won.
    if (reconciler_coin()) {
        auto which = co_await async::select(shutdown.changed(), std::move(operation));
        if (which.index() == 0) co_return std::nullopt;
        co_return std::move(std::get<1>(which));
    }
    auto which = co_await async::select(std::move(operation), shutdown.changed());
    if (which.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(which));
}

// The state of one running task: the engine, which lives as long as the task, and references to
// the shutdown receiver and the set cell in the frame of run_cqg_subscription_reconciler. It must
// not outlive that frame.
class ReconcilerTask {
public:
    ReconcilerTask(async::WatchReceiver<bool>& shutdown,
                   const std::shared_ptr<CqgSubscriptionSetCell>& subscription_set)
        : shutdown_(shutdown), subscription_set_(subscription_set) {
        // A new engine's first action only establishes that nothing is applied yet.
        if (std::optional first = engine_.begin()) engine_.complete(*first, true);
    }

    // False: the task stops.
    asio::awaitable<bool> serve(CqgReconcilerCommand command) {
        if (auto* reconcile = std::get_if<Reconcile>(&command.step)) {
            co_return co_await serve_reconcile(std::move(*reconcile));
        }
        co_return co_await serve_resync(std::get<Resync>(std::move(command.step)));
    }

private:
    // The operation's outcome told to the engine and the requester; false when the shutdown
    // came first (the requester told so).
    asio::awaitable<bool> finish(asio::awaitable<Result<void>> operation,
                                 const std::optional<SubscriptionAction>& action,
                                 async::OneshotSender<Result<void>>& reply) {
        std::optional<Result<void>> outcome =
            co_await await_reconciler_operation(std::move(operation), shutdown_);
        // The open action is not completed here: false ends the loop, and the engine goes with the
        // task.
        if (!outcome) {
            (void)reply.send(Err(reconciler_shutting_down()));
            co_return false;
        }
        // The order matters: the engine records the outcome first, so that the set published next
        // reflects it, and the reply goes last, so that a requester with its answer finds the
        // publication already done.
        if (action) engine_.complete(*action, static_cast<bool>(*outcome));
        if (subscription_set_) publish_cqg_subscription_set(*subscription_set_, engine_);
        (void)reply.send(std::move(*outcome));
        // True after a failed operation as well: the failure belongs to the requester, and the
        // task goes on with the next command.
        co_return true;
    }

    asio::awaitable<bool> serve_reconcile(Reconcile command) {
        // A list the engine refuses is answered with the engine's error; nothing is sent to the
        // session and the task goes on.
        if (auto replaced = engine_.replace(reconciler_owner_key(command.owner), command.symbols);
            !replaced) {
            (void)command.reply.send(Err(subscription_engine_error(replaced.error())));
            co_return true;
        }
        const std::optional<SubscriptionAction> action = engine_.begin();
        std::vector<std::string> to_subscribe;
        std::vector<std::string> to_unsubscribe;
        // Without an action both lists stay empty, but the sender still runs, so the requester
        // gets the session's answer and not an assumed success.
        if (action) {
            to_subscribe = action->to_subscribe;
            to_unsubscribe = action->to_unsubscribe;
        }
        std::unique_ptr<session::CqgMarketDataApplier> sender = std::move(command.sender);
        // The sender's copies of the session handles live in the operation's frame; a sender
        // missing is a caller's fault, answered like a session that never answers.
        if (!sender) {
            (void)command.reply.send(Err(session::cqg_reconciliation_unavailable()));
            // The action begun above has to be closed, here as failed, before the next command
            // calls begin() again.
            if (action) engine_.complete(*action, false);
            co_return true;
        }
        // The coroutine does not start here; it first runs when finish awaits it in the race with
        // the shutdown.
        auto operation = apply_then_release(std::move(sender), std::move(to_subscribe),
                                            std::move(to_unsubscribe));
        co_return co_await finish(std::move(operation), action, command.reply);
    }

    asio::awaitable<bool> serve_resync(Resync command) {
        // The applied state is reset before begin(), so the action is worked out for a connection
        // on which nothing is subscribed yet. A failed reset stops the task, unlike a refused
        // replacement, which only fails its own request.
        if (auto reset = engine_.reset_connection(); !reset) {
            (void)command.reply.send(Err(subscription_engine_error(reset.error())));
            co_return false;
        }
        const std::optional<SubscriptionAction> action = engine_.begin();
        // The restorer gets the whole desired set and not the action's lists; the action serves
        // only to tell the engine how the restore ended.
        std::vector<std::string> symbols = desired_sorted(engine_);
        std::unique_ptr<session::CqgMarketDataRestorer> sender = std::move(command.sender);
        if (!sender) {
            (void)command.reply.send(Err(session::cqg_reconciliation_unavailable()));
            if (action) engine_.complete(*action, false);
            co_return true;
        }
        auto operation = restore_then_release(std::move(sender), std::move(symbols));
        co_return co_await finish(std::move(operation), action, command.reply);
    }

    // The sender is dropped with the operation that used it.
    static asio::awaitable<Result<void>> apply_then_release(
        std::unique_ptr<session::CqgMarketDataApplier> sender,
        std::vector<std::string> to_subscribe, std::vector<std::string> to_unsubscribe) {
        // The sender and the lists are by-value parameters and so live in this coroutine's frame:
        // dropping the operation on shutdown releases them, and they stay valid while apply is
        // suspended.
        co_return co_await sender->apply(std::move(to_subscribe), std::move(to_unsubscribe));
    }
    static asio::awaitable<Result<void>> restore_then_release(
        std::unique_ptr<session::CqgMarketDataRestorer> sender, std::vector<std::string> symbols) {
        co_return co_await sender->restore(std::move(symbols));
    }

    SubscriptionEngine engine_;
    async::WatchReceiver<bool>& shutdown_;
    const std::shared_ptr<CqgSubscriptionSetCell>& subscription_set_;
};

}  // namespace

// Being counted is what makes the task publish at all. The cell must not be null, and cell_ has to
// be initialised before receiver_, which subscribes through it.
CqgSubscriptionSetCell::Reader::Reader(std::shared_ptr<CqgSubscriptionSetCell> cell)
    : cell_(std::move(cell)), receiver_(cell_->keys_.subscribe()) {
    cell_->readers_.fetch_add(1, std::memory_order_acq_rel);
}

// The count passes over with the cell and is not raised: the moved-from reader has a null cell_,
// which its destructor skips. One reader moved once is counted 1, and of the two destructors only
// one subtracts, leaving 0.
CqgSubscriptionSetCell::Reader::Reader(Reader&& other) noexcept
    : cell_(std::move(other.cell_)), receiver_(std::move(other.receiver_)) {}

CqgSubscriptionSetCell::Reader::~Reader() {
    if (cell_) cell_->readers_.fetch_sub(1, std::memory_order_acq_rel);
}

// Returns a copy, so the caller holds no borrow of the watch while it works with the list.
std::vector<std::string> CqgSubscriptionSetCell::Reader::keys() const {
    return *receiver_.borrow();
}

// Waits on this reader's own receiver, so the reader must be neither destroyed nor moved while the
// wait is pending.
boost::asio::awaitable<ozmira_shared::Result<void, async::Closed>>
CqgSubscriptionSetCell::Reader::changed() {
    co_return co_await receiver_.changed();
}

// Reads the current list without counting as a reader, so calling this does not cause
// publications.
std::vector<std::string> CqgSubscriptionSetCell::keys() const {
    return *keys_.borrow();
}

CqgSubscriptionSetCell::Reader read_cqg_subscription_set(
    std::shared_ptr<CqgSubscriptionSetCell> cell) {
    return CqgSubscriptionSetCell::Reader(std::move(cell));
}

void publish_cqg_subscription_set(
    CqgSubscriptionSetCell& cell,
    const ozmira_subscriptions::domain::subscriptions::engine::SubscriptionEngine& engine) {
    // With nobody reading, the snapshot and the copy are skipped, and both the list and its
    // version stay as they are.
    if (!cell.has_reader()) return;
    // The applied set is ordered by byte already.
    const auto applied = engine.snapshot().applied;
    std::vector<std::string> keys(applied.begin(), applied.end());
    // The new list was built beforehand, so only a swap and an increment happen inside the
    // modification, and the version rises together with the list it belongs to.
    cell.keys_.send_modify([&](std::vector<std::string>& current) {
        current.swap(keys);
        cell.version_.fetch_add(1, std::memory_order_acq_rel);
    });
    // `keys` now holds the replaced list, released here, after the lock.
}

// Finds or creates the reconciler of a kind. The mutex is held from the look at the slot until it
// is filled, so two simultaneous first callers get the same one and no second task is started.
std::shared_ptr<CqgSubscriptionReconciler> init_cqg_subscription_reconciler(
    session::CqgSessionContext& context, CqgMarketDataKind kind) {
    session::CqgReconcilerSlots& slots = session::cqg_reconciler_slots(context);
    std::lock_guard lock(slots.mutex);
    std::shared_ptr<CqgSubscriptionReconciler>& slot = reconciler_slot(slots, kind);
    if (slot) return slot;
    auto [sender, receiver] = async::bounded<CqgReconcilerCommand>(session::kCqgReconcileQueue);
    // The task will own the sending side and the handle a receiver. The subscription has to be
    // taken before stopped is moved into the task below.
    async::Watch<bool> stopped(false);
    auto handle =
        std::make_shared<CqgSubscriptionReconciler>(std::move(sender), stopped.subscribe());
    // The task gets the receiving ends and the shared set cell, not the handle, so it does not
    // keep its own handle alive.
    handle->task = async::spawn(
        session::cqg_context_executor(context),
        run_cqg_subscription_reconciler(std::move(receiver), handle->shutdown.subscribe(),
                                        std::move(stopped), handle->subscription_set));
    slot = std::move(handle);
    return slot;
}

// All parameters are taken by value: the coroutine outlives the call that creates it, and its
// frame must own what the loop uses.
asio::awaitable<void> run_cqg_subscription_reconciler(
    async::Receiver<CqgReconcilerCommand> queue, async::WatchReceiver<bool> shutdown,
    async::Watch<bool> stopped, std::shared_ptr<CqgSubscriptionSetCell> subscription_set) {
    {
        ReconcilerTask task(shutdown, subscription_set);
        for (;;) {
            std::optional<CqgReconcilerCommand> command =
                co_await next_reconciler_command(queue, shutdown);
            if (!command) break;
            // The next command is taken only after this one has been answered, so the engine has
            // at most one action under way.
            const bool go_on = co_await task.serve(std::move(*command));
            if (!go_on) break;
        }
        // Reached from both ways out of the loop; shutdown_cqg_subscription_reconciler waits for
        // this value.
        stopped.send(true);
    }
    // The engine has gone; the queue's receiving side goes with the frame, and with it what is
    // still queued, unanswered: its requesters see their reply channel close.
}

asio::awaitable<void> shutdown_cqg_subscription_reconciler(CqgSubscriptionReconciler& reconciler) {
    reconciler.shutdown.send(true);
    // A copy of the receiver, so that each caller waits on its own and the one in the handle stays
    // untouched.
    async::WatchReceiver<bool> stopped = reconciler.stopped;
    for (;;) {
        // Looked at before waiting, so a task that has already stopped, or a second shutdown call,
        // returns at once and does not wait for a change that will not come.
        if (*stopped.borrow()) co_return;
        auto changed = co_await stopped.changed();
        // An error means the sending side went away without another value; the task's frame is
        // gone, so there is nothing left to wait for.
        if (!changed) co_return;
    }
}

// Sorts a copy in byte order, so equal desired sets give the restorer the same list; the engine's
// own set is not touched.
std::vector<std::string> desired_sorted(const SubscriptionEngine& engine) {
    const auto& desired = engine.desired();
    std::vector<std::string> symbols(desired.begin(), desired.end());
    std::sort(symbols.begin(), symbols.end());
    return symbols;
}

// Uses the same code as the shutdown answer, so only the message, copied from the engine's error,
// tells the two apart.
ApiError subscription_engine_error(const ozmira_runtime_safety::RuntimeSafetyError& error) {
    return ozmira_shared::error::api_error_from_code("MD1002").with_message(
        std::string(error.message));
}

}  // namespace tessaro::adapters::cqg::services::marketdata
