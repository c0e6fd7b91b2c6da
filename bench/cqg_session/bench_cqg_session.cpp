// The lookup every request that needs the CQG session makes: current_cqg_session_handles on an
// active session, four tasks asking at once on four threads, beside the same four tasks taking a
// bare read lock of the kit's RwLock and cloning two lane senders. Rounds interleave the two.
//
// Prints p50 and p99 in microseconds and the ratio of the p50s. Goal: at most 1.5x.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "adapters/cqg/services/session/cqg_session_context.hpp"
#include "infra/transport/priority_command_bus.hpp"
#include "ozmira_shared/async/async.hpp"

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace session = tessaro::adapters::cqg::services::session;
using Clock = std::chrono::steady_clock;

// Also the number of the runtime's worker threads, so that each task can have a thread to itself
// and the lookups really compete.
constexpr int kTasks = 4;

struct Samples {
    std::vector<double> ns;
    // Sorts in place and takes the rounded-down rank, with no interpolation. The default 40 rounds
    // of 4 x 500 lookups give 80,000 samples, so p50 is index 39,999 and p99 index 79,199. Needs
    // at least one sample.
    double percentile(double p) {
        std::sort(ns.begin(), ns.end());
        return ns[static_cast<std::size_t>(p * static_cast<double>(ns.size() - 1))];
    }
};

// Plays the session's runtime, doing nothing but obeying the state. It checks before its first
// wait, so a stop set before the task gets to run still ends it, and it also ends when no further
// change can come.
asio::awaitable<void> obedient_runtime(session::CqgRuntimeStateReceiver state_rx) {
    for (;;) {
        if (*state_rx.borrow_and_update() == session::CqgRuntimeState::Stopped) co_return;
        auto changed = co_await state_rx.changed();
        if (!changed) co_return;
    }
}

// What the peer copies under its lock: the same two lane senders that are handed to the session.
struct BareEntry {
    session::CqgLaneSender first_lane;
    session::CqgLaneSender second_lane;
};

// Each of the four tasks times `repeats` calls of `ask`; the samples of all four.
template <class Ask>
asio::awaitable<std::vector<double>> four_at_once(int repeats, Ask ask) {
    auto executor = co_await asio::this_coro::executor;
    std::vector<async::TaskHandle<std::vector<double>>> tasks;
    for (int t = 0; t < kTasks; ++t) {
        // The task holds `ask` by reference. That works because `ask` lives in this coroutine's
        // frame, which stays until every task has been joined.
        tasks.push_back(async::spawn(
            executor, async::co_invoke([repeats, &ask]() -> asio::awaitable<std::vector<double>> {
                std::vector<double> ns;
                // Room for all samples is taken up front, so no reallocation falls between the
                // lookups.
                ns.reserve(static_cast<std::size_t>(repeats));
                for (int i = 0; i < repeats; ++i) {
                    const auto start = Clock::now();
                    const bool found = co_await ask();
                    ns.push_back(
                        std::chrono::duration<double, std::nano>(Clock::now() - start).count());
                    // A lookup that finds nothing would be timing another path, so it ends the
                    // run; the check comes after the sample is taken.
                    if (!found) std::abort();
                }
                co_return ns;
            })));
    }
    std::vector<double> all;
    // All tasks are already running, so joining them in turn does not serialise them. Returning
    // only after the last join keeps the two sides' batches from overlapping.
    for (auto& task : tasks) {
        auto samples = co_await task.join();
        if (!samples) std::abort();
        all.insert(all.end(), samples->begin(), samples->end());
    }
    co_return all;
}

// Brings up a session in the order the calls depend on: prepare, take the owner guard, spawn the
// runtime task, activate with guard and task. Only then are there handles to look up.
asio::awaitable<int> run(int rounds) {
    auto executor = co_await asio::this_coro::executor;
    session::CqgSessionContext context(executor);
    auto bus = tessaro::infra::transport::priority_command_bus::new_priority_command_bus<
        session::CqgSessionCommand>(128, 128);
    // Copies, because prepare_cqg_runtime takes its senders by move and the bus's own are needed
    // again for the bare entry.
    session::CqgLaneSender first = bus.lane0_sender;
    session::CqgLaneSender second = bus.lane1_sender;
    auto preparation =
        co_await session::prepare_cqg_runtime(context, std::move(first), std::move(second));
    if (!preparation) std::abort();
    auto guard = session::take_cqg_runtime_owner_guard(*preparation);
    if (!guard) std::abort();
    // The body does not run yet: it starts when the wrapping runtime task awaits it. Its receiver
    // and the exit sender are moved out of the preparation, which must not be used for them again.
    auto body = obedient_runtime(std::move(preparation->state_rx));
    auto runtime =
        async::spawn(executor, tessaro::adapters::cqg::api::connection::cqg_session_runtime_task(
                                   std::move(body), std::move(preparation->exit_tx)));
    auto activated = co_await session::activate_cqg_runtime(context, *guard, runtime);
    if (!activated) std::abort();

    async::RwLock<std::optional<BareEntry>> bare(BareEntry{bus.lane0_sender, bus.lane1_sender});
    auto lookup = [&context]() -> asio::awaitable<bool> {
        auto handles = co_await session::current_cqg_session_handles(context);
        co_return handles.has_value();
    };
    auto locked = [&bare]() -> asio::awaitable<bool> {
        // The guard is a local, so the read lock is held until this coroutine ends, through both
        // copies and their release.
        auto entry = co_await bare.read();
        if (!*entry) co_return false;
        session::CqgLaneSender a = (*entry)->first_lane;
        session::CqgLaneSender b = (*entry)->second_lane;
        // Reading both copies keeps them in use. The answer is false only if both lanes are
        // closed, which four_at_once treats as a failure.
        co_return !a.is_closed() || !b.is_closed();
    };
    Samples ours;
    Samples peer;
    for (int r = 0; r < rounds; ++r) {
        auto mine = co_await four_at_once(500, lookup);
        ours.ns.insert(ours.ns.end(), mine.begin(), mine.end());
        auto theirs = co_await four_at_once(500, locked);
        peer.ns.insert(peer.ns.end(), theirs.begin(), theirs.end());
    }
    const double ours_p50 = ours.percentile(0.5);
    const double peer_p50 = peer.percentile(0.5);
    std::printf("current session lookup, %d tasks at once: %zu lookups each\n", kTasks,
                ours.ns.size());
    std::printf("  %-28s p50 %8.3f us  p99 %8.3f us\n", "current_cqg_session_handles",
                ours_p50 / 1000.0, ours.percentile(0.99) / 1000.0);
    std::printf("  %-28s p50 %8.3f us  p99 %8.3f us  ours/this %.2f\n", "RwLock read + 2 clones",
                peer_p50 / 1000.0, peer.percentile(0.99) / 1000.0, ours_p50 / peer_p50);
    (void)co_await session::stop_cqg_runtime_generation(context, guard->generation());
    // Reached only if set-up and all lookups succeeded, since each of those failures aborts the
    // process.
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
    async::Runtime rt({.worker_threads = kTasks, .blocking_threads = 1});
    auto code = rt.block_on(run(rounds));
    // Two checks: whether block_on itself succeeded, then the code that run returned.
    return code && *code == 0 ? 0 : 1;
}
