// One native command's round trip, in the same run as its bare peer. Run by hand:
//     build/<dir>/bench/ctp_command/bench_ctp_command
//
// - NativeCheckDay: run_ctp_native_command of a CheckDay from an Asio task, through the bounded
//   channel to the owner thread of a real native session on the bridge stand-in (loaded through
//   the real loading path), the export called, its code mapped, the answer back under the stage
//   deadline.
// - NativeOrderInsert: an order insertion the same way: on the owner thread the admission check,
//   the trading-day check (a second export call), the admission check again and the order export.
// - BareRoundTrip: the same trip with nothing on it: the task hands a one-shot to a plain thread
//   under a mutex and condition variable, and the thread answers it at once.
// Each row reports p50 and p99 per round trip (ns) as counters. Goals: the CheckDay's p50 at most
// 2 times the bare trip's, the order's at most 2.5 times the CheckDay's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/ctp/native/native_command.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "adapters/ctp/services/lifecycle/native_session.hpp"
#include "ctp_stand_in_folder.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/runtime.hpp"

namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace async = ozmira_shared::async;
namespace native = tessaro::adapters::ctp::native;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxSamples = 1 << 20;

void report_percentiles(benchmark::State& state, std::vector<double>& samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ns"] = samples[samples.size() / 2];
    state.counters["p99_ns"] = samples[samples.size() * 99 / 100];
}

double elapsed_ns(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// Round trips of the command `make` builds on a real native session over the stand-in.
template <class MakeCommand>
void native_round_trips(benchmark::State& state, MakeCommand make) {
    ozmira_bench::CtpStandInFolder folder(
        R"({"calls": [{"call": "check_day"}, {"call": "order"}]})");
    async::Runtime runtime({.worker_threads = 1});
    auto started = ozmira_bench::start_ctp_stand_in_session(state, folder, runtime);
    if (!started) return;
    native::CtpNativeSession session = std::move(*started);
    std::vector<double> samples;
    samples.reserve(kMaxSamples);
    bool failed = false;
    (void)runtime.block_on([&]() -> asio::awaitable<void> {
        for (auto _ : state) {
            // A named command: a temporary in the co_await expression would be destroyed twice
            // by this compiler's coroutine lowering.
            native::CtpNativeCommand command = make(session);
            const auto start = Clock::now();
            auto answer = co_await native::run_ctp_native_command(session, std::move(command));
            if (samples.size() < kMaxSamples) samples.push_back(elapsed_ns(start));
            failed = failed || !answer;
        }
    }());
    (void)runtime.block_on(
        tessaro::adapters::ctp::services::lifecycle::native_session::release_ctp_native(
            std::move(session)));
    if (failed) state.SkipWithError("a command was refused");
    report_percentiles(state, samples);
}

void NativeCheckDay(benchmark::State& state) {
    native_round_trips(state, [](native::CtpNativeSession&) -> native::CtpNativeCommand {
        return native::commands::CheckDay{"20260105"};
    });
}

void NativeOrderInsert(benchmark::State& state) {
    native_round_trips(state, [](native::CtpNativeSession& session) -> native::CtpNativeCommand {
        native::commands::SendOrder order;
        order.trading_day = "20260105";
        const std::int32_t lots = 1;  // the stand-in refuses a new order without a volume
        std::memcpy(order.record.data() + 156, &lots, sizeof lots);
        order.expected_sequence = session.callback_state->order_event_sequence();
        order.request_id = 201;
        return order;
    });
}

// The plain thread's side of the bare trip: one pending one-shot at a time, handed over under a
// mutex and answered at once.
class BareResponder {
public:
    BareResponder() : thread_([this] { run(); }) {}
    BareResponder(const BareResponder&) = delete;
    BareResponder& operator=(const BareResponder&) = delete;
    ~BareResponder() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    asio::awaitable<int> round_trip() {
        auto [tx, rx] = async::oneshot<int>();
        {
            std::lock_guard lock(mutex_);
            pending_.emplace(std::move(tx));
        }
        wake_.notify_one();
        auto answer = co_await rx.recv();
        co_return answer ? *answer : -1;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
            if (pending_) {
                auto reply = std::move(*pending_);
                pending_.reset();
                lock.unlock();
                (void)reply.send(0);
                lock.lock();
            } else if (stopping_) {
                return;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<async::OneshotSender<int>> pending_;
    bool stopping_ = false;
    std::thread thread_;
};

void BareRoundTrip(benchmark::State& state) {
    async::Runtime runtime({.worker_threads = 1});
    BareResponder responder;
    std::vector<double> samples;
    samples.reserve(kMaxSamples);
    (void)runtime.block_on([&]() -> asio::awaitable<void> {
        for (auto _ : state) {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(co_await responder.round_trip());
            if (samples.size() < kMaxSamples) samples.push_back(elapsed_ns(start));
        }
    }());
    report_percentiles(state, samples);
}

BENCHMARK(NativeCheckDay)->UseRealTime()->Repetitions(3);
BENCHMARK(NativeOrderInsert)->UseRealTime()->Repetitions(3);
BENCHMARK(BareRoundTrip)->UseRealTime()->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
