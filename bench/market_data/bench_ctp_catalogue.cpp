// The CTP instrument catalogue, in the same run as its bare peer. Run by hand:
//     build/<dir>/bench/market_data/bench_ctp_catalogue
//
// - DecodeInsert: 30,000 native instrument records (5 exchanges, 100 products, 60 delivery months)
//   decoded by their rules and inserted into a fresh catalogue.
// - BareSortedContracts: the same records' contract fields copied out of the bytes into Contract
//   values, unchecked, and sorted by contract key in a plain array.
// - WholeQuery: query_native_instrument_catalogue on a real native session over the bridge
//   stand-in, the 30,000 answers and the last one handed to the session's callback entry before
//   the query starts (the query's own work: send, polling, decoding, insertion, installation).
// Goals: DecodeInsert within 3 times the bare array; the whole query under 150 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/ctp/domain/marketdata/catalogue.hpp"
#include "adapters/ctp/native/bridge_abi.hpp"
#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "adapters/ctp/services/lifecycle/native_session.hpp"
#include "adapters/ctp/services/marketdata/session.hpp"
#include "ctp_bench_catalogue.hpp"
#include "ctp_stand_in_folder.hpp"
#include "ozmira_shared/async/runtime.hpp"

namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace async = ozmira_shared::async;
namespace native = tessaro::adapters::ctp::native;
namespace catalogue = tessaro::adapters::ctp::domain::marketdata;
namespace nats_payload = ozmira_shared::nats::nats_payload;
using Record = ozmira_bench::CtpBenchRecord;

constexpr std::size_t kRecords = ozmira_bench::kCtpBenchContracts;
constexpr std::int32_t kInstrumentAnswer = 10;

const std::vector<Record>& instrument_records() {
    return ozmira_bench::ctp_bench_instrument_records();
}

void DecodeInsert(benchmark::State& state) {
    const auto& records = instrument_records();
    for (auto _ : state) {
        catalogue::CtpInstrumentCatalogue built;
        for (const Record& record : records) {
            auto decoded = catalogue::decode_ctp_instrument_record(record);
            if (!decoded || !*decoded ||
                !catalogue::insert_ctp_catalogue_entry(built, std::move(**decoded))) {
                state.SkipWithError("a record was refused");
                return;
            }
        }
        benchmark::DoNotOptimize(built.contracts.size());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
}

std::string bare_text(const Record& record, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(record.data() + at));
}

void BareSortedContracts(benchmark::State& state) {
    const auto& records = instrument_records();
    for (auto _ : state) {
        std::vector<std::pair<std::string, nats_payload::Contract>> contracts;
        contracts.reserve(records.size());
        for (const Record& record : records) {
            std::int32_t year = 0, month = 0;
            std::memcpy(&year, record.data() + 428, sizeof year);
            std::memcpy(&month, record.data() + 432, sizeof month);
            char date[8];
            std::snprintf(date, sizeof date, "%04d%02d", year, month);
            nats_payload::Contract contract;
            contract.contract_date = date;
            contract.native_code = bare_text(record, 94);
            contract.expiry_date = bare_text(record, 419);
            std::memcpy(&contract.tick_size, record.data() + 448, sizeof contract.tick_size);
            std::string key =
                bare_text(record, 4) + "\\" + bare_text(record, 13) + "\\" + contract.contract_date;
            contracts.emplace_back(std::move(key), std::move(contract));
        }
        std::sort(contracts.begin(), contracts.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        benchmark::DoNotOptimize(contracts.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
}

void queue_instrument_answers(native::CtpCallbackState& state, std::int32_t request_id) {
    const auto& records = instrument_records();
    const Record none(catalogue::kCtpInstrumentPayloadBytes, 0);
    for (std::size_t i = 0; i <= records.size(); ++i) {
        const bool last = i == records.size();
        const Record& payload = last ? none : records[i];
        const native::CtpBridgeEvent event{state.session_token(),
                                           kInstrumentAnswer,
                                           native::kTraderApi,
                                           request_id,
                                           last ? 1 : 0,
                                           payload.data(),
                                           static_cast<std::uint32_t>(payload.size()),
                                           0};
        native::on_ctp_bridge_event(&state, &event);
    }
}

void WholeQuery(benchmark::State& state) {
    ozmira_bench::CtpStandInFolder folder(R"({"calls": [{"call": "query_instruments"}]})");
    async::Runtime runtime({.worker_threads = 1});
    auto started = ozmira_bench::start_ctp_stand_in_session(state, folder, runtime);
    if (!started) return;
    native::CtpNativeSession session = std::move(*started);
    // The bridge keeps the session's own callback state; the answers go to one with room for
    // them all, swapped in for the queries and out again before the release.
    auto own_callbacks = session.callback_state;
    bool failed = false;
    (void)runtime.block_on([&]() -> asio::awaitable<void> {
        for (auto _ : state) {
            state.PauseTiming();
            // A fresh queue: the one-second spacing between sends is not what is measured.
            session.read_queries = tessaro::adapters::ctp::state::queries::CtpReadQueryQueue(
                tessaro::adapters::ctp::state::queries::CtpQueryInstant{});
            auto made =
                native::new_ctp_callback_state(7, native::kExpectedPayloadSizes, kRecords + 16);
            session.callback_state = made ? *made : nullptr;
            if (session.callback_state)
                queue_instrument_answers(*session.callback_state,
                                         session.read_queries.last_request_id() + 1);
            {
                tessaro::adapters::ctp::services::marketdata::CtpMarketState market;
                state.ResumeTiming();
                auto done = co_await tessaro::adapters::ctp::services::marketdata::
                    query_native_instrument_catalogue(
                        market, session, [](native::CtpNativeEvent) -> tessaro::Result<void> {
                            return tessaro::Ok;
                        });
                state.PauseTiming();
                failed = failed || !done || market.catalogue.contracts.size() != kRecords;
            }  // the catalogue's release is not the query's
            session.callback_state.reset();
            state.ResumeTiming();
        }
    }());
    session.callback_state = own_callbacks;
    (void)runtime.block_on(
        tessaro::adapters::ctp::services::lifecycle::native_session::release_ctp_native(
            std::move(session)));
    if (failed) state.SkipWithError("a query failed");
}

BENCHMARK(DecodeInsert)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BareSortedContracts)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(WholeQuery)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
