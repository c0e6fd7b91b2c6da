// The trader's road on a CQG connection: the whole back end in this process connects its CQG
// connection through the program's own driver (the real `tessaro` worker logs on to the CQG
// simulator), a page of the real front end in headless Chromium places outright limit orders with
// the program's order command, and the simulator's order play answers them as CQG does: the first
// in transit, working and filled with one trade, the second rejected. The journal, the order
// updates, the fill and the rejection come back to the back end and the page.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "adapters/worker_requests.hpp"
#include "cqg_sim.hpp"
#include "cqg_sim_scenario.hpp"
#include "milestone_run.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "services/orders_services/order_operation_journal.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "state/trades_state/trade_fill_state.hpp"

namespace ozmira_milestone_test {
namespace {

namespace codec = ozmira_shared::codec;
namespace orders = ozmira_shared::domain::orders;
namespace sim = ozmira_sim::cqg;
namespace webapi = tessaro::adapters::cqg::webapi;
namespace order_svc = ozmira_halvo::services::orders_services;
using ozmira_halvo::domain::broker_connection_dm::TessaroKind;

// The page's own listener turns a push's latency stamps into big integers in the payload it shares
// with this one, which JSON cannot write: `wide` writes them as the numbers they arrived as.
const char* kCqgRoadListen = R"(async () => {
  const shell = window.__OZMIRA_SHELL__
  window.__cqgRoad = { 'trade:orders': [], 'trade:trades:fills': [], 'frontend:orders:audit': [] }
  for (const name of Object.keys(window.__cqgRoad))
    shell.listen(name, (event) => window.__cqgRoad[name].push(event.payload))
  window.wide = (key, value) => (typeof value === 'bigint' ? Number(value) : value)
  return { listening: 'yes' }
})";

// The page's order operation (`action` and its payload's JSON members): the command's reply, or
// the error it was refused with.
std::string cqg_road_operation(const std::string& action, const std::string& payload) {
    return R"(async () => {
  try {
  const reply = await window.__OZMIRA_SHELL__.invoke('outright_order_ops', { orderRequest: { action: {
    action_type: ')" +
           action + "', payload: { " + payload + R"( } } } })
  return { reply: JSON.stringify(reply) }
  } catch (error) { return { reply: JSON.stringify(error) } }
})";
}

// The page's outright limit order for 2 lots of CME\ES\202703 at `price` in `account`, valid for
// `time_in_force`.
std::string cqg_road_order(const std::string& client_order_id, const std::string& account = "ACC-7",
                           const std::string& price = "4500.25",
                           const std::string& time_in_force = "day") {
    return cqg_road_operation(
        "add", "trader_account: '" + account +
                   "', exchange_name: 'CME', contract_name: 'ES', contract_date: '202703', "
                   "order_type: 'limit', time_in_force: '" +
                   time_in_force + "', order_side: 'buy', lots: 2, price1: " + price +
                   ", open_close: 'open', hedge_flag: 'speculate', client_order_id: '" +
                   client_order_id + "', is_fixed_price: false");
}

// The pushes on `topic` whose text holds `needle`, as one JSON array, once there are `count`.
std::string cqg_road_pushes(const std::string& topic, const std::string& needle,
                            std::size_t count) {
    return "async () => { for (;;) { const hits = window.__cqgRoad['" + topic +
           "'].filter((p) => JSON.stringify(p, wide).includes(" + *codec::write_text(needle) +
           ")); if (hits.length >= " + std::to_string(count) +
           ") return { pushes: JSON.stringify(hits, wide) }; "
           "await new Promise((r) => setTimeout(r, 10)) } }";
}

std::optional<orders::OrderOperation> cqg_road_journaled(
    MilestoneRun& run, const std::string& order_id,
    const std::function<bool(const orders::OrderOperation&)>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        auto listed = run.app().runtime().block_on(order_svc::submit_journal_command(
            run.app(), run.owner_profile, order_svc::journal_command::ListOperations{}));
        if (listed && *listed)
            for (const auto& op : **listed)
                if (op.identity.order_ids == std::vector<std::string>{order_id} && holds(op))
                    return op;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

// The desktop's price subscription of CME\ES\202703 sent to the connection's worker, answered
// once the session has resolved the symbol: empty, or what went wrong.
using CqgRoadReply = ozmira_shared::Result<std::string, std::string>;
std::future<CqgRoadReply> cqg_road_subscribe(MilestoneRun& run) {
    return std::async(std::launch::async, [&run]() -> CqgRoadReply {
        auto manager = run.app().state<ozmira_shared::nats::nats_client::NatsConnectionManager>();
        auto client = run.app().runtime().block_on(manager->client());
        if (!client || !*client) return ozmira_shared::Err(std::string("no client"));
        auto subject = ozmira_halvo::infra::adapters::connection_subject(
            TessaroKind::cqg, run.connection_id,
            &ozmira_shared::nats::mktdata_subscribe_req_subject);
        if (!subject) return ozmira_shared::Err(std::string("no subject"));
        auto reply = run.app().runtime().block_on((**client).request(
            *subject, R"({"service":"halvo","symbols":["CME\\ES\\202703"]})", 30s));
        if (!reply || !*reply)
            return ozmira_shared::Err(std::string("the price subscription was not answered"));
        if ((*reply)->payload.find("error") != std::string::npos)
            return ozmira_shared::Err("price subscription: " + (*reply)->payload);
        return std::string();
    });
}

// Resolves CME\ES\202703 as CQG contract 4711 the way the session learns a contract: the
// desktop's price subscription reaches the worker, whose symbol resolution request the test
// answers as CQG does (the simulator has no resolution table of its own here).
std::string cqg_road_resolve(MilestoneRun& run, sim::CqgSim& server) {
    auto answered = cqg_road_subscribe(run);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::optional<std::uint32_t> asked;
    while (!asked && std::chrono::steady_clock::now() < deadline) {
        for (const auto& frame : server.client_frames())
            if (frame.message)
                for (const auto& request : frame.message->information_requests)
                    if (request.symbol_resolution_request) asked = request.id;
        if (!asked) std::this_thread::sleep_for(10ms);
    }
    if (!asked) return "no symbol resolution request";
    webapi::ServerMsg answer;
    webapi::InformationReport& report = answer.information_reports.emplace_back();
    report.id = *asked;
    auto& metadata = report.symbol_resolution_report.emplace().contract_metadata;
    metadata.contract_id = 4711;
    metadata.contract_symbol = "F.US.EPH27";
    metadata.correct_price_scale = 0.25;
    metadata.tick_size = 0.25;
    server.push({{sim::SimSend{answer}}});
    auto reply = answered.get();
    return reply ? std::string() : reply.error();
}

TEST(CqgOrderRoad, AnOrderFromThePageIsFilledAndARejectComesBackAsItsError) {
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    sim::SimScenario scenario = sim::logon_scenario("tok-road", {{7, "ACC-7"}});
    scenario.connections.front().orders =
        sim::SimOrderPlay{{sim::SimOrderOutcome::fill, sim::SimOrderOutcome::reject}, 0.25};
    // The contract the test resolves the symbol to, known to the server that trades it.
    scenario.connections.front().contract_metadata.emplace()[4711].contract_id = 4711;
    sim::SimOptions options;
    options.tls = false;
    sim::CqgSim server(std::move(scenario), options);

    auto connected = run.sign_in_and_connect_cqg(server.port());
    ASSERT_TRUE(connected) << ozmira_shared::error::to_debug_string(connected.error());
    EXPECT_EQ(connected->discovered_accounts, std::vector<std::string>{"ACC-7"});
    ASSERT_EQ(cqg_road_resolve(run, server), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_TRUE(run.in_page(kCqgRoadListen));

    // The page's order: the command answers once the worker's receipt is journaled.
    auto reply = run.in_page(cqg_road_order("R-1"));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->at("reply"), R"({"result":"success"})");
    // CQG's acknowledgement (the working order's placement) is the account's acceptance.
    auto accepted = cqg_road_journaled(run, "R-1", [](const orders::OrderOperation& op) {
        return op.account_results.contains("ACC-7");
    });
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->account_results.at("ACC-7"), orders::ProviderStage::accepted);
    EXPECT_EQ(accepted->identity.target.connection_id, run.connection_id);

    // The canonical order updates reach the page, the last one filled.
    auto updates = run.in_page(cqg_road_pushes("trade:orders", R"("status":"filled")", 1), 30s);
    ASSERT_TRUE(updates) << updates.error();
    const std::string& filled = updates->at("pushes");
    EXPECT_NE(filled.find(R"("broker_order_id":"SIM-O-0")"), std::string::npos) << filled;
    EXPECT_NE(filled.find(R"("client_order_id":"R-1")"), std::string::npos) << filled;
    EXPECT_NE(filled.find('"' + run.connection_id + '"'), std::string::npos) << filled;
    // Before it, in order, the order as CQG acknowledged it: working.
    auto earlier = run.in_page(cqg_road_pushes("trade:orders", "SIM-O-0", 1), 30s);
    ASSERT_TRUE(earlier) << earlier.error();
    const std::string& all = earlier->at("pushes");
    const auto working = all.find(R"("status":"working")");
    EXPECT_NE(working, std::string::npos) << all;
    EXPECT_LT(working, all.find(R"("status":"filled")")) << all;

    // The fill: on the page, and in the back end's fill store.
    auto fills = run.in_page(cqg_road_pushes("trade:trades:fills", "SIM-M-0", 1), 30s);
    ASSERT_TRUE(fills) << fills.error();
    EXPECT_NE(fills->at("pushes").find(R"("qty":2)"), std::string::npos) << fills->at("pushes");
    EXPECT_NE(fills->at("pushes").find(R"("price":4500.25)"), std::string::npos)
        << fills->at("pushes");

    const auto stored = ozmira_halvo::state::trades_state::trade_fill_state_snapshot(
        *run.app().state<ozmira_halvo::state::trades_state::TradeFillState>());
    ASSERT_EQ(stored.fills.size(), 1U);
    const auto& fill = stored.fills.front().fill;
    EXPECT_EQ(fill.fill_id, std::optional<std::string>("SIM-M-0"));
    EXPECT_EQ(fill.client_order_id, std::optional<std::string>("R-1"));
    EXPECT_EQ(fill.connection_id, std::optional<std::string>(run.connection_id));
    EXPECT_EQ(fill.trader_account, std::optional<std::string>("ACC-7"));

    // The second order is rejected by CQG. The command answers success once the worker's receipt
    // is journaled, whether CQG's rejection came in before it or after (the worker does not hold
    // CQG's answers back until its receipt is out): the order was handed over; the rejection is
    // the operation's.
    auto second = run.in_page(cqg_road_order("R-2"));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->at("reply"), R"({"result":"success"})");
    auto rejected = cqg_road_journaled(run, "R-2", [](const orders::OrderOperation& op) {
        return op.account_results.contains("ACC-7");
    });
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->account_results.at("ACC-7"), orders::ProviderStage::rejected);
    // The page's audit trail shows the operation failed with CQG's rejection as its error.
    auto audit =
        run.in_page(cqg_road_pushes("frontend:orders:audit", R"("status":"failed")", 1), 30s);
    ASSERT_TRUE(audit) << audit.error();
    const std::string& failed = audit->at("pushes");
    EXPECT_NE(failed.find(R"("clientOrderId":"R-2")"), std::string::npos) << failed;
    EXPECT_NE(failed.find("OR0001.operationRejected"), std::string::npos) << failed;
    EXPECT_NE(failed.find(R"({"key":"provider_error_code","value":"1"})"), std::string::npos)
        << failed;
}

// The README's scenario (tools/sim/cqg/try_it.json) served in-process: its symbol resolution
// table lets the session learn the contract by itself; the first order fills, the second works
// and is then modified and cancelled through the real worker, each operation acknowledged by the
// simulator as CQG does and each change reaching the page.
sim::SimScenario cqg_try_it_scenario() {
    std::ifstream in(OZMIRA_CQG_TRY_IT);
    const auto json = nlohmann::json::parse(in, nullptr, false);
    sim::SimScenario scenario;
    std::string why;
    EXPECT_TRUE(sim::read_sim_scenario(json, scenario, why)) << why;
    return scenario;
}

TEST(CqgOrderRoad, AWorkingOrderIsModifiedAndCancelledThroughTheWorker) {
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    sim::SimOptions options;
    options.tls = false;
    sim::CqgSim server(cqg_try_it_scenario(), options);
    auto connected = run.sign_in_and_connect_cqg(server.port());
    ASSERT_TRUE(connected) << ozmira_shared::error::to_debug_string(connected.error());
    EXPECT_EQ(connected->discovered_accounts, std::vector<std::string>{"A1"});
    auto learned = cqg_road_subscribe(run).get();
    ASSERT_TRUE(learned) << learned.error();
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_TRUE(run.in_page(kCqgRoadListen));

    // The working order is good till date, which CQG takes as its duration 3.
    for (const auto& [id, needle] :
         {std::pair<std::string, std::string>{"T-1", R"("status":"filled")"},
          {"T-2", R"("status":"working")"}}) {
        auto reply = run.in_page(cqg_road_order(id, "A1", "5000", id == "T-2" ? "gtd" : "day"));
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->at("reply"), R"({"result":"success"})") << id;
        auto shown = run.in_page(
            cqg_road_pushes("trade:orders", R"("client_order_id":")" + id + '"', 1), 30s);
        ASSERT_TRUE(shown) << shown.error();
        auto reached =
            run.in_page(cqg_road_pushes("trade:orders", needle, id == "T-1" ? 1 : 2), 30s);
        ASSERT_TRUE(reached) << reached.error();
    }

    auto good_till_date =
        run.in_page(cqg_road_pushes("trade:orders", R"("time_in_force":"gtd")", 1), 30s);
    ASSERT_TRUE(good_till_date) << good_till_date.error();
    EXPECT_NE(good_till_date->at("pushes").find(R"("client_order_id":"T-2")"), std::string::npos)
        << good_till_date->at("pushes");

    // The working order's price moves from 5000 to 5001.25.
    auto modified = run.in_page(cqg_road_operation(
        "amend", "client_order_id: 'T-2', trader_account: 'A1', lots: 2, price1: 5001.25"));
    ASSERT_TRUE(modified) << modified.error();
    EXPECT_EQ(modified->at("reply"), R"({"result":"success"})");
    auto moved = run.in_page(cqg_road_pushes("trade:orders", "5001.25", 1), 30s);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_NE(moved->at("pushes").find("SIM-O-1"), std::string::npos) << moved->at("pushes");

    auto cancelled = run.in_page(cqg_road_operation("cancel", "client_order_id: 'T-2'"));
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(cancelled->at("reply"), R"({"result":"success"})");
    auto gone = run.in_page(cqg_road_pushes("trade:orders", R"("status":"cancelled")", 1), 30s);
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_NE(gone->at("pushes").find("SIM-O-1"), std::string::npos) << gone->at("pushes");

    // The simulator saw the worker's modify and cancel of the order it placed, in that order.
    std::vector<std::string> requests;
    for (const auto& frame : server.client_frames())
        if (frame.message)
            for (const auto& request : frame.message->order_requests) {
                if (request.new_order)
                    requests.push_back("new " + request.new_order->order.cl_order_id + " for " +
                                       std::to_string(request.new_order->order.duration));
                if (request.modify_order)
                    requests.push_back("modify " + request.modify_order->order_id);
                if (request.cancel_order)
                    requests.push_back("cancel " + request.cancel_order->order_id);
            }
    EXPECT_EQ(requests, (std::vector<std::string>{"new T-1 for 1", "new T-2 for 3",
                                                  "modify SIM-O-1", "cancel SIM-O-1"}));
}

}  // namespace
}  // namespace ozmira_milestone_test
