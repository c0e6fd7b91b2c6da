// An order's round trip through the whole system: a page of the real front end in headless
// Chromium sends an outright limit order; the back end (in this process, with its own local
// server) journals it and hands it to the `tessaro` worker it started; the worker sends it over
// the VKM websocket to the simulator, whose answers come back to the page as order, fill and
// price updates.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <thread>

#include "milestone_run.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/marketdata_services/greeks_work_queue.hpp"
#include "services/orders_services/order_operation_journal.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "state/marketdata_state/market_data_greeks_state.hpp"
#include "state/metadata_state/product_market_data_state.hpp"

namespace ozmira_milestone_test {
namespace {

namespace codec = ozmira_shared::codec;
namespace orders = ozmira_shared::domain::orders;
namespace svc = ozmira_halvo::services::orders_services;

// The page keeps what the back end pushes on the round trip's topics (each push a tagged event
// whose `kind` names it). The page's own listener turns a push's latency stamps into big
// integers in the shared payload, which JSON cannot write: `wide` writes them as the numbers they
// arrived as.
const char* kListen = R"(async () => {
  const shell = window.__OZMIRA_SHELL__
  window.__milestone = { 'trade:orders': [], 'trade:trades:fills': [], 'trade:md:price': [],
    'trade:md:price-metadata': [] }
  for (const name of Object.keys(window.__milestone))
    shell.listen(name, (event) => window.__milestone[name].push(event.payload))
  window.wide = (key, value) => (typeof value === 'bigint' ? Number(value) : value)
  return { listening: 'yes' }
})";

// The page's outright limit order, answered with the command's reply.
std::string send_order(const std::string& client_order_id) {
    return R"(async () => {
  const reply = await window.__OZMIRA_SHELL__.invoke('outright_order_ops', { orderRequest: { action: {
    action_type: 'add',
    payload: { trader_account: 'A1', exchange_name: 'SHFE', contract_name: 'ag', contract_date: '202501',
      order_type: 'limit', time_in_force: 'day', order_side: 'buy', lots: 2, price1: 6.5,
      open_close: 'open', hedge_flag: 'speculate', client_order_id: ')" +
           client_order_id + R"(', is_fixed_price: false } } } })
  return { reply: JSON.stringify(reply) }
})";
}

// The first push on `topic` whose text holds `needle`, as the page received it (waits in the
// page until it comes).
std::string pushed_to_page(const std::string& topic, const std::string& needle) {
    return "async () => { const list = window.__milestone['" + topic +
           "']; for (;;) { const hit = list.find((p) => JSON.stringify(p, wide).includes(" +
           *codec::write_text(needle) +
           ")); if (hit) return { payload: JSON.stringify(hit, wide) }; "
           "await new Promise((r) => setTimeout(r, 10)) } }";
}

std::optional<codec::Value> page_payload(MilestoneRun& run, const std::string& topic,
                                         const std::string& needle) {
    auto seen = run.in_page(pushed_to_page(topic, needle), 30s);
    EXPECT_TRUE(seen) << topic << ": " << seen.error();
    if (!seen) return std::nullopt;
    auto parsed = codec::parse_value(seen->at("payload"));
    EXPECT_TRUE(parsed) << seen->at("payload");
    if (!parsed) return std::nullopt;
    return *parsed;
}

// The journal's record of the operation that carries `order_id`.
std::optional<orders::OrderOperation> journaled(MilestoneRun& run, const std::string& order_id) {
    auto listed = run.app().runtime().block_on(svc::submit_journal_command(
        run.app(), run.owner_profile, svc::journal_command::ListOperations{}));
    if (!listed || !*listed) return std::nullopt;
    for (const auto& op : **listed)
        if (op.identity.order_ids == std::vector<std::string>{order_id}) return op;
    return std::nullopt;
}

// Where the first push on `topic` whose text holds `needle` lists an object's members out of name
// order, as the page holds it (a path such as ".order.order.latency"); empty when every object at
// every level is in name order.
std::string out_of_name_order(MilestoneRun& run, const std::string& topic,
                              const std::string& needle) {
    auto walked = run.in_page(
        "async () => { const hit = window.__milestone['" + topic +
            "'].find((p) => JSON.stringify(p, wide).includes(" + *codec::write_text(needle) +
            ")); if (!hit) return { out_of_order: 'no push' }; "
            "const walk = (v, path) => { if (Array.isArray(v)) { for (let i = 0; i < v.length; "
            "++i) { "
            "const w = walk(v[i], path + '[' + i + ']'); if (w) return w } return '' } "
            "if (v === null || typeof v !== 'object') return ''; const keys = Object.keys(v); "
            "for (let i = 1; i < keys.length; ++i) if (keys[i - 1] >= keys[i]) return path + '.' + "
            "keys[i]; for (const k of keys) { const w = walk(v[k], path + '.' + k); if (w) return "
            "w } "
            "return '' }; return { out_of_order: walk(hit, '') } }",
        30s);
    if (!walked) return walked.error();
    return walked->at("out_of_order");
}

// A member of a parsed push, by path; null when a step is missing.
const codec::Value* member(const codec::Value& root, std::initializer_list<const char*> path) {
    const codec::Value* at = &root;
    for (const char* name : path) {
        if (!at->is_object()) return nullptr;
        at = at->find(name);
        if (at == nullptr) return nullptr;
    }
    return at;
}

std::string text_at(const codec::Value& root, std::initializer_list<const char*> path) {
    const codec::Value* at = member(root, path);
    return at == nullptr ? std::string("<absent>") : codec::value_text(*at);
}

// The bus stamped the push on its way out: a positive number of milliseconds.
bool stamped(const codec::Value& root, std::initializer_list<const char*> latency) {
    const codec::Value* at = member(root, latency);
    if (at == nullptr) return false;
    const codec::Value* emitted = at->find("backend_emitted_ms");
    return emitted != nullptr && emitted->is_number() && codec::value_text(*emitted) != "0";
}

// Polls the journal until `holds` accepts the operation of `order_id`, or 30 s pass.
std::optional<orders::OrderOperation> journaled_when(
    MilestoneRun& run, const std::string& order_id,
    const std::function<bool(const orders::OrderOperation&)>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        auto op = journaled(run, order_id);
        if ((op && holds(*op)) || std::chrono::steady_clock::now() >= deadline) return op;
        std::this_thread::sleep_for(20ms);
    }
}

// The round trip up to the page's working order; what both tests below share.
struct RoundTrip {
    MilestoneRun run;
    SimulatedVkm vkm;
    std::string operation_id;

    void place_order(const std::string& client_order_id) {
        ASSERT_EQ(run.sign_in_and_connect(vkm), "");
        ASSERT_EQ(run.attach_page(), "");
        ASSERT_TRUE(run.in_page(kListen));

        // The page's order: the command answers once the worker's receipt is journaled.
        auto reply = run.in_page(send_order(client_order_id));
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->at("reply"), R"({"result":"success"})");

        // The frame at the back end: the order as the page sent it, under the operation's id.
        const auto frame = vkm.frame("user:trade_order:outright:add", client_order_id);
        ASSERT_TRUE(frame);
        auto command = codec::parse_value(frame->text);
        ASSERT_TRUE(command);
        EXPECT_EQ(text_at(*command, {"data", "client_order_id"}), '"' + client_order_id + '"');
        EXPECT_EQ(text_at(*command, {"data", "trader_account"}), R"("A1")");
        EXPECT_EQ(text_at(*command, {"data", "lots"}), "2");
        EXPECT_EQ(text_at(*command, {"data", "order_type"}), "1") << "Limit";
        EXPECT_EQ(text_at(*command, {"data", "order_side"}), "1") << "Buy";

        // The journal: the operation with the worker's receipt, sent under the frame's id.
        auto op = journaled(run, client_order_id);
        ASSERT_TRUE(op);
        operation_id = op->identity.operation_id;
        EXPECT_EQ(text_at(*command, {"request_guid"}), '"' + operation_id + '"');
        EXPECT_EQ(op->identity.target.connection_id, run.connection_id);
        EXPECT_EQ(op->progress.worker, orders::WorkerStage::accepted);
    }
};

TEST(Milestone, AnOrderFromThePageReachesTheBackEndAndItsUpdatesComeBack) {
    RoundTrip trip;
    if (const auto why = milestone_skip_reason(trip.run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(trip.run.failure(), "");
    trip.place_order("M-1");
    if (HasFatalFailure()) return;
    auto& run = trip.run;

    // The back end's answer reaches the page as a working order, stamped by the bus.
    auto update = page_payload(run, "trade:orders", "M-1");
    ASSERT_TRUE(update);
    EXPECT_EQ(text_at(*update, {"kind"}), R"("trade-order-update")");
    EXPECT_EQ(text_at(*update, {"order", "order", "status"}), R"("working")");
    EXPECT_EQ(text_at(*update, {"order", "order", "order_id"}), R"("VKM-M-1")");
    EXPECT_EQ(text_at(*update, {"order", "order", "connection_id"}), '"' + run.connection_id + '"');
    EXPECT_EQ(text_at(*update, {"order", "seq"}), "1") << "stores number from 1";
    EXPECT_TRUE(stamped(*update, {"order", "order", "latency"})) << codec::value_text(*update);
    // Through the bus every object reaches the page with its members in name order.
    EXPECT_EQ(out_of_name_order(run, "trade:orders", "M-1"), "");

    // The journal took the working order as the broker's acceptance of the account.
    auto settled = journaled_when(run, "M-1", [](const orders::OrderOperation& op) {
        return op.account_results.contains("A1");
    });
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->account_results.at("A1"), orders::ProviderStage::accepted);

    // A fill and a price tick pushed by the back end reach the page.
    trip.vkm.sim.ws_push(
        R"({"type":"pbFillInfo","response_code":0,"result":{"api_id":"A","exchange_name":"SHFE",)"
        R"("product_name":"ag","contract_date":"202501","trader_account":"A1","fill_id":"F-M-1",)"
        R"("order_id":"VKM-M-1","client_order_id":"M-1","side":1,"lots":2,"price":"6.5",)"
        R"("filled_time":"09:00:00","open_close":0,"hedge_flag":1,"commission":0.5,)"
        R"("broker_fill_id":"","user_id":"U1","order_reference":"","original_user_id":""}})");
    auto fill = page_payload(run, "trade:trades:fills", "F-M-1");
    ASSERT_TRUE(fill);
    EXPECT_EQ(text_at(*fill, {"kind"}), R"("trade-fill-update")");
    EXPECT_EQ(text_at(*fill, {"fill", "fill", "qty"}), "2");
    EXPECT_EQ(text_at(*fill, {"fill", "fill", "client_order_id"}), R"("M-1")");
    EXPECT_EQ(text_at(*fill, {"fill", "fill", "connection_id"}), '"' + run.connection_id + '"');
    EXPECT_TRUE(stamped(*fill, {"fill", "fill", "latency"})) << codec::value_text(*fill);

    trip.vkm.sim.ws_push(
        R"({"type":"MarketDataPrice","response_code":0,"result":{"contract_id":"SHFE-ag-202501",)"
        R"("last":{"p":"6.55","v":1},"timestamp":"1"}})");
    auto price = page_payload(run, "trade:md:price", "SHFE-ag-202501");
    ASSERT_TRUE(price);
    EXPECT_EQ(text_at(*price, {"kind"}), R"("trade-md-price-update")");
    EXPECT_EQ(text_at(*price, {"mdp", "last_price"}), "6.55");
    EXPECT_EQ(text_at(*price, {"mdp", "last_vol"}), "1");
    EXPECT_TRUE(stamped(*price, {"mdp", "latency"})) << codec::value_text(*price);
}

// The worker's own report of the back end's verdict reaches the journal. The simulator leaves the
// add unanswered (no order update from which anyone could infer a verdict), then refuses it under
// the frame's `request_guid`: the worker publishes that explicit result, and the journal ties the
// account's rejection to the operation itself.
TEST(Milestone, TheWorkersProviderResultIsAcceptedByTheJournal) {
    RoundTrip trip;
    if (const auto why = milestone_skip_reason(trip.run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(trip.run.failure(), "");
    trip.vkm.sim.set_ws_responder([](const std::string&) { return std::vector<std::string>{}; });
    trip.place_order("M-2");
    if (HasFatalFailure()) return;
    trip.vkm.sim.ws_push(
        R"({"type":"error","response_code":1,"error_code":"OR7","request_guid":")" +
        trip.operation_id + R"(","request_event":"user:trade_order:outright:add"})");
    auto op = journaled_when(trip.run, "M-2", [](const orders::OrderOperation& o) {
        return o.account_results.contains("A1");
    });
    ASSERT_TRUE(op);
    ASSERT_TRUE(op->account_results.contains("A1"));
    EXPECT_EQ(op->account_results.at("A1"), orders::ProviderStage::rejected);
    ASSERT_TRUE(op->account_references.contains("A1"));
    EXPECT_EQ(op->account_references.at("A1"), trip.operation_id);
}

}  // namespace
}  // namespace ozmira_milestone_test

namespace ozmira_milestone_test {
namespace {

// Prices through the real worker to the page: each stamped on arrival with its chart time and a
// chart sequence counting the contract's ticks, the contract's decimals before its first price,
// and a contract some window wants Greeks for handed to the Greeks work queue.
TEST(Milestone, PricesReachThePageStampedAndAGreeksContractIsQueued) {
    MilestoneRun run;
    SimulatedVkm vkm;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.sign_in_and_connect(vkm), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_TRUE(run.in_page(kListen));
    // A page's first read of the user's provider tables installs them, and a change of providers
    // forgets every cached price (and its chart sequence). In the program the main window reads
    // them at sign-in, before any broker connects; this page starts after the connect, so its
    // read is let in before the prices, or it would land between them.
    namespace mds = ozmira_halvo::state::metadata_state;
    const auto providers = run.app().state<mds::ProductMarketDataState>();
    ASSERT_TRUE(ozmira_desktop_test::eventually([&] {
        return providers->with_read([](const auto& tables) { return !tables.adapters.empty(); });
    })) << "the page never read the provider tables";
    namespace md = ozmira_halvo::state::marketdata_state;
    auto greeks = run.app().state<md::MarketDataGreeksSubState>();
    const md::MarketDataSourceId task{md::MarketDataSourceType::task, "milestone", "greeks",
                                      std::nullopt};
    auto generation = md::market_data_acquire_source(greeks->subscriptions(), task, std::nullopt);
    ASSERT_TRUE(generation);
    ASSERT_TRUE(md::market_data_reconcile_symbols(greeks->subscriptions(), task, *generation, 1,
                                                  std::vector<std::string>{"SHFE-ag-202503"}));

    for (const char* last : {"6.55", "6.6"}) {
        vkm.sim.ws_push(
            std::string(
                R"({"type":"MarketDataPrice","response_code":0,"result":{"contract_id":"SHFE-ag-202503",)") +
            R"("last":{"p":")" + last + R"(","v":1},"timestamp":"1"}})");
    }
    auto second = page_payload(run, "trade:md:price", R"("last_price":6.6)");
    ASSERT_TRUE(second);
    EXPECT_EQ(text_at(*second, {"mdp", "latency", "chart_sequence"}), "2");
    const auto* received = member(*second, {"mdp", "latency", "backend_received_ms"});
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(text_at(*second, {"mdp", "latency", "chart_timestamp_ms"}),
              codec::value_text(*received))
        << "a wall clock that did not step back";
    EXPECT_TRUE(stamped(*second, {"mdp", "latency"})) << codec::value_text(*second);
    auto first = page_payload(run, "trade:md:price", R"("last_price":6.55)");
    ASSERT_TRUE(first);
    EXPECT_EQ(text_at(*first, {"mdp", "latency", "chart_sequence"}), "1");
    auto decimals = page_payload(run, "trade:md:price-metadata", "SHFE-ag-202503");
    ASSERT_TRUE(decimals);
    EXPECT_EQ(text_at(*decimals, {"kind"}), R"("trade-md-price-metadata-update")");
    EXPECT_EQ(text_at(*decimals, {"metadata", "price_decimals"}), "2");

    const auto queue =
        run.app().state<ozmira_halvo::services::marketdata_services::GreeksWorkQueueState>();
    EXPECT_EQ(queue->greeks_work_queue_stats().ticks_received, 2u);
    // The other contract's price (the order's) is never offered.
    vkm.sim.ws_push(
        R"({"type":"MarketDataPrice","response_code":0,"result":{"contract_id":"SHFE-ag-202501",)"
        R"("last":{"p":"6.5","v":1},"timestamp":"1"}})");
    ASSERT_TRUE(page_payload(run, "trade:md:price", "SHFE-ag-202501"));
    EXPECT_EQ(queue->greeks_work_queue_stats().ticks_received, 2u);
}

}  // namespace
}  // namespace ozmira_milestone_test
