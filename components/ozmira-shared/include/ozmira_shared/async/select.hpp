// Racing awaitables: `select` with fixed priority, and `timeout` built on it.
//
//     auto which = co_await async::select(shutdown.notified(), rx.recv());
//     if (which.index() == 0) co_return;                 // shutdown has priority
//     auto msg = std::get<1>(std::move(which));
//
//     auto r = co_await async::timeout(5s, client.request(subject, body));
//     if (!r) { /* Elapsed: the request was cancelled and has fully unwound */ }
//
// Every branch runs as a child coroutine on the caller's executor (its strand, so branches never
// run in parallel with each other or with the caller). The first branch to produce a value wins,
// and at that moment every other branch is cancelled (terminal cancellation through its slot),
// before it can take anything; then all are awaited until they have unwound: when select or
// timeout returns, the losers hold nothing any more (locks, slots, timers). A loser parked in a
// wait of the kit ends there without an exception (detail/wait_list.hpp); one parked in an Asio
// operation ends as that operation's cancellation makes it. Branches ready at once resolve in
// declaration order: the branches start one after the other, each running until it first waits,
// and a wait of the kit that is ready at once returns without waiting.
//
// A losing branch gives back what the kit had granted it as it unwinds (a notify permit is stored
// again, a queue value goes back to the front of its queue, a join result, a one-shot value and a
// watch version stay for the next wait, a slot or a lock is released), so every wait of the kit
// is safe as a branch. Only what a branch computed by itself after the race was decided is
// dropped (the result of spawn_blocking, a value a branch returns after ignoring cancellation).
//
// A branch that ends with an exception other than cancellation makes the whole select rethrow it
// when no branch produced a value. Cancelling the caller cancels every branch.
#pragma once

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/errors.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::async {

template <class T>
using SelectValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace detail {

// What a race keeps apart from its branches' values. Everything here runs on the caller's strand.
// None of it depends on the branches' types, so the spawning, the cancellation and the waiting
// for every branch are compiled once (select.cpp), not once per kind of race.
struct RaceCore {
    explicit RaceCore(std::size_t branches);

    // Emits `type` to every branch that has not finished.
    void cancel_pending(boost::asio::cancellation_type_t type);

    // Called by branch i the moment it has its value. The first claim wins and cancels every
    // other branch at once, so none of them goes on to take a grant (one that already holds a
    // grant gives it back as it unwinds).
    bool claim(std::size_t i);

    // Called as branch i ends, however it ends: `error` is what it threw, if anything, and
    // `cancelled` whether that was operation_aborted. The last one resumes the caller, or, when
    // the kit cancelled the caller and no branch won, ends the caller's thread too.
    void on_branch_done(std::size_t i, std::exception_ptr error, bool cancelled);

    std::size_t size;
    std::unique_ptr<boost::asio::cancellation_signal[]> signals;
    std::unique_ptr<bool[]> done;
    std::unique_ptr<std::exception_ptr[]> errors;
    std::unique_ptr<bool[]> cancelled;  // errors[i] is operation_aborted
    std::size_t remaining;
    bool cancelling = false;
    bool caller_cancelled_by_kit = false;
    std::optional<std::size_t> winner;  // the first branch that produced a value
    // The caller's resumption (its own handler: see WaitHandler).
    std::optional<boost::asio::async_result<boost::asio::use_awaitable_t<>,
                                            void(std::exception_ptr)>::handler_type>
        handler;
    boost::asio::any_io_executor executor;
};

// The first non-cancellation exception of a branch, if any.
std::exception_ptr first_failure(const RaceCore& race) noexcept;

// Spawns every branch on the caller's executor, each cancellable through its own signal, and
// returns when all of them have finished. Cancelling the caller cancels every branch.
boost::asio::awaitable<void> run_branches(std::shared_ptr<RaceCore> race,
                                          std::span<boost::asio::awaitable<void>> branches);

template <class... T>
struct Race : RaceCore {
    Race() : RaceCore(sizeof...(T)) {}
    std::tuple<std::optional<SelectValue<T>>...> results;
};

// Tells the race that a branch has ended, however its coroutine ends: returning, throwing, or
// its thread ended at the race's cancellation (see wait_list.hpp).
struct BranchEnding {
    RaceCore* race;
    std::size_t index;
    std::exception_ptr error;
    bool cancelled = false;

    BranchEnding(RaceCore* r, std::size_t i) : race(r), index(i) {}
    BranchEnding(const BranchEnding&) = delete;
    BranchEnding& operator=(const BranchEnding&) = delete;
    ~BranchEnding() { race->on_branch_done(index, std::move(error), cancelled); }
};

template <std::size_t I, class R, class T>
boost::asio::awaitable<void> race_branch(std::shared_ptr<R> race,
                                         boost::asio::awaitable<T> branch) {
    // Only the race's own signal reaches this thread: its cancellation is the kit's.
    co_await boost::asio::this_coro::reset_cancellation_state(KitCancellationFilter{},
                                                              PassCancellation{});
    BranchEnding ending(race.get(), I);
    // Declared after `ending`, so destroyed before it: the branch has unwound by the time the
    // race hears of its end.
    auto inner = std::move(branch);
    try {
        // Branches start in declaration order, each running until it first waits, and a wait of
        // the kit that is ready at once does not wait: so the first declared of the branches
        // ready together wins before a later one starts, even one that would complete without
        // waiting. A race decided (or cancelled) meanwhile never starts a branch.
        if (race->cancelling) co_return;
        std::optional<SelectValue<T>> value;
        if constexpr (std::is_void_v<T>) {
            co_await std::move(inner);
            value.emplace();
        } else {
            value.emplace(co_await std::move(inner));
        }
        if (race->claim(I)) std::get<I>(race->results).emplace(std::move(*value));
    } catch (const boost::system::system_error& e) {
        ending.error = std::current_exception();
        ending.cancelled = e.code() == boost::asio::error::operation_aborted;
    } catch (...) {
        ending.error = std::current_exception();
    }
}

template <class R, std::size_t... I>
std::variant<typename std::tuple_element_t<I, decltype(R::results)>::value_type...> pick_winner(
    R& race, std::index_sequence<I...>) {
    using V = std::variant<typename std::tuple_element_t<I, decltype(R::results)>::value_type...>;
    std::optional<V> winner;
    // Only the claiming branch stores its value.
    (void)((std::get<I>(race.results)
                ? (winner.emplace(std::in_place_index<I>, std::move(*std::get<I>(race.results))),
                   true)
                : false) ||
           ...);
    if (winner) return std::move(*winner);
    if (auto failure = first_failure(race)) std::rethrow_exception(failure);
    throw_cancelled();
}

// Runs the branches to completion (the first to finish cancels the others) and hands back the
// race with every branch's value or exception.
template <class... T, std::size_t... I>
boost::asio::awaitable<std::shared_ptr<Race<T...>>> run_race(
    std::index_sequence<I...> /*indices*/, boost::asio::awaitable<T>... branches) {
    auto race = std::make_shared<Race<T...>>();
    std::array<boost::asio::awaitable<void>, sizeof...(T)> started{
        race_branch<I>(race, std::move(branches))...};
    co_await run_branches(race, started);
    co_return race;
}

template <class... T>
boost::asio::awaitable<std::shared_ptr<Race<T...>>> run_race(
    boost::asio::awaitable<T>... branches) {
    return run_race(std::index_sequence_for<T...>{}, std::move(branches)...);
}

}  // namespace detail

template <class... T>
boost::asio::awaitable<std::variant<SelectValue<T>...>> select(
    boost::asio::awaitable<T>... branches) {
    static_assert(sizeof...(T) >= 1);
    auto race = co_await detail::run_race(std::move(branches)...);
    co_return detail::pick_winner(*race, std::index_sequence_for<T...>{});
}

// Runs `op` until `deadline` on `clock`. On expiry `op` is cancelled and fully unwound (giving
// back what the kit had granted it), and the result is Err(Elapsed). When the value and the
// deadline are ready at once, the value wins.
template <class T>
boost::asio::awaitable<Result<T, Elapsed>> timeout_at(Clock& clock, Clock::time_point deadline,
                                                      boost::asio::awaitable<T> op) {
    auto race = co_await detail::run_race(std::move(op), clock.wait_until(deadline));
    auto& value = std::get<0>(race->results);
    if (value) {
        if constexpr (std::is_void_v<T>)
            co_return Result<void, Elapsed>{};
        else
            co_return Result<T, Elapsed>(std::in_place, std::move(*value));
    }
    if (race->errors[0] && !race->cancelled[0]) std::rethrow_exception(race->errors[0]);
    auto& fired = std::get<1>(race->results);
    if (fired && *fired) co_return Err(Elapsed{});
    // Neither finished, or the deadline answered its cancellation: the caller itself is being
    // cancelled, and ends as a wait of the kit ends (detail/wait_list.hpp).
    const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
    if (detail::is_kit_cancellation(cancellation.cancelled())) {
        co_await boost::asio::this_coro::throw_if_cancelled(false);
        co_await detail::dropped_wait();
    }
    detail::throw_cancelled();
}

template <class T>
boost::asio::awaitable<Result<T, Elapsed>> timeout(Clock& clock, Clock::duration limit,
                                                   boost::asio::awaitable<T> op) {
    return timeout_at(clock, clock.now() + limit, std::move(op));
}

// The same on the clock of the runtime the caller runs on (see clock_of).
template <class T>
boost::asio::awaitable<Result<T, Elapsed>> timeout(Clock::duration limit,
                                                   boost::asio::awaitable<T> op) {
    auto& clock = clock_of(co_await boost::asio::this_coro::executor);
    co_return co_await timeout_at(clock, clock.now() + limit, std::move(op));
}

template <class T>
boost::asio::awaitable<Result<T, Elapsed>> timeout_at(Clock::time_point deadline,
                                                      boost::asio::awaitable<T> op) {
    auto& clock = clock_of(co_await boost::asio::this_coro::executor);
    co_return co_await timeout_at(clock, deadline, std::move(op));
}

}  // namespace ozmira_shared::async
