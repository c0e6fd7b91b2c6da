// The subscription engine's updates through SubscriptionApi, as the desktop program and the VKM
// session make them, beside a bare reference count doing the same updates, in one run: 10,000
// owners each acquire and set 4 of 2,000 symbols, change them to 4 others, and release, the engine
// handing out and completing one reconcile action after each of the three passes. The peer is a
// std::unordered_map<std::string, int> of counts per symbol, the least any such engine must do.
// Goal: ours within 4x of the bare count.
// Run by hand: build/bench/bench/market_data/bench_subscriptions
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "../support/ns_per_item.hpp"
#include "ozmira_subscriptions/api/subscriptions/subscription_api.hpp"

namespace {

using ozmira_subscriptions::api::subscriptions::subscription_api::SubscriptionApi;

constexpr int kOwners = 10'000;
constexpr int kPerOwner = 4;
constexpr int kSymbolPool = 2'000;

struct Workload {
    std::vector<std::string> owners;
    std::vector<std::vector<std::string>> first;   // each owner's symbols, then
    std::vector<std::vector<std::string>> second;  // what they change to
};

const Workload& workload() {
    static const Workload w = [] {
        Workload out;
        std::vector<std::string> pool;
        for (int i = 0; i < kSymbolPool; ++i) pool.push_back("SYM" + std::to_string(i));
        for (int o = 0; o < kOwners; ++o) {
            out.owners.push_back("window-" + std::to_string(o / 10) + "/panel-" +
                                 std::to_string(o % 10));
            std::vector<std::string> a, b;
            for (int s = 0; s < kPerOwner; ++s) {
                a.push_back(pool[(o * 7 + s * 131) % kSymbolPool]);
                b.push_back(pool[(o * 11 + s * 197 + 1) % kSymbolPool]);
            }
            out.first.push_back(std::move(a));
            out.second.push_back(std::move(b));
        }
        return out;
    }();
    return w;
}

void reconcile(SubscriptionApi& api) {
    if (auto action = api.begin()) {
        benchmark::DoNotOptimize(action->to_subscribe.size());
        (void)api.complete(*action, true);
    }
}

void BM_SubscriptionUpdates_Ozmira(benchmark::State& state) {
    const Workload& w = workload();
    std::vector<std::uint64_t> generations(kOwners);
    for (auto _ : state) {
        SubscriptionApi api;
        for (int o = 0; o < kOwners; ++o) {
            generations[o] = *api.acquire(w.owners[o]);
            (void)*api.set_contracts(w.owners[o], generations[o], 1, w.first[o]);
        }
        reconcile(api);
        for (int o = 0; o < kOwners; ++o)
            (void)*api.set_contracts(w.owners[o], generations[o], 2, w.second[o]);
        reconcile(api);
        for (int o = 0; o < kOwners; ++o) (void)*api.release(w.owners[o], generations[o], 2);
        reconcile(api);
        benchmark::DoNotOptimize(api.has_pending());
    }
    state.SetItemsProcessed(state.iterations() * kOwners * 3);
}

void BM_SubscriptionUpdates_BareCount(benchmark::State& state) {
    const Workload& w = workload();
    for (auto _ : state) {
        std::unordered_map<std::string, int> counts;
        const auto add = [&](const std::vector<std::string>& symbols) {
            for (const auto& s : symbols) ++counts[s];
        };
        const auto drop = [&](const std::vector<std::string>& symbols) {
            for (const auto& s : symbols) {
                auto at = counts.find(s);
                if (--at->second == 0) counts.erase(at);
            }
        };
        for (int o = 0; o < kOwners; ++o) add(w.first[o]);
        for (int o = 0; o < kOwners; ++o) {
            drop(w.first[o]);
            add(w.second[o]);
        }
        for (int o = 0; o < kOwners; ++o) drop(w.second[o]);
        benchmark::DoNotOptimize(counts.size());
    }
    state.SetItemsProcessed(state.iterations() * kOwners * 3);
}

BENCHMARK(BM_SubscriptionUpdates_Ozmira)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubscriptionUpdates_BareCount)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ozmira_bench::NsPerItemReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ours = reporter.ns_per_item.find("BM_SubscriptionUpdates_Ozmira");
    const auto bare = reporter.ns_per_item.find("BM_SubscriptionUpdates_BareCount");
    if (ours != reporter.ns_per_item.end() && bare != reporter.ns_per_item.end()) {
        std::printf(
            "Subscription update per owner step: ours %.1f ns, bare count %.1f ns, ours / bare = "
            "%.2f (goal: within 4x)\n",
            ours->second, bare->second, ours->second / bare->second);
    }
    benchmark::Shutdown();
}
