// The time source of every deadline in the kit.
//
// Services never read std::chrono::steady_clock or arm raw Asio timers themselves: they ask the
// clock of the runtime they run on (`current_clock()`, or a Clock handed to them). Production
// uses SteadyClock. Tests that have no real I/O use VirtualClock, where time moves only when the
// test says so, so a wait of minutes runs in microseconds and deterministically.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "ozmira_shared/async/detail/wait_list.hpp"

namespace ozmira_shared::async {

class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    virtual time_point now() const = 0;

    // Suspends the calling coroutine until `deadline` (returns at once for a past deadline).
    // Cancellable: an abort or a lost select unwinds the coroutine here.
    boost::asio::awaitable<void> sleep_until(time_point deadline);
    boost::asio::awaitable<void> sleep_for(duration d) { return sleep_until(now() + d); }

    // The same wait, answering true when the deadline was reached and false when the wait was
    // cancelled, without unwinding. For the kit's own deadlines (a deadline that loses its race
    // is the common case and must stay cheap).
    virtual boost::asio::awaitable<bool> wait_until(time_point deadline) = 0;

    // The same deadline as a source of wait_any (wait_any.hpp) for a coroutine on `executor`;
    // none where this clock has no list of its own to park in (a SteadyClock outside any
    // Runtime).
    virtual std::optional<detail::AnySource> deadline_source(
        const boost::asio::any_io_executor& executor, time_point deadline) = 0;
};

// The real monotonic clock, with Asio steady timers on the calling coroutine's executor.
class SteadyClock final : public Clock {
public:
    time_point now() const override;
    boost::asio::awaitable<bool> wait_until(time_point deadline) override;
    std::optional<detail::AnySource> deadline_source(const boost::asio::any_io_executor& executor,
                                                     time_point deadline) override;

    // The process-wide instance, used by code that runs outside any Runtime.
    static SteadyClock& instance();
};

// The clock of the Runtime that owns `executor`'s io_context, or SteadyClock::instance() for an
// executor that belongs to no Runtime. Every deadline in the kit is read from this clock.
Clock& clock_of(const boost::asio::any_io_executor& executor);

// Sleeps on the clock of the calling coroutine's runtime.
boost::asio::awaitable<void> sleep_for(Clock::duration d);
boost::asio::awaitable<void> sleep_until(Clock::time_point deadline);

// A clock for tests: `now()` stands still until the test advances it.
//
// advance()/advance_to() move the time and resume every sleeper whose deadline has been reached.
// Sleepers that re-arm from the new `now()` are not resumed again by the same advance, exactly as
// if the time had jumped. With auto-advance on, a Runtime without worker threads that is driven
// by block_on() moves the time to the next deadline whenever every task is idle (nothing queued
// on the runtime and no blocking job in flight): a test then reads as straight-line code.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(time_point start = time_point{} + std::chrono::hours(24));
    ~VirtualClock() override;

    time_point now() const override;
    boost::asio::awaitable<bool> wait_until(time_point deadline) override;
    std::optional<detail::AnySource> deadline_source(const boost::asio::any_io_executor& executor,
                                                     time_point deadline) override;

    void advance(duration d);
    void advance_to(time_point t);

    // The earliest deadline of a parked sleeper, if any.
    std::optional<time_point> next_deadline() const;
    std::size_t sleepers() const;

    // Blocks the calling (test) thread until at least `count` sleepers are parked, or until
    // `real_limit` of real time has passed; answers whether the count was reached. This is how a
    // test with a multi-threaded runtime knows that a task has reached its wait.
    bool wait_for_sleepers(std::size_t count,
                           std::chrono::milliseconds real_limit = std::chrono::seconds(30)) const;
    // Blocks the calling (test) thread until a sleeper whose deadline is exactly `deadline` is
    // parked, or until `real_limit` of real time has passed; answers whether one was. A count of
    // sleepers cannot tell one wait from another when other tasks of the runtime (a debounce, a
    // poll) park beside it; its deadline can, since the time stands still until the test moves it.
    bool wait_for_sleeper_until(
        time_point deadline, std::chrono::milliseconds real_limit = std::chrono::seconds(30)) const;

    void set_auto_advance(bool on);
    bool auto_advance() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Wall-clock time in milliseconds since the Unix epoch: what durable records are stamped with
// (operation identities and their deadlines, journal records, the UTC day of an audit file).
// Services read it from the runtime they run on (`wall_clock_of`), never from the system clock
// themselves, so that tests can move it together with a VirtualClock.
class WallClock {
public:
    virtual ~WallClock() = default;
    // 0 while the system clock reads before 1970.
    virtual std::uint64_t now_unix_ms() const = 0;
};

// The system's real-time clock.
class SystemWallClock final : public WallClock {
public:
    std::uint64_t now_unix_ms() const override;
    static SystemWallClock& instance();
};

// Milliseconds since the Unix epoch of a system-clock instant, 0 for one before 1970 (saturating
// at the largest value for one beyond what 64 bits hold).
std::uint64_t unix_ms_of(std::chrono::system_clock::time_point t) noexcept;

// A wall clock for tests: `start_unix_ms` when built, then moving exactly as `steady` moves (a
// VirtualClock: advancing it advances this clock too). `set` jumps it to another instant.
class VirtualWallClock final : public WallClock {
public:
    VirtualWallClock(std::shared_ptr<const Clock> steady, std::uint64_t start_unix_ms);
    std::uint64_t now_unix_ms() const override;
    void set(std::uint64_t unix_ms);

private:
    std::shared_ptr<const Clock> steady_;
    mutable std::mutex mutex_;
    std::uint64_t base_ms_;
    Clock::time_point base_steady_;
};

// The wall clock of the Runtime that owns `executor`'s io_context, or SystemWallClock::instance()
// for an executor that belongs to no Runtime.
WallClock& wall_clock_of(const boost::asio::any_io_executor& executor);

}  // namespace ozmira_shared::async
