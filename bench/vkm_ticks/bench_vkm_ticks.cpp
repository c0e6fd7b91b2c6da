// Prices at a fixed rate (10,000/s unless told) from the VKM simulator's websocket through a real
// VKM worker process (logged in, its session authenticated) to a NATS subscriber on loopback.
// Each price carries the simulator's CLOCK_MONOTONIC send time in `timestamp`; the subscriber
// stamps its read on the same clock, so the latency is simulator write -> subscriber read.
//
// Same run, the floor: the C client publishes the very payloads the worker published, at the same
// rate and on the same server, to the same kind of subscriber; what the worker adds is the
// difference. A second floor for the whole path: a bare relay (a process of its own, this program
// started with --relay) reading a second simulator's websocket with blocking Beast TLS reads and
// publishing each frame as it came through the C client, sending at once; its CPU per tick is
// what one TLS read and one publication cost with no work between them. Also: the worker's CPU per
// tick (utime + stime of its process over the run), and per tick the exceptions it threw (a
// __cxa_throw counter preloaded into it) and the wake-ups of its threads (voluntary context
// switches, from /proc/<pid>/task/*/status).
//
// Prints p50, p99, p99.9 and max in microseconds for each, the count lost or out of order, and
// the worker's resident memory idle, at its peak and after the run; then the worker's p99 and CPU
// per tick as ratios to the floors.
// Goals at 10,000/s: p50 and p99 within twice the C client's, CPU at most 20 us per tick, no
// exception and at most 1.5 wake-ups per tick.
#include <nats/nats.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bare_nats_client.hpp"
#include "local_c_client.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/platform/process.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "process_counters.hpp"
#include "sim_market_stream.hpp"
#include "vkm_sim.hpp"

namespace {

namespace process = ozmira_shared::platform::process;
using ozmira_shared::testing::NatsTestServer;
using ozmira_shared::testing::TempFolder;
using ozmira_sim::vkm::sim_monotonic_ns;
using namespace std::chrono_literals;

constexpr const char* kPrefix = "broker.vkm.bench.";

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_vkm_ticks: %s\n", what.c_str());
    std::exit(1);
}

natsConnection* connect_c_client(const ozmira_shared::testing::NatsTestServer& server) {
    return bench_support::connect_local_c_client(server, "bench_vkm_ticks");
}

std::optional<std::string> request(natsConnection* conn, const std::string& subject,
                                   const std::string& body, int64_t timeout_ms) {
    natsMsg* reply = nullptr;
    if (natsConnection_RequestString(&reply, conn, subject.c_str(), body.c_str(), timeout_ms) !=
        NATS_OK)
        return std::nullopt;
    std::string text(natsMsg_GetData(reply),
                     static_cast<std::size_t>(natsMsg_GetDataLength(reply)));
    natsMsg_Destroy(reply);
    return text;
}

// The `timestamp` text of a price event: the sender's stamp.
std::optional<std::uint64_t> stamp_of(const char* data, int length) {
    static constexpr std::string_view kKey = "\"timestamp\":\"";
    const std::string_view text(data, static_cast<std::size_t>(length));
    const auto at = text.find(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    std::uint64_t value = 0;
    std::size_t i = at + kKey.size();
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    return value;
}

// A number after `key` in an event's text.
std::optional<std::uint64_t> number_of(const char* data, int length, std::string_view key) {
    const std::string_view text(data, static_cast<std::size_t>(length));
    const auto at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::uint64_t value = 0;
    std::size_t i = at + key.size();
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    return value;
}

// CLOCK_REALTIME - CLOCK_MONOTONIC, taken once.
std::uint64_t realtime_offset_ns() {
    static const std::uint64_t offset = [] {
        timespec real{};
        clock_gettime(CLOCK_REALTIME, &real);
        const std::uint64_t mono = sim_monotonic_ns();
        return static_cast<std::uint64_t>(real.tv_sec) * 1'000'000'000ULL +
               static_cast<std::uint64_t>(real.tv_nsec) - mono;
    }();
    return offset;
}

// Reads `count` messages on `subject` on a connection of its own, stamping each read.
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
    // Per price, in arrival order: the worker's receive stamp minus the simulator's send time (ms;
    // the worker stamps Unix milliseconds).
    std::vector<double>& to_worker_ms() { return to_worker_ms_; }
    std::size_t missing() const { return missing_; }
    std::size_t out_of_order() const { return out_of_order_; }

private:
    void read(std::size_t count) {
        std::uint64_t last = 0;
        for (std::size_t i = 0; i < count; ++i) {
            natsMsg* message = nullptr;
            if (natsSubscription_NextMsg(&message, sub_, 30000) != NATS_OK) {
                missing_ = count - i;
                return;
            }
            const std::uint64_t read_at = sim_monotonic_ns();
            const char* data = natsMsg_GetData(message);
            const int length = natsMsg_GetDataLength(message);
            if (auto sent = stamp_of(data, length)) {
                latencies_ns_.push_back(read_at - *sent);
                if (auto received_ms = number_of(data, length, "\"vkm_received_ms\":"))
                    to_worker_ms_.push_back(static_cast<double>(*received_ms) -
                                            static_cast<double>(*sent + realtime_offset_ns()) /
                                                1e6);
                if (*sent <= last) ++out_of_order_;
                last = *sent;
            }
            if (keep_) payloads_.emplace_back(data, static_cast<std::size_t>(length));
            natsMsg_Destroy(message);
        }
    }

    natsConnection* conn_ = nullptr;
    natsSubscription* sub_ = nullptr;
    bool keep_;
    std::vector<std::uint64_t> latencies_ns_;
    std::vector<std::string> payloads_;
    std::vector<double> to_worker_ms_;
    std::size_t missing_ = 0;
    std::size_t out_of_order_ = 0;
    std::thread thread_;
};

// Streams `count` prices at `per_second` and reads them all on `subject`: what `through` sends
// on is connected and subscribed once they are through.
void warm_up_stream(const NatsTestServer& server, ozmira_sim::vkm::SimMarketStreamer& streamer,
                    const std::string& subject, std::uint64_t count, double per_second,
                    const std::string& through) {
    Subscriber warm(server, subject, count, false);
    streamer.start({.contracts = {"C1", "C2", "C3"}, .prices = count, .per_second = per_second});
    warm.join();
    if (warm.missing() != 0) fail("the warm-up through " + through + " lost prices");
}

// utime + stime of a process, in seconds.
double process_cpu_seconds(std::int64_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    // Fields from the state (3rd) on; utime and stime are the 14th and 15th.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Prints the row; returns its p99 (us), 0 with no samples.
double report(const char* name, std::vector<std::uint64_t> latencies, std::size_t expected,
              std::size_t missing, std::size_t out_of_order) {
    if (latencies.empty()) {
        std::printf("%-28s no samples\n", name);
        return 0;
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
    return at(0.99);
}

// Publishes `payloads` at `per_second`, each with its `timestamp` replaced by the send time.
void publish_floor(natsConnection* conn, const std::string& subject,
                   const std::vector<std::string>& payloads, double per_second) {
    static constexpr std::string_view kKey = "\"timestamp\":\"";
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const auto start_ns = static_cast<std::uint64_t>(start.tv_sec) * 1'000'000'000ULL +
                          static_cast<std::uint64_t>(start.tv_nsec);
    const auto interval_ns = static_cast<std::uint64_t>(1e9 / per_second);
    std::string payload;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const std::uint64_t due = start_ns + i * interval_ns;
        if (due > sim_monotonic_ns()) {
            timespec wake{static_cast<time_t>(due / 1'000'000'000ULL),
                          static_cast<long>(due % 1'000'000'000ULL)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
        }
        const std::string& original = payloads[i];
        const auto at = original.find(kKey);
        const auto digits = at + kKey.size();
        const auto end = original.find('"', digits);
        payload.assign(original, 0, digits);
        payload += std::to_string(sim_monotonic_ns());
        payload.append(original, end, std::string::npos);
        natsConnection_Publish(conn, subject.c_str(), payload.data(),
                               static_cast<int>(payload.size()));
    }
    natsConnection_FlushTimeout(conn, 10000);
}

// The bare relay: one blocking thread reads the simulator's websocket at `port` and publishes
// every frame unchanged on `subject`; ends when the websocket closes. Its starter sees it
// connected at the simulator.
int run_relay(std::uint16_t port, const std::string& url, const std::string& password,
              const std::string& subject) {
    namespace asio = boost::asio;
    namespace beast = boost::beast;
    std::string error;
    natsConnection* conn = bench_support::connect_bare_nats_client(
        url, std::string(ozmira_shared::nats::nats_client::kLocalNatsUser), password, error);
    if (conn == nullptr) fail("the relay cannot connect: " + error);
    asio::io_context io;
    // The simulator's certificate is its own, made at start: a floor measures the reads, not the
    // pinning the worker does once at connect.
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_verify_mode(asio::ssl::verify_none);
    beast::websocket::stream<beast::ssl_stream<asio::ip::tcp::socket>> stream(io, tls);
    auto& tcp = beast::get_lowest_layer(stream);
    tcp.connect({asio::ip::make_address("127.0.0.1"), port});
    tcp.set_option(asio::ip::tcp::no_delay(true));
    stream.next_layer().handshake(asio::ssl::stream_base::client);
    stream.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    beast::flat_buffer buffer;
    for (;;) {
        beast::error_code read_error;
        buffer.clear();
        stream.read(buffer, read_error);
        if (read_error) break;
        const auto data = buffer.cdata();
        natsConnection_Publish(conn, subject.c_str(), data.data(), static_cast<int>(data.size()));
    }
    natsConnection_Destroy(conn);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // lines as they come, for a profiler to attach
    if (argc == 6 && std::string_view(argv[1]) == "--relay")
        return run_relay(static_cast<std::uint16_t>(std::atoi(argv[2])), argv[3], argv[4], argv[5]);
    const double per_second = argc > 1 ? std::atof(argv[1]) : 10000.0;
    const std::uint64_t prices = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50000;
    const std::uint64_t warm_up = 2000;

    auto server = NatsTestServer::start();
    if (!server) fail("cannot start nats-server: " + server.error());
    ozmira_sim::vkm::VkmSim sim;
    sim.set_user("bench", {"pw", {"A1"}});
    sim.set_enum_mappings(ozmira_sim::vkm::sim_enum_mappings_json());

    TempFolder folder;
    process::ProcessSpec spec;
    spec.program = TESSARO_PROGRAM;
    spec.args = {"--tessaro", "vkm", "--broker-instance", "bench"};
    spec.environment = {{"OZMIRA_NATS_URL", (*server)->url()},
                        {"OZMIRA_NATS_TOKEN", (*server)->password()},
                        {"OZMIRA_WORKER_GENERATION", "1"},
                        {"OZMIRA_VKM_TLS_CERT_CACHE_DIR", (folder.path() / "pins").string()},
                        {"TMPDIR", folder.path().string()},
                        {"RUST_LOG", "info"}};
    const auto throws_file = folder.path() / "throws";
    for (const auto& [name, value] : ozmira_bench::throw_count_environment(throws_file))
        spec.environment.push_back({name, value});
    spec.working_directory = ozmira_bench::worker_working_folder(folder.path()).string();
    spec.standard_input = process::Stdio::null();
    spec.standard_output = process::Stdio::file((folder.path() / "stdout.log").string());
    spec.standard_error = process::Stdio::file((folder.path() / "stderr.log").string());
    auto worker = process::spawn(spec);
    if (!worker) fail("cannot start the worker: " + worker.error().message);
    const std::int64_t pid = static_cast<std::int64_t>(worker->pid());

    natsConnection* control = connect_c_client(**server);
    const auto ready_deadline = std::chrono::steady_clock::now() + 30s;
    while (!request(control, std::string(kPrefix) + "sys.ready.req", "", 500)) {
        if (std::chrono::steady_clock::now() > ready_deadline) fail("the worker never answered");
    }
    natsSubscription* statuses = nullptr;
    natsConnection_SubscribeSync(&statuses, control,
                                 (std::string(kPrefix) + "sys.conn.evt").c_str());
    natsConnection_FlushTimeout(control, 10000);
    const std::string endpoints =
        R"({"trade":{"ip":"127.0.0.1","port":)" + std::to_string(sim.port()) +
        R"(},"market_data":{"ip":"127.0.0.1","port":)" + std::to_string(sim.port()) + "}}";
    if (!request(control, std::string(kPrefix) + "config.endpoints.upd", endpoints, 10000))
        fail("the endpoints update was not answered");
    const auto login =
        request(control, std::string(kPrefix) + "auth.login.req",
                R"({"username":"bench","password":"pw","meta":{"appEnv":"demo"}})", 30000);
    if (!login || login->find("\"ok\":true") == std::string::npos)
        fail("login failed: " + login.value_or("(no answer)"));
    for (;;) {
        natsMsg* status = nullptr;
        if (natsSubscription_NextMsg(&status, statuses, 30000) != NATS_OK) {
            std::ifstream log(folder.path() / "stdout.log");
            std::fprintf(
                stderr, "%s\n",
                std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>())
                    .c_str());
            fail("the session never connected");
        }
        const std::string text(natsMsg_GetData(status),
                               static_cast<std::size_t>(natsMsg_GetDataLength(status)));
        natsMsg_Destroy(status);
        if (text.find(R"("status":"connected")") != std::string::npos) break;
    }

    const std::string price_subject = std::string(kPrefix) + "mktdata.price.evt";
    ozmira_sim::vkm::SimMarketStreamer streamer(sim);
    warm_up_stream(**server, streamer, price_subject, warm_up, per_second, "the worker");

    std::printf("prices: %llu at %.0f/s, contracts C1..C3; worker pid %lld\n",
                static_cast<unsigned long long>(prices), per_second, static_cast<long long>(pid));
    // What the worker spends with no ticks at all (heartbeats, timers), over the same length of
    // time as the measured run, so the per-tick figure is what the ticks add.
    const auto run_length = std::chrono::duration<double>(static_cast<double>(prices) / per_second);
    const double idle_before = process_cpu_seconds(pid);
    std::this_thread::sleep_for(run_length);
    const double idle_cpu = process_cpu_seconds(pid) - idle_before;
    std::printf("worker CPU idle: %.3f s over %.1f s\n", idle_cpu, run_length.count());
    const auto memory_idle = ozmira_bench::read_process_memory(pid);
    std::vector<std::string> payloads;
    double worker_p99 = 0;
    double client_p99 = 0;
    double worker_us_per_tick = 0;
    {
        Subscriber measured(**server, price_subject, prices, true);
        const auto switches_before = ozmira_bench::read_thread_switches(pid);
        const auto thrown_before = ozmira_bench::read_thrown_count(throws_file).value_or(0);
        const double cpu_before = process_cpu_seconds(pid);
        streamer.start(
            {.contracts = {"C1", "C2", "C3"}, .prices = prices, .per_second = per_second});
        measured.join();
        const double cpu_after = process_cpu_seconds(pid);
        const auto thrown_after = ozmira_bench::read_thrown_count(throws_file).value_or(0);
        const auto switches =
            ozmira_bench::switch_delta(switches_before, ozmira_bench::read_thread_switches(pid));
        std::printf("worker: %s\n",
                    ozmira_bench::counters_line(thrown_after - thrown_before, switches,
                                                static_cast<double>(prices), "tick")
                        .c_str());
        std::printf("worker wake-ups per tick by thread: %s\n",
                    ozmira_bench::wakeups_by_thread(switches_before,
                                                    ozmira_bench::read_thread_switches(pid),
                                                    static_cast<double>(prices))
                        .c_str());
        worker_p99 = report("simulator -> worker -> sub", measured.latencies_ns(), prices,
                            measured.missing(), measured.out_of_order());
        // Where a backlog sits: simulator write -> worker read, by tenth of the run.
        const auto& split = measured.to_worker_ms();
        if (!split.empty()) {
            std::printf("simulator -> worker read (ms, median of each tenth of the run):");
            for (std::size_t tenth = 0; tenth < 10; ++tenth) {
                std::vector<double> part(
                    split.begin() + static_cast<long>(split.size() * tenth / 10),
                    split.begin() + static_cast<long>(split.size() * (tenth + 1) / 10));
                if (part.empty()) continue;
                std::nth_element(part.begin(), part.begin() + static_cast<long>(part.size() / 2),
                                 part.end());
                std::printf(" %.0f", part[part.size() / 2]);
            }
            std::printf("\n");
        }
        {
            auto all = measured.latencies_ns();
            std::printf("simulator -> sub (ms, median of each tenth of the run):");
            for (std::size_t tenth = 0; tenth < 10; ++tenth) {
                std::vector<std::uint64_t> part(
                    all.begin() + static_cast<long>(all.size() * tenth / 10),
                    all.begin() + static_cast<long>(all.size() * (tenth + 1) / 10));
                if (part.empty()) continue;
                std::nth_element(part.begin(), part.begin() + static_cast<long>(part.size() / 2),
                                 part.end());
                std::printf(" %.1f", static_cast<double>(part[part.size() / 2]) / 1e6);
            }
            std::printf("\n");
        }
        // A worker that falls behind must shed or queue within its bounds, never grow with the
        // run: the peak beside the idle figure, and what it still holds once the run is read.
        const auto memory_after = ozmira_bench::read_process_memory(pid);
        std::printf("worker memory: %.1f MiB idle, peak %.1f MiB over the run, %.1f MiB after\n",
                    static_cast<double>(memory_idle.resident_kib) / 1024.0,
                    static_cast<double>(memory_after.peak_kib) / 1024.0,
                    static_cast<double>(memory_after.resident_kib) / 1024.0);
        const double busy = cpu_after - cpu_before;
        worker_us_per_tick = (busy - idle_cpu) * 1e6 / static_cast<double>(prices);
        std::printf("worker CPU: %.3f s for %llu prices = %.2f us per tick (%.2f us above idle)\n",
                    busy, static_cast<unsigned long long>(prices),
                    busy * 1e6 / static_cast<double>(prices),
                    (busy - idle_cpu) * 1e6 / static_cast<double>(prices));
        payloads = std::move(measured.payloads());
    }
    if (payloads.empty()) fail("nothing to publish for the floor");
    {
        natsConnection* publisher = connect_c_client(**server);
        const std::string floor_subject = "bench.floor.mktdata.price.evt";
        Subscriber floor(**server, floor_subject, payloads.size(), false);
        publish_floor(publisher, floor_subject, payloads, per_second);
        floor.join();
        client_p99 = report("floor: C client -> sub", floor.latencies_ns(), payloads.size(),
                            floor.missing(), floor.out_of_order());
        natsConnection_Destroy(publisher);
    }
    std::printf("payload bytes: %zu\n", payloads.front().size());
    {
        // The bare relay on a simulator of its own, so that the worker reads none of its frames.
        ozmira_sim::vkm::VkmSim relay_sim;
        const std::string relay_subject = "bench.relay.mktdata.price.evt";
        process::ProcessSpec relay_spec;
        relay_spec.program = "/proc/self/exe";
        relay_spec.args = {"--relay", std::to_string(relay_sim.port()), (*server)->url(),
                           (*server)->password(), relay_subject};
        relay_spec.standard_input = process::Stdio::null();
        relay_spec.standard_output = process::Stdio::null();
        relay_spec.standard_error = process::Stdio::file((folder.path() / "relay.log").string());
        auto relay = process::spawn(relay_spec);
        if (!relay) fail("cannot start the relay: " + relay.error().message);
        if (!relay_sim.wait_for_ws_open(1, 30s)) fail("the relay never connected");
        const std::int64_t relay_pid = static_cast<std::int64_t>(relay->pid());
        ozmira_sim::vkm::SimMarketStreamer relay_streamer(relay_sim);
        // The relay's subscription is in place once a warm-up comes through it.
        warm_up_stream(**server, relay_streamer, relay_subject, warm_up, per_second, "the relay");
        Subscriber relayed(**server, relay_subject, prices, false);
        const double relay_before = process_cpu_seconds(relay_pid);
        relay_streamer.start(
            {.contracts = {"C1", "C2", "C3"}, .prices = prices, .per_second = per_second});
        relayed.join();
        const double relay_busy = process_cpu_seconds(relay_pid) - relay_before;
        const double relay_p99 = report("floor: bare relay -> sub", relayed.latencies_ns(), prices,
                                        relayed.missing(), relayed.out_of_order());
        const double relay_us_per_tick = relay_busy * 1e6 / static_cast<double>(prices);
        std::printf("bare relay CPU: %.3f s for %llu prices = %.2f us per tick\n", relay_busy,
                    static_cast<unsigned long long>(prices), relay_us_per_tick);
        const auto ratio = [](double ours, double peer) { return peer > 0 ? ours / peer : 0.0; };
        std::printf("p99: worker %.0f us, %.2fx the C client's (goal 2x), %.2fx the bare relay's\n",
                    worker_p99, ratio(worker_p99, client_p99), ratio(worker_p99, relay_p99));
        std::printf("CPU per tick: worker %.1f us, %.2fx the bare relay's %.1f us (goal 20 us)\n",
                    worker_us_per_tick, ratio(worker_us_per_tick, relay_us_per_tick),
                    relay_us_per_tick);
        relay_streamer.stop();
        (void)relay->kill();
        (void)relay->wait_for(10s);
    }

    streamer.stop();
    natsSubscription_Destroy(statuses);
    natsConnection_Destroy(control);
    (void)worker->kill();
    (void)worker->wait_for(10s);
    return 0;
}
