// One CQG outright order at a time through the real worker program, against a real nats-server
// and the CQG simulator (the worker logged on), measured in one run beside a bare peer:
//
//   order -> answer     the order published as a request until the worker's reply (its receipt,
//                       settled by the session's answer) is back
//   peer: NATS request  a C-client request of the same size and its echo from a C-client
//                       responder on the same server
//   peer: receipt + answer
//                       the same, its responder publishing a receipt-sized event before it
//                       answers, each written at once: the messages the handler itself must send
//
// The three take turns, one order then one echo then one receipted echo, so all see the same
// machine. Each row gives p50 and p99 in microseconds over N requests (default 1,000) after a
// warm-up; every order must be answered by the session (its refusal of a contract it never
// resolved, so the handler's path is measured without the websocket write that bench/cqg_orders
// measures), or the run stops with the reason. Also the worker's CPU time and wake-ups per order,
// which do not move with how long the machine takes to wake a sleeping thread as the latencies
// do, and its exceptions per order (a __cxa_throw counter preloaded into it). Goal: order ->
// answer p50 within 1.5 times the plain peer's.
#include <nats/nats.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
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

// The second peer: a C responder that, as the worker's admission does, publishes a receipt before
// it answers, each written at once on its own connection. The floor of what the handler must
// send: the request, a receipt event and the answer.
struct ReceiptResponder {
    natsConnection* conn = nullptr;
    natsSubscription* sub = nullptr;
    std::string receipt;
};

void on_receipted_request(natsConnection* nc, natsSubscription* /*sub*/, natsMsg* msg,
                          void* closure) {
    const auto* responder = static_cast<const ReceiptResponder*>(closure);
    natsConnection_Publish(nc, "bench.receipt.evt", responder->receipt.data(),
                           static_cast<int>(responder->receipt.size()));
    if (const char* reply = natsMsg_GetReply(msg); reply != nullptr)
        natsConnection_Publish(nc, reply, natsMsg_GetData(msg), natsMsg_GetDataLength(msg));
    natsMsg_Destroy(msg);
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

    // A receipt the size of the worker's.
    ReceiptResponder receipted{connect_c_client(**server), nullptr, std::string(420, 'r')};
    if (natsConnection_Subscribe(&receipted.sub, receipted.conn, "bench.receipted",
                                 &on_receipted_request, &receipted) != NATS_OK ||
        natsConnection_FlushTimeout(receipted.conn, 5'000) != NATS_OK)
        fail("cannot start the receipt responder");

    Row to_answer{"order -> answer", {}};
    Row peer{"peer: NATS request (C)", {}};
    Row receipt_peer{"peer: receipt + answer (C)", {}};
    const std::size_t warm = 50;
    std::uint64_t thrown = 0;
    std::uint64_t thrown_at = ozmira_bench::read_thrown_count(throws_file).value_or(0);
    // The worker's CPU time and wake-ups over the timed orders: unlike the latency, they do not
    // move with how long the machine takes to wake a sleeping thread.
    std::uint64_t cpu_us = 0;
    std::uint64_t wakes = 0;
    std::uint64_t cpu_at = 0;
    std::map<long, ozmira_bench::ThreadSwitches> switches_at;
    std::size_t counted = 0;
    auto count_from_here = [&] {
        cpu_at = ozmira_bench::read_process_cpu_us(worker.pid());
        switches_at = ozmira_bench::read_thread_switches(worker.pid());
    };
    auto count_to_here = [&] {
        cpu_us += ozmira_bench::read_process_cpu_us(worker.pid()) - cpu_at;
        wakes += ozmira_bench::switch_delta(switches_at,
                                            ozmira_bench::read_thread_switches(worker.pid()))
                     .voluntary;
    };
    std::size_t since_start = 0;
    for (std::size_t i = 0; i < n + warm; ++i) {
        if (i == warm) count_from_here();
        // Every answered operation stays among the worker's 1,024 pending ones while it runs: a
        // fresh worker (untimed) has none.
        if (since_start == 1000) {
            thrown += ozmira_bench::read_thrown_count(throws_file).value_or(0) - thrown_at;
            if (i > warm) count_to_here();
            worker.start(conn);
            thrown_at = ozmira_bench::read_thrown_count(throws_file).value_or(0);
            if (i >= warm) count_from_here();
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
        if (!bench_support::bare_nats_request(conn, "bench.receipted", echo_body, 10'000))
            fail("receipted request failed");
        const auto receipted_at = Clock::now();
        if (i < warm) continue;
        ++counted;
        to_answer.us.push_back(micros(replied - start));
        peer.us.push_back(micros(echoed - echo_start));
        receipt_peer.us.push_back(micros(receipted_at - echoed));
    }
    thrown += ozmira_bench::read_thrown_count(throws_file).value_or(0) - thrown_at;
    count_to_here();
    worker.stop();

    std::printf("CQG outright order through the worker, one at a time (%zu orders)\n", n);
    print_row(to_answer);
    print_row(peer);
    print_row(receipt_peer);
    const double ratio = percentile(to_answer, 500) / percentile(peer, 500);
    std::printf("order -> answer p50 / peer p50: %.2f (goal <= 1.50)\n", ratio);
    std::printf("order -> answer p50 / receipt peer p50: %.2f\n",
                percentile(to_answer, 500) / percentile(receipt_peer, 500));
    std::printf("worker CPU per order: %.1f us, wake-ups per order: %.2f\n",
                static_cast<double>(cpu_us) / static_cast<double>(counted),
                static_cast<double>(wakes) / static_cast<double>(counted));
    std::printf("worker exceptions per order: %.3f\n",
                static_cast<double>(thrown) / static_cast<double>(n + warm));
    natsSubscription_Unsubscribe(receipted.sub);
    natsConnection_Close(receipted.conn);
    natsSubscription_Destroy(receipted.sub);
    natsConnection_Destroy(receipted.conn);
    natsConnection_Destroy(conn);
    return 0;
}
