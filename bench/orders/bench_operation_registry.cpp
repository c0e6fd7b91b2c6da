// The worker's registry of admitted order operations, in the same run as its bare peer. Run by
// hand:
//     build/<dir>/bench/orders/bench_operation_registry
//
// - AdmitAndSettle/<window>: one order every 3 ms (333 a second) admitted and settled, its
//   deadline <window> ms after it, after a warm-up of as many orders as fill two windows: a 1 s
//   window keeps about 333 settled ids, the worker's 30 s one about 10,000, and each admission
//   purges the ids whose deadline has just passed.
// - BareAdmitAndSettle: the same ids put in one bare unordered_map and moved to another, the
//   oldest forgotten from the second in order.
// Goal: the 30 s window within 1.2 times the 1 s window (an admission costs the same however many
// ids are kept); the bare maps reported beside both.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <string>
#include <unordered_map>

#include "services/orders/operation_registry.hpp"

namespace {
namespace registry = tessaro::services::orders::operation_registry;

constexpr std::uint64_t kStart = 1'700'000'000'000;
constexpr std::uint64_t kEvery = 3;

std::string operation_id(std::uint64_t n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llu",
                  static_cast<unsigned long long>(n));
    return text;
}

registry::OperationIdentity identity(std::uint64_t n, std::uint64_t window_ms) {
    registry::OperationIdentity op;
    op.operation_id = operation_id(n);
    op.owner_profile = std::string(64, 'a');
    op.target = {"vkm", "desk-1", 7};
    op.accounts = {"A1"};
    op.order_ids = {"C" + std::to_string(n)};
    op.created_ms = kStart + n * kEvery;
    op.deadline_ms = op.created_ms + window_ms;
    op.payload_hash = std::string(64, 'b');
    return op;
}

void BM_AdmitAndSettle(benchmark::State& state) {
    const auto window = static_cast<std::uint64_t>(state.range(0));
    registry::OperationRegistry held({"vkm", "desk-1", 7});
    std::uint64_t n = 0;
    const auto one = [&] {
        auto op = identity(n, window);
        const std::uint64_t now = op.created_ms;
        std::string id = op.operation_id;
        auto record = held.insert_operation_record(std::move(op), now);
        if (!record) state.SkipWithError("refused");
        held.settle_operation(id);
        ++n;
    };
    for (std::uint64_t warm = 0; warm < 2 * window / kEvery; ++warm) one();
    for (auto _ : state) one();
}
BENCHMARK(BM_AdmitAndSettle)->Arg(1'000)->Arg(30'000)->Unit(benchmark::kMicrosecond);

void BM_BareAdmitAndSettle(benchmark::State& state) {
    std::unordered_map<std::string, std::uint64_t> live;
    std::unordered_map<std::string, std::uint64_t> settled;
    std::deque<std::string> order;
    std::uint64_t n = 0;
    for (auto _ : state) {
        auto op = identity(n, 30'000);
        auto stored = live.emplace(op.operation_id, op.deadline_ms).first;
        settled.emplace(stored->first, stored->second);
        order.push_back(stored->first);
        live.erase(stored);
        if (order.size() > 10'000) {
            settled.erase(order.front());
            order.pop_front();
        }
        ++n;
    }
}
BENCHMARK(BM_BareAdmitAndSettle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
