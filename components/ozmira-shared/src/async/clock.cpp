/*
 * Clocks for the async kit: real and virtual steady time for coroutines to wait on, and wall time
 * in Unix milliseconds. A sleep goes through wait_until, which parks a sleeper in a mutex-guarded
 * wait list and yields true when the deadline is reached, false when the wait ends otherwise.
 * Under a Runtime, real sleepers share one Asio timer, armed for the earliest deadline needed.
 * Virtual time stands still until advance_to moves it and releases the sleepers then due. The
 * virtual wall clock derives its reading from a steady clock and an anchor taken at construction
 * or by set().
 */
#include "ozmira_shared/async/clock.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>

#include "steady_timers.hpp"

namespace ozmira_shared::async {

namespace asio = boost::asio;

Clock::time_point SteadyClock::now() const {
    return std::chrono::steady_clock::now();
}

asio::awaitable<void> Clock::sleep_until(time_point deadline) {
    const bool reached = co_await wait_until(deadline);
    if (reached) co_return;
    // Ended as every wait of the kit ends (wait_list.hpp): the kit's own cancellation ends the
    // thread without an exception.
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (detail::is_kit_cancellation(cancellation.cancelled())) {
        // Without this, the next co_await would throw operation_aborted, since Asio checks the
        // cancellation state there by default.
        co_await asio::this_coro::throw_if_cancelled(false);
        co_await detail::dropped_wait();
    }
    // Reached for other endings, such as a VirtualClock destroyed with this sleeper still parked;
    // the caller sees operation_aborted as an exception.
    detail::throw_cancelled();
}

asio::awaitable<bool> SteadyClock::wait_until(time_point deadline) {
    const auto executor = co_await asio::this_coro::executor;
    if (auto* timers = detail::steady_timers_of(executor)) {
        const bool reached = co_await timers->wait_until(deadline);
        co_return reached;
    }
    // Outside any Runtime: a timer of its own.
    asio::steady_timer timer(executor, deadline);
    // as_tuple delivers a cancelled wait as an error code instead of an exception, so it can be
    // returned as false.
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return !ec;
}

// Gives none outside a Runtime, where there is no shared timer to park on; callers must handle
// that case.
std::optional<detail::AnySource> SteadyClock::deadline_source(const asio::any_io_executor& executor,
                                                              time_point deadline) {
    if (auto* timers = detail::steady_timers_of(executor)) return timers->source(deadline);
    return std::nullopt;
}

namespace {
struct SteadySleeper;
// The parked sleepers by deadline; among equal deadlines, in the order they parked.
using SleepersByDeadline = std::multimap<Clock::time_point, SteadySleeper*>;

struct SteadySleeper final : detail::Waiter {
    Clock::time_point deadline;
    SleepersByDeadline::iterator indexed;  // valid while linked
};
}  // namespace

// The sleepers are kept twice under the one mutex: in the wait list, which cancellation works
// on, and by deadline, so that a timer falling due takes only the sleepers due and finds the next
// deadline at once, however many wait further out (a time-out per order waits for many seconds).
struct detail::SteadyTimers::State final : detail::Waitable,
                                           std::enable_shared_from_this<SteadyTimers::State> {
    explicit State(asio::io_context& context) : timer(context) {}

    asio::steady_timer timer;
    detail::WaitList sleepers;
    SleepersByDeadline by_deadline;
    // Can be earlier than every parked deadline, because cancelling a sleeper leaves the timer
    // alone; fire() then finds nothing due and arms again.
    std::optional<Clock::time_point> armed;  // what the timer waits for, if anything
    bool closed = false;

    // Under the lock: the timer waits for `t` (a wait for a later time is given up).
    void arm(Clock::time_point t) {
        armed = t;
        // Moving the expiry aborts the pending wait, whose handler returns on its error code. A
        // handler already queued as successful still runs fire(), which is harmless because fire()
        // compares the deadlines itself.
        timer.expires_at(t);
        // The weak pointer keeps a pending timer wait from prolonging the life of the state that
        // owns the timer.
        timer.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
            if (ec) return;  // armed again, or going away
            if (auto self = weak.lock()) self->fire();
        });
    }

    void on_waiter_parked(detail::Waiter& w) override {
        // The cast holds because wait_until() and source() put nothing but SteadySleeper objects
        // in this list.
        auto& sleeper = static_cast<SteadySleeper&>(w);
        sleeper.indexed = by_deadline.emplace(sleeper.deadline, &sleeper);
    }

    void on_waiter_cancelled(detail::Waiter& w, detail::Wakeups&) override {
        // Erasing by iterator removes exactly this sleeper, even when others share its deadline. A
        // leftover entry would leave fire() with a dangling pointer.
        by_deadline.erase(static_cast<SteadySleeper&>(w).indexed);
    }

    // The timer fired: every sleeper now due resumes, in deadline order; the timer waits for the
    // earliest left.
    void fire() {
        // Declared before the lock, so it is destroyed after the mutex is released.
        detail::Wakeups wakeups;
        std::lock_guard lock(mutex);
        if (closed) return;
        // Cleared first, since this wait is spent: a stale value would stop later sleepers from
        // arming the timer.
        armed.reset();
        const auto now = std::chrono::steady_clock::now();
        while (!by_deadline.empty() && by_deadline.begin()->first <= now) {
            auto* sleeper = by_deadline.begin()->second;
            // The index entry goes before the sleeper leaves the list, because the index holds
            // only a plain pointer to it.
            by_deadline.erase(by_deadline.begin());
            wakeups.add(sleepers.remove(*sleeper));
        }
        if (!by_deadline.empty()) arm(by_deadline.begin()->first);
    }
};

detail::SteadyTimers::SteadyTimers(asio::io_context& context)
    : state_(std::make_shared<State>(context)) {}

detail::SteadyTimers::~SteadyTimers() {
    std::vector<std::shared_ptr<Waiter>> left;
    {
        std::lock_guard lock(state_->mutex);
        // Makes a fire() that is already queued return early, and keeps later parks from arming
        // the timer.
        state_->closed = true;
        state_->timer.cancel();
        state_->by_deadline.clear();
        while (!state_->sleepers.empty()) left.push_back(state_->sleepers.pop_front());
    }
    // Their handlers go with them: each coroutine's frames are destroyed with the context.
    for (auto& w : left) {
        // Runs after the lock's scope has ended, so whatever destroying the handler sets off can
        // take this mutex.
        w->handler.reset();
        if (w->group) detail::drop_any_wait(*w->group);
    }
}

asio::awaitable<bool> detail::SteadyTimers::wait_until(Clock::time_point deadline) {
    // The coroutine holds its own reference, so the state outlives a SteadyTimers destroyed while
    // this wait is suspended.
    auto state = state_;
    auto sleeper = std::make_shared<SteadySleeper>();
    sleeper->deadline = deadline;
    auto ec = co_await detail::park_ec(state, state->sleepers, sleeper, [&] {
        if (deadline <= std::chrono::steady_clock::now()) return true;
        // Only an earlier deadline moves the timer. With it armed for 100, a sleeper for 50 arms
        // it again, while one for 200 just parks and is picked up when fire() looks for the next
        // deadline.
        if (!state->closed && (!state->armed || deadline < *state->armed)) state->arm(deadline);
        return false;
    });
    co_return !ec;
}

detail::AnySource detail::SteadyTimers::source(Clock::time_point deadline) {
    auto sleeper = std::make_shared<SteadySleeper>();
    sleeper->deadline = deadline;
    auto* state = state_.get();
    // The closure holds a plain pointer to the state and relies on the owning state_ passed beside
    // it.
    return {state_, &state_->sleepers, std::move(sleeper), [state, deadline] {
                if (deadline <= std::chrono::steady_clock::now()) return true;
                if (!state->closed && (!state->armed || deadline < *state->armed))
                    state->arm(deadline);
                return false;
            }};
}

SteadyClock& SteadyClock::instance() {
    static SteadyClock clock;
    return clock;
}

namespace {
struct Sleeper final : detail::Waiter {
    Clock::time_point deadline;
};
}  // namespace

struct VirtualClock::State final : detail::Waitable {
    time_point now;
    bool auto_advance = false;
    detail::WaitList sleepers;
    mutable std::condition_variable parked;  // signalled whenever a sleeper is parked

    // The caller holds the mutex. Scans the whole list, which is kept in no deadline order; none
    // when nobody sleeps.
    std::optional<time_point> earliest() const {
        std::optional<time_point> best;
        for (auto it = const_cast<detail::WaitList&>(sleepers).begin();
             it != const_cast<detail::WaitList&>(sleepers).end(); ++it) {
            auto d = static_cast<Sleeper&>(**it).deadline;
            if (!best || d < *best) best = d;
        }
        return best;
    }
};

VirtualClock::VirtualClock(time_point start) : state_(std::make_shared<State>()) {
    state_->now = start;
}

VirtualClock::~VirtualClock() {
    // Sleepers left behind belong to runtimes being torn down; release them as cancelled.
    detail::Wakeups wakeups;
    std::lock_guard lock(state_->mutex);
    state_->sleepers.drain_into(wakeups, asio::error::operation_aborted);
}

Clock::time_point VirtualClock::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

asio::awaitable<bool> VirtualClock::wait_until(time_point deadline) {
    auto state = state_;
    auto sleeper = std::make_shared<Sleeper>();
    sleeper->deadline = deadline;
    {
        std::lock_guard lock(state->mutex);
        // A deadline already reached returns without parking.
        if (deadline <= state->now) co_return true;
    }
    auto ec = co_await detail::park_ec(state, state->sleepers, sleeper, [&] {
        // Checked again because the clock may have advanced since the lock above was dropped.
        if (deadline <= state->now) return true;
        state->parked.notify_all();
        return false;
    });
    co_return !ec;
}

std::optional<detail::AnySource> VirtualClock::deadline_source(
    const asio::any_io_executor& /*executor*/, time_point deadline) {
    auto sleeper = std::make_shared<Sleeper>();
    sleeper->deadline = deadline;
    auto* state = state_.get();
    return detail::AnySource{state_, &state_->sleepers, std::move(sleeper), [state, deadline] {
                                 if (deadline <= state->now) return true;
                                 state->parked.notify_all();
                                 return false;
                             }};
}

// The lock is given up before the call because advance_to() takes the same mutex.
void VirtualClock::advance(duration d) {
    std::unique_lock lock(state_->mutex);
    auto target = state_->now + d;
    lock.unlock();
    advance_to(target);
}

void VirtualClock::advance_to(time_point t) {
    detail::Wakeups wakeups;
    std::lock_guard lock(state_->mutex);
    // Time never runs backwards: an earlier `t` leaves `now` as it is, and sleepers already due
    // are still released.
    if (t > state_->now) state_->now = t;
    // Resume in deadline order so that sleepers observe the time move forward monotonically.
    std::vector<Sleeper*> due;
    // The due sleepers are gathered before any is removed, so the list does not change while it is
    // walked.
    for (auto& w : state_->sleepers) {
        auto& s = static_cast<Sleeper&>(*w);
        if (s.deadline <= state_->now) due.push_back(&s);
    }
    // Equal deadlines keep their list order: parked as 30, 10, 10 and advanced to 30, they are
    // released as 10, 10, 30.
    std::stable_sort(due.begin(), due.end(),
                     [](const Sleeper* a, const Sleeper* b) { return a->deadline < b->deadline; });
    for (auto* s : due) wakeups.add(state_->sleepers.remove(*s));
}

std::optional<Clock::time_point> VirtualClock::next_deadline() const {
    std::lock_guard lock(state_->mutex);
    return state_->earliest();
}

std::size_t VirtualClock::sleepers() const {
    std::lock_guard lock(state_->mutex);
    return state_->sleepers.size();
}

// The limit runs in real time, not virtual time. False means that fewer than `count` were parked
// when it ran out.
bool VirtualClock::wait_for_sleepers(std::size_t count,
                                     std::chrono::milliseconds real_limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->parked.wait_for(lock, real_limit,
                                   [&] { return state_->sleepers.size() >= count; });
}

// Matches the exact deadline only; a sleeper parked for an earlier or later time does not count.
bool VirtualClock::wait_for_sleeper_until(time_point deadline,
                                          std::chrono::milliseconds real_limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->parked.wait_for(lock, real_limit, [&] {
        for (auto& w : state_->sleepers)
            if (static_cast<const Sleeper&>(*w).deadline == deadline) return true;
        return false;
    });
}

// Only stores the flag. Runtime::wait_done() acts on it, jumping to the next deadline when a
// runtime without worker threads is idle.
void VirtualClock::set_auto_advance(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->auto_advance = on;
}

bool VirtualClock::auto_advance() const {
    std::lock_guard lock(state_->mutex);
    return state_->auto_advance;
}

std::uint64_t unix_ms_of(std::chrono::system_clock::time_point t) noexcept {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    // Times before 1970 give 0 rather than wrapping to a huge unsigned value.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t SystemWallClock::now_unix_ms() const {
    return unix_ms_of(std::chrono::system_clock::now());
}

SystemWallClock& SystemWallClock::instance() {
    static SystemWallClock clock;
    return clock;
}

// `steady` must not be null, as it is read here. Members initialise in declaration order, so
// steady_ has to be declared before base_steady_.
VirtualWallClock::VirtualWallClock(std::shared_ptr<const Clock> steady, std::uint64_t start_unix_ms)
    : steady_(std::move(steady)), base_ms_(start_unix_ms), base_steady_(steady_->now()) {}

std::uint64_t VirtualWallClock::now_unix_ms() const {
    std::lock_guard lock(mutex_);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(steady_->now() - base_steady_)
            .count();
    const std::uint64_t start = base_ms_;
    // Also keeps a negative difference from wrapping in the unsigned cast below.
    if (elapsed <= 0) return start;
    const auto step = static_cast<std::uint64_t>(elapsed);
    // Saturates instead of overflowing: a start of UINT64_MAX - 5 with a step of 10 gives
    // UINT64_MAX.
    return start > UINT64_MAX - step ? UINT64_MAX : start + step;
}

// Both anchors change under one lock, so no reader pairs a new base with an old start. After
// set(5000), a reading 100 ms later is 5100.
void VirtualWallClock::set(std::uint64_t unix_ms) {
    std::lock_guard lock(mutex_);
    base_steady_ = steady_->now();
    base_ms_ = unix_ms;
}

}  // namespace ozmira_shared::async
