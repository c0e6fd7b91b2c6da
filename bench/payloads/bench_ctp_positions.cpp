// The CTP worker's position packet, in the same run as its bare peer. Run by hand:
//     build/<dir>/bench/payloads/bench_ctp_positions
//
// - AggregatePositions: aggregate_ctp_positions over 2,000 position records (1,000 DCE
//   contracts, a long and a short line each) against a 30,000-contract catalogue: every record
//   checked, its contract looked up, the rows summed with their averages, the packet built.
// - BareMapSum: the same records read bare from their bytes and summed into a std::map keyed by
//   exchange and instrument (lots and open cost per side).
// - CatalogueLookups: the aggregation's 2,000 catalogue look-ups alone.
// - BareMapSumWithLookups: the bare sum with the look-ups the packet cannot leave out, one for
//   each instrument's run of records (the aggregation reuses the last one, and so does this).
// Goals: the aggregation within 3 times the bare sum, and within 2.5 times the sum with its
// look-ups.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/ctp/domain/accounts/positions.hpp"
#include "adapters/ctp/domain/marketdata/catalogue.hpp"
#include "adapters/ctp/domain/payloads/payload_records.hpp"
#include "ctp_bench_catalogue.hpp"

namespace {
namespace marketdata = tessaro::adapters::ctp::domain::marketdata;
namespace payloads = tessaro::adapters::ctp::domain::payloads;
using ozmira_bench::ctp_bench_catalogue;
using ozmira_bench::ctp_bench_instrument;
using ozmira_bench::ctp_bench_product;
using ozmira_bench::ctp_bench_put_f64;
using ozmira_bench::ctp_bench_put_i32;
using ozmira_bench::ctp_bench_put_text;
using Record = ozmira_bench::CtpBenchRecord;

constexpr std::size_t kPositionRecords = 2000;

const std::vector<payloads::CtpPositionPayload>& bench_positions() {
    static const std::vector<payloads::CtpPositionPayload> records = [] {
        std::vector<Record> made;
        made.reserve(kPositionRecords);
        for (std::size_t i = 0; i < kPositionRecords; ++i) {
            const int contract = static_cast<int>(i / 2);
            Record record(payloads::CtpPositionPayload::kBytes, 0);
            ctp_bench_put_i32(record, 0, 1);
            ctp_bench_put_text(record, 4, "9999");
            ctp_bench_put_text(record, 15, "00012345");
            ctp_bench_put_text(record, 28, "DCE");
            ctp_bench_put_text(
                record, 37,
                ctp_bench_instrument(ctp_bench_product('D', contract / 10), contract % 10));
            ctp_bench_put_text(record, 118, "20260105");
            ctp_bench_put_i32(record, 144, i % 2 == 0 ? '2' : '3');
            ctp_bench_put_i32(record, 148, '1');
            ctp_bench_put_i32(record, 152, '2');
            ctp_bench_put_i32(record, 156, 3);
            ctp_bench_put_i32(record, 164, 3);
            ctp_bench_put_f64(record, 176, 3 * 4100.0 * 10);
            ctp_bench_put_f64(record, 184, 3 * 4000.0 * 10);
            ctp_bench_put_f64(record, 192, 25);
            made.push_back(std::move(record));
        }
        auto decoded = payloads::decode_ctp_fixed_records<payloads::CtpPositionPayload>(made);
        return decoded ? std::move(*decoded) : std::vector<payloads::CtpPositionPayload>{};
    }();
    return records;
}

void AggregatePositions(benchmark::State& state) {
    const auto& catalogue = ctp_bench_catalogue();
    const auto& records = bench_positions();
    for (auto _ : state) {
        auto packet = tessaro::adapters::ctp::domain::accounts::aggregate_ctp_positions(
            records, "9999", "00012345", "00012345", "20260105", catalogue);
        if (!packet || packet->trader_account_positions.size() != kPositionRecords / 2) {
            state.SkipWithError("the records were refused");
            return;
        }
        benchmark::DoNotOptimize(packet->trader_account_positions.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPositionRecords));
}

struct BareSide {
    std::int64_t lots = 0;
    double cost = 0;
};

void BareMapSum(benchmark::State& state) {
    const auto& records = bench_positions();
    for (auto _ : state) {
        std::map<std::string, std::pair<BareSide, BareSide>> sums;
        for (const auto& record : records) {
            const auto* bytes = reinterpret_cast<const char*>(record.bytes.data());
            std::string key(bytes + 28);
            key += '\\';
            key += bytes + 37;
            auto& [buys, sells] = sums[key];
            BareSide& side = payloads::read_ctp_i32(record.view(), 144) == '2' ? buys : sells;
            side.lots += payloads::read_ctp_i32(record.view(), 156);
            side.cost += payloads::read_ctp_f64(record.view(), 184);
        }
        benchmark::DoNotOptimize(sums.size());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPositionRecords));
}

// The bare sum with the catalogue look-ups the packet must make to name each row's contract, one
// for each run of records of one instrument as the aggregation makes them: the floor of its work.
void BareMapSumWithLookups(benchmark::State& state) {
    const auto& catalogue = ctp_bench_catalogue();
    const auto& records = bench_positions();
    for (auto _ : state) {
        std::map<std::string, std::pair<BareSide, BareSide>> sums;
        std::size_t found = 0;
        std::string_view last_instrument;
        for (const auto& record : records) {
            const auto* bytes = reinterpret_cast<const char*>(record.bytes.data());
            if (last_instrument != bytes + 37) {
                last_instrument = bytes + 37;
                found += marketdata::find_ctp_catalogue_entry(catalogue, bytes + 37, bytes + 28) !=
                         nullptr;
            }
            std::string key(bytes + 28);
            key += '\\';
            key += bytes + 37;
            auto& [buys, sells] = sums[key];
            BareSide& side = payloads::read_ctp_i32(record.view(), 144) == '2' ? buys : sells;
            side.lots += payloads::read_ctp_i32(record.view(), 156);
            side.cost += payloads::read_ctp_f64(record.view(), 184);
        }
        benchmark::DoNotOptimize(sums.size() + found);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPositionRecords));
}

// The catalogue look-ups the aggregation makes, alone: the share of its time that is the
// catalogue's.
void CatalogueLookups(benchmark::State& state) {
    const auto& catalogue = ctp_bench_catalogue();
    const auto& records = bench_positions();
    for (auto _ : state) {
        std::size_t found = 0;
        for (const auto& record : records) {
            const auto* bytes = reinterpret_cast<const char*>(record.bytes.data());
            found +=
                marketdata::find_ctp_catalogue_entry(catalogue, bytes + 37, bytes + 28) != nullptr;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPositionRecords));
}

BENCHMARK(AggregatePositions)->Unit(benchmark::kMicrosecond);
BENCHMARK(CatalogueLookups)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareMapSum)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareMapSumWithLookups)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
