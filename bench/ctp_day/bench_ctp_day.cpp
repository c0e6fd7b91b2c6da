// The CTP bridge stand-in's broker keeping its trading day in its files, in the same run as the
// same broker without them. Run by hand:
//     build/<dir>/bench/ctp_day/bench_ctp_day
//
// - OrderEvent/files:<0|1>/orders:<n>: one order event on a day of n orders, each timed alone
//   through the broker's own call as a session makes it: a buy that rests, then its cancellation,
//   in turn. With its files (1) each change is appended to the day's journal and synced before
//   the call answers, and the day is written whole once the journal outgrows the state file;
//   without them (0) the day lives in memory only, the peer. The day is put back to its n orders
//   (untimed) every n/5 events, at least 20, so that it stays within a fifth of its size.
//   Counters: p50, p99 and the longest event (us), and how many of the events wrote the day whole
//   (`rewrites`).
// - DayRewrite/orders:<n>: the day of n orders written whole, as the event that finds its journal
//   outgrowing the state file writes it: the day's text, a temporary file written, synced and
//   renamed over the state file, a new journal the same way. Counters: the state file's bytes,
//   the journal's bytes per event, and `share_us`, what each event pays of it (the rewrite over
//   the events whose entries fill a journal as large as the state file, at least 256 KiB).
// Goal: an event at 10,000 orders within 1.2 times an event at 10 (before, every event read and
// wrote the whole day: 1.6 ms at 200 orders, 17 ms at 1,000, 191 ms at 10,000).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "adapters/ctp/domain/orders/order_record.hpp"
#include "stand_in_broker.hpp"
#include "stand_in_day_files.hpp"

namespace {
namespace fs = std::filesystem;
namespace ctp_orders = tessaro::adapters::ctp::domain::orders;
namespace stand_in = ozmira_ctp_stand_in;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kLeastJournalBytes = std::int64_t{256} * 1024;

// A private folder for one run's files, removed with it.
struct BenchFolder {
    fs::path path;
    BenchFolder() {
        std::string pattern = (fs::temp_directory_path() / "ozmira-bench-ctp-day-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    ~BenchFolder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

// The README's kind of broker: one instrument whose book stands still (bid 7800, ask 7801).
stand_in::BrokerScenario bench_scenario(const fs::path& state_file) {
    stand_in::BrokerScenario scenario;
    scenario.broker_id = "9999";
    scenario.user_id = "100001";
    scenario.password = "s3cret";
    scenario.investor_id = "100001";
    scenario.account_id = "100001";
    scenario.trading_front = "tcp://127.0.0.1:10201";
    scenario.market_data_front = "tcp://127.0.0.1:10211";
    scenario.trading_day = "20261230";
    scenario.balance = 1'000'000;
    scenario.statement_day = "20261229";
    scenario.instruments.push_back(
        {"SHFE", "ag", "ag2606", "白银2606", 2026, 6, "", 15, 1, 7800, 10});
    scenario.state_file = state_file.string();
    return scenario;
}

// A broker logged in on the trading front, sending orders in its session.
class BenchSession {
public:
    explicit BenchSession(const fs::path& state_file)
        : broker_(std::make_unique<stand_in::StandInBroker>(bench_scenario(state_file))) {
        const auto answer = broker_->login(0, "9999", "100001", "s3cret", 1);
        if (!answer.records.empty() && answer.records.front().payload.size() >= 34) {
            std::memcpy(&session_id_, answer.records.front().payload.data() + 8,
                        sizeof session_id_);
            reference_ = std::strtoull(
                reinterpret_cast<const char*>(answer.records.front().payload.data()) + 21, nullptr,
                10);
        }
    }

    stand_in::StandInBroker& broker() { return *broker_; }

    // The record of a buy resting at 7700, or of the cancellation of the order `number`.
    ctp_orders::CtpOrderInsertRecord record(const std::string& number = "") {
        const ctp_orders::CtpOrderIdentity identity{
            "20261230", std::to_string(++reference_), "SHFE", number, 1, session_id_};
        const auto operands =
            number.empty() ? std::optional(ctp_orders::CtpOrderOperands{7700, 1, '0', '0', '1'})
                           : std::nullopt;
        auto built =
            ctp_orders::build_ctp_order_record("9999", "100001", identity, "ag2606", operands);
        return built ? *built : ctp_orders::CtpOrderInsertRecord{};
    }

    // A resting buy's exchange number, from the last record its insertion answered.
    static std::string number_of(const stand_in::BrokerAnswer& answer) {
        if (answer.records.size() < 2 || answer.records[1].payload.size() < 161) return {};
        const auto* field = reinterpret_cast<const char*>(answer.records[1].payload.data()) + 140;
        return std::string(field, strnlen(field, 21));
    }

    // `count` resting buys.
    void rest(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const auto insert = record();
            benchmark::DoNotOptimize(broker_->order(insert.data(), 0, 1));
        }
    }

private:
    std::unique_ptr<stand_in::StandInBroker> broker_;
    std::int32_t session_id_ = 0;
    std::uint64_t reference_ = 0;
};

ino_t inode_of(const fs::path& path) {
    struct stat named {};
    return ::stat(path.c_str(), &named) == 0 ? named.st_ino : 0;
}

// The day's files copied, and synced so that their write-back does not fall in the timed events.
void copy_day(const fs::path& from, const fs::path& to) {
    std::error_code ignored;
    for (const char* name : {"day.state.json", "day.state.journal"}) {
        fs::remove(to / name, ignored);
        if (!fs::exists(from / name)) continue;
        fs::copy_file(from / name, to / name);
        const int fd = ::open((to / name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
}

void report_percentiles(benchmark::State& state, std::vector<double>& samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
    state.counters["max_us"] = samples.back();
}

void BM_OrderEvent(benchmark::State& state) {
    const bool files = state.range(0) != 0;
    const auto orders = static_cast<std::size_t>(state.range(1));
    const std::size_t window = std::max<std::size_t>(20, orders / 5);
    BenchFolder folder;
    const fs::path made = folder.path / "made";
    const fs::path played = folder.path / "played";
    fs::create_directories(made);
    fs::create_directories(played);
    if (files) BenchSession(made / "day.state.json").rest(orders);
    const fs::path state_file = files ? played / "day.state.json" : fs::path();

    std::unique_ptr<BenchSession> session;
    std::size_t in_window = window;
    std::string resting;
    std::vector<double> samples;
    std::int64_t rewrites = 0;
    for (auto _ : state) {
        if (in_window == window) {
            // The day put back to its orders, as a new session of the same broker finds it.
            session.reset();
            if (files) copy_day(made, played);
            session = std::make_unique<BenchSession>(state_file);
            if (!files) session->rest(orders);
            in_window = 0;
            resting.clear();
        }
        ++in_window;
        const auto record = session->record(resting);
        const ino_t before = files ? inode_of(state_file) : 0;
        const auto start = Clock::now();
        auto answer = session->broker().order(record.data(), resting.empty() ? 0 : 1, 1);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);
        if (files && inode_of(state_file) != before) ++rewrites;
        resting = resting.empty() ? BenchSession::number_of(answer) : std::string();
        benchmark::DoNotOptimize(answer);
    }
    report_percentiles(state, samples);
    state.counters["rewrites"] = static_cast<double>(rewrites);
}
BENCHMARK(BM_OrderEvent)
    ->ArgNames({"files", "orders"})
    ->ArgsProduct({{0, 1}, {10, 10'000}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_DayRewrite(benchmark::State& state) {
    const auto orders = static_cast<std::size_t>(state.range(0));
    BenchFolder folder;
    // The journal's growth per event, as the order events above make them.
    const fs::path measured = folder.path / "measured";
    fs::create_directories(measured);
    double entry_bytes = 0;
    {
        BenchSession session(measured / "day.state.json");
        session.rest(1);  // a new day: written whole
        const auto journal = measured / "day.state.journal";
        const auto start = fs::file_size(journal);
        const auto insert = session.record();
        const auto answer = session.broker().order(insert.data(), 0, 1);
        const auto cancel = session.record(BenchSession::number_of(answer));
        benchmark::DoNotOptimize(session.broker().order(cancel.data(), 1, 1));
        entry_bytes = static_cast<double>(fs::file_size(journal) - start) / 2;
    }
    BenchSession day(fs::path{});
    day.rest(orders);
    stand_in::DayFiles files((folder.path / "day.state.json").string());
    double total = 0;
    std::int64_t rewrites = 0;
    for (auto _ : state) {
        (void)files.lock();
        const auto start = Clock::now();
        files.write_whole(day.broker().day_text());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        files.unlock();
        total += seconds;
        ++rewrites;
    }
    const auto state_bytes = static_cast<double>(fs::file_size(folder.path / "day.state.json"));
    state.counters["state_bytes"] = state_bytes;
    state.counters["entry_bytes"] = entry_bytes;
    // The events between two rewrites, and the mean rewrite spread over them.
    const double events =
        std::max(state_bytes, static_cast<double>(kLeastJournalBytes)) / std::max(entry_bytes, 1.0);
    if (rewrites > 0)
        state.counters["share_us"] = total / static_cast<double>(rewrites) * 1e6 / events;
}
BENCHMARK(BM_DayRewrite)
    ->ArgName("orders")
    ->Arg(10)
    ->Arg(10'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
