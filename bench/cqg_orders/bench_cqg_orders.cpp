// One CQG outright new order at a time through the real worker program, against a real
// nats-server and the CQG simulator (plain websocket), measured in one run beside a bare peer:
//
//   order -> request     the order published as a request until its CQG order request arrives
//                        at the simulator (the simulator's frame log)
//   order -> reply       the order until the worker's reply is back (the reply means written)
//   peer: NATS + write   a C-client request of the order's body answered by a bare responder,
//                        then the same order-request bytes written on a bare Beast websocket to
//                        the same simulator, until they arrive there
//   peer: NATS request   the request alone
//   peer: ws write       the write alone
//
// Each row gives p50 and p99 in microseconds over N orders (default 5,000), a peer sample taken
// after each order so that both see the same load; every order must be answered as accepted, or
// the run stops with the reason. The session keeps every written order among its 1,024 pending
// provider results until CQG's verdict, which this simulator never sends, so the worker is
// restarted (untimed) every 1,000 orders. Goal: order -> request p50 within 1.5 times the peer's.
#include <nats/nats.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bare_nats_client.hpp"
#include "cqg_bench_worker.hpp"
#include "cqg_sim.hpp"
#include "latency_rows.hpp"
#include "local_c_client.hpp"
#include "outright_order_body.hpp"
#include "ozmira_shared/testing/fake_responder.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace payload = ozmira_shared::nats::nats_payload;
namespace sim = ozmira_sim::cqg;
namespace webapi = tessaro::adapters::cqg::webapi;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Row = bench_support::LatencyRow;
using bench_support::micros;
using bench_support::percentile;
using bench_support::print_row;

constexpr const char* kPrefix = "broker.cqg.h1.";
constexpr std::size_t kOrdersPerWorker = 1000;

[[noreturn]] void fail(const std::string& why) {
    bench_support::fail("bench_cqg_orders", why);
}

// A limit order as the desktop program sends it, with its operation identity.
std::string new_order(const std::string& client_order_id) {
    payload::NewOutrightOrder add;
    add.trader_account = "ACC-7";
    add.exchange_name = "CME";
    add.contract_name = "ES";
    add.contract_date = "202703";
    add.order_type = payload::OrderType::limit;
    add.time_in_force = payload::TimeInForce::day;
    add.order_side = payload::CanonicalOrderSide::buy;
    add.lots = 1;
    add.price1 = 5012.25;
    add.client_order_id = client_order_id;
    payload::TargetedOutrightOrderRequest request;
    request.target = payload::AuthDisconnectRequest{"cqg", "h1", 7};
    request.request.action = payload::OutrightOrderAction{add};
    return bench_support::outright_order_body(request).text;
}

// The client order id of a frame's first order request, if it carries a new order.
std::optional<std::string> order_of(const sim::SimClientFrame& frame) {
    if (!frame.message || frame.message->order_requests.empty()) return std::nullopt;
    const auto& request = frame.message->order_requests.front();
    if (!request.new_order) return std::nullopt;
    return request.new_order->order.cl_order_id;
}

// When each frame arrived at the simulator, as it logs them: the orders by client order id, the
// peer's frames in order, and the last order request's bytes.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    std::unordered_map<std::string, Clock::time_point> orders;
    std::vector<Clock::time_point> peer;
    std::vector<std::byte> request_bytes;
    std::size_t peer_connection = SIZE_MAX;

    void on_frame(const sim::SimClientFrame& frame) {
        {
            std::lock_guard lock(mutex);
            if (frame.connection == peer_connection) {
                peer.push_back(frame.arrived);
            } else if (auto order = order_of(frame)) {
                orders.emplace(*order, frame.arrived);
                request_bytes = frame.bytes;
            }
        }
        changed.notify_all();
    }
    template <class Predicate>
    bool wait(Predicate done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return done(); });
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 5'000;
    if (n == 0) fail("the number of orders must be positive");
    nats_Open(-1);

    ozmira_shared::testing::TempFolder folder;
    auto server = ozmira_shared::testing::NatsTestServer::start();
    if (!server) fail("cannot start nats-server: " + server.error());
    Arrivals arrivals;
    sim::SimOptions options;
    options.tls = false;
    options.on_client_frame = [&arrivals](const sim::SimClientFrame& frame) {
        arrivals.on_frame(frame);
    };
    sim::CqgSim cqg(sim::logon_scenario("tok-1", {{7, "ACC-7"}}), options);

    bench_support::CqgBenchWorkerOptions worker_options;
    worker_options.bench = "bench_cqg_orders";
    worker_options.program = TESSARO_PROGRAM;
    worker_options.broker_instance = "h1";
    worker_options.log_filter = "warn";
    worker_options.count_throws = false;
    worker_options.username = "ann";
    worker_options.password = "secret";
    worker_options.market_data_port = 1;
    bench_support::CqgBenchWorker worker(**server, folder.path(), cqg.url(), worker_options);

    natsConnection* conn = bench_support::connect_local_c_client(**server, "bench_cqg_orders");
    const auto ask = [conn](const std::string& route, const std::string& body, int timeout_ms) {
        return bench_support::bare_nats_request(conn, std::string(kPrefix) + route, body,
                                                timeout_ms);
    };

    // A fresh worker: readiness, the endpoint, the login, and the order's contract resolved by a
    // price subscription whose resolution request the bench answers as CQG would.
    const auto start_worker = [&] {
        const std::size_t connection = cqg.connections();
        worker.start(conn);
        std::optional<std::string> subscribed;
        std::thread subscriber([&] {
            subscribed = ask("mktdata.subscribe.req",
                             R"({"service":"spreader","symbols":["CME\\ES\\202703"]})", 30'000);
        });
        std::optional<std::uint64_t> asked;
        const auto asked_by = Clock::now() + 30s;
        while (!asked && Clock::now() < asked_by) {
            for (const auto& frame : cqg.client_frames()) {
                if (frame.connection != connection || !frame.message) continue;
                const auto head = sim::sim_client_head(*frame.message);
                if (head.kind == sim::SimClientKind::information_request && head.request_id &&
                    *head.request_id != 1)
                    asked = head.request_id;
            }
            if (!asked) std::this_thread::sleep_for(1ms);
        }
        if (!asked) {
            subscriber.join();
            fail("the session never asked for the contract");
        }
        webapi::ServerMsg answer;
        webapi::InformationReport& report = answer.information_reports.emplace_back();
        report.id = static_cast<std::uint32_t>(*asked);
        auto& metadata = report.symbol_resolution_report.emplace().contract_metadata;
        metadata.contract_id = 4711;
        metadata.contract_symbol = "F.US.EPH27";
        metadata.correct_price_scale = 0.25;
        metadata.tick_size = 0.25;
        cqg.push({{sim::SimSend{answer}}});
        subscriber.join();
        if (!subscribed || subscribed->find(R"("ok":true)") == std::string::npos)
            fail("the subscription failed: " + subscribed.value_or("no reply"));
    };

    // The peers: the order's body as a bare request over the same server, then the order's
    // request bytes over a bare websocket to the same simulator; one sample after each order, so
    // both see the same load.
    Row to_request{"order -> request at sim", {}};
    Row to_reply{"order -> reply", {}};
    Row peer{"peer: NATS + ws write", {}};
    Row nats_peer{"peer: NATS request (C)", {}};
    Row ws_peer{"peer: ws write (Beast)", {}};
    auto responder = ozmira_shared::testing::FakeResponder::start(
        (*server)->url(), (*server)->password(), "bench.echo",
        [](const std::string&) { return ozmira_shared::testing::FakeReply{R"({"ok":true})"}; });
    if (!responder) fail("cannot start the responder: " + responder.error());
    asio::io_context io;
    beast::websocket::stream<asio::ip::tcp::socket> ws(io);
    std::vector<std::byte> request_bytes;
    std::string body_sample;
    const std::size_t warm = 100;
    for (std::size_t i = 0; i < n + warm; ++i) {
        if (i % kOrdersPerWorker == 0) start_worker();
        const std::string client_order_id = "B" + std::to_string(i);
        const std::string body = new_order(client_order_id);
        const auto start = Clock::now();
        auto reply = ask("outright-order.ops.req", body, 20'000);
        const auto replied = Clock::now();
        if (!reply || reply->find(R"("worker":"accepted")") == std::string::npos)
            fail("order " + std::to_string(i) + " was not accepted: " + reply.value_or("no reply"));
        if (!arrivals.wait([&] { return arrivals.orders.contains(client_order_id); }))
            fail("order " + std::to_string(i) + " never reached CQG");
        if (i == 0) {
            // The peer's connection, once the first order request is there to copy.
            {
                std::lock_guard lock(arrivals.mutex);
                request_bytes = arrivals.request_bytes;
                arrivals.peer_connection = cqg.connections();
            }
            ws.next_layer().connect(
                asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), cqg.port()));
            ws.next_layer().set_option(asio::ip::tcp::no_delay(true));
            ws.handshake("127.0.0.1:" + std::to_string(cqg.port()), "/");
            ws.binary(true);
        }
        const auto peer_start = Clock::now();
        if (!bench_support::bare_nats_request(conn, "bench.echo", body, 10'000))
            fail("echo request failed");
        const auto peer_answered = Clock::now();
        ws.write(asio::buffer(request_bytes));
        if (!arrivals.wait([&] { return arrivals.peer.size() == i + 1; }))
            fail("the simulator stopped reading the peer");
        if (i < warm) continue;
        body_sample = body;
        std::lock_guard lock(arrivals.mutex);
        to_request.us.push_back(micros(arrivals.orders.at(client_order_id) - start));
        to_reply.us.push_back(micros(replied - start));
        peer.us.push_back(micros(arrivals.peer[i] - peer_start));
        nats_peer.us.push_back(micros(peer_answered - peer_start));
        ws_peer.us.push_back(micros(arrivals.peer[i] - peer_answered));
    }
    worker.stop();
    beast::error_code ignored;
    ws.close(beast::websocket::close_code::normal, ignored);

    std::printf(
        "CQG outright new orders through the worker, one at a time, %zu orders (request "
        "%zu bytes, order body %zu bytes)\n",
        n, request_bytes.size(), body_sample.size());
    for (Row* row : {&to_request, &to_reply, &peer, &nats_peer, &ws_peer}) print_row(*row);
    std::printf("order -> request / peer: p50 %.2fx, p99 %.2fx (goal 1.5x)\n",
                percentile(to_request, 500) / percentile(peer, 500),
                percentile(to_request, 990) / percentile(peer, 990));

    natsConnection_Close(conn);
    natsConnection_Destroy(conn);
    nats_Close();
    return 0;
}
