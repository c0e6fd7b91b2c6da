// The latency monitor on Main's Stats page in headless Chromium, over the back end in this
// process with the real worker, on a CQG connection (the CQG simulator playing the README's
// scenario, in this process on a port of its own) and on a CTP connection (the bridge stand-in
// playing the README's broker): a price, a depth update, an order's updates and its fill each
// show the hops whose two stamps their road sets, and "—" for the others; neither broker's
// worker stamps the broker's message as it takes it in, so no total is shown. (The VKM
// connection's rows, totals included, are read by the trade fills panel's page test.)
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "api/marketdata_api/marketdata_dom_price_api.hpp"
#include "api/marketdata_api/marketdata_price_api.hpp"
#include "cqg_sim.hpp"
#include "cqg_sim_scenario.hpp"
#include "latency_page.hpp"
#include "milestone_run.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "page_roads.hpp"
#include "services/broker_connection_services/broker_connection_listeners.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"

namespace ozmira_milestone_test {
namespace {

namespace sim = ozmira_sim::cqg;
namespace webapi = tessaro::adapters::cqg::webapi;
namespace mda = ozmira_halvo::api::marketdata_api;
namespace dto = ozmira_halvo::dtos::marketdata_dtos;
namespace bcs = ozmira_halvo::services::broker_connection_services;

// The connected connection's data listeners (its prices and depth), as a connect starts them
// after the runtime: what went wrong, or empty.
std::string start_data_listeners(MilestoneRun& run) {
    auto& app = run.app();
    const auto record =
        app.state<ozmira_halvo::state::broker_connection_state::BrokerConnectionState>()->get(
            run.connection_id);
    if (!record) return "no connection record";
    auto listening = app.runtime().block_on(
        bcs::start_connection_listeners(app, *record, run.session_identity, run.adapter_revision));
    if (!listening) return "the listener task failed: " + listening.error().detail;
    if (!*listening)
        return "the listeners: " + ozmira_shared::error::to_debug_string(listening->error());
    return {};
}

// A page's panel wants the prices and the depth of `symbol`, through the page's commands: what
// went wrong, or empty.
std::string want_prices_and_depth(MilestoneRun& run, const std::string& symbol) {
    const dto::MarketDataSourceIdDto source{dto::MarketDataSourceType::task, "latency-page",
                                            "board", std::nullopt};
    auto& app = run.app();
    auto prices = mda::md_acquire_source(app, source);
    if (!prices) return "prices: " + prices.error().error_msg;
    if (auto wanted = mda::md_reconcile_source(app, {source, std::stoull(*prices), 1, {symbol}});
        !wanted)
        return "prices: " + wanted.error().error_msg;
    auto depth = mda::md_dom_acquire_source(app, source);
    if (!depth) return "depth: " + depth.error().error_msg;
    if (auto wanted = mda::md_dom_reconcile_source(app, {source, std::stoull(*depth), 1, {symbol}});
        !wanted)
        return "depth: " + wanted.error().error_msg;
    return {};
}

// The page's outright limit buy of one lot, sent as the ticket sends it; the command's reply.
std::string page_order_script(const std::string& account, const std::string& exchange,
                              const std::string& product, const std::string& date,
                              const std::string& price, const std::string& client_order_id) {
    return R"(async () => {
        try {
            const reply = await window.__OZMIRA_SHELL__.invoke('outright_order_ops', {
                orderRequest: { routing_account: ')" +
           account + R"(', action: { action_type: 'add', payload: {
                    trader_account: ')" +
           account + "', exchange_name: '" + exchange + "', contract_name: '" + product +
           "', contract_date: '" + date +
           R"(', order_type: 'limit', time_in_force: 'day', order_side: 'buy', lots: 1,
                    price1: )" +
           price + R"(, open_close: 'open', hedge_flag: 'speculate', client_order_id: ')" +
           client_order_id + R"(', is_fixed_price: true } } } })
            return { reply: JSON.stringify(reply) }
        } catch (error) { return { reply: JSON.stringify(error) } }
    })";
}

// Reads the rows until they show `expected` and checks each.
void expect_rows(MilestoneRun& run, const std::map<std::string, std::string>& expected) {
    auto rows = run.in_window("main", latency_rows_script(expected), 90s);
    ASSERT_TRUE(rows) << rows.error();
    for (const auto& [stream, pattern] : expected) expect_latency_row(stream, rows->at(stream));
}

sim::SimScenario cqg_try_it_scenario() {
    std::ifstream in(OZMIRA_CQG_TRY_IT);
    const auto json = nlohmann::json::parse(in, nullptr, false);
    sim::SimScenario scenario;
    std::string why;
    EXPECT_TRUE(sim::read_sim_scenario(json, scenario, why)) << why;
    return scenario;
}

// CQG's update of contract 4711: a trade at 5000.25 and a level of depth on each side.
webapi::ServerMsg cqg_depth_update() {
    webapi::ServerMsg message;
    webapi::RealTimeMarketData& data = message.real_time_market_data.emplace_back();
    data.contract_id = 4711;
    for (const auto& [type, price] : std::vector<std::pair<std::uint32_t, std::int64_t>>{
             {0, 20001}, {1, 20000}, {2, 20002}, {3, 20000}, {4, 20002}}) {
        webapi::Quote& quote = data.quotes.emplace_back();
        quote.type = type;
        quote.scaled_price = price;
        quote.quote_utc_time = 2000;
        webapi::Decimal& volume = quote.volume.emplace();
        volume.significand = 4;
        volume.exponent = 0;
    }
    return message;
}

TEST(LatencyMonitorPage, ACqgConnectionsStreamsShowTheHopsFromItsPublicationAndNoTotal) {
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    sim::SimOptions options;
    options.tls = false;
    sim::CqgSim server(cqg_try_it_scenario(), options);
    auto connected = run.sign_in_and_connect_cqg(server.port());
    ASSERT_TRUE(connected) << ozmira_shared::error::to_debug_string(connected.error());
    ASSERT_EQ(start_data_listeners(run), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(open_main_page(run), "");
    auto shown = in_window_eventually(run, "main", latency_rows_script({}), 40s, 120s);
    ASSERT_TRUE(shown) << shown.error();

    // The snapshot, then an update with depth; the first order of the scenario fills at 5000.
    ASSERT_EQ(want_prices_and_depth(run, "CME\\ES\\202703"), "");
    auto priced = run.in_window("main", latency_rows_script({{"prices", "-nnn----"}}), 90s);
    ASSERT_TRUE(priced) << priced.error();
    server.push({{sim::SimSend{cqg_depth_update()}}});
    auto reply =
        run.in_window("main", page_order_script("A1", "CME", "ES", "202703", "5000", "L-1"));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->at("reply"), R"({"result":"success"})");

    // The worker stamps what it publishes; the program its intake and its emit; the order and
    // fill stores their render before the monitor.
    expect_rows(run, {{"prices", "-nnn----"},
                      {"depth", "-nnn----"},
                      {"orders", "-nnnn---"},
                      {"fills", "-nnnn---"}});
}

TEST(LatencyMonitorPage, ACtpConnectionsStreamsShowTheProgramsHopsAndNoTotal) {
    const CtpStandInScenario scenario(OZMIRA_CTP_TRY_IT_SCENARIO);
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.sign_in_and_connect_ctp(), "");
    ASSERT_EQ(start_data_listeners(run), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(open_main_page(run), "");
    auto shown = in_window_eventually(run, "main", latency_rows_script({}), 40s, 120s);
    ASSERT_TRUE(shown) << shown.error();

    // The stand-in's book moves on its own; a buy above every ask fills at once.
    ASSERT_EQ(want_prices_and_depth(run, "SHFE\\ag\\202606"), "");
    auto reply = run.in_window(
        "main", page_order_script("100001", "SHFE", "ag", "202606", "7810", "ctp-latency|1"));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->at("reply"), R"({"result":"success"})");

    // The worker sets no stamp: the program's intake and emit, and the stores' render.
    expect_rows(run, {{"prices", "--nn----"},
                      {"depth", "--nn----"},
                      {"orders", "--nnn---"},
                      {"fills", "--nnn---"}});
}

}  // namespace
}  // namespace ozmira_milestone_test
