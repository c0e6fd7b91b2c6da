// One VKM outright add at a time through the real worker program, against a real nats-server and
// the VKM simulator (TLS, as in production), measured in one run beside two bare peers:
//
//   order -> frame      the add published as a request until its command frame arrives at the
//                       simulator (the simulator's frame log)
//   order -> update     the same add until the simulator's order update comes back as the worker's
//                       order event, less the simulator's own time (frame arrived -> answered)
//   order -> receipt    the add until the worker's reply (its receipt) is back
//   peer: NATS request  a C-client request and its echo from a bare responder
//   peer: ws write      a frame of the same size written on a bare websocket to the simulator,
//                       until it arrives (the same frame log)
//   config read         the worker's configuration read (`load_app_config`) in this process, with
//                       the worker's command line, environment and an empty folder: what a message
//                       no longer pays (the worker reads it once and after an endpoints update)
//
// Each row gives p50 and p99 in microseconds over N orders (default 10,000); every order must be
// answered, or the run stops with the reason. Also, per order, the exceptions the worker threw (a
// __cxa_throw counter preloaded into it) and the wake-ups of its threads (voluntary context
// switches). Goal: order -> frame p50 within 1.5 times the bare NATS request's.
#include <nats/nats.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bare_nats_client.hpp"
#include "latency_rows.hpp"
#include "local_c_client.hpp"
#include "main/app_config.hpp"
#include "outright_order_body.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/platform/process.hpp"
#include "ozmira_shared/testing/fake_responder.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "process_counters.hpp"
#include "vkm_sim.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace payload = ozmira_shared::nats::nats_payload;
namespace process = ozmira_shared::platform::process;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Row = bench_support::LatencyRow;
using bench_support::micros;
using bench_support::print_row;

constexpr const char* kPrefix = "broker.vkm.c1.";

[[noreturn]] void fail(const std::string& why) {
    bench_support::fail("bench_vkm_orders", why);
}

// An outright limit add as the desktop program sends it, with its operation identity.
std::pair<std::string, std::string> outright_add(const std::string& client_order_id,
                                                 std::size_t remarks_size) {
    payload::NewOutrightOrder add;
    add.trader_account = "A1";
    add.exchange_name = "SHFE";
    add.contract_name = "ag";
    add.contract_date = "202501";
    add.order_type = payload::OrderType::limit;
    add.time_in_force = payload::TimeInForce::gtc;
    add.order_side = payload::CanonicalOrderSide::sell;
    add.lots = 3;
    add.price1 = 6.5;
    add.client_order_id = client_order_id;
    if (remarks_size > 0) add.remarks = std::string(remarks_size, 'r');
    payload::TargetedOutrightOrderRequest request;
    request.target = payload::AuthDisconnectRequest{"vkm", "c1", 7};
    request.request.action = payload::OutrightOrderAction{add};
    auto body = bench_support::outright_order_body(request);
    return {std::move(body.operation_id), std::move(body.text)};
}

natsConnection* connect_c_client(const ozmira_shared::testing::NatsTestServer& server) {
    return bench_support::connect_local_c_client(server, "bench_vkm_orders");
}

// When each order's update arrived, by the number in its client order id "B<n>".
struct UpdateLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::unordered_map<std::size_t, Clock::time_point> arrived;
    std::vector<std::string> statuses;  // connection statuses, in order

    static void on_update(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
        const auto now = Clock::now();
        auto* log = static_cast<UpdateLog*>(closure);
        const std::string_view text(natsMsg_GetData(msg),
                                    static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
        const auto at = text.find(R"("client_order_id":"B)");
        if (at != std::string_view::npos) {
            const std::size_t number = std::strtoull(text.data() + at + 20, nullptr, 10);
            std::lock_guard lock(log->mutex);
            log->arrived.emplace(number, now);
        }
        natsMsg_Destroy(msg);
        log->changed.notify_all();
    }
    static void on_status(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
        auto* log = static_cast<UpdateLog*>(closure);
        {
            std::lock_guard lock(log->mutex);
            log->statuses.emplace_back(natsMsg_GetData(msg),
                                       static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
        }
        natsMsg_Destroy(msg);
        log->changed.notify_all();
    }
    template <class Predicate>
    bool wait(Predicate done, std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return done(); });
    }
};

// The frame log of the simulator by the id each frame carries.
std::unordered_map<std::string, ozmira_sim::vkm::SimWsFrame> frames_by_guid(
    const ozmira_sim::vkm::VkmSim& sim) {
    std::unordered_map<std::string, ozmira_sim::vkm::SimWsFrame> out;
    for (auto& frame : sim.ws_frames()) {
        const auto at = frame.text.find(R"("request_guid":")");
        if (at == std::string::npos) continue;
        const auto start = at + 16;
        const auto end = frame.text.find('"', start);
        out.emplace(frame.text.substr(start, end - start), frame);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000;
    if (n == 0) fail("the number of orders must be positive");
    nats_Open(-1);

    ozmira_shared::testing::TempFolder folder;
    auto server = ozmira_shared::testing::NatsTestServer::start();
    if (!server) fail("cannot start nats-server: " + server.error());

    ozmira_sim::vkm::VkmSim sim;
    sim.set_user("trader", {"s3cret", {"A1"}});
    sim.set_enum_mappings(ozmira_sim::vkm::sim_enum_mappings_json());
    sim.set_ws_responder(ozmira_sim::vkm::sim_order_responder({}));

    // The worker as the desktop program starts it.
    const std::vector<process::EnvironmentVariable> worker_env = {
        {"OZMIRA_NATS_URL", (*server)->url()},
        {"OZMIRA_NATS_TOKEN", (*server)->password()},
        {"OZMIRA_WORKER_GENERATION", "7"},
        {"OZMIRA_VKM_TLS_CERT_CACHE_DIR", (folder.path() / "pins").string()},
        {"TMPDIR", folder.path().string()},
        {"RUST_LOG", "info"}};
    process::ProcessSpec spec;
    spec.program = TESSARO_PROGRAM;
    spec.args = {"--tessaro", "vkm", "--broker-instance", "c1"};
    spec.environment = worker_env;
    const auto throws_file = folder.path() / "throws";
    for (const auto& [name, value] : ozmira_bench::throw_count_environment(throws_file))
        spec.environment.push_back({name, value});
    spec.working_directory = ozmira_bench::worker_working_folder(folder.path()).string();
    spec.standard_input = process::Stdio::null();
    spec.standard_output = process::Stdio::file((folder.path() / "stdout.log").string());
    spec.standard_error = process::Stdio::file((folder.path() / "stderr.log").string());
    std::optional<process::Child> worker;
    const auto stop_worker = [&worker] {
        if (!worker) return;
        ::kill(static_cast<pid_t>(worker->pid()), SIGTERM);
        (void)worker->wait_for(10s);
        worker.reset();
    };

    natsConnection* conn = connect_c_client(**server);
    UpdateLog log;
    natsSubscription* updates = nullptr;
    natsSubscription* statuses = nullptr;
    natsConnection_Subscribe(&updates, conn, (std::string(kPrefix) + "trade.order.evt").c_str(),
                             &UpdateLog::on_update, &log);
    natsConnection_Subscribe(&statuses, conn, (std::string(kPrefix) + "sys.conn.evt").c_str(),
                             &UpdateLog::on_status, &log);
    natsConnection_Flush(conn);

    // A login, until its websocket has authenticated (one more "connected" status).
    const auto connected_count = [&log] {
        return static_cast<std::size_t>(std::count_if(
            log.statuses.begin(), log.statuses.end(),
            [](const auto& s) { return s.find(R"("status":"connected")") != std::string::npos; }));
    };
    const auto log_in = [&] {
        std::size_t before = 0;
        {
            std::lock_guard lock(log.mutex);
            before = connected_count();
        }
        auto login = bench_support::bare_nats_request(
            conn, std::string(kPrefix) + "auth.login.req",
            R"({"username":"trader","password":"s3cret","meta":{"appEnv":"demo"}})", 60'000);
        if (!login || login->find(R"("ok":true)") == std::string::npos)
            fail("login failed: " + login.value_or("no reply"));
        if (!log.wait([&] { return connected_count() > before; }))
            fail("the websocket never authenticated");
    };
    // A fresh worker: readiness, the trade endpoint, the login, the websocket authenticated.
    const auto start_worker = [&] {
        stop_worker();
        auto spawned = process::spawn(spec);
        if (!spawned) fail("cannot start the worker: " + spawned.error().message);
        worker.emplace(std::move(*spawned));
        const auto ready_by = Clock::now() + 60s;
        while (!bench_support::bare_nats_request(conn, std::string(kPrefix) + "sys.ready.req", "",
                                                 1000)) {
            if (Clock::now() > ready_by) fail("the worker never answered readiness");
        }
        if (!bench_support::bare_nats_request(conn, std::string(kPrefix) + "config.endpoints.upd",
                                              R"({"trade":{"ip":"127.0.0.1","port":)" +
                                                  std::to_string(sim.port()) +
                                                  R"(},"market_data":{"ip":"127.0.0.1","port":9}})",
                                              10'000))
            fail("the endpoints update was not answered");
        log_in();
    };
    start_worker();

    // Orders, one at a time; a few first to warm every path up.
    Row to_frame{"order -> frame at simulator", {}};
    Row to_update{"order -> update (less sim)", {}};
    Row to_receipt{"order -> receipt", {}};
    std::vector<std::pair<std::string, Clock::time_point>> sent;  // operation id, publish time
    sent.reserve(n);
    std::size_t command_bytes = 0;
    const std::size_t warm = 100;
    // The worker's exceptions and wake-ups over the orders, summed over its restarts.
    std::uint64_t thrown = 0;
    ozmira_bench::SwitchDelta switches;
    std::map<long, ozmira_bench::ThreadSwitches> switches_at;
    std::string by_thread;  // of the last worker
    std::size_t segment_orders = 0;
    std::uint64_t thrown_at = 0;
    const auto count_from = [&] {
        switches_at = ozmira_bench::read_thread_switches(static_cast<long>(worker->pid()));
        segment_orders = 0;
        thrown_at = ozmira_bench::read_thrown_count(throws_file).value_or(0);
    };
    const auto count_to = [&] {
        const auto now = ozmira_bench::read_thread_switches(static_cast<long>(worker->pid()));
        const auto delta = ozmira_bench::switch_delta(switches_at, now);
        by_thread = ozmira_bench::wakeups_by_thread(
            switches_at, now, static_cast<double>(std::max<std::size_t>(segment_orders, 1)), 10);
        switches.voluntary += delta.voluntary;
        switches.involuntary += delta.involuntary;
        switches.threads = delta.threads;
        switches.woken = std::max(switches.woken, delta.woken);
        thrown += ozmira_bench::read_thrown_count(throws_file).value_or(0) - thrown_at;
    };
    count_from();
    for (std::size_t i = 0; i < n + warm; ++i) {
        // The worker keeps every answered operation among its 1,024 pending ones for as long as
        // it runs (a new login carries them over); a fresh worker (untimed) has none.
        if (i > 0 && i % 1000 == 0) {
            count_to();
            start_worker();
            count_from();
        }
        ++segment_orders;
        const auto [operation_id, body] = outright_add("B" + std::to_string(i), 0);
        const auto start = Clock::now();
        auto reply = bench_support::bare_nats_request(
            conn, std::string(kPrefix) + "outright-order.ops.req", body, 20'000);
        const auto replied = Clock::now();
        if (!reply || reply->find(R"("worker":"accepted")") == std::string::npos)
            fail("order " + std::to_string(i) + " was not accepted: " + reply.value_or("no reply"));
        if (!log.wait([&log, i] { return log.arrived.contains(i); }))
            fail("no order update for order " + std::to_string(i));
        if (i < warm) continue;
        to_receipt.us.push_back(micros(replied - start));
        sent.emplace_back(operation_id, start);
    }
    count_to();
    {
        const auto frames = frames_by_guid(sim);
        std::lock_guard lock(log.mutex);
        for (std::size_t k = 0; k < sent.size(); ++k) {
            const auto found = frames.find(sent[k].first);
            if (found == frames.end() || !found->second.answered)
                fail("no answered frame for operation " + sent[k].first);
            const auto& frame = found->second;
            command_bytes = frame.text.size();
            to_frame.us.push_back(micros(frame.arrived - sent[k].second));
            const auto update = log.arrived.at(k + warm);
            to_update.us.push_back(micros(update - sent[k].second) -
                                   micros(*frame.answered - frame.arrived));
        }
    }

    // Peer: a bare request round trip through the same server.
    Row nats_peer{"peer: NATS request (C)", {}};
    {
        auto responder = ozmira_shared::testing::FakeResponder::start(
            (*server)->url(), (*server)->password(), "bench.echo",
            [](const std::string& payload) { return ozmira_shared::testing::FakeReply{payload}; });
        if (!responder) fail("cannot start the responder: " + responder.error());
        const std::string body(command_bytes, 'x');
        for (std::size_t i = 0; i < n + warm; ++i) {
            const auto start = Clock::now();
            if (!bench_support::bare_nats_request(conn, "bench.echo", body, 10'000))
                fail("echo request failed");
            if (i >= warm) nats_peer.us.push_back(micros(Clock::now() - start));
        }
    }

    // Peer: a bare websocket write of a frame of the command's size to the same simulator, over
    // TLS as the worker's, until the frame arrives there.
    Row ws_peer{"peer: websocket write", {}};
    {
        asio::io_context io;
        asio::ssl::context tls(asio::ssl::context::tls_client);
        tls.set_verify_mode(asio::ssl::verify_none);
        beast::websocket::stream<beast::ssl_stream<asio::ip::tcp::socket>> ws(io, tls);
        beast::get_lowest_layer(ws).connect(
            asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), sim.port()));
        beast::get_lowest_layer(ws).set_option(asio::ip::tcp::no_delay(true));
        ws.next_layer().handshake(asio::ssl::stream_base::client);
        ws.handshake("127.0.0.1:" + std::to_string(sim.port()), "/ws");
        ws.text(true);
        std::vector<std::pair<std::string, Clock::time_point>> written;
        written.reserve(n);
        const std::size_t before = sim.ws_frames().size();
        for (std::size_t i = 0; i < n + warm; ++i) {
            std::string guid = "peer-" + std::to_string(i);
            std::string text =
                R"({"event":"bench:write","request_guid":")" + guid + R"(","data":")";
            text.append(command_bytes > text.size() + 2 ? command_bytes - text.size() - 2 : 0, 'x');
            text += "\"}";
            const auto start = Clock::now();
            ws.write(asio::buffer(text));
            if (i >= warm) written.emplace_back(std::move(guid), start);
            // One frame in flight at a time, as the orders above.
            if (!sim.wait_for_ws_frames(before + i + 1)) fail("the simulator stopped reading");
        }
        const auto frames = frames_by_guid(sim);
        for (const auto& [guid, start] : written) {
            const auto found = frames.find(guid);
            if (found == frames.end()) fail("the simulator never got " + guid);
            ws_peer.us.push_back(micros(found->second.arrived - start));
        }
    }

    // The worker's configuration read, here with the worker's command line and environment in an
    // empty folder.
    Row config_read{"config read (load_app_config)", {}};
    {
        tessaro::install_process_cli(tessaro::Cli{"vkm", "c1", false});
        for (const auto& variable : worker_env)
            ::setenv(variable.name.c_str(), variable.value.c_str(), 1);
        const auto cwd = std::filesystem::current_path();
        std::filesystem::current_path(folder.path());
        for (std::size_t i = 0; i < n + warm; ++i) {
            const auto start = Clock::now();
            auto config = tessaro::load_app_config();
            const auto end = Clock::now();
            if (!config) fail("configuration read failed: " + config.error().message);
            if (i >= warm) config_read.us.push_back(micros(end - start));
        }
        std::filesystem::current_path(cwd);
    }

    std::printf(
        "VKM outright adds through the worker, one at a time, %zu orders (command %zu "
        "bytes)\n",
        n, command_bytes);
    for (Row* row : {&to_frame, &to_update, &to_receipt, &nats_peer, &ws_peer, &config_read})
        print_row(*row);
    const double frame_p50 = to_frame.us[to_frame.us.size() / 2];
    const double config_p50 = config_read.us[config_read.us.size() / 2];
    std::printf("configuration read (not per message): %.1f%% of the p50 order -> frame\n",
                100.0 * config_p50 / frame_p50);
    std::printf("order -> frame p50 / bare NATS request p50: %.2fx\n",
                frame_p50 / nats_peer.us[nats_peer.us.size() / 2]);
    std::printf("worker: %s\n", ozmira_bench::counters_line(thrown, switches,
                                                            static_cast<double>(n + warm), "order")
                                    .c_str());
    std::printf("worker wake-ups per order by thread (its last run): %s\n", by_thread.c_str());

    natsSubscription_Destroy(updates);
    natsSubscription_Destroy(statuses);
    natsConnection_Close(conn);
    natsConnection_Destroy(conn);
    stop_worker();
    nats_Close();
    return 0;
}
