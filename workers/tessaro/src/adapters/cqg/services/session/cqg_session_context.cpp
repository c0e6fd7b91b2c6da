/*
 * Manages the life of a session runtime and tells requests which session is current. Prepare,
 * activate and stop travel as commands to one supervisor coroutine, started on first use, which
 * handles them in turn and keeps its slots without a lock. An owner prepares, takes the guard and
 * then activates; activation publishes the lanes in a registry that requests read under a shared
 * lock. Every runtime has a generation number, so a late stop or clear cannot hit a newer one.
 * Tickets count running tasks so that a caller can wait until none is left.
 */
#include "adapters/cqg/services/session/cqg_session_context.hpp"

#include <atomic>
#include <limits>
#include <mutex>
#include <utility>

#include "ozmira_shared/async/rwlock.hpp"
#include "ozmira_shared/async/select.hpp"

namespace tessaro::adapters::cqg::services::session {

namespace {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
using state::session::mark_cqg_runtime_active;
using state::session::mark_cqg_runtime_stopped;
}  // namespace

// Owned jointly by the context and the supervisor coroutine, so a supervisor still finishing
// queued commands can use it after the context is destroyed.
struct CqgSessionContext::Shared {
    explicit Shared(asio::any_io_executor on) : executor(std::move(on)) {}
    asio::any_io_executor executor;
    std::mutex slot_mutex;  // held for the check and the store only
    // The supervisor holds this struct and this struct holds a sender to the supervisor. That
    // circle ends only when the context's destructor empties the slot.
    std::optional<CqgSupervisorSender> slot;
    // What requests read. An entry can outlast its runtime's Active state, so readers check the
    // state as well.
    async::RwLock<std::optional<CurrentCqgSession>> registry;
    // Holds the last number given out; starting at 0, the first runtime gets generation 1.
    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::uint32_t> request_ids{kCqgFirstRequestId};
    CqgReconcilerSlots reconcilers;
    // The runtime tasks holding a ticket.
    std::shared_ptr<CqgRuntimeTicket::Count> runtimes =
        std::make_shared<CqgRuntimeTicket::Count>(std::size_t{0});
};

namespace {

using Shared = CqgSessionContext::Shared;

std::string cqg_text(const char* value) {
    return std::string(value);
}

// What the supervisor owns between commands.
struct CqgSupervisorSlots {
    // A runtime waits here between its prepare and its activate command, then moves to `active`;
    // it is never in both.
    std::optional<CqgRuntimeRecord> prepared;
    std::optional<CqgRuntimeRecord> active;
};

// The comparison and the removal happen under one write lock. If generation 5 has been published,
// a late clear for generation 4 changes nothing and returns false.
asio::awaitable<bool> clear_cqg_entry(Shared& shared, std::uint64_t generation) {
    auto registry = co_await shared.registry.write();
    if (!registry->has_value() || (*registry)->generation != generation) co_return false;
    registry->reset();
    co_return true;
}

asio::awaitable<void> supervise_prepare(Shared& shared, CqgSupervisorSlots& slots,
                                        CqgPrepareCommand command) {
    // A runtime that was never activated is only marked stopped, without waiting for it: it has no
    // registry entry, and its owner can see the state.
    if (slots.prepared) {
        mark_cqg_runtime_stopped(slots.prepared->state_tx);
        slots.prepared.reset();
    }
    if (slots.active) {
        // The registry entry goes before the stop, so requests no longer find the old session
        // while the supervisor waits for its task to end.
        CqgRuntimeRecord old = std::move(*slots.active);
        slots.active.reset();
        (void)co_await clear_cqg_entry(shared, old.generation);
        const bool stopped = co_await stop_cqg_runtime(old);
        if (!stopped) {
            // The record is put back so that the next prepare or stop can try again. Its registry
            // entry stays cleared, and the new runtime is refused because the old one may still be
            // running.
            slots.active.emplace(std::move(old));
            Result<CqgRuntimePreparation, std::string> refused =
                Err(cqg_text("previous CQG runtime did not stop"));
            (void)command.reply.send(std::move(refused));
            co_return;
        }
    }
    const std::uint64_t generation = next_cqg_generation(shared.generation);
    CqgRuntimeStateSender state_tx = CqgRuntimeStateSender::create();
    // The sending half goes to the new owner and the receiving half stays in the record.
    // stop_cqg_runtime treats either a sent value or a released sender as the end of the task.
    auto exit = async::oneshot<std::monostate>();
    auto abort_slot = std::make_shared<CqgAbortSlot>();
    CqgRuntimeRecord record{command.first_lane, command.second_lane, state_tx,
                            abort_slot,         generation,          std::move(exit.second)};
    CqgRuntimePreparation preparation{state_tx.subscribe(), abort_slot, generation,
                                      std::move(exit.first), state_tx};
    Result<CqgRuntimePreparation, std::string> answer(std::in_place, std::move(preparation));
    // The record is stored only if the owner still received the preparation; otherwise nobody
    // could activate it.
    if (command.reply.send(std::move(answer))) {
        slots.prepared.emplace(std::move(record));
    } else {
        mark_cqg_runtime_stopped(record.state_tx);  // the owner is gone; the generation is spent
    }
}

void answer_cqg_activation(CqgActivateCommand& command, const char* refusal) {
    Result<void, std::string> refused = Err(cqg_text(refusal));
    (void)command.reply.send(std::move(refused));
}

asio::awaitable<void> supervise_activate(Shared& shared, CqgSupervisorSlots& slots,
                                         CqgActivateCommand command) {
    // After prepare 7 and then prepare 8, an activate for 7 is refused here and 8 stays prepared
    // for its own owner.
    if (!slots.prepared || slots.prepared->generation != command.generation) {
        answer_cqg_activation(command, "CQG runtime preparation is stale");
        co_return;
    }
    // From here the preparation is used up: whichever check fails below, the owner has to prepare
    // again.
    CqgRuntimeRecord record = std::move(*slots.prepared);
    slots.prepared.reset();
    // stop_cqg_runtime falls back on this handle when a task does not end by itself, so a runtime
    // without one is not published.
    if (!record.abort_slot->is_set()) {
        mark_cqg_runtime_stopped(record.state_tx);
        answer_cqg_activation(command, "CQG runtime abort handle is not registered");
        co_return;
    }
    // The owner is answered before the stop, which may take two waiting periods.
    if (record.state_tx.current() != CqgRuntimeState::Prepared) {
        answer_cqg_activation(command, "CQG runtime activation owner was cancelled");
        (void)co_await stop_cqg_runtime(record);
        co_return;
    }
    bool published = false;
    {
        // The write lock covers the entry, the reply and the state change, and nothing is awaited
        // in between. Readers therefore see either no entry or the finished result, never a
        // half-activated session.
        auto registry = co_await shared.registry.write();
        registry->emplace(CurrentCqgSession{record.first_lane, record.second_lane,
                                            record.state_tx.subscribe(), record.generation});
        Result<void, std::string> success = Ok;
        // A failed send means the owner has stopped waiting, so the entry is taken back before any
        // reader could see it.
        if (!command.reply.send(std::move(success))) {
            registry->reset();
            mark_cqg_runtime_stopped(record.state_tx);
        } else if (!mark_cqg_runtime_active(record.state_tx)) {
            // The owner gave up between the check and now; it learns it from the state.
            registry->reset();
        } else {
            published = true;
        }
    }
    // Tested outside the block above, so the registry is unlocked before stop_cqg_runtime begins
    // its waits.
    if (published) {
        slots.active.emplace(std::move(record));
        co_return;
    }
    (void)co_await stop_cqg_runtime(record);
}

asio::awaitable<void> supervise_stop(Shared& shared, CqgSupervisorSlots& slots,
                                     CqgStopCommand command) {
    // False tells the caller that this generation is not the active one; a newer runtime is left
    // alone.
    if (!slots.active || slots.active->generation != command.generation) {
        (void)command.reply.send(false);
        co_return;
    }
    // The order is the same as in a prepare: the slot, then the registry entry, then the wait for
    // the task. The true sent afterwards says that this generation went through the stop, not how
    // the task ended.
    CqgRuntimeRecord record = std::move(*slots.active);
    slots.active.reset();
    (void)co_await clear_cqg_entry(shared, record.generation);
    (void)co_await stop_cqg_runtime(record);
    (void)command.reply.send(true);
}

// One command at a time, every wait inside it included, until every sender is gone.
asio::awaitable<void> run_cqg_session_supervisor(std::shared_ptr<Shared> shared,
                                                 async::Receiver<CqgSupervisorCommand> commands) {
    CqgSupervisorSlots slots;
    for (;;) {
        // No value comes once all senders are released and the queue is empty, which ends the
        // supervisor and drops its slots.
        std::optional<CqgSupervisorCommand> command = co_await commands.recv();
        if (!command) break;
        if (auto* prepare = std::get_if<CqgPrepareCommand>(&*command)) {
            co_await supervise_prepare(*shared, slots, std::move(*prepare));
        } else if (auto* activate = std::get_if<CqgActivateCommand>(&*command)) {
            co_await supervise_activate(*shared, slots, std::move(*activate));
        } else {
            // std::get throws if the variant holds another type, so a fourth kind of command needs
            // its own branch before this one.
            co_await supervise_stop(*shared, slots, std::move(std::get<CqgStopCommand>(*command)));
        }
    }
}

// True once the count reads 0.
asio::awaitable<bool> cqg_no_runtime_left(async::WatchReceiver<std::size_t>& live) {
    for (;;) {
        // Reading also marks the value as seen, so changed() below wakes only for a later change,
        // and one that falls between the read and the wait is not lost.
        if (*live.borrow_and_update() == 0) co_return true;
        auto changed = co_await live.changed();
        if (!changed) co_return true;  // the count only goes with the last ticket
    }
}

// Sends one command, waiting for room; false when the supervisor is gone. The sender is released
// before this returns.
asio::awaitable<bool> send_cqg_command(CqgSessionContext& context, CqgSupervisorCommand command) {
    // Kept only for this one send. A sender held for longer would keep the supervisor running
    // after the context is gone.
    CqgSupervisorSender sender = cqg_supervisor_sender(context);
    auto sent = co_await sender.send(std::move(command));
    co_return static_cast<bool>(sent);
}

}  // namespace

CqgSessionContext::CqgSessionContext(asio::any_io_executor executor)
    : shared_(std::make_shared<Shared>(std::move(executor))) {}

CqgSessionContext::~CqgSessionContext() {
    // The supervisor ends once the commands queued before are done.
    std::lock_guard lock(shared_->slot_mutex);
    shared_->slot.reset();
}

std::atomic<std::uint32_t>& cqg_request_id_counter(CqgSessionContext& context) {
    return context.shared()->request_ids;
}

// Returns the value before the increment, so the first id is kCqgFirstRequestId itself. Relaxed
// order is enough because the counter only has to give distinct numbers and publishes no other
// data.
std::uint32_t next_cqg_request_id(std::atomic<std::uint32_t>& counter) {
    return counter.fetch_add(1, std::memory_order_relaxed);  // unsigned: wraps at 2^32
}

CqgReconcilerSlots& cqg_reconciler_slots(CqgSessionContext& context) {
    return context.shared()->reconcilers;
}

const asio::any_io_executor& cqg_context_executor(CqgSessionContext& context) {
    return context.shared()->executor;
}

CqgSupervisorSender cqg_supervisor_sender(CqgSessionContext& context) {
    const std::shared_ptr<Shared>& shared = context.shared();
    std::optional<async::Receiver<CqgSupervisorCommand>> receiver;
    CqgSupervisorSender sender;
    {
        // Check and store share one lock, so two first callers cannot start two supervisors.
        std::lock_guard lock(shared->slot_mutex);
        // A closed channel means the earlier supervisor has ended; a new channel and supervisor
        // then replace it.
        if (shared->slot && !shared->slot->is_closed()) return *shared->slot;
        auto channel = async::bounded<CqgSupervisorCommand>(kCqgSupervisorQueue);
        shared->slot.emplace(channel.first);
        sender = std::move(channel.first);
        receiver.emplace(std::move(channel.second));
    }
    // Spawned after the lock is released. A command sent before the supervisor first runs simply
    // waits in the channel.
    auto supervisor =
        async::spawn(shared->executor, run_cqg_session_supervisor(shared, std::move(*receiver)));
    supervisor.detach();
    return sender;
}

std::uint64_t next_cqg_generation(std::atomic<std::uint64_t>& counter) {
    std::uint64_t last = counter.load();
    for (;;) {
        // Stops at the largest value and does not wrap to 0, since a reused small number could
        // match an old runtime.
        const std::uint64_t next =
            last == std::numeric_limits<std::uint64_t>::max() ? last : last + 1;
        // A failed exchange loads the current value into `last`, so the next round computes from
        // what another thread has just stored.
        if (counter.compare_exchange_weak(last, next)) return next;
    }
}

std::uint64_t next_cqg_generation(CqgSessionContext& context) {
    return next_cqg_generation(context.shared()->generation);
}

// Asks first and cancels second: the Stopped state lets the task finish by itself, and the abort
// handle is used only after a full wait. The whole call can take twice kCqgRuntimeStopWait; false
// means the end was not seen.
asio::awaitable<bool> stop_cqg_runtime(CqgRuntimeRecord& record) {
    mark_cqg_runtime_stopped(record.state_tx);
    auto ended = co_await async::timeout(kCqgRuntimeStopWait, record.exit_rx.recv());
    if (ended) co_return true;  // sent or released: the task is gone
    if (!record.abort_slot->abort()) co_return false;
    auto cancelled = co_await async::timeout(kCqgRuntimeStopWait, record.exit_rx.recv());
    co_return static_cast<bool>(cancelled);
}

asio::awaitable<Result<CqgRuntimePreparation, std::string>> prepare_cqg_runtime(
    CqgSessionContext& context, CqgLaneSender first_lane, CqgLaneSender second_lane) {
    // The lambda captures the parameters by reference, which holds because this function awaits
    // the exchange before its own frame ends.
    auto exchange =
        async::co_invoke([&]() -> asio::awaitable<Result<CqgRuntimePreparation, std::string>> {
            auto reply = async::oneshot<Result<CqgRuntimePreparation, std::string>>();
            CqgPrepareCommand inner{std::move(reply.first), std::move(first_lane),
                                    std::move(second_lane)};
            // Named first: g++ 12 copies a temporary argument of a coroutine byte by byte.
            CqgSupervisorCommand command(std::move(inner));
            const bool sent = co_await send_cqg_command(context, std::move(command));
            if (!sent) co_return Err(cqg_text("CQG session supervisor is unavailable"));
            // A missing answer means the supervisor dropped the command; an answer holding an
            // error is its deliberate refusal, returned below as it is.
            auto answer = co_await reply.second.recv();
            if (!answer)
                co_return Err(cqg_text("CQG session supervisor stopped during preparation"));
            co_return std::move(*answer);
        });
    // One limit covers the wait for queue room, the stop of an older runtime and the reply
    // together.
    auto bounded = co_await async::timeout(kCqgOwnerWait, std::move(exchange));
    if (!bounded) co_return Err(cqg_text("CQG session supervisor did not answer"));
    co_return std::move(*bounded);
}

Result<CqgRuntimeOwnerGuard, std::string> take_cqg_runtime_owner_guard(
    CqgRuntimePreparation& preparation) {
    if (!preparation.state_tx) return Err(cqg_text("CQG runtime activation owner is unavailable"));
    CqgRuntimeStateSender state_tx = std::move(*preparation.state_tx);
    // Moving out of an optional leaves it engaged, so it is reset by hand. That makes a second
    // call fail and allows one guard for each preparation.
    preparation.state_tx.reset();
    return Result<CqgRuntimeOwnerGuard, std::string>(std::in_place, preparation.abort_slot,
                                                     std::move(state_tx), preparation.generation);
}

asio::awaitable<Result<void, std::string>> activate_cqg_runtime(
    CqgSessionContext& context, CqgRuntimeOwnerGuard& guard, async::TaskHandle<void> runtime_task) {
    CqgRuntimeStateReceiver state_rx = guard.state_tx().subscribe();
    // Registered before the command is sent, because the supervisor refuses to activate a runtime
    // whose abort slot is empty.
    if (!guard.abort_slot()->set(std::move(runtime_task))) {
        co_return Err(cqg_text("CQG runtime abort handle was already registered"));
    }
    auto exchange = async::co_invoke([&]() -> asio::awaitable<Result<void, std::string>> {
        auto reply = async::oneshot<Result<void, std::string>>();
        CqgActivateCommand inner{guard.generation(), std::move(reply.first)};
        // Named first: g++ 12 copies a temporary argument of a coroutine byte by byte.
        CqgSupervisorCommand command(std::move(inner));
        const bool sent = co_await send_cqg_command(context, std::move(command));
        if (!sent)
            co_return Err(cqg_text("CQG session supervisor is unavailable during activation"));
        auto answer = co_await reply.second.recv();
        if (!answer) co_return Err(cqg_text("CQG session supervisor stopped during activation"));
        if (!*answer) co_return Err(std::move(*answer).error());
        // The supervisor sends its success before it marks the runtime Active, and that step can
        // still fail. The reply alone is therefore no proof, and the state decides.
        for (;;) {
            const CqgRuntimeState now = *state_rx.borrow_and_update();
            if (now == CqgRuntimeState::Active) {
                // The guard is released only once Active has been seen; on every error path, the
                // timeout included, it stays armed.
                guard.disarm();
                co_return Ok;
            }
            if (now == CqgRuntimeState::Stopped) {
                co_return Err(cqg_text("CQG runtime activation was cancelled"));
            }
            auto changed = co_await state_rx.changed();
            if (!changed) co_return Err(cqg_text("CQG runtime activation state closed"));
        }
    });
    auto bounded = co_await async::timeout(kCqgOwnerWait, std::move(exchange));
    if (!bounded) co_return Err(cqg_text("CQG runtime activation did not complete"));
    co_return std::move(*bounded);
}

asio::awaitable<bool> stop_cqg_runtime_generation(CqgSessionContext& context,
                                                  std::uint64_t generation) {
    auto exchange = async::co_invoke([&]() -> asio::awaitable<bool> {
        auto reply = async::oneshot<bool>();
        CqgStopCommand inner{generation, std::move(reply.first)};
        // Named first: g++ 12 copies a temporary argument of a coroutine byte by byte.
        CqgSupervisorCommand command(std::move(inner));
        const bool sent = co_await send_cqg_command(context, std::move(command));
        if (!sent) co_return false;
        auto answer = co_await reply.second.recv();
        co_return answer&&* answer;
    });
    auto bounded = co_await async::timeout(kCqgOwnerWait, std::move(exchange));
    // False covers a timeout, a missing supervisor and a generation that is not active, so the
    // caller cannot tell them apart.
    co_return bounded&&* bounded;
}

asio::awaitable<std::optional<CqgSessionHandles>> current_cqg_session_handles(
    CqgSessionContext& context) {
    // Waits while an activation holds the write lock, so a request arriving at that moment gets
    // the new session and not a premature "not connected".
    auto registry = co_await context.shared()->registry.read();
    const std::optional<CurrentCqgSession>& entry = *registry;
    if (!entry || *entry->state_rx.borrow() != CqgRuntimeState::Active) co_return std::nullopt;
    // The lanes are copied out, so the caller holds no registry lock while it uses them.
    co_return CqgSessionHandles{entry->first_lane, entry->second_lane, entry->generation};
}

// True only for the moment of the check: the session may stop as soon as the lock is released.
asio::awaitable<bool> cqg_session_is_current(CqgSessionContext& context, std::uint64_t generation) {
    auto registry = co_await context.shared()->registry.read();
    const std::optional<CurrentCqgSession>& entry = *registry;
    co_return entry &&
        entry->generation == generation&& * entry->state_rx.borrow() == CqgRuntimeState::Active;
}

// Goes straight to the registry without the supervisor. Only the published entry disappears; the
// runtime stays in the active slot until a stop or a new prepare.
asio::awaitable<bool> clear_current_cqg_session(CqgSessionContext& context,
                                                std::uint64_t generation) {
    co_return co_await clear_cqg_entry(*context.shared(), generation);
}

CqgRuntimeTicket::CqgRuntimeTicket(std::shared_ptr<Count> count) : count_(std::move(count)) {
    // Goes through the watch channel so that waiters see the change. A ticket without a count,
    // such as one whose pointer was moved away, changes nothing.
    if (count_) count_->send_modify([](std::size_t& live) { ++live; });
}

CqgRuntimeTicket::~CqgRuntimeTicket() {
    // The count lives as long as the last ticket: a waiter may be gone already.
    if (count_) count_->send_modify([](std::size_t& live) { --live; });
}

CqgRuntimeTicket enter_cqg_runtime(CqgSessionContext& context) {
    return CqgRuntimeTicket(context.shared()->runtimes);
}

asio::awaitable<bool> wait_cqg_runtimes_ended(CqgSessionContext& context,
                                              std::chrono::milliseconds limit) {
    async::WatchReceiver<std::size_t> live = context.shared()->runtimes->subscribe();
    // `live` is passed by reference and stays in this frame until the wait is over. A count that
    // is already 0 returns true at once; false means the limit ran out first.
    auto ended = co_await async::timeout(limit, cqg_no_runtime_left(live));
    co_return ended&&* ended;
}

}  // namespace tessaro::adapters::cqg::services::session
