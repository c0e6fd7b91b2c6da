// Contract recovery end to end: the real worker program logged on to the CQG simulator through a
// real nats-server. A price subscription resolves a contract of root EP, so the session knows
// the exchange of that root. CQG then reports a filled order of another contract, without its
// metadata: the order and its fill go out under the placeholder id, the recovery pass asks CQG
// for the contract's metadata, the simulator answers from its table under the request's id, and
// the order and the fill arrive again under the contract's canonical id.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../support/cqg_order_session.hpp"
#include "../support/worker_harness.hpp"
#include "adapters/cqg/domain/marketdata/market_data_dm.hpp"
#include "cqg_sim.hpp"

namespace {
using namespace tessaro_test;
using nlohmann::json;
namespace sim = ozmira_sim::cqg;
namespace webapi = tessaro::adapters::cqg::webapi;

const std::string kCrfPrefix = "broker.cqg.h1.";
const std::string kCrfKnownSymbol = "CME\\EP\\202603";
constexpr std::uint32_t kCrfKnownContract = 4242;
constexpr std::uint32_t kCrfUnknownContract = 601;

webapi::ContractMetadata crf_metadata(std::uint32_t id, std::string symbol) {
    webapi::ContractMetadata metadata;
    metadata.contract_id = id;
    metadata.contract_symbol = std::move(symbol);
    metadata.correct_price_scale = 0.25;
    metadata.tick_size = 0.25;
    metadata.display_price_scale = 2;
    return metadata;
}

sim::SimScenario crf_scenario() {
    const webapi::ContractMetadata known = crf_metadata(kCrfKnownContract, "F.US.EPH26");
    webapi::RealTimeMarketData snapshot;
    snapshot.contract_id = kCrfKnownContract;
    snapshot.is_snapshot = true;
    const auto candidates =
        tessaro::adapters::cqg::domain::marketdata::build_cqg_symbol_candidates(kCrfKnownSymbol);
    sim::SimScenario scenario = sim::market_data_scenario("tok-cr", {{7, "ACC-7"}},
                                                          {{candidates.front(), known, snapshot}});
    sim::SimConnectionScript& script = scenario.connections.front();
    // Whichever candidate the worker asks for names the contract.
    for (const std::string& candidate : candidates)
        script.symbol_resolutions->insert_or_assign(candidate, known);
    const webapi::ContractMetadata unknown = crf_metadata(kCrfUnknownContract, "F.US.EPZ25");
    script.contract_metadata.emplace().emplace(kCrfUnknownContract, unknown);
    // What a symbol derived from the carried metadata resolves to.
    for (const std::string& candidate :
         tessaro::adapters::cqg::domain::marketdata::build_cqg_symbol_candidates("CME\\EP\\202512"))
        script.symbol_resolutions->insert_or_assign(candidate, unknown);
    return scenario;
}

// What the worker published on a subject, in arrival order.
class CrfEvents {
public:
    CrfEvents(NatsFixture& nats, const std::string& subject) {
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
    // Waits for a record after the first `from` whose text holds `part`; its index.
    std::optional<std::size_t> wait_for(std::size_t from, const std::string& part) {
        std::optional<std::size_t> found;
        eventually([&] {
            const std::vector<json> now = seen();
            for (std::size_t i = from; i < now.size(); ++i) {
                if (now[i].dump().find(part) != std::string::npos) {
                    found = i;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    mutable std::mutex mutex_;
    std::vector<json> seen_;
    std::optional<ozmira_shared::nats::nats_client::NatsSubscription> subscription_;
};

json crf_ask(NatsFixture& nats, const std::string& route, const json& body) {
    auto reply = nats.request(kCrfPrefix + route, body.dump(), 30s);
    if (!reply) return nullptr;
    return json::parse(*reply, nullptr, false);
}

bool crf_ok(const json& envelope) {
    return envelope.is_object() && envelope.contains("payload") &&
           envelope["payload"].value("ok", false);
}

// The contract metadata requests the simulator read, as (request id, contract id).
std::vector<std::pair<std::uint32_t, std::uint32_t>> crf_metadata_requests(const sim::CqgSim& cqg) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const sim::SimClientFrame& frame : cqg.client_frames()) {
        if (!frame.message) continue;
        for (const webapi::InformationRequest& request : frame.message->information_requests) {
            if (request.contract_metadata_request)
                out.emplace_back(request.id, request.contract_metadata_request->contract_id);
        }
    }
    return out;
}

// The worker logged on to the simulator, with root EP's exchange known from a price subscription.
class CrfWorld {
public:
    CrfWorld()
        : cqg_(crf_scenario(), crf_plain()),
          worker_(WorkerOptions{{"--tessaro", "cqg", "--broker-instance", "h1"},
                                nats_.worker_environment()}) {}

    // Ready, logged on and subscribed; the subscribers set up before the logon.
    void start() {
        ASSERT_TRUE(nats_.ready() && worker_.started());
        ASSERT_TRUE(nats_.request_until_answered(kCrfPrefix + "sys.ready.req", "").has_value());
        orders.emplace(nats_, kCrfPrefix + "trade.order.evt");
        fills.emplace(nats_, kCrfPrefix + "trade.fill.evt");
        ASSERT_TRUE(crf_ok(crf_ask(nats_, "config.endpoints.upd",
                                   {{"trade", {{"ip", cqg_.url()}, {"port", 0}}},
                                    {"market_data", {{"ip", "127.0.0.1"}, {"port", 1}}}})));
        ASSERT_TRUE(crf_ok(crf_ask(nats_, "auth.login.req",
                                   {{"username", "ann"}, {"password", "pw-1"}, {"meta", nullptr}})))
            << worker_.out();
        ASSERT_TRUE(crf_ok(crf_ask(nats_, "mktdata.subscribe.req",
                                   {{"service", "halvo"}, {"symbols", {kCrfKnownSymbol}}})))
            << worker_.out();
    }

    sim::CqgSim& cqg() { return cqg_; }
    WorkerRun& worker() { return worker_; }

private:
    static sim::SimOptions crf_plain() {
        sim::SimOptions plain;
        plain.tls = false;
        return plain;
    }
    sim::CqgSim cqg_;
    NatsFixture nats_;
    WorkerRun worker_;

public:  // after the client they subscribe through, so that they go first
    std::optional<CrfEvents> orders;
    std::optional<CrfEvents> fills;
};

// A filled order of the unknown contract, carrying its CQG symbol when given.
webapi::ServerMsg crf_filled_order(std::optional<std::string> carried_symbol) {
    webapi::ServerMsg reported;
    webapi::OrderStatus& status = reported.order_statuses.emplace_back(
        cqg_order_status(7, "CH-1", "O-1", "CL-1", kCrfUnknownContract));
    status.status = 8;
    webapi::Trade trade = cqg_trade("M-1");
    trade.contract_id = kCrfUnknownContract;
    status.transaction_statuses.push_back(cqg_transaction(11, "CL-1", {trade}));
    if (carried_symbol) {
        webapi::ContractMetadata& metadata = status.contract_metadata.emplace_back();
        metadata.contract_id = kCrfUnknownContract;
        metadata.contract_symbol = std::move(carried_symbol);
    }
    return reported;
}

const std::string kCrfCanonical = R"("contract_id":"CME\\EP\\202512")";

void crf_expect_contract_fields(const json& fill) {
    for (const char* part :
         {R"("exchange_name":"CME")", R"("product_name":"EP")", R"("contract_date":"202512")",
          R"("broker_contract_symbol":"F.US.EPZ25")"})
        EXPECT_NE(fill.dump().find(part), std::string::npos) << part << " " << fill.dump();
}

TEST(CqgContractRecoveryFlow, AnUnknownContractsOrderAndFillArriveAgainUnderItsCanonicalId) {
    CrfWorld world;
    ASSERT_NO_FATAL_FAILURE(world.start());
    sim::CqgSim& cqg = world.cqg();
    WorkerRun& worker = world.worker();
    CrfEvents& orders = *world.orders;
    CrfEvents& fills = *world.fills;
    cqg.push({{sim::SimSend{crf_filled_order(std::nullopt)}}});
    const std::string placeholder = R"("contract_id":"CQG\\601")";
    const std::string& canonical = kCrfCanonical;
    const auto first_order = orders.wait_for(0, placeholder);
    ASSERT_TRUE(first_order) << json(orders.seen()).dump() << worker.out();
    const auto first_fill = fills.wait_for(0, placeholder);
    ASSERT_TRUE(first_fill) << json(fills.seen()).dump() << worker.out();

    // Asked once, under an id of the session's counter, and answered under that id.
    ASSERT_TRUE(eventually([&] { return !crf_metadata_requests(cqg).empty(); })) << worker.out();
    const auto asked = crf_metadata_requests(cqg);
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].second, kCrfUnknownContract);
    EXPECT_NE(asked[0].first, 1U);  // the accounts request's

    const auto again_order = orders.wait_for(*first_order + 1, canonical);
    ASSERT_TRUE(again_order) << json(orders.seen()).dump() << worker.out();
    const auto again_fill = fills.wait_for(*first_fill + 1, canonical);
    ASSERT_TRUE(again_fill) << json(fills.seen()).dump() << worker.out();
    crf_expect_contract_fields(fills.seen()[*again_fill]);
    EXPECT_TRUE(worker.output_contains("CQG missing contract metadata requests sent"));
}

// With the contract's symbol carried in the status, the pass resolves the symbol it derives
// (the simulator's resolution table answers) before the order goes out, and asks no metadata.
TEST(CqgContractRecoveryFlow, ACarriedSymbolResolvesBeforeTheOrderGoesOut) {
    CrfWorld world;
    ASSERT_NO_FATAL_FAILURE(world.start());
    world.cqg().push({{sim::SimSend{crf_filled_order("F.US.EPZ25")}}});
    const auto order = world.orders->wait_for(0, kCrfCanonical);
    ASSERT_TRUE(order) << json(world.orders->seen()).dump() << world.worker().out();
    const auto fill = world.fills->wait_for(0, kCrfCanonical);
    ASSERT_TRUE(fill) << json(world.fills->seen()).dump() << world.worker().out();
    crf_expect_contract_fields(world.fills->seen()[*fill]);
    // Never under a placeholder: resolved before the handler published it.
    for (const json& seen : world.orders->seen())
        EXPECT_NE(seen.dump().find(kCrfCanonical), std::string::npos) << seen.dump();
    EXPECT_TRUE(crf_metadata_requests(world.cqg()).empty());
    EXPECT_TRUE(world.worker().output_contains("resolved_contracts=1")) << world.worker().out();
}

}  // namespace
