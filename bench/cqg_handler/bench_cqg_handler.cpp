// One CQG outright order at a time through the real worker program, against a real nats-server
// and the CQG simulator (the worker logged on), measured in one run beside a bare peer:
//
//   order -> answer     the order published as a request until the worker's reply (its receipt,
//                       settled by the session's answer) is back
//   peer: NATS request  a C-client request of the same size and its echo from a C-client
//                       responder on the same server
//
// The two take turns, one order then one echo, so both see the same machine. Each row gives p50
// and p99 in microseconds over N requests (default 1,000) after a warm-up; every order must be
// answered by the session (its refusal of a contract it never resolved, so the handler's path is
// measured without the websocket write that bench/cqg_orders measures), or the run stops with the
// reason. Also the worker's exceptions per
// order (a __cxa_throw counter preloaded into it). Goal: order -> answer p50 within 1.5 times the
// peer's.
#include <nats/nats.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bare_nats_client.hpp"
#include "cqg_bench_worker.hpp"
#include "cqg_sim.hpp"
#include "latency_rows.hpp"
#include "local_c_client.hpp"
#include "outright_order_body.hpp"
#include "ozmira_shared/testing/fake_responder.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "process_counters.hpp"

namespace {

namespace payload = ozmira_shared::nats::nats_payload;
namespace sim = ozmira_sim::cqg;
namespace webapi = tessaro::adapters::cqg::webapi;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Row = bench_support::LatencyRow;
using bench_support::micros;
using bench_support::percentile;
using bench_support::print_row;

constexpr const char* kPrefix = "broker.cqg.c1.";

[[noreturn]] void fail(const std::string& why) {
    bench_support::fail("bench_cqg_handler", why);
}

// An outright limit add for the simulator's account, with its operation identity.
std::string outright_add(std::size_t number) {
    payload::NewOutrightOrder add;
    add.trader_account = "ACC-7";
    add.exchange_name = "CME";
    add.contract_name = "ES";
    add.contract_date = "202503";
    add.order_type = payload::OrderType::limit;
    add.time_in_force = payload::TimeInForce::day;
    add.order_side = payload::CanonicalOrderSide::buy;
    add.lots = 1;
    add.price1 = 5012.25;
    add.client_order_id = "B" + std::to_string(number);
    payload::TargetedOutrightOrderRequest request;
    request.target = payload::AuthDisconnectRequest{"cqg", "c1", 7};
    request.request.action = payload::OutrightOrderAction{add};
    return bench_support::outright_order_body(request).text;
}

natsConnection* connect_c_client(const ozmira_shared::testing::NatsTestServer& server) {
    return bench_support::connect_local_c_client(server, "bench_cqg_handler");
}

// Every connection logs on and gets one account.
sim::SimScenario logon_scenario() {
    return sim::logon_scenario("tok-b", {{7, "ACC-7"}});
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000;
    if (n == 0) fail("the number of orders must be positive");
    nats_Open(-1);
    ozmira_shared::testing::TempFolder folder;
    auto server = ozmira_shared::testing::NatsTestServer::start();
    if (!server) fail("cannot start nats-server: " + server.error());
    sim::SimOptions sim_options;
    sim_options.tls = false;
    sim::CqgSim cqg(logon_scenario(), sim_options);

    bench_support::CqgBenchWorkerOptions worker_options;
    worker_options.bench = "bench_cqg_handler";
    // OZMIRA_BENCH_TESSARO: another build of the worker program, to compare two builds in turn
    // on the same machine.
    const char* program = std::getenv("OZMIRA_BENCH_TESSARO");
    worker_options.program = program != nullptr && *program != '\0' ? program : TESSARO_PROGRAM;
    worker_options.broker_instance = "c1";
    // A fresh worker each time (its order-operation registry empty).
    bench_support::CqgBenchWorker worker(**server, folder.path(), cqg.url(), worker_options);
    const auto throws_file = worker.throws_file();
    natsConnection* conn = connect_c_client(**server);
    worker.start(conn);

    auto responder = ozmira_shared::testing::FakeResponder::start(
        (*server)->url(), (*server)->password(), "bench.echo",
        [](const std::string& body) { return ozmira_shared::testing::FakeReply{body}; });
    if (!responder) fail("cannot start the responder: " + responder.error());

    Row to_answer{"order -> answer", {}};
    Row peer{"peer: NATS request (C)", {}};
    const std::size_t warm = 50;
    std::uint64_t thrown = 0;
    std::uint64_t thrown_at = ozmira_bench::read_thrown_count(throws_file).value_or(0);
    std::size_t since_start = 0;
    for (std::size_t i = 0; i < n + warm; ++i) {
        // Every answered operation stays among the worker's 1,024 pending ones while it runs: a
        // fresh worker (untimed) has none.
        if (since_start == 1000) {
            thrown += ozmira_bench::read_thrown_count(throws_file).value_or(0) - thrown_at;
            worker.start(conn);
            thrown_at = ozmira_bench::read_thrown_count(throws_file).value_or(0);
            since_start = 0;
        }
        ++since_start;
        const std::string body = outright_add(i);
        const auto start = Clock::now();
        auto reply = bench_support::bare_nats_request(
            conn, std::string(kPrefix) + "outright-order.ops.req", body, 20'000);
        const auto replied = Clock::now();
        // The session's own answer: the contract was never resolved, so nothing is written.
        if (!reply || reply->find("OR2104.contractNotResolved") == std::string::npos)
            fail("order " + std::to_string(i) +
                 " got no session answer: " + reply.value_or("no reply"));
        const std::string echo_body(body.size(), 'x');
        const auto echo_start = Clock::now();
        if (!bench_support::bare_nats_request(conn, "bench.echo", echo_body, 10'000))
            fail("echo request failed");
        const auto echoed = Clock::now();
        if (i < warm) continue;
        to_answer.us.push_back(micros(replied - start));
        peer.us.push_back(micros(echoed - echo_start));
    }
    thrown += ozmira_bench::read_thrown_count(throws_file).value_or(0) - thrown_at;
    worker.stop();

    std::printf("CQG outright order through the worker, one at a time (%zu orders)\n", n);
    print_row(to_answer);
    print_row(peer);
    const double ratio = percentile(to_answer, 500) / percentile(peer, 500);
    std::printf("order -> answer p50 / peer p50: %.2f (goal <= 1.50)\n", ratio);
    std::printf("worker exceptions per order: %.3f\n",
                static_cast<double>(thrown) / static_cast<double>(n + warm));
    natsConnection_Destroy(conn);
    return 0;
}
