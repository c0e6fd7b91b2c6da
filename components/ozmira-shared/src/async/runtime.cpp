#include "ozmira_shared/async/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>
#include <list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ozmira_shared/async/detail/wait_list.hpp"
#include "steady_timers.hpp"

namespace ozmira_shared::async {

namespace asio = boost::asio;

const char* to_string(JoinError::Kind kind) noexcept {
    switch (kind) {
        case JoinError::Kind::Aborted:
            return "task aborted";
        case JoinError::Kind::Panicked:
            return "task failed";
        case JoinError::Kind::TimedOut:
            return "task join timed out";
        case JoinError::Kind::AlreadyJoined:
            return "task already joined";
    }
    return "task error";
}

const char* to_string(TryRecvError error) noexcept {
    return error == TryRecvError::Empty ? "channel empty" : "channel closed";
}

const char* to_string(ReserveError error) noexcept {
    return error == ReserveError::Closed ? "channel closed" : "reservation timed out";
}

namespace detail {

void throw_cancelled() {
    throw boost::system::system_error(asio::error::operation_aborted);
}

std::string cancelled_text() {
    return boost::system::system_error(asio::error::operation_aborted).what();
}

void spawn_task(std::shared_ptr<TaskStateBase> state, asio::awaitable<void> run) {
    // The coroutine's cancellation state lives in memory owned by `state->signal`, and Asio still
    // touches it after the body has finished: keep the state alive until the spawn has completed,
    // and let go of it only afterwards (deferred to the thread it ends on: a release wakes no other
    // thread), even for a detached task.
    auto executor = state->executor;
    auto slot = state->signal.slot();
    asio::co_spawn(
        executor, std::move(run),
        asio::bind_cancellation_slot(slot, [state = std::move(state)](std::exception_ptr) mutable {
            auto on = state->executor;
            asio::defer(on, [s = std::move(state)] {});
        }));
}

void TaskStateBase::request_abort() {
    abort_requested.store(true);
    // The signal is emitted on the task's strand only, where it cannot race the task's own
    // resumptions (see wait_list.hpp). A finished task ignores it.
    asio::post(executor, [self = shared_from_this()] {
        if (!self->is_done()) self->signal.emit(asio::cancellation_type::terminal);
    });
}

// Identifies a Runtime's io_context, so that free functions find the runtime (and its clock and
// blocking pool) from the executor of the calling coroutine.
struct RuntimeLink final : asio::execution_context::service {
    static asio::execution_context::id id;
    explicit RuntimeLink(asio::execution_context& context) : service(context) {}
    void shutdown() override {}
    Runtime* runtime = nullptr;
};
asio::execution_context::id RuntimeLink::id;

}  // namespace detail

struct Runtime::Impl {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
    // Destroyed before the context, which its timer belongs to.
    detail::SteadyTimers steady_timers{context};
    asio::io_context blocking;
    asio::executor_work_guard<asio::io_context::executor_type> blocking_work{
        blocking.get_executor()};
    std::vector<std::thread> workers;
    std::vector<std::thread> blocking_workers;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<WallClock> wall_clock;
    std::size_t worker_threads = 0;

    std::mutex tasks_mutex;
    std::condition_variable tasks_changed;
    std::list<std::weak_ptr<detail::TaskStateBase>> tasks;  // live tracked tasks
    // A finished task leaves the list itself; entries of states that went without finishing are
    // swept once the list has doubled since the last sweep, so a spawn beside thousands of
    // sleeping tasks does not walk them all.
    std::size_t sweep_at = 64;

    void sweep_expired_tasks() {
        tasks.remove_if([](const auto& w) { return w.expired(); });
    }
    // Blocking jobs and external work in flight; shared with the ExternalWork guards.
    std::shared_ptr<std::atomic<std::size_t>> blocking_in_flight =
        std::make_shared<std::atomic<std::size_t>>(0);
    bool stopped = false;
};

namespace {
thread_local const Runtime* current_runtime = nullptr;  // set on the runtime's own threads

void name_thread(const std::string& name) {
    // Linux limits thread names to 15 characters.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}
}  // namespace

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->clock = options.clock ? options.clock
                                 : std::shared_ptr<Clock>(&SteadyClock::instance(), [](Clock*) {});
    impl_->wall_clock = options.wall_clock ? options.wall_clock
                                           : std::shared_ptr<WallClock>(
                                                 &SystemWallClock::instance(), [](WallClock*) {});
    impl_->worker_threads = options.worker_threads;
    asio::use_service<detail::RuntimeLink>(impl_->context).runtime = this;
    for (std::size_t i = 0; i < options.worker_threads; ++i)
        impl_->workers.emplace_back([this, i] {
            name_thread("oz-rt-" + std::to_string(i));
            current_runtime = this;
            impl_->context.run();
        });
    for (std::size_t i = 0; i < std::max<std::size_t>(options.blocking_threads, 1); ++i)
        impl_->blocking_workers.emplace_back([this, i] {
            name_thread("oz-block-" + std::to_string(i));
            current_runtime = this;
            impl_->blocking.run();
        });
}

Runtime::~Runtime() {
    shutdown();
}

asio::io_context& Runtime::context() noexcept {
    return impl_->context;
}
asio::any_io_executor Runtime::executor() noexcept {
    return impl_->context.get_executor();
}
asio::any_io_executor Runtime::make_strand() {
    return asio::make_strand(impl_->context);
}
Clock& Runtime::clock() noexcept {
    return *impl_->clock;
}

WallClock& Runtime::wall_clock() noexcept {
    return *impl_->wall_clock;
}

std::shared_ptr<WallClock> Runtime::shared_wall_clock() const noexcept {
    return impl_->wall_clock;
}

bool Runtime::on_own_thread() const noexcept {
    return current_runtime == this;
}

void Runtime::track(detail::TaskStateBase& state) {
    std::lock_guard lock(impl_->tasks_mutex);
    if (impl_->tasks.size() >= impl_->sweep_at) {
        impl_->sweep_expired_tasks();
        impl_->sweep_at = std::max<std::size_t>(64, 2 * impl_->tasks.size());
    }
    auto it = impl_->tasks.insert(impl_->tasks.end(), state.weak_from_this());
    Impl* impl = impl_.get();
    state.on_finished = [impl, it] {
        std::lock_guard lock(impl->tasks_mutex);
        impl->tasks.erase(it);
        impl->tasks_changed.notify_all();
    };
}

void Runtime::wait_done(detail::TaskStateBase& state) {
    if (impl_->worker_threads > 0) {
        std::unique_lock lock(state.mutex);
        state.done_changed.wait(lock, [&] { return state.done; });
        return;
    }
    // Single-threaded: this thread is the pool.
    auto& ctx = impl_->context;
    auto* virtual_clock = dynamic_cast<VirtualClock*>(impl_->clock.get());
    while (!state.is_done()) {
        if (ctx.poll() > 0) continue;
        if (state.is_done()) break;
        if (virtual_clock && virtual_clock->auto_advance() &&
            impl_->blocking_in_flight->load() == 0) {
            // A blocking job posts its completion before it leaves the in-flight count, so a
            // second poll sees that completion if the count was read as zero after it.
            if (ctx.poll() > 0) continue;
            if (auto next = virtual_clock->next_deadline()) {
                virtual_clock->advance_to(*next);
                continue;
            }
        }
        ctx.run_one_for(std::chrono::milliseconds(20));
    }
}

asio::any_io_executor Runtime::blocking_executor() noexcept {
    return impl_->blocking.get_executor();
}
void Runtime::blocking_started() noexcept {
    impl_->blocking_in_flight->fetch_add(1);
}
void Runtime::blocking_finished() noexcept {
    impl_->blocking_in_flight->fetch_sub(1);
}
Runtime::ExternalWork Runtime::external_work() {
    return ExternalWork(impl_->blocking_in_flight);
}

void Runtime::shutdown(std::chrono::milliseconds grace) {
    if (!impl_ || impl_->stopped) return;
    impl_->stopped = true;
    std::vector<std::shared_ptr<detail::TaskStateBase>> live;
    {
        std::lock_guard lock(impl_->tasks_mutex);
        for (auto& w : impl_->tasks)
            if (auto s = w.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) s->request_abort();
    live.clear();
    auto deadline = std::chrono::steady_clock::now() + grace;
    if (impl_->worker_threads > 0) {
        std::unique_lock lock(impl_->tasks_mutex);
        impl_->tasks_changed.wait_until(lock, deadline, [&] {
            impl_->sweep_expired_tasks();
            return impl_->tasks.empty();
        });
    } else {
        auto all_done = [&] {
            std::lock_guard lock(impl_->tasks_mutex);
            impl_->sweep_expired_tasks();
            return impl_->tasks.empty();
        };
        while (!all_done() && std::chrono::steady_clock::now() < deadline)
            impl_->context.run_one_for(std::chrono::milliseconds(20));
    }
    impl_->work.reset();
    impl_->context.stop();
    for (auto& t : impl_->workers) t.join();
    // Tasks that did not unwind in time end when the context is destroyed with their frames
    // (TaskEnding finishes them then): they must not reach the bookkeeping, which goes first.
    {
        std::lock_guard lock(impl_->tasks_mutex);
        for (auto& w : impl_->tasks)
            if (auto s = w.lock()) {
                std::lock_guard state_lock(s->mutex);
                s->on_finished = nullptr;
            }
    }
    impl_->blocking_work.reset();
    impl_->blocking.stop();
    for (auto& t : impl_->blocking_workers) t.join();
    // A resumption posted from another thread may still be inside its post to this context (see
    // resumptions_in_flight): let it leave before the context is destroyed. A post never waits,
    // so this is a matter of microseconds; the deadline only guards against the impossible.
    const auto posts_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (detail::resumptions_in_flight.load(std::memory_order_acquire) != 0 &&
           std::chrono::steady_clock::now() < posts_deadline) {
        std::this_thread::yield();
    }
    // Handlers still queued (tasks that did not unwind in time) are destroyed with the context.
}

Runtime* runtime_of(const asio::any_io_executor& executor) {
    if (!executor) return nullptr;
    auto& context = asio::query(executor, asio::execution::context);
    if (!asio::has_service<detail::RuntimeLink>(context)) return nullptr;
    return asio::use_service<detail::RuntimeLink>(context).runtime;
}

asio::any_io_executor detail::make_strand_for(const asio::any_io_executor& executor) {
    return asio::make_strand(executor);
}

detail::SteadyTimers* detail::steady_timers_of(const asio::any_io_executor& executor) {
    auto* runtime = runtime_of(executor);
    return runtime != nullptr ? &runtime->impl_->steady_timers : nullptr;
}

Clock& clock_of(const asio::any_io_executor& executor) {
    if (auto* runtime = runtime_of(executor)) return runtime->clock();
    return SteadyClock::instance();
}

WallClock& wall_clock_of(const asio::any_io_executor& executor) {
    if (auto* runtime = runtime_of(executor)) return runtime->wall_clock();
    return SystemWallClock::instance();
}

asio::awaitable<void> sleep_for(Clock::duration d) {
    auto& clock = clock_of(co_await asio::this_coro::executor);
    co_await clock.sleep_until(clock.now() + d);
}

asio::awaitable<void> sleep_until(Clock::time_point deadline) {
    auto& clock = clock_of(co_await asio::this_coro::executor);
    co_await clock.sleep_until(deadline);
}

}  // namespace ozmira_shared::async
