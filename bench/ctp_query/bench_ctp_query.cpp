// One large read query, in the same run as its bare peer. Run by hand:
//     build/<dir>/bench/ctp_query/bench_ctp_query
//
// - ReadQueryPositions: run_ctp_read_query of InvestorPosition on a real native session over the
//   bridge stand-in (the query command goes through the owner thread to the stand-in's export),
//   answered by 10,000 position records and a last answer without one. The answers are handed to
//   the session's callback entry, as the bridge's trader thread hands them, before the query
//   starts, so the row shows the query's own work on them: the admission, the send, the polling,
//   the matching, the record flags and the row list.
// - BarePop: the same 10,001 answers handed to a callback state the same way and popped by a bare
//   loop that keeps every payload.
// Counters: ns per row, and allocations per row (every thread's, during the timed part). Goals:
// the query within 2 times the bare loop per row, at most one allocation per row.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "adapters/ctp/native/bridge_abi.hpp"
#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "adapters/ctp/native/read_query.hpp"
#include "adapters/ctp/services/lifecycle/native_session.hpp"
#include "ctp_stand_in_folder.hpp"
#include "ozmira_shared/async/runtime.hpp"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace async = ozmira_shared::async;
namespace native = tessaro::adapters::ctp::native;
using tessaro::adapters::ctp::state::queries::CtpQueryInstant;
using tessaro::adapters::ctp::state::queries::CtpReadQueryKind;
using tessaro::adapters::ctp::state::queries::CtpReadQueryQueue;

constexpr std::size_t kRows = 10000;
constexpr std::int32_t kPositionAnswer = 15;
// Room for every answer at once: the rows are queued before the reader starts.
constexpr std::size_t kBenchLaneCapacity = kRows + 16;

std::shared_ptr<native::CtpCallbackState> bench_callback_state() {
    auto made =
        native::new_ctp_callback_state(7, native::kExpectedPayloadSizes, kBenchLaneCapacity);
    return made ? *made : nullptr;
}

// The answers of request `request_id` through the callback entry: kRows records, then a last
// answer without one.
void queue_position_answers(native::CtpCallbackState& state, std::int32_t request_id) {
    std::vector<std::uint8_t> record(native::kExpectedPayloadSizes[kPositionAnswer]);
    record[0] = 1;
    const std::vector<std::uint8_t> none(record.size());
    for (std::size_t i = 0; i <= kRows; ++i) {
        const bool last = i == kRows;
        const native::CtpBridgeEvent event{state.session_token(),
                                           kPositionAnswer,
                                           native::kTraderApi,
                                           request_id,
                                           last ? 1 : 0,
                                           last ? none.data() : record.data(),
                                           static_cast<std::uint32_t>(record.size()),
                                           0};
        native::on_ctp_bridge_event(&state, &event);
    }
}

void report(benchmark::State& state, std::size_t allocations, bool failed) {
    if (failed) state.SkipWithError("a query or a pop failed");
    const double rows = static_cast<double>(kRows) * static_cast<double>(state.iterations());
    state.counters["ns_per_row"] =
        benchmark::Counter(rows, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_row"] = static_cast<double>(allocations) / rows;
}

void ReadQueryPositions(benchmark::State& state) {
    ozmira_bench::CtpStandInFolder folder(R"({"calls": [{"call": "query_account"}]})");
    async::Runtime runtime({.worker_threads = 1});
    auto started = ozmira_bench::start_ctp_stand_in_session(state, folder, runtime);
    if (!started) return;
    native::CtpNativeSession session = std::move(*started);
    // The bridge keeps the session's own callback state; the answers go to one with room for
    // them all, swapped in for the queries and out again before the release.
    auto own_callbacks = session.callback_state;
    native::CtpEventLanes lanes = native::new_ctp_event_lanes();
    bool failed = false;
    std::size_t allocations = 0;
    (void)runtime.block_on([&]() -> asio::awaitable<void> {
        for (auto _ : state) {
            state.PauseTiming();
            // A fresh queue: the one-second spacing between sends is not what is measured.
            session.read_queries = CtpReadQueryQueue(CtpQueryInstant{});
            session.callback_state = bench_callback_state();
            if (session.callback_state)
                queue_position_answers(*session.callback_state,
                                       session.read_queries.last_request_id() + 1);
            g_allocations = 0;
            g_counting = true;
            state.ResumeTiming();
            {
                auto rows = co_await native::run_ctp_read_query(
                    session, lanes, CtpReadQueryKind::InvestorPosition, "9999", "8001234");
                state.PauseTiming();
                g_counting = false;
                allocations += g_allocations.load();
                failed = failed || !rows || rows->size() != kRows;
            }  // the rows' release is not the query's
            session.callback_state.reset();
            state.ResumeTiming();
        }
    }());
    session.callback_state = own_callbacks;
    (void)runtime.block_on(
        tessaro::adapters::ctp::services::lifecycle::native_session::release_ctp_native(
            std::move(session)));
    report(state, allocations, failed);
}

void BarePop(benchmark::State& state) {
    bool failed = false;
    std::size_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto callbacks = bench_callback_state();
        if (!callbacks) {
            state.SkipWithError("no callback state");
            return;
        }
        queue_position_answers(*callbacks, 101);
        g_allocations = 0;
        g_counting = true;
        state.ResumeTiming();
        {
            std::vector<std::vector<std::uint8_t>> rows;
            for (;;) {
                auto polled = native::poll_ctp_native_event(*callbacks);
                if (!polled || !*polled) {
                    failed = true;
                    break;
                }
                if ((*polled)->is_last) break;
                rows.push_back(std::move((*polled)->payload));
            }
            benchmark::DoNotOptimize(rows.data());
            state.PauseTiming();
            g_counting = false;
            allocations += g_allocations.load();
            failed = failed || rows.size() != kRows;
        }
        callbacks.reset();
        state.ResumeTiming();
    }
    report(state, allocations, failed);
}

BENCHMARK(ReadQueryPositions)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BarePop)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
