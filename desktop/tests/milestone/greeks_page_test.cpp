// An option chain's Greeks through the whole system: the VKM simulator lists an option and its
// underlying future, the `tessaro` worker reads both lists for the back end; a window's page in
// headless Chromium asks for the option's Greeks, so the worker subscribes the option's and the
// underlying's prices at the simulator; their ticks come back, the option's is priced, and the
// page receives the solved Greeks. Closing the window gives both prices back at the simulator.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "adapters/worker_requests.hpp"
#include "milestone_run.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/metadata_request.hpp"
#include "ozmira_shared/nats/request.hpp"
#include "services/marketdata_services/greeks_work_queue.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/broker_state/market_data_price_cache.hpp"
#include "state/marketdata_state/market_data_greeks_state.hpp"
#include "state/marketdata_state/market_data_state.hpp"

namespace ozmira_milestone_test {
namespace {

namespace codec = ozmira_shared::codec;
namespace md = ozmira_halvo::state::marketdata_state;
namespace bs = ozmira_halvo::state::broker_state;

constexpr const char* kOption = R"(SHFE\ag_o\203512C66)";
constexpr const char* kUnderlying = R"(SHFE\ag\203512)";
constexpr const char* kWindow = "option-chain";

// A call on silver struck at 6.6, expiring 2035-11-15, on the 2035-12 future (its term).
constexpr const char* kProducts = R"([
  {"contract_multiplier": 15, "exchange_name": "SHFE", "gtc_enabled": false, "option_type": 2,
   "product_name": "ag_o", "product_type": 2, "tick_size": 0.01, "underlying_product_name": "ag"},
  {"contract_multiplier": 15, "exchange_name": "SHFE", "gtc_enabled": false,
   "product_name": "ag", "product_type": 1, "tick_size": 0.01, "underlying_product_name": ""}])";
constexpr const char* kContracts = R"({
  "SHFE\\ag_o": [{"contract_date": "203512C66", "expiry_date": "20351115", "c_p": 1,
                  "strike_price": 6.6, "contract_term": "203512", "tick_size": 0.01}],
  "SHFE\\ag": [{"contract_date": "203512", "tick_size": 0.01}]})";

std::string price_frame(const std::string& contract, const std::string& last) {
    return R"({"type":"MarketDataPrice","response_code":0,"result":{"contract_id":)" +
           *codec::write_text(std::string(contract)) + R"(,"last":{"p":")" + last +
           R"(","v":1},"timestamp":"1"}})";
}

// The keys of the price and Greeks sources the back end holds for the window.
std::set<std::string> window_source_keys(const MilestoneRun& run) {
    std::set<std::string> keys;
    const auto collect = [&](const md::SubscriptionRecord& r) {
        for (const auto& [key, owner] : r.owners)
            if (key.starts_with(std::string("window:") + kWindow)) keys.insert(key);
    };
    run.app().state<md::MarketDataSubState>()->with_read(collect);
    run.app().state<md::MarketDataGreeksSubState>()->subscriptions().with_read(collect);
    return keys;
}

// One metadata request to the connection's worker, as the adapter drivers send theirs, with the
// connection's session token.
template <class T>
boost::asio::awaitable<ozmira_shared::Result<T>> ask_worker(
    ozmira_halvo::platform::shell::AppHandle app, std::string connection_id, std::string token,
    std::string data_type, std::vector<std::string> query,
    ozmira_halvo::infra::adapters::SubjectBuilder build) {
    auto client =
        co_await app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>()->client();
    if (!client) co_return ozmira_shared::Err(std::move(client).error());
    auto subject = ozmira_halvo::infra::adapters::connection_subject(
        ozmira_halvo::domain::broker_connection_dm::TessaroKind::vkm, connection_id, build);
    if (!subject) co_return ozmira_shared::Err(std::move(subject).error());
    const ozmira_shared::nats::nats_payload::GetMetaDataRequest body{
        std::move(data_type), ozmira_halvo::infra::adapters::metadata_query_text(std::move(query)),
        std::move(token)};
    co_return co_await ozmira_shared::nats::request::request_json<T>(
        std::move(*client), std::move(*subject), body, "MD0002", "MD0002");
}

// The worker reads the simulator's lists; the back end keeps them as its contract-list commit
// would (no command of the program asks a VKM worker for them yet).
void load_instruments(MilestoneRun& run) {
    namespace np = ozmira_shared::nats::nats_payload;
    auto& runtime = run.app().runtime();
    auto products = runtime.block_on(ask_worker<std::vector<np::Product>>(
        run.app(), run.connection_id, run.broker_token, "product_list", {},
        &ozmira_shared::nats::metadata_product_list_req_subject));
    ASSERT_TRUE(products);
    ASSERT_TRUE(*products) << ozmira_shared::error::to_debug_string(products->error());
    ASSERT_EQ((*products)->size(), 2u);
    auto contracts = runtime.block_on(ask_worker<np::ContractsByProduct>(
        run.app(), run.connection_id, run.broker_token, "contract_list",
        {R"(SHFE\ag_o)", R"(SHFE\ag)"}, &ozmira_shared::nats::metadata_contract_list_req_subject));
    ASSERT_TRUE(contracts);
    ASSERT_TRUE(*contracts) << ozmira_shared::error::to_debug_string(contracts->error());
    ASSERT_EQ((*contracts)->contracts_by_product.size(), 2u);
    run.app().state<bs::BrokerMetadataState>()->broker_metadata_merge_products(
        std::move(**products));
    run.app().state<bs::ContractMetadataState>()->contract_metadata_replace(std::move(**contracts));
}

TEST(MilestoneGreeks, APagesOptionGreeksAreSolvedAndClosingItsWindowGivesThePricesBack) {
    MilestoneRun run;
    SimulatedVkm vkm;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_TRUE(vkm.sim.set_instruments(kProducts, kContracts));
    ASSERT_EQ(run.sign_in_and_connect(vkm), "");
    load_instruments(run);
    if (HasFatalFailure()) return;
    ASSERT_EQ(run.attach_page(), "");

    // The chain's window, its page taking over the attached tab.
    auto opened = run.in_page(std::string(R"(async () => {
        const reply = await window.__OZMIRA_SHELL__.invoke('open_window',
            { request: { label: ')") +
                              kWindow + R"(' } })
        return { reply: JSON.stringify(reply) }
    })");
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_EQ(move_page_to(run, kWindow), "") << opened->at("reply");

    // The page listens for Greeks, then asks for the option's as a panel of its window does.
    const std::string subscribe = std::string(R"(async () => {
        for (let tries = 0; tries < 400 && !window.__OZMIRA_SHELL__; tries++)
            await new Promise((r) => setTimeout(r, 25))
        const shell = window.__OZMIRA_SHELL__
        window.__greeks = []
        shell.listen('trade:md:greeks', (event) => window.__greeks.push(event.payload))
        const source = { kind: 'window', source: ')") +
                                  kWindow +
                                  R"(', primaryId: 'chain', subId: 'p1' }
        try {
            const reply = await shell.invoke('md_greeks_subscribe_symbols',
                { dto: { source, symbols: [)" +
                                  *codec::write_text(std::string(kOption)) +
                                  R"(] } })
            return { reply: JSON.stringify(reply) }
        } catch (e) {
            return { reply: 'refused: ' + JSON.stringify(e) }
        }
    })";
    std::map<std::string, std::string> subscribed;
    const bool answered = ozmira_desktop_test::eventually(
        [&] {
            auto reply = run.in_window(kWindow, subscribe, 30s);
            if (reply) subscribed = *reply;
            return reply.has_value();
        },
        90s);
    ASSERT_TRUE(answered);
    EXPECT_EQ(subscribed["reply"], R"({"result":"success"})");

    // The worker asks the simulator for both prices the Greeks need.
    for (const char* contract : {kOption, kUnderlying})
        EXPECT_TRUE(
            vkm.frame("user:md_price:subscribe", *codec::write_text(std::string(contract)), 60s))
            << contract;

    // The underlying's price first, kept as its latest; then the option's, which is priced.
    vkm.sim.ws_push(price_frame(kUnderlying, "6.6"));
    const auto cache = run.app().state<bs::MarketDataPriceCache>();
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            return cache->read_latest_price(kUnderlying,
                                            [](const auto* latest) { return latest != nullptr; });
        },
        30s));
    vkm.sim.ws_push(price_frame(kOption, "1.9"));
    auto pushed = run.in_window(kWindow, R"(async () => {
        for (;;) {
            if (window.__greeks.length > 0) return { payload: JSON.stringify(window.__greeks[0]) }
            await new Promise((r) => setTimeout(r, 10))
        }
    })",
                                30s);
    ASSERT_TRUE(pushed) << pushed.error();
    auto parsed = codec::parse_value(pushed->at("payload"));
    ASSERT_TRUE(parsed && parsed->is_object()) << pushed->at("payload");
    const auto* greeks = parsed->find("greeks");
    ASSERT_TRUE(greeks != nullptr && greeks->is_object()) << pushed->at("payload");
    const auto text = [&](const char* name) {
        const auto* at = greeks->find(name);
        return at == nullptr ? std::string("<absent>") : codec::value_text(*at);
    };
    EXPECT_EQ(text("contract_id"), *codec::write_text(std::string(kOption)));
    EXPECT_EQ(text("underlying_contract_id"), *codec::write_text(std::string(kUnderlying)));
    EXPECT_EQ(text("converged"), "true") << pushed->at("payload");
    EXPECT_EQ(text("warning_labels"), "[]") << "solved, not taken from a surface point";
    EXPECT_EQ(text("option_price"), "1.9");
    EXPECT_EQ(text("underlying_price"), "6.6");
    const auto* iv = greeks->find("iv");
    ASSERT_TRUE(iv != nullptr && iv->is_number());
    const double vol = std::stod(codec::value_text(*iv));
    EXPECT_GT(vol, 0.01);
    EXPECT_LT(vol, 2.0);
    const auto* sensitivities = greeks->find("greeks");
    ASSERT_TRUE(sensitivities != nullptr && sensitivities->is_object());
    const auto* delta = sensitivities->find("delta");
    ASSERT_TRUE(delta != nullptr && delta->is_number());
    const double call_delta = std::stod(codec::value_text(*delta));
    EXPECT_GT(call_delta, 0.0);
    EXPECT_LT(call_delta, 1.0);

    // Closed: the window's sources go, and the worker gives both prices back at the simulator.
    const auto queue =
        run.app().state<ozmira_halvo::services::marketdata_services::GreeksWorkQueueState>();
    ASSERT_TRUE(run.app().shell().close(kWindow));
    for (const char* contract : {kOption, kUnderlying})
        EXPECT_TRUE(
            vkm.frame("user:md_price:unsubscribe", *codec::write_text(std::string(contract)), 60s))
            << contract;
    EXPECT_TRUE(
        ozmira_desktop_test::eventually([&] { return window_source_keys(run).empty(); }, 30s));
    // A late tick of the option is no longer offered for pricing.
    const auto received = queue->greeks_work_queue_stats().ticks_received;
    vkm.sim.ws_push(price_frame(kOption, "2.0"));
    vkm.sim.ws_push(price_frame(kUnderlying, "6.7"));
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            return cache->read_latest_price(kUnderlying, [](const auto* latest) {
                return latest != nullptr && latest->last_price > 6.65;
            });
        },
        30s));
    EXPECT_EQ(queue->greeks_work_queue_stats().ticks_received, received);
}

}  // namespace
}  // namespace ozmira_milestone_test
