// The route fence's staleness check beside its bare peers, in one run. Run by hand from the bench
// preset: build/bench/bench/route_fence/bench_route_fence
//
// - Ticket+commit: `with_current_route` (a resolver that finds the route) and then
//   `with_current_route_checked` with a trivial action: two holds of the fence's lock, each with a
//   look-up of the route's revision, the ticket owning copies of the route's two names.
// - Peers: the same two holds and look-ups under a bare std::mutex around an unordered_map, and
//   under a std::shared_mutex taken shared (the best case for a read-mostly map).
// Each is timed per operation (p50, p99, clock reads included alike), on one thread and on eight
// threads over four routes. Goal: within 3x of the bare mutex.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "state/broker_state/metadata_route_fence_state.hpp"

namespace {

namespace bs = ozmira_halvo::state::broker_state;
using Clock = std::chrono::steady_clock;

constexpr int kRoutes = 4;

// Connection ids as users name them, one longer than a short string's inline buffer.
const std::array<bs::RouteIdentity, kRoutes>& routes() {
    static const std::array<bs::RouteIdentity, kRoutes> all{{
        {"cqg-live-main", "cqg"},
        {"ctp-simnow-investor-1", "ctp"},
        {"vkm-primary", "vkm"},
        {"Conn4", "cqg"},
    }};
    return all;
}

// Times `op()` once per iteration; reports p50 and p99 in nanoseconds, averaged over threads.
template <class Op>
void timed_ops(benchmark::State& state, Op&& op) {
    std::vector<std::int64_t> samples;
    samples.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = Clock::now();
        op();
        const auto end = Clock::now();
        if (samples.size() < samples.capacity())
            samples.push_back(
                std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    }
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ns"] = benchmark::Counter(static_cast<double>(samples[samples.size() / 2]),
                                                  benchmark::Counter::kAvgThreads);
    state.counters["p99_ns"] = benchmark::Counter(
        static_cast<double>(samples[samples.size() * 99 / 100]), benchmark::Counter::kAvgThreads);
}

struct OurFence {
    OurFence() {
        // Every route advanced once, so that each look-up finds an entry.
        for (const auto& route : routes()) fence.advance_route(route.connection_id, [] {});
    }
    bs::MetadataRouteFenceState fence;
};

void BM_OurTicketAndCommit(benchmark::State& state) {
    static OurFence shared;
    const auto& route = routes()[static_cast<std::size_t>(state.thread_index()) % kRoutes];
    std::uint64_t committed = 0;
    timed_ops(state, [&] {
        const auto resolve = [&] { return &route; };
        auto ticket = shared.fence.with_current_route(route, resolve);
        if (!ticket) return;
        if (shared.fence.with_current_route_checked(std::move(*ticket), std::nullopt, resolve,
                                                    [&] { ++committed; }))
            benchmark::DoNotOptimize(committed);
    });
    if (committed != static_cast<std::uint64_t>(state.iterations()))
        state.SkipWithError("a commit was refused");
}
BENCHMARK(BM_OurTicketAndCommit)->Name("TicketCommit/ours")->Threads(1)->Threads(8)->UseRealTime();

// The bare form: revisions by connection id under one lock, read twice.
template <class Mutex>
struct BareRevisions {
    BareRevisions() {
        for (const auto& route : routes()) revisions.emplace(route.connection_id, 1);
    }
    mutable Mutex mutex;
    std::unordered_map<std::string, std::uint64_t> revisions;
};

template <class Mutex, class Lock>
void bare_ticket_and_commit(benchmark::State& state) {
    static BareRevisions<Mutex> shared;
    const auto& id =
        routes()[static_cast<std::size_t>(state.thread_index()) % kRoutes].connection_id;
    std::uint64_t committed = 0;
    timed_ops(state, [&] {
        std::uint64_t seen = 0;
        {
            Lock lock(shared.mutex);
            const auto it = shared.revisions.find(id);
            if (it == shared.revisions.end()) return;
            seen = it->second;
        }
        Lock lock(shared.mutex);
        const auto it = shared.revisions.find(id);
        if (it != shared.revisions.end() && it->second == seen) ++committed;
        benchmark::DoNotOptimize(committed);
    });
    if (committed != static_cast<std::uint64_t>(state.iterations()))
        state.SkipWithError("a commit was refused");
}

void BM_BareMutexMap(benchmark::State& state) {
    bare_ticket_and_commit<std::mutex, std::lock_guard<std::mutex>>(state);
}
BENCHMARK(BM_BareMutexMap)
    ->Name("TicketCommit/bare mutex + unordered_map")
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

void BM_SharedMutexMap(benchmark::State& state) {
    bare_ticket_and_commit<std::shared_mutex, std::shared_lock<std::shared_mutex>>(state);
}
BENCHMARK(BM_SharedMutexMap)
    ->Name("TicketCommit/shared_mutex (shared) + unordered_map")
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
