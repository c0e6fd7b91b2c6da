// The CQG session supervisor in virtual time: generations, the activation's refusals, stops by
// generation, the registry's lookups, runtimes that ignore the stop, racing owners, and the
// owner's bounded waits. Runtimes are small tasks that wait while prepared and end once stopped,
// or ignore the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "adapters/cqg/services/session/cqg_session_context.hpp"
#include "infra/transport/priority_command_bus.hpp"
#include "ozmira_shared/async/async.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace session = tessaro::adapters::cqg::services::session;
namespace cqg_state = tessaro::adapters::cqg::state::session;
using session::CqgRuntimePreparation;
using session::CqgRuntimeState;
using session::CqgSessionContext;

enum class CqgStandIn { obeys, ignores };

// A runtime: waits while prepared, ends once stopped (or its state closes), unless it ignores
// both and waits until it is cancelled.
asio::awaitable<void> cqg_stand_in_runtime(session::CqgRuntimeStateReceiver state_rx,
                                           CqgStandIn kind) {
    for (;;) {
        // Reading also marks the value as seen, so changed() wakes for later ones only. Since the
        // read comes before the wait, a stop set before the task first ran is noticed too.
        const CqgRuntimeState now = *state_rx.borrow_and_update();
        if (now == CqgRuntimeState::Stopped && kind == CqgStandIn::obeys) co_return;
        auto changed = co_await state_rx.changed();
        // The wait fails once the state's sender is gone. Either kind then goes on to the sleeps
        // below, which only cancellation ends.
        if (!changed) break;
    }
    for (;;) co_await async::sleep_for(24h);
}

session::CqgLaneSender cqg_test_lane() {
    // One bus for the whole process. Being static it keeps its receiving side as well, so the
    // lanes handed out stay open, as the check of the registry's handles needs.
    static auto bus = tessaro::infra::transport::priority_command_bus::new_priority_command_bus<
        session::CqgSessionCommand>(128, 128);
    return bus.lane0_sender;
}

// One owner's runtime: its guard, its task and generation.
struct CqgOwned {
    // Empty until own() fills it. A guard dropped before the activation makes the supervisor
    // refuse that generation, so it has to be kept at least until then.
    std::optional<session::CqgRuntimeOwnerGuard> guard;
    async::TaskHandle<void> task;
    // Zero is no real generation, as the count begins at 1.
    std::uint64_t generation = 0;
};

// Unwraps the result, so it is meant for preparations that should succeed. Tests that expect a
// refusal call prepare_cqg_runtime themselves.
asio::awaitable<CqgRuntimePreparation> prepared(CqgSessionContext& context) {
    session::CqgLaneSender first = cqg_test_lane();
    session::CqgLaneSender second = cqg_test_lane();
    auto preparation =
        co_await session::prepare_cqg_runtime(context, std::move(first), std::move(second));
    EXPECT_TRUE(preparation) << (preparation ? "" : preparation.error());
    co_return std::move(*preparation);
}

// Prepares, guards, spawns the runtime task and activates it; the activation's outcome.
asio::awaitable<tessaro::Result<void, std::string>> own(CqgSessionContext& context, CqgOwned& owned,
                                                        CqgStandIn kind) {
    CqgRuntimePreparation preparation = co_await prepared(context);
    // Taking the guard moves the state sender out of the preparation, so this works once for each
    // preparation.
    auto guard = session::take_cqg_runtime_owner_guard(preparation);
    EXPECT_TRUE(guard);
    owned.guard.emplace(std::move(*guard));
    // Set before the activation, so the generation is known to the caller even if the activation
    // is refused; the racing test relies on that.
    owned.generation = preparation.generation;
    auto executor = co_await asio::this_coro::executor;
    auto body = cqg_stand_in_runtime(std::move(preparation.state_rx), kind);
    owned.task =
        async::spawn(executor, tessaro::adapters::cqg::api::connection::cqg_session_runtime_task(
                                   std::move(body), std::move(preparation.exit_tx)));
    // Comes after the spawn because the activation registers the task's abort handle, with which
    // the supervisor can later cancel a runtime that does not stop.
    auto activated = co_await session::activate_cqg_runtime(context, *owned.guard, owned.task);
    co_return activated;
}

// A runtime of a test on a virtual clock that moves whenever every task waits.
template <class Body>
void in_virtual_time(Body body) {
    auto clock = std::make_shared<async::VirtualClock>();
    clock->set_auto_advance(true);
    async::Runtime rt({.worker_threads = 0, .clock = clock});
    auto outcome = rt.block_on(async::co_invoke([&]() -> asio::awaitable<void> {
        // Built inside the coroutine, since the context needs the runtime's executor, and gone
        // again before block_on returns.
        CqgSessionContext context(co_await asio::this_coro::executor);
        co_await body(context, *clock);
    }));
    EXPECT_TRUE(outcome);
}

// Sends one command straight to the supervisor.
// Callers pass a named command: g++ 12 copies a temporary argument of a coroutine byte by byte.
asio::awaitable<void> send_raw(CqgSessionContext& context, session::CqgSupervisorCommand command) {
    // The await ends once the command is queued, not once it is handled. A caller that needs the
    // effect has to wait for a reply or for a later command's answer.
    auto sender = session::cqg_supervisor_sender(context);
    auto sent = co_await sender.send(std::move(command));
    EXPECT_TRUE(sent);
}

// Goes past the owner's side: no guard is involved and no abort handle is registered. That lets a
// test bring the supervisor's refusals about one by one; the answer is the refusal's text, or
// "ok".
asio::awaitable<std::string> activate_raw(CqgSessionContext& context, std::uint64_t generation) {
    auto reply = async::oneshot<tessaro::Result<void, std::string>>();
    session::CqgSupervisorCommand command(
        session::CqgActivateCommand{generation, std::move(reply.first)});
    co_await send_raw(context, std::move(command));
    auto answer = co_await reply.second.recv();
    EXPECT_TRUE(answer);
    co_return answer && !*answer ? answer->error() : std::string("ok");
}

TEST(CqgSessionSupervisor, GenerationsCountFromOneAndSaturate) {
    in_virtual_time([](CqgSessionContext& context, async::VirtualClock&) -> asio::awaitable<void> {
        EXPECT_EQ((co_await prepared(context)).generation, 1U);
        EXPECT_EQ((co_await prepared(context)).generation, 2U);
        {
            // The answer cannot be delivered: the generation is spent all the same.
            auto reply = async::oneshot<tessaro::Result<CqgRuntimePreparation, std::string>>();
            // Closed before the command is sent, so the supervisor is certain to find nobody
            // waiting for its reply.
            reply.second.close();
            session::CqgSupervisorCommand command(session::CqgPrepareCommand{
                std::move(reply.first), cqg_test_lane(), cqg_test_lane()});
            co_await send_raw(context, std::move(command));
        }
        // Generations 1 and 2 went to the calls above and 3 to the lost answer.
        EXPECT_EQ((co_await prepared(context)).generation, 4U);
    });
    // Starts one below the maximum: the first call reaches it and the second stays there. Wrapping
    // round to 0 would let an old generation number come up again.
    std::atomic<std::uint64_t> counter{std::numeric_limits<std::uint64_t>::max() - 1};
    EXPECT_EQ(session::next_cqg_generation(counter), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(session::next_cqg_generation(counter), std::numeric_limits<std::uint64_t>::max());
}

TEST(CqgSessionSupervisor, ActivationRefusesWhatIsNotItsToActivate) {
    in_virtual_time([](CqgSessionContext& context, async::VirtualClock&) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        // Stale: another generation, or a preparation superseded by a later one.
        CqgRuntimePreparation first = co_await prepared(context);
        // No preparation has this number yet, so the refusal is due to the mismatch alone; the
        // first preparation is left as it was.
        EXPECT_EQ(co_await activate_raw(context, first.generation + 7),
                  "CQG runtime preparation is stale");
        CqgRuntimePreparation second = co_await prepared(context);
        EXPECT_EQ(*first.state_rx.borrow(), CqgRuntimeState::Stopped)
            << "a superseded preparation is stopped";
        EXPECT_EQ(co_await activate_raw(context, first.generation),
                  "CQG runtime preparation is stale");

        // No abort handle registered yet.
        EXPECT_EQ(co_await activate_raw(context, second.generation),
                  "CQG runtime abort handle is not registered");
        // The refusal also stops the preparation, so it cannot be activated after a late
        // registration.
        EXPECT_EQ(*second.state_rx.borrow(), CqgRuntimeState::Stopped);

        // The owner's guard dropped before the activation.
        CqgRuntimePreparation third = co_await prepared(context);
        // A task that does nothing but exist: it supplies an abort handle, so that the check
        // before is passed and the next one is reached.
        auto idle = async::spawn(executor, async::co_invoke([]() -> asio::awaitable<void> {
                                     co_await async::sleep_for(1h);
                                 }));
        EXPECT_TRUE(third.abort_slot->set(idle));
        { auto dropped = session::take_cqg_runtime_owner_guard(third); }
        // The handle is registered and the generation is the latest, so the dropped guard is the
        // one thing left to refuse.
        EXPECT_EQ(co_await activate_raw(context, third.generation),
                  "CQG runtime activation owner was cancelled");
        EXPECT_FALSE(session::take_cqg_runtime_owner_guard(third))
            << "the state sender went to the first guard";

        // The owner gone before the answer: registered, then taken back and stopped.
        CqgRuntimePreparation fourth = co_await prepared(context);
        EXPECT_TRUE(fourth.abort_slot->set(idle));
        {
            auto reply = async::oneshot<tessaro::Result<void, std::string>>();
            // With the receiver closed, the activation itself can succeed while its answer cannot
            // be delivered.
            reply.second.close();
            session::CqgSupervisorCommand command(
                session::CqgActivateCommand{fourth.generation, std::move(reply.first)});
            co_await send_raw(context, std::move(command));
        }
        // One command at a time: the answer to a later one means the activation is done.
        EXPECT_FALSE(co_await session::stop_cqg_runtime_generation(context, 0));
        EXPECT_FALSE(co_await session::current_cqg_session_handles(context));
        EXPECT_EQ(*fourth.state_rx.borrow(), CqgRuntimeState::Stopped);

        // One guard activated twice.
        CqgOwned owned;
        auto activated = co_await own(context, owned, CqgStandIn::obeys);
        EXPECT_TRUE(activated);
        // A successful activation disarms the guard, so dropping it afterwards no longer counts as
        // an owner giving up.
        EXPECT_FALSE(owned.guard->armed());
        // The first activation has filled the abort slot, so the second is refused there, and the
        // running generation stays active, as the stop below confirms.
        auto again = co_await session::activate_cqg_runtime(context, *owned.guard, idle);
        EXPECT_FALSE(again);
        if (!again) {
            EXPECT_EQ(again.error(), "CQG runtime abort handle was already registered");
        }
        // Ends the sleeping helper, which would otherwise still have an hour to wait.
        idle.abort();
        EXPECT_TRUE(co_await session::stop_cqg_runtime_generation(context, owned.generation));
    });
}

TEST(CqgSessionSupervisor, StopsByGenerationAndTheRegistryFollows) {
    in_virtual_time([](CqgSessionContext& context,
                       async::VirtualClock& clock) -> asio::awaitable<void> {
        CqgOwned owned;
        EXPECT_TRUE(co_await own(context, owned, CqgStandIn::obeys));
        auto handles = co_await session::current_cqg_session_handles(context);
        EXPECT_TRUE(handles);
        if (handles) {
            EXPECT_EQ(handles->generation, owned.generation);
            EXPECT_FALSE(handles->first_lane.is_closed());
            EXPECT_FALSE(handles->second_lane.is_closed());
        }
        EXPECT_TRUE(co_await session::cqg_session_is_current(context, owned.generation));
        // A number that does not match has to leave the active runtime and its entry alone, or a
        // late stop from an old owner would end its successor.
        EXPECT_FALSE(co_await session::stop_cqg_runtime_generation(context, owned.generation + 1));
        EXPECT_FALSE(co_await session::clear_current_cqg_session(context, owned.generation + 1))
            << "another generation leaves the entry";
        EXPECT_TRUE(co_await session::cqg_session_is_current(context, owned.generation));

        // A merely prepared generation is not stopped, and stays preparable.
        CqgOwned next;
        // Preparing is enough to end the active runtime; it does not wait for the new one to be
        // activated.
        CqgRuntimePreparation pending = co_await prepared(context);
        EXPECT_FALSE(co_await session::current_cqg_session_handles(context))
            << "preparing stopped the active runtime and cleared the registry";
        EXPECT_FALSE(co_await session::stop_cqg_runtime_generation(context, pending.generation));
        // Done step by step instead of through own(), which would make a preparation of its own
        // and so supersede the pending one.
        auto guard = session::take_cqg_runtime_owner_guard(pending);
        EXPECT_TRUE(guard);
        auto executor = co_await asio::this_coro::executor;
        auto body = cqg_stand_in_runtime(std::move(pending.state_rx), CqgStandIn::obeys);
        next.task = async::spawn(executor,
                                 tessaro::adapters::cqg::api::connection::cqg_session_runtime_task(
                                     std::move(body), std::move(pending.exit_tx)));
        auto activated = co_await session::activate_cqg_runtime(context, *guard, next.task);
        EXPECT_TRUE(activated);

        // An entry whose runtime is no longer active is not handed out.
        cqg_state::mark_cqg_runtime_stopped(guard->state_tx());
        EXPECT_FALSE(co_await session::current_cqg_session_handles(context));
        EXPECT_FALSE(co_await session::cqg_session_is_current(context, pending.generation));

        const auto before = clock.now();
        // Still true although the state already says stopped: to the supervisor the generation is
        // active until it has dealt with the stop itself.
        EXPECT_TRUE(co_await session::stop_cqg_runtime_generation(context, pending.generation));
        EXPECT_LT(clock.now() - before, 1s) << "an obedient runtime ends at once";
        // False because the stop has already removed the entry.
        EXPECT_FALSE(co_await session::clear_current_cqg_session(context, pending.generation));
    });
}

TEST(CqgSessionSupervisor, ARuntimeIgnoringTheStopIsCancelledOrKept) {
    in_virtual_time([](CqgSessionContext& context,
                       async::VirtualClock& clock) -> asio::awaitable<void> {
        // Cancellable: cancelled a second after the stop began, then the preparation goes on.
        CqgOwned stubborn;
        EXPECT_TRUE(co_await own(context, stubborn, CqgStandIn::ignores));
        auto before = clock.now();
        CqgRuntimePreparation after = co_await prepared(context);
        // The lower bound shows that the runtime gets its second to end by itself, the upper one
        // that the cancellation then works without a further full wait.
        EXPECT_GE(clock.now() - before, 1s);
        EXPECT_LE(clock.now() - before, 2s);
        // The old runtime has ended by the time the new preparation is handed out, so the two do
        // not overlap.
        EXPECT_TRUE(stubborn.task.is_finished());
        EXPECT_EQ(after.generation, stubborn.generation + 1);
        { auto guard = session::take_cqg_runtime_owner_guard(after); }

        // Its abort handle reaches another task: it is never cancelled and the preparation fails.
        auto executor = co_await asio::this_coro::executor;
        CqgRuntimePreparation kept = co_await prepared(context);
        // Held to the end of the test, so that a dropped guard is not what ends this runtime.
        auto guard = session::take_cqg_runtime_owner_guard(kept);
        auto body = cqg_stand_in_runtime(std::move(kept.state_rx), CqgStandIn::ignores);
        auto runtime = async::spawn(
            executor, tessaro::adapters::cqg::api::connection::cqg_session_runtime_task(
                          std::move(body), std::move(kept.exit_tx)));
        // Ends at once. With its handle registered in place of the runtime's, cancelling has no
        // effect on the runtime, whose exit signal stays pending.
        auto other =
            async::spawn(executor, async::co_invoke([]() -> asio::awaitable<void> { co_return; }));
        EXPECT_TRUE(co_await session::activate_cqg_runtime(context, *guard, other));
        before = clock.now();
        session::CqgLaneSender first = cqg_test_lane();
        session::CqgLaneSender second = cqg_test_lane();
        auto refused =
            co_await session::prepare_cqg_runtime(context, std::move(first), std::move(second));
        EXPECT_FALSE(refused);
        if (!refused) {
            EXPECT_EQ(refused.error(), "previous CQG runtime did not stop");
        }
        // One second for the stop and another after the cancellation, then the supervisor gives
        // up: 2 s in all.
        EXPECT_GE(clock.now() - before, 2s);
        EXPECT_LT(clock.now() - before, 3s);
        EXPECT_FALSE(co_await session::current_cqg_session_handles(context))
            << "the registry stays cleared";
        // The next one tries again, and no generation was taken meanwhile.
        runtime.abort();
        // Just one above the kept generation: the refused preparation in between used up no
        // number, unlike one whose answer was lost.
        EXPECT_EQ((co_await prepared(context)).generation, kept.generation + 1);
    });
}

// Three preparations queued behind runtimes that never stop (2 s each): the third owner's wait
// ends at its 5 s.
TEST(CqgSessionSupervisor, AnOwnerWaitsForTheSupervisorFiveSecondsAtMost) {
    in_virtual_time([](CqgSessionContext& context, async::VirtualClock&) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        CqgRuntimePreparation kept = co_await prepared(context);
        auto guard = session::take_cqg_runtime_owner_guard(kept);
        auto body = cqg_stand_in_runtime(std::move(kept.state_rx), CqgStandIn::ignores);
        auto runtime = async::spawn(
            executor, tessaro::adapters::cqg::api::connection::cqg_session_runtime_task(
                          std::move(body), std::move(kept.exit_tx)));
        // The same unrelated handle as in the test before, so each preparation spends the full 2 s
        // on the old runtime.
        auto other =
            async::spawn(executor, async::co_invoke([]() -> asio::awaitable<void> { co_return; }));
        EXPECT_TRUE(co_await session::activate_cqg_runtime(context, *guard, other));
        std::vector<async::TaskHandle<std::string>> owners;
        for (int i = 0; i < 3; ++i) {
            // All three start their 5 s at virtual time 0, while the supervisor serves them one
            // after another. The first is refused at 2 s and the second at 4 s; the third would
            // hear at 6 s, so its own limit comes first.
            owners.push_back(async::spawn(
                executor, async::co_invoke([&context]() -> asio::awaitable<std::string> {
                    session::CqgLaneSender first = cqg_test_lane();
                    session::CqgLaneSender second = cqg_test_lane();
                    auto r = co_await session::prepare_cqg_runtime(context, std::move(first),
                                                                   std::move(second));
                    co_return r ? std::string("prepared") : r.error();
                })));
        }
        std::vector<std::string> answers;
        // Joining all of them also keeps the context, captured by reference, alive for as long as
        // an owner uses it.
        for (auto& owner : owners) {
            auto answer = co_await owner.join();
            answers.push_back(answer ? *answer : std::string("lost"));
        }
        EXPECT_EQ(answers, (std::vector<std::string>{"previous CQG runtime did not stop",
                                                     "previous CQG runtime did not stop",
                                                     "CQG session supervisor did not answer"}));
        // The supervisor has no handle that reaches this runtime, so the test ends it itself.
        runtime.abort();
    });
}

// Two logins at once, on threads: the later preparation wins, at most one session is current.
TEST(CqgSessionSupervisor, RacingOwnersLeaveOneCurrentSessionAtMost) {
    // Real threads and no virtual clock, because the order in which the two owners' steps mix is
    // the thing being tried; the many rounds give different orders a chance.
    async::Runtime rt({.worker_threads = 2});
    for (int round = 0; round < 200; ++round) {
        auto outcome = rt.block_on(async::co_invoke([]() -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            // A new context for each round, so no generation or registry entry carries over.
            CqgSessionContext context(executor);
            CqgOwned a;
            CqgOwned b;
            auto first = async::spawn(executor, own(context, a, CqgStandIn::obeys));
            auto second = async::spawn(executor, own(context, b, CqgStandIn::obeys));
            // Both tasks write to a and b, so these may be read only after the joins.
            auto ra = co_await first.join();
            auto rb = co_await second.join();
            EXPECT_TRUE(ra && rb);
            const bool a_won = ra && *ra;
            const bool b_won = rb && *rb;
            // The later preparation has no successor to supersede it, so at least one activation
            // succeeds. Both may: the first can be active already when the second prepares and
            // stops it.
            EXPECT_TRUE(a_won || b_won);
            auto handles = co_await session::current_cqg_session_handles(context);
            // Asked one after the other, so the sum could reach 2 only if both generations counted
            // as current.
            const int current =
                (co_await session::cqg_session_is_current(context, a.generation) ? 1 : 0) +
                (co_await session::cqg_session_is_current(context, b.generation) ? 1 : 0);
            EXPECT_LE(current, 1);
            // Checked just when a session is there, since the lookup may come back empty.
            if (handles) {
                EXPECT_EQ(handles->generation, std::max(a.generation, b.generation))
                    << "the later preparation is the current one";
            }
            (void)co_await session::stop_cqg_runtime_generation(context, a.generation);
            (void)co_await session::stop_cqg_runtime_generation(context, b.generation);
        }));
        ASSERT_TRUE(outcome);
    }
}

}  // namespace
