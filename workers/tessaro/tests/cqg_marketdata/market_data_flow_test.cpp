// CQG market data end to end: the real worker program logged on to the CQG simulator through a
// real nats-server. The desktop program's price and depth sets go in on the worker's two
// subscribe subjects; the simulator resolves the symbol, answers the subscriptions with a status
// and a snapshot and then streams what the test pushes; the prices and depth come out on the
// worker's event subjects. After the simulator drops the session and the desktop logs in again,
// the reconcilers subscribe again by themselves and the prices resume.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../support/worker_harness.hpp"
#include "adapters/cqg/domain/marketdata/market_data_dm.hpp"
#include "cqg_sim.hpp"
#include "cqg_sim_scenario.hpp"

namespace {
using namespace tessaro_test;
using nlohmann::json;
namespace sim = ozmira_sim::cqg;
namespace webapi = tessaro::adapters::cqg::webapi;

const std::string kCmfPrefix = "broker.cqg.h1.";
const std::string kCmfSymbol = "CME\\ES\\202503";
constexpr std::uint32_t kCmfContractId = 4242;

// What the worker published on one of the subjects it was asked about, in arrival order.
class CmfEvents {
public:
    CmfEvents(NatsFixture& nats, const std::string& subject) {
        auto subscribed = nats.client().subscribe(
            subject, [this](ozmira_shared::nats::nats_client::NatsMessage&& message) {
                std::lock_guard lock(mutex_);
                seen_.push_back(json::parse(message.payload, nullptr, false));
            });
        EXPECT_TRUE(subscribed);
        if (subscribed) subscription_.emplace(std::move(*subscribed));
    }
    std::vector<json> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Waits for a record after the first `from` for which `wanted` holds.
    std::optional<json> wait_for(std::size_t from, const std::function<bool(const json&)>& wanted) {
        std::optional<json> found;
        eventually([&] {
            const std::vector<json> now = seen();
            for (std::size_t i = from; i < now.size(); ++i) {
                if (wanted(now[i])) {
                    found = now[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<json> seen_;
    std::optional<ozmira_shared::nats::nats_client::NatsSubscription> subscription_;
};

// A trade at `scaled` (quarter points) with a best bid and a best ask beside it, and a depth
// level on each side.
webapi::RealTimeMarketData cmf_quotes(std::int64_t scaled, std::int64_t at_ms, bool snapshot) {
    webapi::RealTimeMarketData data;
    data.contract_id = kCmfContractId;
    if (snapshot) data.is_snapshot = true;
    auto quote = [&](std::uint32_t type, std::int64_t price) {
        webapi::Quote& q = data.quotes.emplace_back();
        q.type = type;
        q.scaled_price = price;
        q.quote_utc_time = at_ms;
        webapi::Decimal& volume = q.volume.emplace();
        volume.significand = 3;
        volume.exponent = 0;
    };
    quote(0, scaled);
    quote(1, scaled - 1);
    quote(2, scaled + 1);
    quote(3, scaled - 1);
    quote(4, scaled + 1);
    return data;
}

sim::SimScenario cmf_scenario() {
    webapi::ContractMetadata metadata;
    metadata.contract_id = kCmfContractId;
    metadata.contract_symbol = "F.US.EPH25";
    metadata.correct_price_scale = 0.25;
    metadata.tick_size = 0.25;
    metadata.display_price_scale = 2;
    const auto candidates =
        tessaro::adapters::cqg::domain::marketdata::build_cqg_symbol_candidates(kCmfSymbol);
    sim::SimScenario scenario = sim::market_data_scenario(
        "tok-md", {{7, "ACC-7"}}, {{candidates.front(), metadata, cmf_quotes(20000, 1000, true)}});
    // Whichever candidate the worker asks for names the contract.
    auto& known = *scenario.connections.front().symbol_resolutions;
    for (const std::string& candidate : candidates) known.insert_or_assign(candidate, metadata);
    return scenario;
}

sim::SimOptions cmf_plain() {
    sim::SimOptions options;
    options.tls = false;
    return options;
}

class CmfWorld {
public:
    explicit CmfWorld(sim::SimScenario scenario = cmf_scenario())
        : sim_(std::move(scenario), cmf_plain()),
          worker_(WorkerOptions{{"--tessaro", "cqg", "--broker-instance", "h1"},
                                nats_.worker_environment()}) {}

    bool ready() {
        return nats_.ready() && worker_.started() &&
               nats_.request_until_answered(kCmfPrefix + "sys.ready.req", "").has_value();
    }
    json ask(const std::string& route, const json& body) {
        auto reply = nats_.request(kCmfPrefix + route, body.dump(), 30s);
        if (!reply) return nullptr;
        return json::parse(*reply, nullptr, false);
    }
    bool logged_in() {
        const json stored =
            ask("config.endpoints.upd", {{"trade", {{"ip", sim_.url()}, {"port", 0}}},
                                         {"market_data", {{"ip", "127.0.0.1"}, {"port", 1}}}});
        if (!cmf_ok(stored)) return false;
        return cmf_ok(
            ask("auth.login.req", {{"username", "ann"}, {"password", "pw-1"}, {"meta", nullptr}}));
    }
    static bool cmf_ok(const json& envelope) {
        return envelope.is_object() && envelope.contains("payload") &&
               envelope["payload"].value("ok", false);
    }
    // The market-data subscription messages the simulator read on connection `connection`.
    std::vector<webapi::MarketDataSubscription> subscriptions(std::size_t connection) const {
        std::vector<webapi::MarketDataSubscription> out;
        for (const sim::SimClientFrame& frame : sim_.client_frames()) {
            if (frame.connection != connection || !frame.message) continue;
            for (const auto& entry : frame.message->market_data_subscriptions) out.push_back(entry);
        }
        return out;
    }

    NatsFixture& nats() { return nats_; }
    sim::CqgSim& cqg() { return sim_; }
    WorkerRun& worker() { return worker_; }

private:
    sim::CqgSim sim_;
    NatsFixture nats_;
    WorkerRun worker_;
};

bool cmf_price_at(const json& record, double last) {
    return record.is_object() && record.value("contract_id", "") == kCmfSymbol &&
           record.value("last_price", 0.0) == last;
}

TEST(CqgMarketDataFlow, PricesFlowAndResumeAfterANewLogonWithoutANewRequest) {
    CmfWorld world;
    ASSERT_TRUE(world.ready());
    CmfEvents prices(world.nats(), kCmfPrefix + "mktdata.price.evt");
    CmfEvents depth(world.nats(), kCmfPrefix + "mktdata-dom.price.evt");
    ASSERT_TRUE(world.logged_in()) << world.worker().out();

    // Subscribed the way the desktop program asks: the answer comes once the session applied it.
    const json wanted = {{"service", "halvo"}, {"symbols", {kCmfSymbol}}};
    ASSERT_TRUE(CmfWorld::cmf_ok(world.ask("mktdata.subscribe.req", wanted)))
        << world.worker().out();
    ASSERT_TRUE(CmfWorld::cmf_ok(world.ask("mktdata-dom.subscribe.req", wanted)))
        << world.worker().out();
    // The simulator logs what it read on its own thread.
    EXPECT_TRUE(eventually([&] { return world.subscriptions(0).size() >= 2; }));
    const auto first = world.subscriptions(0);
    ASSERT_EQ(first.size(), 2U);
    EXPECT_EQ(first[0].contract_id, kCmfContractId);
    EXPECT_EQ(first[0].level, 3U);
    EXPECT_EQ(first[1].level, 4U);

    // The snapshot that answered the subscription: 20000 quarter points.
    ASSERT_TRUE(prices.wait_for(0, [](const json& r) { return cmf_price_at(r, 5000.0); }))
        << world.worker().out();
    // Updates as the simulator streams them, prices and depth.
    const std::size_t before_update = prices.size();
    world.cqg().push({{sim::SimSend{[] {
        webapi::ServerMsg message;
        message.real_time_market_data.push_back(cmf_quotes(20004, 2000, false));
        return message;
    }()}}});
    auto updated =
        prices.wait_for(before_update, [](const json& r) { return cmf_price_at(r, 5001.0); });
    ASSERT_TRUE(updated) << world.worker().out();
    EXPECT_EQ((*updated)["bid_price"], 5000.75);
    EXPECT_EQ((*updated)["offer_price"], 5001.25);
    EXPECT_TRUE((*updated)["latency"]["sent_to_nats_ms"].is_number());
    auto levels = depth.wait_for(0, [](const json& r) {
        return r.is_object() && r.value("contract_id", "") == kCmfSymbol &&
               r["bid_dom"].is_array() && !r["bid_dom"].empty() &&
               r["bid_dom"][0].value("p", 0.0) == 5000.75;
    });
    ASSERT_TRUE(levels) << json(depth.seen()).dump();
    EXPECT_EQ((*levels)["offer_dom"][0]["p"], 5001.25);

    // CQG drops the session; the desktop program logs in again and asks for nothing else.
    world.cqg().push({{sim::SimDrop{}}});
    ASSERT_TRUE(world.cqg().wait_for_open_connections(0));
    const std::size_t before_logon = prices.size();
    ASSERT_TRUE(eventually([&] { return world.logged_in(); })) << world.worker().out();
    EXPECT_TRUE(eventually([&] { return world.subscriptions(1).size() >= 2; }));
    const auto again = world.subscriptions(1);
    ASSERT_EQ(again.size(), 2U) << world.worker().out();
    EXPECT_EQ(again[0].contract_id, kCmfContractId);
    EXPECT_EQ(again[0].level, 3U);
    EXPECT_EQ(again[1].level, 4U);
    ASSERT_TRUE(prices.wait_for(before_logon, [](const json& r) {
        return cmf_price_at(r, 5000.0);
    })) << world.worker().out();
    const std::size_t before_resumed = prices.size();
    world.cqg().push({{sim::SimSend{[] {
        webapi::ServerMsg message;
        message.real_time_market_data.push_back(cmf_quotes(20008, 3000, false));
        return message;
    }()}}});
    EXPECT_TRUE(prices.wait_for(before_resumed, [](const json& r) {
        return cmf_price_at(r, 5002.0);
    })) << world.worker().out();
}

// The README's scenario (tools/sim/cqg/try_it.json) as its simulator program plays it: a price and
// a depth subscription of its contract are answered with a snapshot that carries the book, five
// levels a side out from the best bid and ask, and the market open, so that the desktop program's
// depth ladder has levels and its Watchlist a status.
TEST(CqgMarketDataFlow, TheReadmeScenarioAnswersWithItsBookAndAnOpenMarket) {
    std::ifstream in(OZMIRA_CQG_TRY_IT);
    const auto read = json::parse(in, nullptr, false);
    sim::SimScenario scenario;
    std::string why;
    ASSERT_TRUE(sim::read_sim_scenario(read, scenario, why)) << why;
    CmfWorld world(std::move(scenario));
    ASSERT_TRUE(world.ready());
    CmfEvents prices(world.nats(), kCmfPrefix + "mktdata.price.evt");
    CmfEvents depth(world.nats(), kCmfPrefix + "mktdata-dom.price.evt");
    ASSERT_TRUE(world.logged_in()) << world.worker().out();
    const std::string symbol = "CME\\ES\\202703";
    const json wanted = {{"service", "halvo"}, {"symbols", {symbol}}};
    ASSERT_TRUE(CmfWorld::cmf_ok(world.ask("mktdata.subscribe.req", wanted)))
        << world.worker().out();
    ASSERT_TRUE(CmfWorld::cmf_ok(world.ask("mktdata-dom.subscribe.req", wanted)))
        << world.worker().out();

    const auto price = prices.wait_for(0, [&](const json& r) {
        return r.is_object() && r.value("contract_id", "") == symbol && r["bid_price"] == 4999.75;
    });
    ASSERT_TRUE(price) << json(prices.seen()).dump();
    EXPECT_EQ((*price)["offer_price"], 5000.25);
    EXPECT_EQ((*price)["instrument_status"], true) << price->dump();
    const auto book = depth.wait_for(
        0, [&](const json& r) { return r.is_object() && r.value("contract_id", "") == symbol; });
    ASSERT_TRUE(book) << json(depth.seen()).dump();
    const auto levels = [](const json& side) {
        std::vector<std::pair<double, std::uint64_t>> out;
        for (const auto& level : side) out.emplace_back(level["p"], level["v"]);
        return out;
    };
    using Levels = std::vector<std::pair<double, std::uint64_t>>;
    EXPECT_EQ(levels((*book)["bid_dom"]),
              (Levels{{4999.75, 5}, {4999.5, 10}, {4999.25, 15}, {4999, 20}, {4998.75, 25}}))
        << book->dump();
    EXPECT_EQ(levels((*book)["offer_dom"]),
              (Levels{{5000.25, 5}, {5000.5, 10}, {5000.75, 15}, {5001, 20}, {5001.25, 25}}))
        << book->dump();
}

}  // namespace
