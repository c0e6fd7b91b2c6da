// The runtime: one multi-threaded io_context pool for tasks, a separate pool for blocking work,
// and the clock that every deadline reads.
//
//     async::Runtime rt({.worker_threads = 4});
//     auto task = rt.spawn(serve(queue));            // TaskHandle<void>
//     ...
//     task.abort();                                  // unwinds serve() at its current wait
//     auto r = rt.block_on(task.join());             // Err(JoinError{Aborted})
//
// Tasks. Each spawned task runs on a strand of its own, so a task never runs on two threads at
// once and everything it races (select, timeout) shares that strand. A dropped TaskHandle leaves
// the task running (detached); abort() ends it at its current or next wait: a wait of the kit
// ends the task there without an exception (Asio destroys its frames, so destructors release what
// the task held), an Asio operation throws operation_aborted and the stack unwinds; join()
// reports JoinError::Aborted either way. Tasks must therefore not swallow exceptions with
// catch (...) around waits. An exception that escapes a task is JoinError::Panicked with its
// text; it never crosses into the joiner as an exception.
//
// Blocking work (file I/O, C libraries that block) goes to spawn_blocking(): it runs on the
// blocking pool, and its value, or the exception it threw, comes back as a Result. A blocking job
// cannot be aborted; a caller that stops waiting leaves it to finish, and its value is dropped.
//
// Foreign threads. post() is safe from any thread (a C library callback, a GUI thread). To
// complete an awaiting coroutine from such a thread, hand the thread a OneshotSender (or a queue
// Sender): their operations are thread-safe and resume the coroutine on its own executor.
//
// Shutdown. Destroying the runtime aborts every task it spawned, waits for them to unwind,
// then stops and joins its threads.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/errors.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::async {

namespace detail {

class SteadyTimers;
SteadyTimers* steady_timers_of(const boost::asio::any_io_executor& executor);

struct TaskStateBase : Waitable, std::enable_shared_from_this<TaskStateBase> {
    bool done = false;                     // guarded by mutex
    std::condition_variable done_changed;  // for block_on from a plain thread
    std::atomic<bool> abort_requested{false};
    boost::asio::cancellation_signal signal;  // emitted only on `executor`
    boost::asio::any_io_executor executor;    // the task's strand
    WaitList joiners;
    std::function<void()> on_finished;  // the runtime's bookkeeping, set before start

    void request_abort();
    bool is_done() {
        std::lock_guard lock(mutex);
        return done;
    }
};

template <class T>
struct TaskState final : TaskStateBase {
    std::optional<Result<T, JoinError>> result;  // guarded by mutex; empty once joined

    void finish(Result<T, JoinError> outcome) {
        Wakeups wakeups;
        std::function<void()> finished;
        {
            std::lock_guard lock(mutex);
            result.emplace(std::move(outcome));
            done = true;
            joiners.drain_into(wakeups);
            finished = std::move(on_finished);
        }
        done_changed.notify_all();
        if (finished) finished();
    }
};

// Spawns a task's coroutine on its strand, cancellable through `state->signal`. One function for
// every kind of task, so the spawning is compiled once.
void spawn_task(std::shared_ptr<TaskStateBase> state, boost::asio::awaitable<void> run);

// The text of an operation_aborted that ends a task nobody aborted (an I/O object closed under
// it), as its exception would describe it.
std::string cancelled_text();

// Finishes the task however its coroutine ends: with the outcome it reached, or, when its thread
// ends at an abort (see wait_list.hpp) or is destroyed unfinished, as aborted.
template <class T>
struct TaskEnding {
    TaskState<T>* state;
    std::optional<Result<T, JoinError>> outcome;

    explicit TaskEnding(TaskState<T>* s) : state(s) {}
    TaskEnding(const TaskEnding&) = delete;
    TaskEnding& operator=(const TaskEnding&) = delete;
    ~TaskEnding() {
        if (!outcome) {
            if (state->abort_requested.load())
                outcome.emplace(Err(JoinError{JoinError::Kind::Aborted, {}}));
            else
                outcome.emplace(Err(JoinError{JoinError::Kind::Panicked, cancelled_text()}));
        }
        state->finish(std::move(*outcome));
    }
};

template <class T>
boost::asio::awaitable<void> run_task(std::shared_ptr<TaskState<T>> state,
                                      boost::asio::awaitable<T> body) {
    // Only the task's own signal reaches this thread: its cancellation is the kit's.
    co_await boost::asio::this_coro::reset_cancellation_state(KitCancellationFilter{},
                                                              PassCancellation{});
    TaskEnding<T> ending(state.get());
    // Declared after `ending`, so destroyed before it: the body's frames are gone by the time a
    // joiner hears of the end.
    auto inner = std::move(body);
    if (state->abort_requested.load()) co_return;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(inner);
            ending.outcome.emplace();
        } else {
            ending.outcome.emplace(std::in_place, co_await std::move(inner));
        }
    } catch (const boost::system::system_error& e) {
        // operation_aborted that nobody asked for (an I/O object closed under the task, say) is a
        // failure of the task, not an abort.
        if (!(state->abort_requested.load() && e.code() == boost::asio::error::operation_aborted))
            ending.outcome.emplace(Err(JoinError{JoinError::Kind::Panicked, e.what()}));
    } catch (const std::exception& e) {
        ending.outcome.emplace(Err(JoinError{JoinError::Kind::Panicked, e.what()}));
    } catch (...) {
        ending.outcome.emplace(Err(JoinError{JoinError::Kind::Panicked, "unknown exception"}));
    }
}

}  // namespace detail

template <class T>
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

    // Requests the task's end; returns at once. Harmless after the task finished.
    void abort() {
        if (state_) state_->request_abort();
    }

    bool is_finished() const { return !state_ || state_->is_done(); }

    // Waits for the task's outcome; the value is handed out once (a second join gets
    // AlreadyJoined). Cancelling the joiner does not cancel the task.
    boost::asio::awaitable<Result<T, JoinError>> join() {
        auto state = state_;
        if (!state) co_return Err(JoinError{JoinError::Kind::AlreadyJoined, {}});
        co_await detail::park(state, state->joiners, std::make_shared<detail::Waiter>(),
                              [&] { return state->done; });
        std::lock_guard lock(state->mutex);
        if (!state->result) co_return Err(JoinError{JoinError::Kind::AlreadyJoined, {}});
        auto out = std::move(*state->result);
        state->result.reset();
        co_return out;
    }

    // join() with a limit on the caller's runtime clock. On expiry: JoinError::TimedOut, and the
    // task keeps running (abort() it if it must stop); the handle stays usable.
    boost::asio::awaitable<Result<T, JoinError>> join_for(Clock::duration limit) {
        auto& clock = clock_of(co_await boost::asio::this_coro::executor);
        co_return co_await join_until(clock, clock.now() + limit);
    }

    boost::asio::awaitable<Result<T, JoinError>> join_until(Clock& clock,
                                                            Clock::time_point deadline) {
        auto r = co_await timeout_at(clock, deadline, join());
        if (!r) co_return Err(JoinError{JoinError::Kind::TimedOut, {}});
        co_return std::move(*r);
    }

    // Gives up the handle; the task runs on. Dropping the handle does the same.
    void detach() { state_.reset(); }

    explicit operator bool() const noexcept { return state_ != nullptr; }

private:
    std::shared_ptr<detail::TaskState<T>> state_;
};

struct RuntimeOptions {
    // Threads that run tasks. 0: no threads; tasks run only inside block_on() on the calling
    // thread (a deterministic single-threaded runtime for tests, required for auto-advance).
    std::size_t worker_threads = 2;
    std::size_t blocking_threads = 2;
    // Defaults to the steady clock.
    std::shared_ptr<Clock> clock{};
    // Defaults to the system's real-time clock.
    std::shared_ptr<WallClock> wall_clock{};
};

class Runtime {
public:
    explicit Runtime(RuntimeOptions options = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& context() noexcept;
    boost::asio::any_io_executor executor() noexcept;
    // A new strand on the pool: the executor a task runs on.
    boost::asio::any_io_executor make_strand();
    Clock& clock() noexcept;
    WallClock& wall_clock() noexcept;
    // The same wall clock, shared: for a thread of its own that may still read the time after the
    // runtime has gone (a detached writer that starts late or finishes its last files).
    std::shared_ptr<WallClock> shared_wall_clock() const noexcept;

    // Thread-safe: runs `fn` (move-only is fine) on the pool.
    template <class F>
    void post(F&& fn) {
        boost::asio::post(context(), std::forward<F>(fn));
    }

    template <class T>
    TaskHandle<T> spawn(boost::asio::awaitable<T> body) {
        return TaskHandle<T>(start(make_strand(), std::move(body), this));
    }

    // Runs `body` as a task and blocks the calling thread until it ends. Never call it from a
    // thread of this runtime. With no worker threads the calling thread runs the pool (and moves a
    // virtual clock with auto-advance on whenever all is idle).
    template <class T>
    Result<T, JoinError> block_on(boost::asio::awaitable<T> body) {
        // Blocking a pool thread on the pool would wait forever on a pool of one.
        if (on_own_thread())
            return Err(JoinError{JoinError::Kind::Panicked, "block_on called on a runtime thread"});
        auto state = start(make_strand(), std::move(body), this);
        wait_done(*state);
        std::lock_guard lock(state->mutex);
        return std::move(*state->result);
    }

    // Work that a task awaits from a thread outside the runtime (a call posted to a GUI thread's
    // loop), counted while the guard lives as a blocking job is: auto-advance does not move a
    // virtual clock past an answer still being worked out there. Release it once the answer was
    // handed to the waiting task. A guard may outlive its runtime.
    class ExternalWork {
    public:
        ExternalWork() = default;
        ExternalWork(ExternalWork&& other) noexcept : count_(std::move(other.count_)) {}
        ExternalWork& operator=(ExternalWork&& other) noexcept {
            if (this != &other) {
                release();
                count_ = std::move(other.count_);
            }
            return *this;
        }
        ExternalWork(const ExternalWork&) = delete;
        ExternalWork& operator=(const ExternalWork&) = delete;
        ~ExternalWork() { release(); }
        void release() noexcept {
            if (count_) count_->fetch_sub(1);
            count_.reset();
        }

    private:
        friend class Runtime;
        explicit ExternalWork(std::shared_ptr<std::atomic<std::size_t>> count)
            : count_(std::move(count)) {
            count_->fetch_add(1);
        }
        std::shared_ptr<std::atomic<std::size_t>> count_;
    };
    ExternalWork external_work();

    // Runs `fn` on the blocking pool. Exceptions become JoinError::Panicked. `fn` is destroyed
    // before its outcome is sent: whatever it held (a file, a lock, a connection) is released by
    // the time its caller resumes.
    template <class F>
    auto spawn_blocking(F fn)
        -> boost::asio::awaitable<Result<std::invoke_result_t<F&>, JoinError>> {
        using R = std::invoke_result_t<F&>;
        auto [tx, rx] = oneshot<Result<R, JoinError>>();
        blocking_started();
        boost::asio::post(
            blocking_executor(), [this, fn = std::move(fn), tx = std::move(tx)]() mutable {
                std::optional<Result<R, JoinError>> outcome;
                try {
                    F job = std::move(fn);
                    if constexpr (std::is_void_v<R>) {
                        job();
                        outcome.emplace();
                    } else {
                        outcome.emplace(std::in_place, job());
                    }
                } catch (const std::exception& e) {
                    outcome.emplace(Err(JoinError{JoinError::Kind::Panicked, e.what()}));
                } catch (...) {
                    outcome.emplace(Err(JoinError{JoinError::Kind::Panicked, "unknown exception"}));
                }
                (void)tx.send(std::move(*outcome));
                blocking_finished();
            });
        auto r = co_await rx.recv();
        if (!r) co_return Err(JoinError{JoinError::Kind::Aborted, "blocking pool shut down"});
        co_return std::move(*r);
    }

    // Aborts every task, waits for them to unwind (up to `grace` of real time), stops the pools.
    // Idempotent; the destructor calls it.
    void shutdown(std::chrono::milliseconds grace = std::chrono::seconds(10));

    // Starts a task on `strand` (tracked for shutdown when `tracked`). Used by spawn().
    template <class T>
    static std::shared_ptr<detail::TaskState<T>> start(boost::asio::any_io_executor strand,
                                                       boost::asio::awaitable<T> body,
                                                       Runtime* tracker) {
        auto state = std::make_shared<detail::TaskState<T>>();
        state->executor = std::move(strand);
        if (tracker) tracker->track(*state);
        detail::spawn_task(state, detail::run_task<T>(state, std::move(body)));
        return state;
    }

private:
    friend detail::SteadyTimers* detail::steady_timers_of(const boost::asio::any_io_executor&);
    bool on_own_thread() const noexcept;
    void track(detail::TaskStateBase& state);
    void wait_done(detail::TaskStateBase& state);
    boost::asio::any_io_executor blocking_executor() noexcept;
    void blocking_started() noexcept;
    void blocking_finished() noexcept;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The Runtime whose pool runs `executor`, or nullptr.
Runtime* runtime_of(const boost::asio::any_io_executor& executor);

namespace detail {
boost::asio::any_io_executor make_strand_for(const boost::asio::any_io_executor& executor);
}

// Spawns on the runtime that runs `executor`; from inside a task:
//     auto child = async::spawn(co_await asio::this_coro::executor, work());
// Outside any Runtime the task runs on a strand of `executor`, untracked by any shutdown.
template <class T>
TaskHandle<T> spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> body) {
    if (auto* runtime = runtime_of(executor)) return runtime->spawn(std::move(body));
    return TaskHandle<T>(
        Runtime::start(detail::make_strand_for(executor), std::move(body), nullptr));
}

// Runs a coroutine lambda with the lambda kept alive inside the coroutine. A lambda's captures
// live in the closure object, and a temporary closure is destroyed at the end of the statement
// that called it, long before a spawned coroutine body runs:
//     spawn(ex, [&] () -> asio::awaitable<void> { use(x); }());             // dangling closure
//     spawn(ex, async::co_invoke([&] () -> asio::awaitable<void> { use(x); }));  // fine
template <class F>
auto co_invoke(F fn) -> std::invoke_result_t<F&> {
    co_return co_await fn();
}

// spawn_blocking() from inside a task, on the calling task's runtime.
template <class F>
auto spawn_blocking(F fn) -> boost::asio::awaitable<Result<std::invoke_result_t<F&>, JoinError>> {
    auto* runtime = runtime_of(co_await boost::asio::this_coro::executor);
    if (runtime == nullptr)
        co_return Err(JoinError{JoinError::Kind::Panicked, "spawn_blocking outside a Runtime"});
    co_return co_await runtime->spawn_blocking(std::move(fn));
}

}  // namespace ozmira_shared::async
