// CQG order statuses with their trades through the real worker program, against a real
// nats-server and the CQG simulator (the worker logged on), measured in one run beside a bare
// peer:
//
//   message -> last fill   the simulator sends one server message of 50 order statuses, each
//                          with a fill transaction of one trade; timed until the 50 orders and
//                          the 50 fills the worker publishes have all reached a subscriber
//   peer: 100 publishes    a bare C client publishes the same 100 payloads (as the worker wrote
//                          them) to the same subscriber
//
// The two take turns, so both see the same machine. Each row gives p50 and p99 in microseconds
// over N rounds (default 200) after a warm-up. Also the worker's exceptions per message (a
// __cxa_throw counter preloaded into it). BENCH_WORKER_LOG sets the worker's log filter (default
// "info", the level it runs at). Goal: message -> last fill p50 within 2 times the peer's.
#include <nats/nats.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cqg_bench_worker.hpp"
#include "cqg_sim.hpp"
#include "latency_rows.hpp"
#include "local_c_client.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "process_counters.hpp"

namespace {

namespace sim = ozmira_sim::cqg;
namespace webapi = tessaro::adapters::cqg::webapi;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Row = bench_support::LatencyRow;
using bench_support::micros;
using bench_support::percentile;
using bench_support::print_row;

constexpr const char* kPrefix = "broker.cqg.c1.";
constexpr int kStatuses = 50;

[[noreturn]] void fail(const std::string& why) {
    bench_support::fail("bench_cqg_fills", why);
}

natsConnection* connect_c_client(const ozmira_shared::testing::NatsTestServer& server) {
    return bench_support::connect_local_c_client(server, "bench_cqg_fills");
}

// Round `round`'s message: 50 filled orders of account 7, every id new to the session.
webapi::ServerMsg filled_orders(std::size_t round) {
    webapi::ServerMsg message;
    for (int i = 0; i < kStatuses; ++i) {
        const std::string id = std::to_string(round) + "-" + std::to_string(i);
        webapi::OrderStatus& status = message.order_statuses.emplace_back();
        status.account_id = 7;
        status.chain_order_id = "CH" + id;
        status.order_id = "O" + id;
        status.status = 5;
        status.fill_cnt = 1;
        webapi::Order& order = status.order.get_or_emplace();
        order.account_id = 7;
        order.contract_id = 501;
        order.cl_order_id = "C" + id;
        order.side = 1;
        order.uint32_qty = 1;
        webapi::TransactionStatus& transaction = status.transaction_statuses.emplace_back();
        transaction.status = 11;
        transaction.cl_order_id = order.cl_order_id;
        transaction.trans_id = static_cast<std::uint64_t>(round * kStatuses + i);
        webapi::Trade& trade = transaction.trades.emplace_back();
        trade.trade_id = "T" + id;
        trade.trade_match_id = "M" + id;
        trade.contract_id = 501;
        trade.trade_date = 20260315;
        trade.price_correct = 5012.25;
        trade.side = 1;
        trade.qty.get_or_emplace().significand = 1;
    }
    return message;
}

// The next `count` messages of the subscription, in order; fails after 20 s of quiet.
std::vector<std::string> receive(natsSubscription* subscription, int count) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        natsMsg* message = nullptr;
        if (natsSubscription_NextMsg(&message, subscription, 20'000) != NATS_OK)
            fail("a message did not arrive (" + std::to_string(i) + " of " + std::to_string(count) +
                 ")");
        out.emplace_back(natsMsg_GetData(message),
                         static_cast<std::size_t>(natsMsg_GetDataLength(message)));
        natsMsg_Destroy(message);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    if (n == 0) fail("the number of rounds must be positive");
    nats_Open(-1);
    ozmira_shared::testing::TempFolder folder;
    auto server = ozmira_shared::testing::NatsTestServer::start();
    if (!server) fail("cannot start nats-server: " + server.error());
    sim::SimOptions sim_options;
    sim_options.tls = false;
    sim::CqgSim cqg(sim::logon_scenario("tok-f", {{7, "ACC-7"}}), sim_options);

    bench_support::CqgBenchWorkerOptions worker_options;
    worker_options.bench = "bench_cqg_fills";
    worker_options.program = TESSARO_PROGRAM;
    worker_options.broker_instance = "c1";
    if (const char* log = std::getenv("BENCH_WORKER_LOG")) worker_options.log_filter = log;
    bench_support::CqgBenchWorker worker(**server, folder.path(), cqg.url(), worker_options);
    const auto throws_file = worker.throws_file();

    natsConnection* conn = connect_c_client(**server);
    natsConnection* publisher = connect_c_client(**server);
    worker.start(conn);

    // Orders and fills on one subscription, in the order the worker published them; the peer's
    // copies on another of the same connection.
    natsSubscription* events = nullptr;
    natsSubscription* copies = nullptr;
    if (natsConnection_SubscribeSync(&events, conn, (std::string(kPrefix) + "trade.>").c_str()) !=
            NATS_OK ||
        natsConnection_SubscribeSync(&copies, conn, "bench.copy.>") != NATS_OK ||
        natsConnection_Flush(conn) != NATS_OK)
        fail("cannot subscribe");

    Row worker_row{"message -> last fill", {}};
    Row peer{"peer: 100 publishes (C)", {}};
    Row first_row{"message -> first event", {}};
    const std::size_t warm = 20;
    std::vector<std::string> payloads;
    const std::uint64_t thrown_at = ozmira_bench::read_thrown_count(throws_file).value_or(0);
    for (std::size_t round = 0; round < n + warm; ++round) {
        const webapi::ServerMsg message = filled_orders(round);
        const auto start = Clock::now();
        cqg.push({sim::SimAction{sim::SimSend{message}}});
        payloads = receive(events, 1);
        const auto first_event = Clock::now();
        auto rest = receive(events, 2 * kStatuses - 1);
        payloads.insert(payloads.end(), rest.begin(), rest.end());
        const auto last_fill = Clock::now();
        if (payloads.back().find(R"("fill_id":"M)") == std::string::npos)
            fail("the last event is not a fill: " + payloads.back());

        const auto peer_start = Clock::now();
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            const char* subject = i % 2 == 0 ? "bench.copy.order" : "bench.copy.fill";
            if (natsConnection_Publish(publisher, subject, payloads[i].data(),
                                       static_cast<int>(payloads[i].size())) != NATS_OK)
                fail("the peer's publish failed");
        }
        (void)receive(copies, 2 * kStatuses);
        const auto peer_done = Clock::now();
        if (round < warm) continue;
        worker_row.us.push_back(micros(last_fill - start));
        first_row.us.push_back(micros(first_event - start));
        peer.us.push_back(micros(peer_done - peer_start));
    }
    const std::uint64_t thrown =
        ozmira_bench::read_thrown_count(throws_file).value_or(0) - thrown_at;
    worker.stop();

    std::printf("CQG fills through the worker: %d order statuses with a trade each (%zu rounds)\n",
                kStatuses, n);
    print_row(worker_row);
    print_row(first_row);
    print_row(peer);
    const double ratio = percentile(worker_row, 500) / percentile(peer, 500);
    std::printf("message -> last fill p50 / peer p50: %.2f (goal <= 2.00)\n", ratio);
    std::printf("worker exceptions per message: %.3f\n",
                static_cast<double>(thrown) / static_cast<double>(n + warm));
    natsSubscription_Destroy(events);
    natsSubscription_Destroy(copies);
    natsConnection_Destroy(publisher);
    natsConnection_Destroy(conn);
    return 0;
}
