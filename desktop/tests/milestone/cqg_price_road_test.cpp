// A CQG connection's prices on the trader's road, over the whole back end in this process: the
// connection's driver starts the real `tessaro` worker and logs it on to the CQG simulator; a
// price and a depth source wanted through the page's own market-data commands reach the worker,
// whose subscriptions reach the simulator; the snapshot and the streamed updates arrive in the
// price cache, the depth book and the pushes to the pages. Then the simulator drops the session
// and the connection is connected again: the worker subscribes again by itself and the prices
// resume with no new command from a page. A price the market holds still fires a price monitor
// saved after it arrived, and comes back after a change of the providers dropped it.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/marketdata_api/marketdata_dom_price_api.hpp"
#include "api/marketdata_api/marketdata_price_api.hpp"
#include "api/monitor_api/monitor_api.hpp"
#include "cqg_sim.hpp"
#include "infra/security/broker_credentials_store.hpp"
#include "milestone_run.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "platform/credential_store/memory_credential_backend.hpp"
#include "services/broker_connection_services/broker_connection_listeners.hpp"
#include "services/broker_connection_services/broker_connection_service.hpp"
#include "services/broker_connection_services/connect_workflow.hpp"
#include "services/metadata_services/halvo_contract_coordinator.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/market_data_price_cache.hpp"

namespace ozmira_milestone_test {
namespace {

namespace sim = ozmira_sim::cqg;
namespace webapi = tessaro::adapters::cqg::webapi;
namespace mda = ozmira_halvo::api::marketdata_api;
namespace bcs = ozmira_halvo::services::broker_connection_services;
namespace dto = ozmira_halvo::dtos::marketdata_dtos;
using ozmira_halvo::domain::broker_connection_dm::TessaroKind;

// The contract as the desktop names it, and as CQG knows it.
const std::string kRoadSymbol = "CME\\ES\\202503";
constexpr std::uint32_t kRoadContractId = 4242;

// A trade at `scaled` quarter points, the best bid and ask a tick either side, and one depth
// level on each side.
webapi::RealTimeMarketData road_quotes(std::int64_t scaled, std::int64_t at_ms, bool snapshot) {
    webapi::RealTimeMarketData data;
    data.contract_id = kRoadContractId;
    if (snapshot) data.is_snapshot = true;
    for (const auto& [type, price] : std::vector<std::pair<std::uint32_t, std::int64_t>>{
             {0, scaled}, {1, scaled - 1}, {2, scaled + 1}, {3, scaled - 1}, {4, scaled + 1}}) {
        webapi::Quote& quote = data.quotes.emplace_back();
        quote.type = type;
        quote.scaled_price = price;
        quote.quote_utc_time = at_ms;
        webapi::Decimal& volume = quote.volume.emplace();
        volume.significand = 3;
        volume.exponent = 0;
    }
    return data;
}

sim::SimScenario road_scenario() {
    webapi::ContractMetadata metadata;
    metadata.contract_id = kRoadContractId;
    metadata.contract_symbol = "F.US.EPH25";
    metadata.correct_price_scale = 0.25;
    metadata.tick_size = 0.25;
    metadata.display_price_scale = 2;
    sim::SimScenario scenario = sim::market_data_scenario(
        "tok-road", {{7, "ACC-7"}}, {{"ESH25", metadata, road_quotes(20000, 1000, true)}});
    // Whichever of its candidate symbols the worker asks for names the contract.
    auto& known = *scenario.connections.front().symbol_resolutions;
    for (const char* candidate :
         {"ES202503", "ES2503", "CMEES202503", "CMEES2503", "ESH25", "F.US.ESH25"})
        known.insert_or_assign(candidate, metadata);
    return scenario;
}

webapi::ServerMsg road_update(std::int64_t scaled, std::int64_t at_ms) {
    webapi::ServerMsg message;
    message.real_time_market_data.push_back(road_quotes(scaled, at_ms, false));
    return message;
}

// What the back end pushed to the pages on the price and depth topics.
class RoadPushes {
public:
    void take(std::string_view event, std::string_view json) {
        if (event != "trade:md:price" && event != "trade:md:dom") return;
        std::lock_guard lock(mutex_);
        seen_.push_back(std::string(event) + " " + std::string(json));
    }
    // Whether a push after the first `from` holds every one of `needles`.
    bool holds(std::size_t from, const std::vector<std::string>& needles) const {
        std::lock_guard lock(mutex_);
        for (std::size_t i = from; i < seen_.size(); ++i) {
            bool all = true;
            for (const auto& needle : needles)
                all = all && seen_[i].find(needle) != std::string::npos;
            if (all) return true;
        }
        return false;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
};

// The market-data subscription messages the simulator read on connection `connection`.
std::vector<webapi::MarketDataSubscription> road_subscriptions(const sim::CqgSim& cqg,
                                                               std::size_t connection) {
    std::vector<webapi::MarketDataSubscription> out;
    for (const sim::SimClientFrame& frame : cqg.client_frames()) {
        if (frame.connection != connection || !frame.message) continue;
        for (const auto& entry : frame.message->market_data_subscriptions) out.push_back(entry);
    }
    return out;
}

// The levels of the subscriptions on `connection` that name the contract.
std::vector<std::uint32_t> road_levels(const sim::CqgSim& cqg, std::size_t connection) {
    std::vector<std::uint32_t> levels;
    for (const auto& entry : road_subscriptions(cqg, connection))
        if (entry.contract_id == kRoadContractId) levels.push_back(entry.level);
    return levels;
}

// The subscriptions the price and the depth wish gave: the price at level 3 and the depth at
// level 4 (which carries the prices too), the last one standing at level 4. Which wish reaches
// the worker first is the two coordinators' race.
bool serves_depth(const std::vector<std::uint32_t>& levels) {
    return !levels.empty() && levels.back() == 4 &&
           std::all_of(levels.begin(), levels.end(),
                       [](std::uint32_t level) { return level == 3 || level == 4; });
}

// The price cache's latest last price of the contract, 0 without one.
double cached_last(MilestoneRun& run) {
    const auto price =
        run.app().state<ozmira_halvo::state::broker_state::MarketDataPriceCache>()->latest_price(
            kRoadSymbol);
    return price ? price->last_price : 0.0;
}

// The connect a CQG connection's connect workflow runs once it has its password: the runtime
// through the driver (the worker started, its endpoint and the login), then its data listeners.
// The workflow's route steps are left out: after a retirement the connection would stay among the
// retired ones and serve no prices, so a reconnect after one goes through the workflow itself.
std::string road_connect(MilestoneRun& run) {
    auto& app = run.app();
    auto record =
        app.state<ozmira_halvo::state::broker_connection_state::BrokerConnectionState>()->get(
            run.connection_id);
    if (!record) return "no connection record";
    auto connected = app.runtime().block_on(bcs::connect_broker_runtime(
        app,
        {run.connection_id, *record, run.session_identity, run.adapter_revision, {"ann", "pw-1"}}));
    if (!connected) return "the connect task failed: " + connected.error().detail;
    if (!*connected)
        return "the connect: " + ozmira_shared::error::to_debug_string(connected->error());
    auto listening = app.runtime().block_on(bcs::start_connection_listeners(
        app, **connected, run.session_identity, run.adapter_revision));
    if (!listening) return "the listener task failed: " + listening.error().detail;
    if (!*listening)
        return "the listeners: " + ozmira_shared::error::to_debug_string(listening->error());
    return {};
}

TEST(CqgPriceRoad, PricesAndDepthReachTheCacheAndThePagesAndResumeAfterTheSessionDrops) {
    auto pushes = std::make_shared<RoadPushes>();
    MilestoneOptions options;
    options.push_tap = [pushes](std::string_view event, std::string_view json) {
        pushes->take(event, json);
    };
    MilestoneRun run(std::move(options));
    if (run.failure().find("not installed") != std::string::npos) GTEST_SKIP() << run.failure();
    ASSERT_EQ(run.failure(), "");
    sim::SimOptions plain;
    plain.tls = false;
    sim::CqgSim cqg(road_scenario(), plain);
    ASSERT_EQ(run.sign_in_configured(TessaroKind::cqg, {"ws://127.0.0.1", cqg.port()}), "");
    ASSERT_EQ(road_connect(run), "");

    // A page's panel wants the contract's prices and its depth, through the page's commands.
    const dto::MarketDataSourceIdDto source{dto::MarketDataSourceType::task, "cqg-road", "board",
                                            std::nullopt};
    auto& app = run.app();
    auto price_generation = mda::md_acquire_source(app, source);
    ASSERT_TRUE(price_generation) << price_generation.error().error_msg;
    ASSERT_TRUE(
        mda::md_reconcile_source(app, {source, std::stoull(*price_generation), 1, {kRoadSymbol}}));
    auto depth_generation = mda::md_dom_acquire_source(app, source);
    ASSERT_TRUE(depth_generation) << depth_generation.error().error_msg;
    ASSERT_TRUE(mda::md_dom_reconcile_source(
        app, {source, std::stoull(*depth_generation), 1, {kRoadSymbol}}));

    // The worker resolved the contract and subscribed at the price and the depth level.
    ASSERT_TRUE(
        ozmira_desktop_test::eventually([&] { return road_levels(cqg, 0).size() >= 2; }, 60s));
    EXPECT_TRUE(serves_depth(road_levels(cqg, 0)));

    // The snapshot (20000 quarter points), then a streamed update with its depth.
    EXPECT_TRUE(ozmira_desktop_test::eventually([&] { return cached_last(run) == 5000.0; }, 60s));
    cqg.push({{sim::SimSend{road_update(20004, 2000)}}});
    ASSERT_TRUE(ozmira_desktop_test::eventually([&] { return cached_last(run) == 5001.0; }, 60s));
    const auto cached =
        app.state<ozmira_halvo::state::broker_state::MarketDataPriceCache>()->latest_price(
            kRoadSymbol);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->bid_price, 5000.75);
    EXPECT_EQ(cached->offer_price, 5001.25);
    // The update adds a level on each side; CQG removes the snapshot's levels only with a volume
    // of 0, so the book holds both.
    const auto holds_level =
        [](const std::vector<ozmira_shared::nats::nats_payload::MarketDataDomLevel>& side,
           double price) {
            return std::any_of(side.begin(), side.end(),
                               [&](const auto& level) { return level.p == price && level.v == 3; });
        };
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            const auto book = mda::md_dom_snapshot(app, kRoadSymbol);
            return book && holds_level(book->bid_dom, 5000.75) &&
                   holds_level(book->offer_dom, 5001.25);
        },
        60s))
        << ozmira_shared::codec::write_text(mda::md_dom_snapshot(app, kRoadSymbol)).value_or("");
    EXPECT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            return pushes->holds(0, {"trade:md:price ", "\"last_price\":5001"});
        },
        30s));
    EXPECT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            return pushes->holds(0, {"trade:md:dom ", "5000.75"});
        },
        30s));

    // CQG drops the session. The connection is connected again; no page asks for anything.
    cqg.push({{sim::SimDrop{}}});
    ASSERT_TRUE(cqg.wait_for_open_connections(0));
    const std::size_t before_logon = pushes->size();
    ASSERT_TRUE(ozmira_desktop_test::eventually([&] { return road_connect(run).empty(); }, 60s));
    ASSERT_TRUE(
        ozmira_desktop_test::eventually([&] { return road_levels(cqg, 1).size() >= 2; }, 60s))
        << "no subscription on the new session";
    EXPECT_TRUE(serves_depth(road_levels(cqg, 1)));
    // The snapshot that answers the new subscriptions is not awaited: the worker publishes it
    // right after the login, and the connect starts the connection's price listeners only after
    // the login has been answered, so it may come before anyone listens.
    cqg.push({{sim::SimSend{road_update(20008, 3000)}}});
    EXPECT_TRUE(ozmira_desktop_test::eventually([&] { return cached_last(run) == 5002.0; }, 60s));
    EXPECT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            return pushes->holds(before_logon, {"trade:md:price ", "\"last_price\":5002"});
        },
        30s));
}

// The user's own reconnect after the drop: the connect retires what the earlier one left (its
// worker stopped) and the driver branch of the connect workflow starts a new worker, reading the
// password from the program's credential store. The page asks for nothing new; the new worker is
// handed the wanted set and the prices resume.
TEST(CqgPriceRoad, PricesResumeAfterTheSessionDropsAndTheConnectionIsRetiredAndConnectedAgain) {
    MilestoneOptions options;
    options.before_start_up = [](const ozmira_halvo::platform::shell::AppHandle& app) {
        app.manage<ozmira_halvo::platform::credential_store::CredentialBackend>(
            std::make_shared<ozmira_halvo::platform::credential_store::MemoryCredentialBackend>());
    };
    MilestoneRun run(std::move(options));
    if (run.failure().find("not installed") != std::string::npos) GTEST_SKIP() << run.failure();
    ASSERT_EQ(run.failure(), "");
    sim::SimOptions plain;
    plain.tls = false;
    sim::CqgSim cqg(road_scenario(), plain);
    ASSERT_EQ(run.sign_in_configured(TessaroKind::cqg, {"ws://127.0.0.1", cqg.port()}), "");
    auto& app = run.app();
    const auto record =
        app.state<ozmira_halvo::state::broker_connection_state::BrokerConnectionState>()->get(
            run.connection_id);
    ASSERT_TRUE(record);
    ASSERT_TRUE(app.state<ozmira_halvo::infra::security::BrokerCredentialsStore>()->save(
        "alice", *record, "pw-1"));
    ASSERT_EQ(road_connect(run), "");
    const dto::MarketDataSourceIdDto source{dto::MarketDataSourceType::task, "cqg-road", "board",
                                            std::nullopt};
    auto generation = mda::md_acquire_source(app, source);
    ASSERT_TRUE(generation);
    ASSERT_TRUE(
        mda::md_reconcile_source(app, {source, std::stoull(*generation), 1, {kRoadSymbol}}));
    ASSERT_TRUE(ozmira_desktop_test::eventually([&] { return cached_last(run) == 5000.0; }, 60s));

    cqg.push({{sim::SimDrop{}}});
    ASSERT_TRUE(cqg.wait_for_open_connections(0));
    auto retired = run.retire_connection("cqg");
    ASSERT_TRUE(retired) << ozmira_shared::error::to_debug_string(retired.error());
    auto reconnected = app.runtime().block_on(bcs::connect_driver_connection(
        {app, run.connection_id, "", run.session_identity, run.adapter_revision}));
    ASSERT_TRUE(reconnected) << reconnected.error().detail;
    ASSERT_TRUE(*reconnected) << ozmira_shared::error::to_debug_string(reconnected->error());
    EXPECT_TRUE(ozmira_desktop_test::eventually([&] { return !road_levels(cqg, 1).empty(); }, 60s))
        << "the new worker never subscribed";
    cqg.push({{sim::SimSend{road_update(20008, 3000)}}});
    EXPECT_TRUE(ozmira_desktop_test::eventually([&] { return cached_last(run) == 5002.0; }, 60s));
}

// The row of the rule "r-held" in the monitor's snapshot (none before the rules are read).
std::optional<ozmira_halvo::dtos::monitoring::MonitorRow> held_rule_row(MilestoneRun& run) {
    auto snapshot =
        run.app().runtime().block_on(ozmira_halvo::api::monitor_api::monitor_snapshot(run.app()));
    if (!snapshot || !*snapshot) return std::nullopt;
    for (const auto& row : (*snapshot)->rows)
        if (row.rule.id == "r-held") return row;
    return std::nullopt;
}

// A price the market holds still, as the trader meets it: the contract's price is held (a window
// shows it) before a price monitor is saved on it, and the monitor fires on that price with no
// new tick. Then a change of the providers (here the own catalogue's) drops every held price:
// the worker is asked for the contract afresh, so its price comes back, again with no new tick
// from the market.
TEST(CqgPriceRoad, AHeldPriceFiresAMonitorSavedLaterAndComesBackAfterAProviderChange) {
    MilestoneRun run;
    if (run.failure().find("not installed") != std::string::npos) GTEST_SKIP() << run.failure();
    ASSERT_EQ(run.failure(), "");
    sim::SimOptions plain;
    plain.tls = false;
    sim::CqgSim cqg(road_scenario(), plain);
    auto& app = run.app();
    auto connected = run.sign_in_and_connect_cqg(cqg.port());
    ASSERT_TRUE(connected) << ozmira_shared::error::to_debug_string(connected.error());
    auto listening = app.runtime().block_on(bcs::start_connection_listeners(
        app, *connected, run.session_identity, run.adapter_revision));
    ASSERT_TRUE(listening) << listening.error().detail;
    ASSERT_TRUE(*listening) << ozmira_shared::error::to_debug_string(listening->error());

    const dto::MarketDataSourceIdDto source{dto::MarketDataSourceType::task, "cqg-road", "board",
                                            std::nullopt};
    auto generation = mda::md_acquire_source(app, source);
    ASSERT_TRUE(generation) << generation.error().error_msg;
    ASSERT_TRUE(
        mda::md_reconcile_source(app, {source, std::stoull(*generation), 1, {kRoadSymbol}}));
    ASSERT_TRUE(ozmira_desktop_test::eventually([&] { return cached_last(run) == 5000.0; }, 60s));

    // The monitor, once the signed-in user's rules are read, gets a rule met by the held price.
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            auto snapshot =
                app.runtime().block_on(ozmira_halvo::api::monitor_api::monitor_snapshot(app));
            return snapshot && *snapshot && (*snapshot)->ready;
        },
        60s));
    auto mutation =
        ozmira_shared::codec::read_text<ozmira_halvo::dtos::monitoring::MonitorMutation>(R"({
        "kind": "save", "rule": {"id": "r-held", "name": "Held at 5000", "enabled": true,
        "left": {"kind": "market_data", "contract_id": "CME\\ES\\202503", "field": "last_price"},
        "comparison": "gte", "right": {"kind": "constant", "value": 5000},
        "staleAfterSeconds": 3600, "additionalConditions": [], "matchMode": "all",
        "conditionJoins": []}})");
    ASSERT_TRUE(mutation) << mutation.error().text();
    auto before = app.runtime().block_on(ozmira_halvo::api::monitor_api::monitor_snapshot(app));
    ASSERT_TRUE(before && *before);
    auto saved = app.runtime().block_on(ozmira_halvo::api::monitor_api::mutate_monitor(
        app, (*before)->config_revision, std::move(*mutation)));
    ASSERT_TRUE(saved);
    ASSERT_TRUE(*saved) << ozmira_shared::error::to_debug_string(saved->error());
    const auto triggered = [&] {
        const auto row = held_rule_row(run);
        return row && row->status == ozmira_halvo::domain::monitoring::MonitorStatus::triggered &&
               row->left_value == 5000.0;
    };
    EXPECT_TRUE(ozmira_desktop_test::eventually(triggered, 60s))
        << "the rule never read the held price";

    // A change of the own catalogue: every held price goes with the routes it was taken under
    // (at once, before the refresh returns), and only a new tick can bring it back.
    const auto asked_before = road_levels(cqg, 0).size();
    ASSERT_TRUE(ozmira_halvo::services::metadata_services::session_guarded_catalog_refresh(app));
    EXPECT_TRUE(ozmira_desktop_test::eventually([&] { return cached_last(run) == 5000.0; }, 60s))
        << "the held price never came back";
    // The worker let the contract go, then subscribed it again.
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            const auto levels = road_levels(cqg, 0);
            return levels.size() >= asked_before + 2 && levels.back() == 3;
        },
        60s));
    EXPECT_EQ(road_levels(cqg, 0)[asked_before], 0u) << "unsubscribed first";
}

}  // namespace
}  // namespace ozmira_milestone_test
