// The broker metadata state's catalogue replacement and product lookup beside their bare peers, in
// the same run as the other market-data benchmarks.
//
// - BrokerMetadataReplace: a complete catalogue of 20,000 products replacing the live one (the
//   index built before the lock, the lock held only for the swap). Peer: building a std::map of
//   the same product copies by the same keys. Goal: within 1.5x of the bare build.
// - BrokerMetadataLookup: one product looked up by its key under the read lock and copied out,
//   reported as p50 over single calls. Peer: a bare map::find of the same key. Goal: within 3x.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "single_calls.hpp"
#include "state/broker_state/broker_metadata_state.hpp"

namespace {

namespace bms = ozmira_halvo::state::broker_state;

std::vector<bms::Product> catalogue_products() {
    std::vector<bms::Product> products;
    products.reserve(20'000);
    for (int i = 0; i < 20'000; ++i) {
        bms::Product product;
        product.exchange_name = "EX" + std::to_string(i % 20);
        product.product_name = "P" + std::to_string(i);
        product.tick_size = 0.25;
        product.contract_multiplier = 50;
        products.push_back(std::move(product));
    }
    return products;
}

void BM_BrokerMetadataReplace(benchmark::State& state) {
    const auto products = catalogue_products();
    bms::BrokerMetadataState metadata;
    for (auto _ : state)
        metadata.broker_metadata_replace_catalogue(bms::TessaroKind::cqg, products, std::nullopt);
}
BENCHMARK(BM_BrokerMetadataReplace)
    ->Name("BrokerMetadataReplace/ours")
    ->Unit(benchmark::kMillisecond);

void BM_BareMapBuild(benchmark::State& state) {
    const auto products = catalogue_products();
    for (auto _ : state) {
        std::map<std::string, bms::Product> index;
        for (const auto& product : products)
            index.insert_or_assign(bms::broker_metadata_product_key(product), product);
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_BareMapBuild)
    ->Name("BrokerMetadataReplace/bare map build")
    ->Unit(benchmark::kMillisecond);

void BM_BrokerMetadataLookup(benchmark::State& state) {
    bms::BrokerMetadataState metadata;
    metadata.broker_metadata_replace_catalogue(bms::TessaroKind::cqg, catalogue_products(),
                                               std::nullopt);
    const std::string key = "EX7\\P12347";
    bench_support::time_single_calls(state,
                                     [&] { return metadata.broker_metadata_lookup_by_key(key); });
}
BENCHMARK(BM_BrokerMetadataLookup)->Name("BrokerMetadataLookup/ours");

void BM_BareMapFind(benchmark::State& state) {
    std::map<std::string, bms::Product> index;
    for (const auto& product : catalogue_products())
        index.emplace(bms::broker_metadata_product_key(product), product);
    const std::string key = "EX7\\P12347";
    bench_support::time_single_calls(state, [&] { return index.find(key)->second.tick_size; });
}
BENCHMARK(BM_BareMapFind)->Name("BrokerMetadataLookup/bare map find");

}  // namespace
