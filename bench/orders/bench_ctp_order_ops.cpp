// A CTP new order from its request to its reply, in the same run as a bare request-reply on the
// same server. Run by hand:
//     build/<dir>/bench/orders/bench_ctp_order_ops
//
// - CtpNewOrder: a journaled new order, as the desktop program sends it, handed to
//   handle_ctp_order_message on the session's task over a real native session on the bridge
//   stand-in and a real nats-server: admission and its receipt, the request checks, the
//   instrument's depth read and its replay, the trading-day check, the registration, SendOrder
//   through the owner thread, the order update published, until the reply reaches the requester.
//   The depth read goes through the read query queue, which lets one query out a second (the
//   front's own limit); the first order reads the depth, and the limits it gave for the trading
//   day answer the orders after it.
// - BareRequestReply: a request answered at once by a responder on the same server.
// Each row reports p50 and p99 per order (ns) as counters. Goal: the order's p50 at most 1.5 times
// the bare request-reply's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "adapters/ctp/domain/marketdata/catalogue.hpp"
#include "adapters/ctp/services/lifecycle/native_session.hpp"
#include "adapters/ctp/services/lifecycle/session_context.hpp"
#include "adapters/ctp/services/orders/order_handler.hpp"
#include "adapters/ctp/services/orders/session.hpp"
#include "ctp_bench_orders.hpp"
#include "ctp_stand_in_folder.hpp"
#include "outright_order_body.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/orders/operation_registry.hpp"

namespace {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace ctp = tessaro::adapters::ctp;
namespace payload = ozmira_shared::nats::nats_payload;
using ozmira_shared::nats::nats_client::NatsClient;
using ozmira_shared::nats::nats_client::NatsMessage;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using Record = ctp_bench_orders::NativeRecord;
using ctp_bench_orders::put_text;
using ctp_bench_orders::put_value;

std::string hex_of(const Record& record) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : record) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 15]);
    }
    return text;
}

// SHFE ag2502's depth on 20260105, limits 4500 to 5500.
Record depth_record() {
    Record record(328, 0);
    put_text(record, 0, "SHFE");
    put_text(record, 9, "ag2502");
    put_text(record, 90, "20260105");
    put_value(record, 168, 5500.0);
    put_value(record, 176, 4500.0);
    return record;
}

// SHFE ag2502, a futures contract of February 2025, tick 1, trading.
Record instrument_record() {
    Record record(464, 0);
    put_value<std::int32_t>(record, 0, 1);
    put_text(record, 4, "SHFE");
    put_text(record, 13, "ag");
    put_text(record, 94, "ag2502");
    put_value<std::int32_t>(record, 428, 2025);
    put_value<std::int32_t>(record, 432, 2);
    put_value<std::int32_t>(record, 436, 15);
    put_value<std::int32_t>(record, 440, 0x31);
    put_value<std::int32_t>(record, 444, 1);
    put_value(record, 448, 1.0);
    return record;
}

// A logged-in connection "ctp-1" of account 8001234 on 20260105, its registry reconciled.
std::optional<ctp::services::lifecycle::CtpSessionContext> ready_context() {
    namespace lifecycle = ctp::services::lifecycle;
    auto orders = ctp::services::orders::ctp_account_authority_for_order("ctp-1", "8001234",
                                                                         "20260105", "41");
    auto entry = ctp::domain::marketdata::decode_ctp_instrument_record(instrument_record());
    if (!orders || !entry || !*entry) return std::nullopt;
    lifecycle::CtpSessionContext context;
    orders->registry.target = {"ctp", "ctp-1", 7};
    orders->registry.broker_id = "9999";
    orders->registry.orders_reconciled = true;
    orders->registry.instrument_statuses[{"SHFE", "ag2502"}] = '2';
    orders->front_id = 3;
    orders->session_id = 123456;
    context.order_session = std::move(*orders);
    lifecycle::CtpAccountState account;
    account.trading_day = "20260105";
    account.readiness = ozmira_shared::dtos::accounts::TradingReadiness::trading_ready;
    account.accounts = {"8001234"};
    account.broker_id = "9999";
    account.investor_id = "8001234";
    context.account_state = std::move(account);
    if (!ctp::domain::marketdata::insert_ctp_catalogue_entry(context.market.catalogue,
                                                             std::move(**entry)))
        return std::nullopt;
    return context;
}

payload::TargetedOutrightOrderRequest new_order(std::size_t n) {
    payload::NewOutrightOrder order;
    order.trader_account = "8001234";
    order.exchange_name = "SHFE";
    order.contract_name = "ag";
    order.contract_date = "202502";
    order.lots = 2;
    order.price1 = 5000;
    order.client_order_id = "bench-" + std::to_string(n);
    order.is_fixed_price = true;
    payload::TargetedOutrightOrderRequest request;
    request.target = payload::AuthDisconnectRequest{"ctp", "ctp-1", 7};
    request.request.connection_id = "ctp-1";
    request.request.routing_account = "8001234";
    request.request.action = std::move(order);
    return request;
}

void report_percentiles(benchmark::State& state, std::vector<double>& samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ns"] = samples[samples.size() / 2];
    state.counters["p99_ns"] = samples[samples.size() * 99 / 100];
}

double elapsed_ns(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

void CtpNewOrder(benchmark::State& state) {
    auto server = ozmira_shared::testing::NatsTestServer::start();
    if (!server) return state.SkipWithError("no nats-server");
    auto client = NatsClient::connect((*server)->client_settings());
    if (!client) return state.SkipWithError("no client");
    auto replies = client->subscribe("bench.replies");
    if (!replies) return state.SkipWithError("no subscription");
    (void)tessaro::services::orders::operation_registry::new_operation_registry(
        tessaro::WorkerRuntimeIdentity{"ctp", "ctp-1", 7});
    auto identity = tessaro::build_worker_identity("ctp", "ctp-1");
    auto context = ready_context();
    if (!identity || !context) return state.SkipWithError("no session context");
    ozmira_bench::CtpStandInFolder folder(
        R"({"calls": [{"call": "query_orders", "kind": 24, "events": [{"kind": 24, "payload": ")" +
        hex_of(depth_record()) + R"("}]}, {"call": "check_day"}, {"call": "order"}]})");
    async::Runtime runtime({.worker_threads = 1});
    auto started = ozmira_bench::start_ctp_stand_in_session(state, folder, runtime);
    if (!started) return;
    ctp::native::CtpNativeSession session = std::move(*started);

    std::vector<double> samples;
    std::size_t n = 0;
    bool failed = false;
    for (auto _ : state) {
        NatsMessage message{"broker.ctp.ctp-1.outright-order.ops.req", "bench.replies",
                            bench_support::outright_order_body(new_order(n++)).text};
        const auto start = Clock::now();
        auto handled = runtime.block_on(ctp::services::orders::handle_ctp_order_message(
            std::move(message), *context, *client, *identity, session));
        auto reply = runtime.block_on(async::timeout(5s, replies->next()));
        samples.push_back(elapsed_ns(start));
        failed = failed || !handled || !*handled || !reply || !*reply || !**reply ||
                 (**reply)->payload.find(R"("worker":"accepted")") == std::string::npos;
    }
    (void)runtime.block_on(
        ctp::services::lifecycle::native_session::release_ctp_native(std::move(session)));
    if (failed) return state.SkipWithError("an order was not accepted");
    report_percentiles(state, samples);
}

// Answers every request on `requests` at once.
asio::awaitable<void> answer_requests(
    NatsClient responder, ozmira_shared::nats::nats_client::NatsSubscription* requests) {
    for (;;) {
        auto next = co_await requests->next();
        if (!next) co_return;
        (void)responder.publish(next->reply, R"({"ok":true,"data":null})");
    }
}

void BareRequestReply(benchmark::State& state) {
    auto server = ozmira_shared::testing::NatsTestServer::start();
    if (!server) return state.SkipWithError("no nats-server");
    auto client = NatsClient::connect((*server)->client_settings());
    auto responder = NatsClient::connect((*server)->client_settings());
    if (!client || !responder) return state.SkipWithError("no client");
    auto requests = responder->subscribe("bench.requests");
    if (!requests) return state.SkipWithError("no subscription");
    async::Runtime runtime({.worker_threads = 1});
    auto answering = runtime.spawn(answer_requests(*responder, &*requests));
    const std::string body = bench_support::outright_order_body(new_order(0)).text;
    std::vector<double> samples;
    bool failed = false;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto reply = runtime.block_on(client->request("bench.requests", body, 5s));
        samples.push_back(elapsed_ns(start));
        failed = failed || !reply || !*reply;
    }
    answering.abort();
    if (failed) return state.SkipWithError("a request was not answered");
    report_percentiles(state, samples);
}

}  // namespace

// A handful of orders: the first reads the depth, the others are checked against its limits.
BENCHMARK(CtpNewOrder)->UseRealTime()->Iterations(6);
BENCHMARK(BareRequestReply)->UseRealTime()->Repetitions(3);

BENCHMARK_MAIN();
