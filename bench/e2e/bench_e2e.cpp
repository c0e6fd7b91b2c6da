// The whole path of the desktop program's back end to the VKM back end and back, beside its peers
// in the same run. Run by hand:
// build/<dir>/bench/e2e/bench_e2e [ticks] [orders] [runtime threads] [ticks per second]
// from the bench preset's folder: a build with tests compiles this file and the simulator at -O0,
// and the program's code then runs the unoptimised copies of the template instances it shares with
// them (about twice the order's time).
//
// - Ticks: price frames pushed by the simulator at 10,000 per second (or the rate named), from
//   the push (monotonic clock, just before the simulator writes the frame) to the bus handing the
//   price push to the shell (monotonic clock, in the bus). Goals: p50 within 3x and p99 within
//   2x the floor in the same run, the C client's publish to its own subscription's callback at
//   the same rate on a local nats-server; at 1,000 per second on a quiet machine, p99 under 1 ms.
// - A driver connection's prices: price events published on a CQG connection's subject as its
//   worker would (a C client on the program's server, 10,000 per second or the rate named), from
//   the publish to the bus handing the price push to the shell, through the connect's data
//   listener (`start_connection_listeners`, its worker the built `tessaro`). Beside it in the
//   same run, the same events on the VKM connection's subject through its session listener.
//   Goals: p99 under 1 ms, within 1.1x the VKM listener's.
// - Orders: one outright add at a time, from the `outright_order_ops` command to the bus handing
//   its acknowledgement (the working order) to the shell, less the simulator's own time between
//   reading the frame and answering it. Goals: p50 at most one journal-file fsync + 4 bare NATS
//   round trips, p99 within 3x its p50, the command's reply p50 within 2x the acknowledgement's.
//   Peers in the same run: a write and fsync of a journal-sized file in the journal's folder (the
//   disk is named), the intent's own form (a new file synced, renamed, its folder synced), a bare
//   NATS request round trip (C client, responder answering at once). The path is also split at
//   the simulator: command to the frame read, the answer to the acknowledgement's push.
// - The acknowledgement's read: the worker's text of an accepted add read as the program reads it
//   (straight from the text, answering as its value tree does), beside the value tree itself and
//   simdjson On-Demand in the same run, nanoseconds per read.
// - The page's arrival (headless Chromium, when installed): the page's wall clock at the push
//   less the bus's `backend_emitted_ms`; whole milliseconds only, reported apart.
//
// The ticks and their floor, then the orders and their peers, run in three blocks one after the
// other, each block's figures printed with the machine's load.
//
// TMPDIR chooses the disk of the program's folders (the journal among them).
#include <fcntl.h>
#include <nats/nats.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ack_reads.hpp"
#include "adapters/worker_supervisor.hpp"
#include "api/register/invoke_handler.hpp"
#include "bootstrap/nats_server.hpp"
#include "infra/persistence/file_system.hpp"
#include "milestone_run.hpp"
#include "outbound_events/broker_session_listener.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/testing/fake_responder.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "process_counters.hpp"
#include "services/broker_connection_services/broker_connection_listeners.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/config_state/runtime_config_state.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ozmira_milestone_test::MilestoneOptions;
using ozmira_milestone_test::MilestoneRun;
using ozmira_milestone_test::SimulatedVkm;

// The time between two ticks: 100 us (10,000 per second) unless the run names another rate.
std::chrono::microseconds g_tick_interval(100);

// The desktop's file and folder syncs: every user file it writes syncs through the persistence
// layer's calls, counted here (installed before the program starts, as the calls want).
std::atomic<std::uint64_t> g_file_syncs{0};
std::atomic<std::uint64_t> g_folder_syncs{0};

int counted_file_sync(int fd) {
    g_file_syncs.fetch_add(1, std::memory_order_relaxed);
    return ::fsync(fd);
}

int counted_folder_sync(int fd) {
    g_folder_syncs.fetch_add(1, std::memory_order_relaxed);
    return ::fsync(fd);
}

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void report(const char* what, std::vector<double> values, const char* unit = "us") {
    if (values.empty()) {
        std::printf("%-52s no samples\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        return values[std::min(values.size() - 1,
                               static_cast<std::size_t>(q * static_cast<double>(values.size())))];
    };
    std::printf("%-52s n=%-6zu p50=%9.1f %s  p99=%9.1f %s  max=%9.1f %s\n", what, values.size(),
                at(0.50), unit, at(0.99), unit, values.back(), unit);
}

// The number after `"<name>":"` (or `"<name>":`) in a JSON text.
std::optional<std::uint64_t> number_after(std::string_view json, std::string_view name) {
    const std::string key = "\"" + std::string(name) + "\":";
    auto at = json.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    at += key.size();
    if (at < json.size() && json[at] == '"') ++at;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(json.data() + at, json.data() + json.size(), value);
    if (ec != std::errc()) return std::nullopt;
    return value;
}

// The device and file system that hold `path` (the longest mount point above it).
std::string disk_of(const fs::path& path) {
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, type, best_device = "?", best_type = "?";
    std::size_t best = 0;
    const std::string where = fs::weakly_canonical(path).string();
    std::string rest;
    while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
        if (where.rfind(point, 0) == 0 && point.size() >= best) {
            best = point.size();
            best_device = device;
            best_type = type + " on " + point;
        }
    }
    return best_device + " (" + best_type + ")";
}

// The contract of the price events the benchmark publishes on a connection's subject itself.
constexpr std::string_view kListenerContract = "BENCH-LISTENER";

// What the bus pushed, stamped on arrival.
struct PushLog {
    std::vector<Clock::time_point> ticks;  // by tick number
    std::atomic<std::size_t> ticks_seen{0};
    // The listener paths' price events, by their own numbers.
    std::vector<Clock::time_point> listener_ticks;
    std::atomic<std::size_t> listener_ticks_seen{0};
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Clock::time_point> orders;  // working orders by client order id

    PushLog(std::size_t tick_count, std::size_t listener_tick_count)
        : ticks(tick_count), listener_ticks(listener_tick_count) {}

    void on_push(std::string_view event, std::string_view json) {
        const auto now = Clock::now();
        if (event == "trade:md:price" && json.find(kListenerContract) != std::string_view::npos) {
            if (auto n = number_after(json, "timestamp"); n && *n < listener_ticks.size()) {
                listener_ticks[*n] = now;
                listener_ticks_seen.fetch_add(1, std::memory_order_release);
            }
            return;
        }
        if (event == "trade:md:price") {
            if (auto n = number_after(json, "timestamp"); n && *n < ticks.size()) {
                ticks[*n] = now;
                ticks_seen.fetch_add(1, std::memory_order_release);
            }
            return;
        }
        if (event != "trade:orders" || json.find("\"working\"") == std::string_view::npos) return;
        const auto at = json.find("\"client_order_id\":\"");
        if (at == std::string_view::npos) return;
        const auto from = at + 19;
        const auto id = std::string(json.substr(from, json.find('"', from) - from));
        std::lock_guard lock(mutex);
        orders.emplace(id, now);
        changed.notify_all();
    }

    std::optional<Clock::time_point> wait_order(const std::string& id) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return orders.contains(id); }))
            return std::nullopt;
        return orders[id];
    }
};

// A C client on the program's own server, subscribed to the worker's price subject: where the
// ticks are once the worker has published them (the path split in two).
struct WorkerPriceTap {
    natsOptions* options = nullptr;
    natsConnection* conn = nullptr;
    natsSubscription* sub = nullptr;
    std::vector<Clock::time_point> at;

    WorkerPriceTap(const MilestoneRun& run, std::size_t count) : at(count) {
        const auto access = run.app().try_state<ozmira_halvo::bootstrap::EmbeddedNatsAccess>();
        const auto subjects =
            ozmira_halvo::outbound_events::broker_session_subjects("vkm", run.connection_id);
        if (!access || !subjects) return;
        natsOptions_Create(&options);
        natsOptions_SetURL(options, access->client_settings.url.c_str());
        natsOptions_SetUserInfo(options, access->client_settings.user.c_str(),
                                access->client_settings.password.c_str());
        if (natsConnection_Connect(&conn, options) != NATS_OK) return;
        const auto& subject = (*subjects)[static_cast<std::size_t>(
            ozmira_halvo::outbound_events::SessionStream::market_data_price)];
        natsConnection_Subscribe(
            &sub, conn, subject.c_str(),
            [](natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
                auto* tap = static_cast<WorkerPriceTap*>(closure);
                const auto now = Clock::now();
                const std::string_view text(natsMsg_GetData(msg),
                                            static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
                if (auto n = number_after(text, "timestamp"); n && *n < tap->at.size())
                    tap->at[*n] = now;
                natsMsg_Destroy(msg);
            },
            this);
        natsConnection_Flush(conn);
    }
    ~WorkerPriceTap() {
        if (sub) natsSubscription_Destroy(sub);
        if (conn) {
            natsConnection_Close(conn);
            natsConnection_Destroy(conn);
        }
        if (options) natsOptions_Destroy(options);
    }
};

// A C client on the program's own server that publishes as a connection's worker would.
struct WorkerPublisher {
    natsOptions* options = nullptr;
    natsConnection* conn = nullptr;

    explicit WorkerPublisher(const MilestoneRun& run) {
        const auto access = run.app().try_state<ozmira_halvo::bootstrap::EmbeddedNatsAccess>();
        if (!access) return;
        natsOptions_Create(&options);
        natsOptions_SetURL(options, access->client_settings.url.c_str());
        natsOptions_SetUserInfo(options, access->client_settings.user.c_str(),
                                access->client_settings.password.c_str());
        natsOptions_SetSendAsap(options, true);
        if (natsConnection_Connect(&conn, options) != NATS_OK) conn = nullptr;
    }
    ~WorkerPublisher() {
        if (conn) {
            natsConnection_Close(conn);
            natsConnection_Destroy(conn);
        }
        if (options) natsOptions_Destroy(options);
    }
};

// A CQG connection beside the run's VKM one, as its connect leaves it: the record connected, its
// adapter revision, its worker (the built `tessaro`) running and the connect's data listeners
// started. Empty when ready, else why not.
std::string connect_cqg_listeners(const MilestoneRun& run, const std::string& connection_id) {
    namespace conn = ozmira_halvo::state::broker_connection_state;
    const auto& app = run.app();
    ozmira_halvo::domain::broker_connection_dm::BrokerConnectionRecord record;
    record.connection_id = connection_id;
    record.adapter_kind = ozmira_halvo::domain::broker_connection_dm::TessaroKind::cqg;
    record.broker_username = "trader";
    record.enabled = true;
    record.status = ozmira_halvo::domain::broker_connection_dm::BrokerConnectionStatus::connected;
    app.state<conn::BrokerConnectionState>()->upsert(record);
    auto config = app.state<ozmira_halvo::state::config_state::RuntimeConfigState>();
    auto current = config->snapshot().value_or(ozmira_halvo::domain::config_dm::RuntimeConfig{});
    ozmira_halvo::domain::config_dm::AdapterInstanceConfig instance;
    instance.connection_id = connection_id;
    instance.adapter_type = "cqg";
    current.adapter_instances.push_back(std::move(instance));
    config->store_config(std::move(current));
    auto revision =
        app.state<conn::AdapterConnectionState>()->begin_adapter_revision(connection_id);
    if (!revision) return "no adapter revision";
    auto started = app.runtime().block_on(ozmira_halvo::infra::adapters::ensure_worker_task(
        app, "cqg", connection_id, ozmira_shared::error::api_error_from_code("IN0001")));
    if (!started) return "the task starting the CQG worker failed";
    if (!*started)
        return "the CQG worker did not start: " +
               ozmira_shared::error::to_debug_string(started->error());
    auto listening = app.runtime().block_on(
        ozmira_halvo::services::broker_connection_services::start_connection_listeners(
            app, record, run.session_identity, *revision));
    if (!listening || !*listening) return "the CQG listeners did not start";
    return {};
}

// Price events numbered `first` up to `first + count`, published on `subject` at the tick rate;
// from each publish to the bus's price push.
void bench_listener_ticks(const char* what, WorkerPublisher& publisher, PushLog& log,
                          const std::string& subject, std::size_t first, std::size_t count) {
    if (!publisher.conn) {
        std::printf("%s: no publisher\n", what);
        return;
    }
    std::vector<std::string> bodies(first + count);
    for (std::size_t i = first; i < first + count; ++i) {
        ozmira_shared::nats::nats_payload::MarketDataPriceEnvelope price;
        price.price.contract_id = std::string(kListenerContract);
        price.price.last_price = 6.5;
        price.price.last_price_available = true;
        price.price.timestamp = std::to_string(i);
        bodies[i] = *ozmira_shared::codec::write_text(price);
    }
    const auto seen_before = log.listener_ticks_seen.load(std::memory_order_acquire);
    std::vector<Clock::time_point> sent(first + count);
    auto next = Clock::now();
    for (std::size_t i = first; i < first + count; ++i) {
        std::this_thread::sleep_until(next);
        next += g_tick_interval;
        sent[i] = Clock::now();
        natsConnection_Publish(publisher.conn, subject.c_str(), bodies[i].data(),
                               static_cast<int>(bodies[i].size()));
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (log.listener_ticks_seen.load(std::memory_order_acquire) < seen_before + count &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<double> path;
    for (std::size_t i = first; i < first + count; ++i)
        if (log.listener_ticks[i] != Clock::time_point{})
            path.push_back(micros(log.listener_ticks[i] - sent[i]));
    std::printf("%s: published %zu, reached the bus %zu\n", what, count, path.size());
    report(what, std::move(path));
}

// The three processes of the path: this one (the desktop back end, with the simulator and the
// benchmark's own threads beside it), the worker and the program's nats-server. Their counters
// are read before and after a stage and printed per tick or per order, with the machine's load:
// each process's CPU time and wake-ups, and this process's file syncs and exceptions thrown.
struct PathProcesses {
    // Enough names to show every thread of the desktop that wakes on the path.
    static constexpr std::size_t kThreadsNamed = 10;
    std::vector<std::pair<std::string, long>> named;  // 0: this process

    PathProcesses() {
        named.emplace_back("desktop (this process)", 0);
        for (const char* name : {"tessaro", "nats-server"})
            for (long pid : ozmira_bench::descendants_named(name)) named.emplace_back(name, pid);
    }

    struct Reading {
        std::vector<std::map<long, ozmira_bench::ThreadSwitches>> switches;
        std::vector<std::uint64_t> cpu_us;
        std::uint64_t file_syncs = g_file_syncs.load();
        std::uint64_t folder_syncs = g_folder_syncs.load();
        // Every exception this process threw (the desktop back end's among them).
        std::uint64_t thrown = ozmira_thrown_count();
    };
    Reading read() const {
        Reading now;
        for (const auto& [name, pid] : named) {
            now.switches.push_back(ozmira_bench::read_thread_switches(pid));
            now.cpu_us.push_back(ozmira_bench::read_process_cpu_us(pid));
        }
        return now;
    }

    void print(const Reading& before, const Reading& after, double per, const char* unit) const {
        std::printf("  counters per %s, %s:\n", unit, ozmira_bench::machine_load().c_str());
        std::printf(
            "    desktop syncs: file %5.2f, folder %5.2f (the worker syncs no file on "
            "this path)\n",
            static_cast<double>(after.file_syncs - before.file_syncs) / per,
            static_cast<double>(after.folder_syncs - before.folder_syncs) / per);
        std::printf("    desktop exceptions: %5.2f (this process, the simulator's included)\n",
                    static_cast<double>(after.thrown - before.thrown) / per);
        for (std::size_t i = 0; i < named.size(); ++i) {
            const auto delta = ozmira_bench::switch_delta(before.switches[i], after.switches[i]);
            std::printf("    %-24s cpu %7.1f us, wake-ups %5.2f, preempted %5.2f; by thread: %s\n",
                        named[i].first.c_str(),
                        static_cast<double>(after.cpu_us[i] - before.cpu_us[i]) / per,
                        static_cast<double>(delta.voluntary) / per,
                        static_cast<double>(delta.involuntary) / per,
                        ozmira_bench::wakeups_by_thread(before.switches[i], after.switches[i], per,
                                                        kThreadsNamed)
                            .c_str());
            if (i == 0) {
                const auto own = ozmira_bench::switch_delta(program_threads(before.switches[0]),
                                                            program_threads(after.switches[0]));
                std::printf(
                    "    desktop program's own threads: wake-ups %5.2f (less the benchmark's "
                    "own, named %s)\n",
                    static_cast<double>(own.voluntary) / per, kBenchThreadName);
            }
        }
    }

    // The benchmark's driver and the simulator's threads run in this process beside the
    // program's; every thread the program starts is named, so the rest keep this one's name.
    static constexpr const char* kBenchThreadName = "bench_e2e";
    static std::map<long, ozmira_bench::ThreadSwitches> program_threads(
        const std::map<long, ozmira_bench::ThreadSwitches>& threads) {
        std::map<long, ozmira_bench::ThreadSwitches> own;
        for (const auto& [tid, thread] : threads)
            if (thread.name != kBenchThreadName) own.emplace(tid, thread);
        return own;
    }
};

// Ticks numbered `first` up to `first + count` (each block of the run its own numbers).
void bench_ticks(const MilestoneRun& run, SimulatedVkm& vkm, PushLog& log, std::size_t first,
                 std::size_t count, const PathProcesses& processes) {
    WorkerPriceTap tap(run, first + count);
    const auto before = processes.read();
    std::vector<Clock::time_point> pushed(first + count);
    auto next = Clock::now();
    for (std::size_t i = first; i < first + count; ++i) {
        std::this_thread::sleep_until(next);
        next += g_tick_interval;
        const std::string frame =
            R"({"type":"MarketDataPrice","response_code":0,"result":{"contract_id":"BENCH",)"
            R"("last":{"p":"6.5","v":1},"timestamp":")" +
            std::to_string(i) + R"("}})";
        pushed[i] = Clock::now();
        vkm.sim.ws_push(frame);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (log.ticks_seen.load(std::memory_order_acquire) < first + count &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto after = processes.read();
    std::vector<double> path;
    for (std::size_t i = first; i < first + count; ++i)
        if (log.ticks[i] != Clock::time_point{}) path.push_back(micros(log.ticks[i] - pushed[i]));
    std::printf("ticks pushed %zu, reached the bus %zu\n", count, path.size());
    report("tick: simulator push -> bus emit", std::move(path));
    std::vector<double> to_worker, from_worker;
    for (std::size_t i = first; i < first + count; ++i) {
        if (tap.at[i] == Clock::time_point{}) continue;
        to_worker.push_back(micros(tap.at[i] - pushed[i]));
        if (log.ticks[i] != Clock::time_point{})
            from_worker.push_back(micros(log.ticks[i] - tap.at[i]));
    }
    report("  (push -> worker's publish seen on the server)", std::move(to_worker));
    report("  (that -> bus emit)", std::move(from_worker));
    processes.print(before, after, static_cast<double>(count), "tick");
}

// The C client's publish to its own subscription at the tick rate: the floor of any path over
// a local nats-server.
void bench_c_client_floor(const ozmira_shared::testing::NatsTestServer& server, std::size_t count) {
    natsOptions* options = nullptr;
    natsOptions_Create(&options);
    natsOptions_SetURL(options, server.url().c_str());
    natsOptions_SetUserInfo(options,
                            std::string(ozmira_shared::nats::nats_client::kLocalNatsUser).c_str(),
                            server.password().c_str());
    natsOptions_SetSendAsap(options, true);
    natsConnection* conn = nullptr;
    if (natsConnection_Connect(&conn, options) != NATS_OK) {
        std::printf("C client floor: connect failed\n");
        natsOptions_Destroy(options);
        return;
    }
    struct Arrivals {
        std::vector<Clock::time_point> at;
        std::atomic<std::size_t> seen{0};
    } arrivals{std::vector<Clock::time_point>(count), {}};
    natsSubscription* sub = nullptr;
    natsConnection_Subscribe(
        &sub, conn, "bench.ticks",
        [](natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
            auto* a = static_cast<Arrivals*>(closure);
            const auto now = Clock::now();
            std::size_t i = 0;
            const char* data = natsMsg_GetData(msg);
            std::from_chars(data, data + natsMsg_GetDataLength(msg), i);
            if (i < a->at.size()) a->at[i] = now;
            a->seen.fetch_add(1, std::memory_order_release);
            natsMsg_Destroy(msg);
        },
        &arrivals);
    natsConnection_Flush(conn);
    std::vector<Clock::time_point> sent(count);
    auto next = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        std::this_thread::sleep_until(next);
        next += g_tick_interval;
        const std::string body = std::to_string(i);
        sent[i] = Clock::now();
        natsConnection_Publish(conn, "bench.ticks", body.data(), static_cast<int>(body.size()));
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (arrivals.seen.load(std::memory_order_acquire) < count && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    natsSubscription_Unsubscribe(sub);
    natsSubscription_Destroy(sub);
    std::vector<double> path;
    for (std::size_t i = 0; i < count; ++i)
        if (arrivals.at[i] != Clock::time_point{}) path.push_back(micros(arrivals.at[i] - sent[i]));
    report("floor: C client publish -> subscribe", std::move(path));

    // A bare request round trip on the same server (the responder answers at once).
    auto responder = ozmira_shared::testing::FakeResponder::start(
        server.url(), server.password(), "bench.echo",
        [](const std::string& payload) -> std::optional<ozmira_shared::testing::FakeReply> {
            return ozmira_shared::testing::FakeReply{payload};
        });
    std::vector<double> rtt;
    const std::string payload(512, 'x');
    for (int i = 0; responder && i < 700; ++i) {
        natsMsg* reply = nullptr;
        const auto start = Clock::now();
        if (natsConnection_Request(&reply, conn, "bench.echo", payload.data(),
                                   static_cast<int>(payload.size()), 10'000) != NATS_OK)
            break;
        rtt.push_back(micros(Clock::now() - start));
        natsMsg_Destroy(reply);
    }
    report("peer: bare NATS request round trip (C client)", std::move(rtt));
    natsConnection_Close(conn);
    natsConnection_Destroy(conn);
    natsOptions_Destroy(options);
}

// A journal record's size written and synced in the journal's own folder.
void bench_fsync(const fs::path& folder, std::size_t count) {
    fs::create_directories(folder);
    const auto file = folder / "bench-fsync.tmp";
    const std::string bytes(2'048, 'j');
    std::vector<double> took;
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) break;
        const auto start = Clock::now();
        const bool written =
            ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            ::fsync(fd) == 0;
        took.push_back(micros(Clock::now() - start));
        ::close(fd);
        if (!written) break;
    }
    fs::remove(file);
    std::printf("journal folder %s on %s\n", folder.c_str(), disk_of(folder).c_str());
    report("peer: journal-file write + fsync", std::move(took));
}

// The form an order's intent takes on disk, as the floor of the one durable step before the send:
// a new file written and synced, renamed into place, and its folder synced, each time a new name.
void bench_atomic_replace(const fs::path& folder, std::size_t count) {
    fs::create_directories(folder);
    const std::string bytes(2'048, 'j');
    std::vector<double> took;
    for (std::size_t i = 0; i < count; ++i) {
        const auto target = folder / ("bench-replace-" + std::to_string(i) + ".json");
        const auto temporary = folder / ("bench-replace-" + std::to_string(i) + ".json.tmp");
        const auto start = Clock::now();
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) break;
        bool written =
            ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            ::fsync(fd) == 0;
        ::close(fd);
        written = written && ::rename(temporary.c_str(), target.c_str()) == 0;
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        written = written && dir >= 0 && ::fsync(dir) == 0;
        if (dir >= 0) ::close(dir);
        took.push_back(micros(Clock::now() - start));
        if (!written) break;
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::error_code ignored;
        fs::remove(folder / ("bench-replace-" + std::to_string(i) + ".json"), ignored);
        fs::remove(folder / ("bench-replace-" + std::to_string(i) + ".json.tmp"), ignored);
    }
    report("peer: new file + fsync, rename, folder fsync", std::move(took));
}

std::string add_args(const std::string& client_order_id) {
    return R"({"orderRequest":{"action":{"action_type":"add","payload":{"trader_account":"A1",)"
           R"("exchange_name":"SHFE","contract_name":"ag","contract_date":"202501",)"
           R"("order_type":"limit","time_in_force":"day","order_side":"buy","lots":1,)"
           R"("price1":6.5,"open_close":"open","hedge_flag":"speculate","client_order_id":")" +
           client_order_id + R"(","is_fixed_price":false}}}})";
}

// The acknowledgement's read in the program beside its value tree and simdjson
// (ack_reads.hpp).
void bench_ack_reads(std::size_t rounds) {
    auto times = ozmira_bench::time_ack_reads(rounds);
    if (!times.agree) {
        std::printf("ack reads: the readers disagree on the sample\n");
        return;
    }
    report("ack read: straight from the text, as its tree", std::move(times.direct), "ns");
    report("  peer: through its value tree", std::move(times.through_tree), "ns");
    report("  peer: simdjson On-Demand (lenient)", std::move(times.simdjson), "ns");
}

// Orders numbered `first` up to `first + count`.
void bench_orders(MilestoneRun& run, SimulatedVkm& vkm, PushLog& log, std::size_t first,
                  std::size_t count, const PathProcesses& processes) {
    std::vector<double> path, answered, sim_time, to_sim, from_sim;
    const auto before = processes.read();
    for (std::size_t i = first; i < first + count; ++i) {
        const std::string id = "E2E-" + std::to_string(i);
        ozmira_halvo::platform::shell::InvokeRequest invoked;
        invoked.command = "outright_order_ops";
        invoked.args = *ozmira_shared::codec::parse_value(add_args(id));
        auto reply = std::make_shared<std::promise<Clock::time_point>>();
        ozmira_halvo::platform::shell::Responder responder(
            [reply](bool, std::string) { reply->set_value(Clock::now()); }, "dropped");
        const auto start = Clock::now();
        ozmira_halvo::api::register_::invoke_handler(run.app(), std::move(invoked), responder);
        const auto pushed = log.wait_order(id);
        auto done = reply->get_future();
        if (!pushed || done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            std::printf("order %s: no acknowledgement within 30 s\n", id.c_str());
            break;
        }
        const auto frame = vkm.frame("user:trade_order:outright:add", '"' + id + '"');
        if (!frame || !frame->answered) {
            std::printf("order %s: the simulator has no answered frame\n", id.c_str());
            break;
        }
        const auto in_sim = *frame->answered - frame->arrived;
        sim_time.push_back(micros(in_sim));
        to_sim.push_back(micros(frame->arrived - start));
        from_sim.push_back(micros(*pushed - *frame->answered));
        path.push_back(micros(*pushed - start - in_sim));
        answered.push_back(micros(done.get() - start));
    }
    const auto after = processes.read();
    const auto done = static_cast<double>(std::max<std::size_t>(path.size(), 1));
    report("order: command -> ack pushed, less simulator time", std::move(path));
    report("  (command -> its reply)", std::move(answered));
    report("  (simulator time removed)", std::move(sim_time));
    report("  (command -> simulator read the frame)", std::move(to_sim));
    report("  (simulator answered -> ack pushed)", std::move(from_sim));
    processes.print(before, after, done, "order");
}

// The page's arrival of order acknowledgements: its wall clock at the push less the stamp.
void bench_page(MilestoneRun& run, std::size_t count) {
    if (auto attached = run.attach_page(); !attached.empty()) {
        std::printf("page: not measured (%s)\n", attached.c_str());
        return;
    }
    // The page's own start-up (Main mounting its panels) runs long tasks for a few seconds after
    // it is shown; orders sent meanwhile would measure that, not an arrival. The orders start
    // once the page has run no long task for a second (at most 30 s).
    auto listening = run.in_page(R"(async () => {
  window.__lastLongTaskEnd = 0
  new PerformanceObserver((list) => {
    for (const e of list.getEntries())
      window.__lastLongTaskEnd = Math.max(window.__lastLongTaskEnd, e.startTime + e.duration)
  }).observe({ type: 'longtask', buffered: true })
  const waitedFrom = performance.now()
  while (performance.now() - window.__lastLongTaskEnd < 1000 && performance.now() - waitedFrom < 30000)
    await new Promise((r) => setTimeout(r, 50))
  window.__arrivals = []
  window.__OZMIRA_SHELL__.listen('trade:orders', (event) => {
    const now = performance.timeOrigin + performance.now()
    const emitted = event.payload?.order?.order?.latency?.backend_emitted_ms
    if (event.payload?.order?.order?.status === 'working' && emitted) window.__arrivals.push(now - emitted)
  })
  return { ok: 'yes' }
})");
    if (!listening) {
        std::printf("page: %s\n", listening.error().c_str());
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        ozmira_halvo::platform::shell::InvokeRequest invoked;
        invoked.command = "outright_order_ops";
        invoked.args = *ozmira_shared::codec::parse_value(add_args("PAGE-" + std::to_string(i)));
        auto reply = std::make_shared<std::promise<void>>();
        ozmira_halvo::platform::shell::Responder responder(
            [reply](bool, std::string) { reply->set_value(); }, "dropped");
        ozmira_halvo::api::register_::invoke_handler(run.app(), std::move(invoked), responder);
        reply->get_future().wait_for(std::chrono::seconds(30));
    }
    auto seen = run.in_page("async () => { const want = " + std::to_string(count) +
                            "; for (let i = 0; i < 3000 && window.__arrivals.length < want; ++i) "
                            "await new Promise((r) => setTimeout(r, 10)); "
                            "return { all: JSON.stringify(window.__arrivals) } }");
    if (!seen) {
        std::printf("page: %s\n", seen.error().c_str());
        return;
    }
    auto parsed = ozmira_shared::codec::parse_value(seen->at("all"));
    std::vector<double> ms;
    if (parsed && parsed->is_array())
        for (const auto& v : parsed->as_array()) ms.push_back(v.to_double());
    report("page: bus stamp -> page listener (wall clock)", std::move(ms), "ms");
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t ticks = argc > 1 ? std::stoul(argv[1]) : 10'000;
    const std::size_t orders = argc > 2 ? std::stoul(argv[2]) : 300;
    // The desktop runtime's worker threads, to size it by measurement.
    const std::size_t threads = argc > 3 ? std::stoul(argv[3]) : 2;
    const std::size_t tick_rate = argc > 4 ? std::max<std::size_t>(std::stoul(argv[4]), 1) : 10'000;
    g_tick_interval = std::chrono::microseconds(1'000'000 / tick_rate);

    const ozmira_halvo::infra::persistence::ScopedFileSystemCalls counted(
        {counted_file_sync, counted_folder_sync, ::rename});
    // Each block publishes its share of `ticks` on the CQG subject, then as many on the VKM one.
    PushLog log(ticks, 2 * ticks);
    MilestoneOptions options;
    options.push_tap = [&log](std::string_view event, std::string_view json) {
        log.on_push(event, json);
    };
    options.worker_threads = threads;
    MilestoneRun run(std::move(options));
    if (!run.failure().empty()) {
        std::fprintf(stderr, "cannot start: %s\n", run.failure().c_str());
        return 1;
    }
    SimulatedVkm vkm;
    if (auto connected = run.sign_in_and_connect(vkm); !connected.empty()) {
        std::fprintf(stderr, "cannot connect: %s\n", connected.c_str());
        return 1;
    }
    const std::string cqg_id = "bench-cqg";
    if (auto ready = connect_cqg_listeners(run, cqg_id); !ready.empty()) {
        std::fprintf(stderr, "cannot start the CQG listeners: %s\n", ready.c_str());
        return 1;
    }
    const auto subject_of = [](std::string_view kind, const std::string& id) {
        auto scope = ozmira_shared::nats::broker_subject_scope("broker", kind, id);
        return scope ? ozmira_shared::nats::mktdata_price_evt_subject(*scope).value_or("")
                     : std::string();
    };
    const auto cqg_subject = subject_of("cqg", cqg_id);
    const auto vkm_subject = subject_of("vkm", run.connection_id);
    WorkerPublisher publisher(run);
    const PathProcesses processes;  // before the peer's own nats-server starts
    auto server = ozmira_shared::testing::NatsTestServer::start();
    if (!server) {
        std::fprintf(stderr, "cannot start the peer's nats-server: %s\n", server.error().c_str());
        return 1;
    }

    std::printf("--- desktop runtime: %zu worker threads ---\n", threads);
    // Each path and its peers in turn, block after block, so a change in the machine's load
    // falls on both sides.
    constexpr std::size_t kBlocks = 3;
    for (std::size_t block = 0; block < kBlocks; ++block) {
        std::printf("=== block %zu of %zu, %s ===\n", block + 1, kBlocks,
                    ozmira_bench::machine_load().c_str());
        std::printf("--- ticks at %zu/s ---\n", tick_rate);
        bench_ticks(run, vkm, log, block * (ticks / kBlocks), ticks / kBlocks, processes);
        bench_c_client_floor(**server, ticks / kBlocks);
        std::printf("--- a connection's price events at %zu/s, publish -> bus emit ---\n",
                    tick_rate);
        const auto share = ticks / kBlocks;
        bench_listener_ticks("cqg: data listener", publisher, log, cqg_subject, block * share,
                             share);
        bench_listener_ticks("vkm: session listener (peer)", publisher, log, vkm_subject,
                             ticks + block * share, share);
        std::printf("--- orders, one at a time ---\n");
        bench_fsync(run.data_folder(), 100);
        bench_atomic_replace(run.data_folder(), 100);
        bench_orders(run, vkm, log, block * (orders / kBlocks), orders / kBlocks, processes);
        bench_ack_reads(200);
    }
    std::printf("--- the page, apart ---\n");
    bench_page(run, 50);
    std::fflush(stdout);
    return 0;
}
