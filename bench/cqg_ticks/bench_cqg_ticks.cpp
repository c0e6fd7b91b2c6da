// CQG real-time market data at a fixed rate (10,000 updates/s unless told) from the CQG
// simulator's websocket through a real CQG worker process (logged on, three contracts subscribed)
// to a NATS subscriber on loopback. Each update is one trade whose volume is the CLOCK_MONOTONIC
// time at which the benchmark handed it to the simulator; the worker publishes it as the price's
// `last_vol`, and the subscriber stamps its read on the same clock, so the latency is
// simulator -> worker -> subscriber.
//
// Same run, the floor: the C client publishes the very payloads the worker published, at the same
// rate and on the same server, to the same kind of subscriber, each with its `last_vol` replaced by
// its own send time; what the worker adds is the difference. Also: the worker's CPU per tick
// (utime + stime of its process over the run, and above its idle CPU over as long), the exceptions
// it threw and the wake-ups of its threads per tick.
//
// Prints p50, p99, p99.9 and max in microseconds for both, the count lost or out of order.
// Goals at 10,000/s: p50 and p99 within twice the floor's, worker CPU at most 20 us per tick.
#include <nats/nats.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/cqg/domain/marketdata/market_data_dm.hpp"
#include "bare_nats_client.hpp"
#include "cqg_bench_worker.hpp"
#include "cqg_sim.hpp"
#include "local_c_client.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "process_counters.hpp"

namespace {

namespace sim = ozmira_sim::cqg;
namespace webapi = tessaro::adapters::cqg::webapi;
using ozmira_shared::testing::NatsTestServer;
using ozmira_shared::testing::TempFolder;
using namespace std::chrono_literals;

constexpr const char* kPrefix = "broker.cqg.bench.";
constexpr std::string_view kStampKey = "\"last_vol\":";
// A stamp is a monotonic time in nanoseconds: anything smaller is a volume of the snapshots.
constexpr std::uint64_t kLeastStamp = 1'000'000;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_cqg_ticks: %s\n", what.c_str());
    std::exit(1);
}

std::uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(now.tv_nsec);
}

void sleep_until_ns(std::uint64_t due) {
    if (due <= monotonic_ns()) return;
    timespec wake{static_cast<time_t>(due / 1'000'000'000ULL),
                  static_cast<long>(due % 1'000'000'000ULL)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
}

natsConnection* connect_c_client(const NatsTestServer& server) {
    return bench_support::connect_local_c_client(server, "bench_cqg_ticks");
}

// The stamp of a price event: its `last_vol`, when it is one.
std::optional<std::uint64_t> stamp_of(std::string_view text) {
    const auto at = text.find(kStampKey);
    if (at == std::string_view::npos) return std::nullopt;
    std::uint64_t value = 0;
    std::size_t i = at + kStampKey.size();
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (value < kLeastStamp) return std::nullopt;
    return value;
}

// Reads `count` stamped messages on `subject` on a connection of its own, stamping each read.
class Subscriber {
public:
    Subscriber(const NatsTestServer& server, const std::string& subject, std::size_t count,
               bool keep_payloads)
        : conn_(connect_c_client(server)), keep_(keep_payloads) {
        if (natsConnection_SubscribeSync(&sub_, conn_, subject.c_str()) != NATS_OK)
            fail("cannot subscribe");
        natsSubscription_SetPendingLimits(sub_, -1, -1);
        natsConnection_FlushTimeout(conn_, 10000);
        latencies_ns_.reserve(count);
        thread_ = std::thread([this, count] { read(count); });
    }
    ~Subscriber() {
        if (thread_.joinable()) thread_.join();
        natsSubscription_Destroy(sub_);
        natsConnection_Destroy(conn_);
    }
    void join() { thread_.join(); }
    std::vector<std::uint64_t>& latencies_ns() { return latencies_ns_; }
    std::vector<std::string>& payloads() { return payloads_; }
    std::size_t missing() const { return missing_; }
    std::size_t out_of_order() const { return out_of_order_; }

private:
    void read(std::size_t count) {
        std::uint64_t last = 0;
        std::size_t stamped = 0;
        while (stamped < count) {
            natsMsg* message = nullptr;
            if (natsSubscription_NextMsg(&message, sub_, 30000) != NATS_OK) {
                missing_ = count - stamped;
                return;
            }
            const std::uint64_t read_at = monotonic_ns();
            const std::string_view text(natsMsg_GetData(message),
                                        static_cast<std::size_t>(natsMsg_GetDataLength(message)));
            if (auto sent = stamp_of(text)) {
                ++stamped;
                latencies_ns_.push_back(read_at - *sent);
                if (*sent <= last) ++out_of_order_;
                last = *sent;
                if (keep_) payloads_.emplace_back(text);
            }
            natsMsg_Destroy(message);
        }
    }

    natsConnection* conn_ = nullptr;
    natsSubscription* sub_ = nullptr;
    bool keep_;
    std::vector<std::uint64_t> latencies_ns_;
    std::vector<std::string> payloads_;
    std::size_t missing_ = 0;
    std::size_t out_of_order_ = 0;
    std::thread thread_;
};

void report(const char* name, std::vector<std::uint64_t> latencies, std::size_t expected,
            std::size_t missing, std::size_t out_of_order, double* p50 = nullptr,
            double* p99 = nullptr) {
    if (latencies.empty()) {
        std::printf("%-28s no samples\n", name);
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) {
        const auto index =
            std::min(latencies.size() - 1,
                     static_cast<std::size_t>(q * static_cast<double>(latencies.size())));
        return static_cast<double>(latencies[index]) / 1000.0;
    };
    std::printf(
        "%-28s n=%zu/%zu lost=%zu reordered=%zu  p50=%.1f us  p99=%.1f us  "
        "p99.9=%.1f us  max=%.1f us\n",
        name, latencies.size(), expected, missing, out_of_order, at(0.5), at(0.99), at(0.999),
        static_cast<double>(latencies.back()) / 1000.0);
    if (p50 != nullptr) *p50 = at(0.5);
    if (p99 != nullptr) *p99 = at(0.99);
}

const std::vector<std::string> kSymbols = {"CME\\ES\\202503", "CME\\NQ\\202503",
                                           "CBOT\\YM\\202503"};

// Every connection logs on; symbol resolution knows the three contracts (ids 1 to 3) under every
// candidate the worker may ask for, and a subscription is answered with their statuses and
// snapshots.
sim::SimScenario ticks_scenario() {
    std::vector<sim::SimMarketContract> contracts;
    std::vector<std::pair<std::string, webapi::ContractMetadata>> known;
    for (std::size_t i = 0; i < kSymbols.size(); ++i) {
        webapi::ContractMetadata metadata;
        metadata.contract_id = static_cast<std::uint32_t>(i + 1);
        metadata.contract_symbol = "F.US.B" + std::to_string(i);
        metadata.correct_price_scale = 0.25;
        metadata.tick_size = 0.25;
        webapi::RealTimeMarketData snapshot;
        snapshot.contract_id = metadata.contract_id;
        snapshot.is_snapshot = true;
        const auto candidates =
            tessaro::adapters::cqg::domain::marketdata::build_cqg_symbol_candidates(kSymbols[i]);
        contracts.push_back({candidates.front(), metadata, snapshot});
        for (const std::string& candidate : candidates) known.emplace_back(candidate, metadata);
    }
    sim::SimScenario scenario = sim::market_data_scenario("tok-ticks", {{7, "ACC-7"}}, contracts);
    for (auto& [candidate, metadata] : known)
        scenario.connections.front().symbol_resolutions->insert_or_assign(candidate, metadata);
    return scenario;
}

// One trade of contract `contract` stamped with the time it is handed over.
webapi::ServerMsg tick(std::uint32_t contract, std::int64_t scaled_price) {
    webapi::ServerMsg message;
    webapi::RealTimeMarketData& data = message.real_time_market_data.emplace_back();
    data.contract_id = contract;
    webapi::Quote& trade = data.quotes.emplace_back();
    trade.type = 0;
    trade.scaled_price = scaled_price;
    trade.quote_utc_time = 1000;
    webapi::Decimal& volume = trade.volume.emplace();
    volume.significand = static_cast<std::int64_t>(monotonic_ns());
    volume.exponent = 0;
    return message;
}

// Streams `count` ticks over the three contracts at `per_second`, from this thread.
void stream_ticks(sim::CqgSim& cqg, std::size_t count, double per_second) {
    const std::uint64_t start = monotonic_ns();
    const auto interval_ns = static_cast<std::uint64_t>(1e9 / per_second);
    for (std::size_t i = 0; i < count; ++i) {
        sleep_until_ns(start + i * interval_ns);
        cqg.push({{sim::SimSend{tick(static_cast<std::uint32_t>(i % 3 + 1),
                                     20'000 + static_cast<std::int64_t>(i % 40))}}});
    }
}

// Publishes `payloads` at `per_second`, each with its stamp replaced by the send time.
void publish_floor(natsConnection* conn, const std::string& subject,
                   const std::vector<std::string>& payloads, double per_second) {
    const std::uint64_t start = monotonic_ns();
    const auto interval_ns = static_cast<std::uint64_t>(1e9 / per_second);
    std::string payload;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        sleep_until_ns(start + i * interval_ns);
        const std::string& original = payloads[i];
        const auto digits = original.find(kStampKey) + kStampKey.size();
        const auto end = original.find_first_not_of("0123456789", digits);
        payload.assign(original, 0, digits);
        payload += std::to_string(monotonic_ns());
        payload.append(original, end, std::string::npos);
        natsConnection_Publish(conn, subject.c_str(), payload.data(),
                               static_cast<int>(payload.size()));
    }
    natsConnection_FlushTimeout(conn, 10000);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const double per_second = argc > 1 ? std::atof(argv[1]) : 10000.0;
    const std::size_t ticks = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50000;
    const std::size_t warm_up = 2000;
    if (per_second <= 0 || ticks == 0) fail("the rate and the count must be positive");
    nats_Open(-1);

    auto server = NatsTestServer::start();
    if (!server) fail("cannot start nats-server: " + server.error());
    sim::SimOptions sim_options;
    sim_options.tls = false;
    sim::CqgSim cqg(ticks_scenario(), sim_options);

    TempFolder folder;
    bench_support::CqgBenchWorkerOptions worker_options;
    worker_options.bench = "bench_cqg_ticks";
    worker_options.program = TESSARO_PROGRAM;
    worker_options.broker_instance = "bench";
    worker_options.generation = "1";
    worker_options.username = "bench";
    bench_support::CqgBenchWorker worker(**server, folder.path(), cqg.url(), worker_options);
    const auto throws_file = worker.throws_file();
    natsConnection* control = connect_c_client(**server);
    worker.start(control);
    const long pid = worker.pid();
    std::string wanted = R"({"service":"halvo","symbols":[)";
    for (std::size_t i = 0; i < kSymbols.size(); ++i) {
        if (i != 0) wanted += ',';
        wanted += '"';
        for (const char c : kSymbols[i])
            wanted += c == '\\' ? std::string("\\\\") : std::string(1, c);
        wanted += '"';
    }
    wanted += "]}";
    const auto subscribed = bench_support::bare_nats_request(
        control, std::string(kPrefix) + "mktdata.subscribe.req", wanted, 60'000);
    if (!subscribed || subscribed->find(R"("ok":true)") == std::string::npos)
        fail("the subscription failed: " + subscribed.value_or("(no answer)"));

    const std::string price_subject = std::string(kPrefix) + "mktdata.price.evt";
    {
        Subscriber warm(**server, price_subject, warm_up, false);
        stream_ticks(cqg, warm_up, per_second);
        warm.join();
        if (warm.missing() != 0) fail("the warm-up lost ticks");
    }

    std::printf("ticks: %zu at %.0f/s over 3 contracts; worker pid %ld; %s\n", ticks, per_second,
                pid, ozmira_bench::machine_load().c_str());
    // What the worker spends with no ticks (keepalive, timers) over as long as the run.
    const auto run_length = std::chrono::duration<double>(static_cast<double>(ticks) / per_second);
    const std::uint64_t idle_before = ozmira_bench::read_process_cpu_us(pid);
    std::this_thread::sleep_for(run_length);
    const double idle_us =
        static_cast<double>(ozmira_bench::read_process_cpu_us(pid) - idle_before);
    std::vector<std::string> payloads;
    double worker_p50 = 0;
    double worker_p99 = 0;
    {
        Subscriber measured(**server, price_subject, ticks, true);
        const auto switches_before = ozmira_bench::read_thread_switches(pid);
        const auto thrown_before = ozmira_bench::read_thrown_count(throws_file).value_or(0);
        const std::uint64_t cpu_before = ozmira_bench::read_process_cpu_us(pid);
        stream_ticks(cqg, ticks, per_second);
        measured.join();
        const std::uint64_t cpu_after = ozmira_bench::read_process_cpu_us(pid);
        const auto thrown_after = ozmira_bench::read_thrown_count(throws_file).value_or(0);
        const auto switches_after = ozmira_bench::read_thread_switches(pid);
        std::printf("worker: %s\n", ozmira_bench::counters_line(
                                        thrown_after - thrown_before,
                                        ozmira_bench::switch_delta(switches_before, switches_after),
                                        static_cast<double>(ticks), "tick")
                                        .c_str());
        report("simulator -> worker -> sub", measured.latencies_ns(), ticks, measured.missing(),
               measured.out_of_order(), &worker_p50, &worker_p99);
        const double busy = static_cast<double>(cpu_after - cpu_before);
        std::printf(
            "worker CPU: %.3f s for %zu ticks = %.2f us per tick (%.2f us above idle; "
            "goal <= 20)\n",
            busy / 1e6, ticks, busy / static_cast<double>(ticks),
            (busy - idle_us) / static_cast<double>(ticks));
        payloads = std::move(measured.payloads());
    }
    if (payloads.empty()) fail("nothing to publish for the floor");
    {
        natsConnection* publisher = connect_c_client(**server);
        const std::string floor_subject = "bench.floor.mktdata.price.evt";
        Subscriber floor(**server, floor_subject, payloads.size(), false);
        publish_floor(publisher, floor_subject, payloads, per_second);
        floor.join();
        double floor_p50 = 0;
        double floor_p99 = 0;
        report("floor: C client -> sub", floor.latencies_ns(), payloads.size(), floor.missing(),
               floor.out_of_order(), &floor_p50, &floor_p99);
        if (floor_p50 > 0 && floor_p99 > 0)
            std::printf("worker / floor: p50 %.2fx, p99 %.2fx (goal <= 2.00)\n",
                        worker_p50 / floor_p50, worker_p99 / floor_p99);
        natsConnection_Destroy(publisher);
    }
    std::printf("payload bytes: %zu\n", payloads.front().size());

    natsConnection_Destroy(control);
    worker.stop();
    return 0;
}
