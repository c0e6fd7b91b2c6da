// The market requests of a logged-in CTP session over the bridge stand-in and a real nats-server:
// the entry checks, the lists, and the reconcile of the owners' wanted sets with the native
// subscriptions, key by key, each confirmed by the front's own answer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../support/ctp_depth_records.hpp"
#include "../support/ctp_instrument_records.hpp"
#include "../support/ctp_native_session.hpp"
#include "../support/worker_harness.hpp"
#include "adapters/ctp/services/marketdata/publication.hpp"
#include "adapters/ctp/services/marketdata/session.hpp"
#include "main/worker_identity.hpp"

namespace ctp_market_session_test {
namespace async = ozmira_shared::async;
namespace ctp = tessaro::adapters::ctp;
namespace marketdata = ctp::services::marketdata;
namespace records = tessaro_test::ctp_records;
namespace payload = ozmira_shared::nats::nats_payload;
using marketdata::CtpMarketRequestKind;
using ozmira_shared::nats::nats_client::NatsMessage;
using ozmira_shared::nats::nats_client::NatsSubscription;
using tessaro_test::NatsFixture;
using tessaro_test::StandInNativeSession;
using namespace std::chrono_literals;

// Silver contracts "ag2501".. on SHFE under "SHFE\ag\2025MM", keys in the order of their months.
std::string silver(int month) {
    // Months run from 1 to 12 and are padded to two digits, so that 3 gives "ag2503".
    return "ag25" + std::string(month < 10 ? "0" : "") + std::to_string(month);
}
// The year is fixed here, while add_silver leaves the record's year at its default. The two must
// stay the same, or the keys the tests ask for are not in the catalogue.
std::string silver_key(int month) {
    return "SHFE\\ag\\2025" + std::string(month < 10 ? "0" : "") + std::to_string(month);
}

// The subscription answer (332 bytes) of `instrument`.
std::string answer_payload(const std::string& instrument, std::int32_t error = 0,
                           const std::string& message = "") {
    // The text takes bytes 0 to 80, three zero bytes bring the error number to its four-byte
    // boundary at 84, and the message fills 88 to 331, the end of the record. An error of 0 means
    // that the front accepted.
    records::Record record(332, 0);
    records::put_text(record, 0, 81, instrument);
    records::put_i32(record, 84, error);
    records::put_text(record, 88, 244, message);
    return records::hex_of(record);
}

// `last` 0 makes an answer that is not the final one, which must not confirm anything. The event
// comes from the market-data front (api 1), as a subscription answer does.
std::string answer_event(int kind, const std::string& instrument, int last = 1,
                         std::int32_t error = 0, const std::string& message = "") {
    return R"({"kind": )" + std::to_string(kind) + R"(, "api": 1, "last": )" +
           std::to_string(last) + R"(, "payload": ")" + answer_payload(instrument, error, message) +
           "\"}";
}

// The rule of the next subscription call: its events, in order.
std::string subscription_rule(const std::vector<std::string>& events, int delay_ms = 0) {
    // The rule holds for a single call, so a list of rules is used up call by call and its order
    // must be the order in which the code under test makes its calls.
    std::string list;
    for (const auto& event : events) list += (list.empty() ? "" : ", ") + event;
    return R"({"call": "subscription", "times": 1, "delay_ms": )" + std::to_string(delay_ms) +
           R"(, "events": [)" + list + "]}";
}

// A subscription call confirmed at once for `instrument` (kind 11, or 12 to unsubscribe).
std::string confirmed(const std::string& instrument, bool subscribe = true) {
    return subscription_rule({answer_event(subscribe ? 11 : 12, instrument)});
}

// An empty list gives a scenario without rules, for the tests in which no native call is expected.
std::string scenario_of(const std::vector<std::string>& rules) {
    std::string list;
    for (const auto& rule : rules) list += (list.empty() ? "" : ", ") + rule;
    return R"({"calls": [)" + list + "]}";
}

// The helper returns void so that it can use ASSERT. A failure there leaves only the helper, and
// the test that called it goes on with the contract missing.
void add_silver(marketdata::CtpMarketState& market, int month) {
    records::InstrumentFields fields;
    fields.instrument = silver(month);
    fields.month = month;
    auto entry =
        ctp::domain::marketdata::decode_ctp_instrument_record(records::instrument_record(fields));
    ASSERT_TRUE(entry && *entry);
    ASSERT_TRUE(
        ctp::domain::marketdata::insert_ctp_catalogue_entry(market.catalogue, std::move(**entry)));
}

// One logged-in market side: a native session on the stand-in, a catalogue of silver 2501 to
// 2512, both engines empty, and a test client that sends the requests and reads the answers.
struct MarketSessionFixture {
    // `nats` must come first, because the outlet and both subscriptions are made from it while the
    // members are initialised. The handler runs on the native session's runtime, and the answers
    // are read on the one of the nats fixture.
    NatsFixture nats;
    StandInNativeSession native;
    tessaro::WorkerIdentity identity = *tessaro::build_worker_identity("ctp", "c1");
    std::vector<ctp::native::CtpNativeEvent> deferred;
    marketdata::CtpMarketOutlet outlet{nats.client(), identity, deferred, std::nullopt};
    marketdata::CtpMarketState market;
    NatsSubscription replies = subscribe("test.reply");
    NatsSubscription prices = subscribe("broker.ctp.c1.mktdata.price.evt");

    explicit MarketSessionFixture(const std::string& scenario) : native(scenario) {
        for (int month = 1; month <= 12; ++month) add_silver(market, month);
        // Marked as loaded so that a contract list is answered from these twelve contracts and
        // does not query the front.
        market.catalogue_loaded = true;
        // Prices and depth each have an engine of their own. The native set is worked out from
        // both, so a contract may be held by either.
        market.price_subscriptions = std::make_unique<marketdata::SubscriptionApi>();
        market.dom_subscriptions = std::make_unique<marketdata::SubscriptionApi>();
        // The server must know both subscriptions before the first request is handled, or an early
        // answer would be lost.
        EXPECT_TRUE(nats.client().flush(2s));
    }

    NatsSubscription subscribe(const std::string& subject) {
        auto made = nats.client().subscribe(subject);
        EXPECT_TRUE(made);
        return std::move(*made);
    }

    // Handles one request of `kind` and gives the handler's result (its key, "ok").
    std::string handle(CtpMarketRequestKind kind, std::string body,
                       std::string reply = "test.reply") {
        // The subject is the same for all requests. The `kind` argument alone says what is asked.
        NatsMessage message{"broker.ctp.c1.any", std::move(reply), std::move(body)};
        auto handled = *native.runtime.block_on(marketdata::handle_ctp_market_request(
            std::move(message), kind, market, *native.session, outlet));
        // This is what the session sees, not what the client gets. A refused request returns "ok"
        // here and carries its error only in the answer, while a failure of the native side shows
        // in both.
        return handled ? "ok" : handled.error().error_key.value_or("");
    }

    // The next answer on the reply subject, or "(none)".
    std::string answer(std::chrono::milliseconds limit = 3s) {
        // The wait is limited, so a test can also state that no answer comes: it then gets
        // "(none)" and does not hang.
        auto got = nats.runtime().block_on(async::timeout(limit, replies.next()));
        if (!got || !*got || !**got) return "(none)";
        return (**got)->payload;
    }

    std::vector<std::string> subscription_calls() const {
        return native.calls_starting("subscription");
    }
};

// Builds the whole wanted set of one owner, not a change to it. An empty list therefore withdraws
// everything that owner wanted.
std::string wanted(const std::string& owner, const std::vector<std::string>& keys) {
    std::string list;
    for (const auto& key : keys) {
        std::string escaped;
        // The backslashes of a key are doubled for JSON: SHFE\ag\202501 goes out as
        // SHFE\\ag\\202501.
        for (char c : key) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        list += (list.empty() ? "\"" : ",\"") + escaped + "\"";
    }
    return R"({"service":")" + owner + R"(","symbols":[)" + list + "]}";
}

// An answer without an error key is returned whole, so a failed comparison prints what was really
// answered.
std::string error_key_of(const std::string& answer) {
    const std::string member = R"("errorKey":")";
    const auto at = answer.find(member);
    if (at == std::string::npos) return answer;
    const auto start = at + member.size();
    return answer.substr(start, answer.find('"', start) - start);
}

// Compared as a whole text, so the order of the members and the absence of spaces count too.
constexpr const char* kOk = R"({"ok":true,"data":null})";

TEST(CtpMarketRequests, RefusalsAreAnsweredAndChangeNothing) {
    MarketSessionFixture f(scenario_of({}));
    std::vector<std::string> many;
    // All 4,097 symbols are the same known contract. As a set they would be one key, so the
    // refusal shows that the limit counts the symbols as listed.
    for (int i = 0; i < 4097; ++i) many.push_back(silver_key(1));
    struct Case {
        const char* name;
        CtpMarketRequestKind kind;
        std::string body;
        const char* key;
    };
    // The oversized body is a valid request filled up with spaces to 262,145 bytes, one more than
    // 256 * 1024, so its size alone is wrong. In the last case one unknown key refuses the whole
    // request, and the known key beside it is not subscribed either.
    const std::vector<Case> cases = {
        {"262,145 bytes", CtpMarketRequestKind::price_subscription,
         wanted("halvo", {}) + std::string(262'145 - wanted("halvo", {}).size(), ' '),
         "CT0001.invalidConfiguration"},
        {"trailing garbage", CtpMarketRequestKind::price_subscription, wanted("halvo", {}) + " x",
         "CT0001.invalidConfiguration"},
        {"not a request", CtpMarketRequestKind::depth_subscription, R"({"service":"halvo"})",
         "CT0001.invalidConfiguration"},
        {"a contract list asked on the product subject", CtpMarketRequestKind::product_list,
         R"({"data_type":"contract_list","token":""})", "CT0001.invalidConfiguration"},
        {"a data type with a trailing space", CtpMarketRequestKind::product_list,
         R"({"data_type":"product_list ","token":""})", "CT0001.invalidConfiguration"},
        {"a data type in capitals", CtpMarketRequestKind::contract_list,
         R"({"data_type":"CONTRACT_LIST","token":""})", "CT0001.invalidConfiguration"},
        {"no token", CtpMarketRequestKind::product_list, R"({"data_type":"product_list"})",
         "CT0001.invalidConfiguration"},
        {"a query that is an object", CtpMarketRequestKind::contract_list,
         R"({"data_type":"contract_list","token":"","query":"{\"a\":1}"})",
         "CT0001.invalidConfiguration"},
        {"a query that is a bare key", CtpMarketRequestKind::contract_list,
         R"({"data_type":"contract_list","token":"","query":"SHFE\\\\ag"})",
         "CT0001.invalidConfiguration"},
        {"an empty query", CtpMarketRequestKind::contract_list,
         R"({"data_type":"contract_list","token":"","query":""})", "CT0001.invalidConfiguration"},
        {"4,097 symbols", CtpMarketRequestKind::price_subscription, wanted("halvo", many),
         "CT0001.capabilityUnavailable"},
        {"one unknown contract among known ones", CtpMarketRequestKind::depth_subscription,
         wanted("spreader", {silver_key(1), "SHFE\\ag\\203001"}), "CT0001.capabilityUnavailable"},
    };
    for (const Case& c : cases) {
        // Each refusal goes to the client as an answer and leaves the handler with "ok", so a bad
        // request does not end the session. Reading one answer per case keeps requests and answers
        // in step.
        EXPECT_EQ(f.handle(c.kind, c.body), "ok") << c.name;
        EXPECT_EQ(error_key_of(f.answer()), c.key) << c.name;
    }
    // Without a reply subject nothing is read or answered, however bad the body.
    EXPECT_EQ(f.handle(CtpMarketRequestKind::price_subscription, "not json", ""), "ok");
    // This also shows that no case above was answered twice, since a second answer would still be
    // waiting here.
    EXPECT_EQ(f.answer(300ms), "(none)");
    EXPECT_TRUE(f.subscription_calls().empty());
    EXPECT_TRUE(f.market.native_subscriptions.empty());
    // The refused depth request has left no trace of its owner, so a later request of another
    // owner does not bring those symbols back.
    EXPECT_TRUE(f.market.dom_subscriptions->sources().empty());
}

TEST(CtpMarketRequests, TheListsAnswerFromTheCatalogue) {
    // The query below is a JSON array inside a JSON string, so each backslash of a key is escaped
    // twice: four in the body, two in the inner array, one in the key. The space after the closing
    // bracket is allowed.
    MarketSessionFixture f(scenario_of({}));
    // The catalogue is loaded, so a contract list queries nothing.
    EXPECT_EQ(
        f.handle(
            CtpMarketRequestKind::contract_list,
            R"({"data_type":"contract_list","token":"t","query":"[\"SHFE\\\\ag\", \"SHFE\\\\zz\"] "})"),
        "ok");
    const std::string contracts = f.answer();
    // rfind with position 0 can match only at the start, so this tests the beginning of the
    // answer.
    EXPECT_EQ(contracts.rfind(R"({"ok":true,"data":{"contracts_by_product":{)", 0), 0u)
        << contracts;
    // A product the catalogue does not know gets an empty list, and the request as a whole still
    // succeeds.
    EXPECT_NE(contracts.find(R"("SHFE\\zz":[])"), std::string::npos) << contracts;
    EXPECT_NE(contracts.find(R"("contract_date":"202512")"), std::string::npos) << contracts;
    EXPECT_TRUE(f.native.calls_starting("query_instruments").empty());
}

TEST(CtpMarketRequests, EveryProductListQueriesTheFrontAfresh) {
    // Gold, unlike the fixture's silver, can enter the answers only through the query to the
    // front.
    records::InstrumentFields gold;
    gold.exchange = "SHFE";
    gold.product = "au";
    gold.instrument = "au2502";
    gold.month = 2;
    const std::string query =
        R"({"call": "query_instruments", "events": [{"kind": 10, "payload": ")" +
        records::hex_of(records::instrument_record(gold)) + "\"}]}";
    MarketSessionFixture f(scenario_of({query}));
    // The fixture starts with a loaded catalogue. Both the mark and the contracts are reset, so
    // that the products below come from the front's records alone.
    f.market.catalogue_loaded = false;
    f.market.catalogue = {};
    // The first round loads the catalogue and the second must query all the same, so the number of
    // queries equals the round.
    for (int round = 1; round <= 2; ++round) {
        EXPECT_EQ(f.handle(CtpMarketRequestKind::product_list,
                           R"({"data_type":"product_list","token":""})"),
                  "ok");
        const std::string products = f.answer(10s);
        EXPECT_EQ(products.rfind(R"({"ok":true,"data":[{"contract_multiplier":15.0,)", 0), 0u)
            << products;
        EXPECT_NE(products.find(R"("product_name":"au")"), std::string::npos) << products;
        EXPECT_EQ(f.native.calls_starting("query_instruments").size(),
                  static_cast<std::size_t>(round));
    }
    // A contract list after a product list runs none.
    EXPECT_EQ(f.handle(CtpMarketRequestKind::contract_list,
                       R"({"data_type":"contract_list","token":""})"),
              "ok");
    // Without a query the contract list covers the whole catalogue, which is now the gold contract
    // from the front.
    EXPECT_NE(f.answer().find(R"("SHFE\\au":[)"), std::string::npos);
    // The count stays at the two queries of the product lists.
    EXPECT_EQ(f.native.calls_starting("query_instruments").size(), 2u);
}

TEST(CtpMarketRequests, BothOwnersAndBothEnginesMakeOneNativeSet) {
    const std::string a = silver(1), b = silver(2), c = silver(3);
    MarketSessionFixture f(
        scenario_of({confirmed(a), confirmed(b), confirmed(c), confirmed(c, false), confirmed(a)}));
    // The desktop wants A and B on prices, the spreader B and C: A, B, C.
    EXPECT_EQ(f.handle(CtpMarketRequestKind::price_subscription,
                       wanted("halvo", {silver_key(2), silver_key(1)})),
              "ok");
    EXPECT_EQ(f.answer(), kOk);
    EXPECT_EQ(f.handle(CtpMarketRequestKind::price_subscription,
                       wanted("spreader", {silver_key(2), silver_key(3)})),
              "ok");
    EXPECT_EQ(f.answer(), kOk);
    // The spreader withdraws: only C goes.
    EXPECT_EQ(f.handle(CtpMarketRequestKind::price_subscription, wanted("spreader", {})), "ok");
    EXPECT_EQ(f.answer(), kOk);
    EXPECT_EQ(f.market.native_subscriptions,
              (marketdata::CtpContractKeys{silver_key(1), silver_key(2)}));
    // A wanted on depth too, then withdrawn from prices: it stays, held by the depth engine.
    EXPECT_EQ(f.handle(CtpMarketRequestKind::depth_subscription, wanted("halvo", {silver_key(1)})),
              "ok");
    EXPECT_EQ(f.answer(), kOk);
    // Four calls serve four requests. B is subscribed once for its two owners, and the depth
    // request for A makes no call because prices already brought A into the native set.
    const std::vector<std::string> expected = {"subscription instrument=" + a + " subscribe=1",
                                               "subscription instrument=" + b + " subscribe=1",
                                               "subscription instrument=" + c + " subscribe=1",
                                               "subscription instrument=" + c + " subscribe=0"};
    EXPECT_EQ(f.subscription_calls(), expected);
}

// Tests the two functions that work out the native set, with engines but without a session. Each
// step goes replace, begin, target, complete: the target is read while the action is still open,
// as it is when the native calls have to be made.
TEST(CtpMarketTarget, TheTargetAndTheChangeLists) {
    marketdata::SubscriptionApi prices;
    marketdata::SubscriptionApi depth;
    const auto keys = [](std::initializer_list<const char*> list) {
        marketdata::CtpContractKeys out;
        for (const char* key : list) out.insert(key);
        return out;
    };
    // Brings an engine's wanted set into its applied set as if the front had confirmed everything.
    // When there is nothing to do, `begin` gives no action and nothing is completed.
    const auto settle = [](marketdata::SubscriptionApi& engine) {
        auto action = engine.begin();
        if (action) engine.complete(*action, true);
    };
    const std::vector<std::string> ab = {"A", "B"};
    ASSERT_TRUE(prices.replace("halvo", ab));
    auto action = prices.begin();
    // Nothing is applied yet, so A and B can come only from the open action.
    EXPECT_EQ(marketdata::ctp_native_market_target(prices, action, depth), keys({"A", "B"}));
    prices.complete(*action, true);
    const std::vector<std::string> bc = {"B", "C"};
    ASSERT_TRUE(prices.replace("spreader", bc));
    action = prices.begin();
    // The owners' sets are joined: {A, B} of the desktop and {B, C} of the spreader give A, B and
    // C.
    EXPECT_EQ(marketdata::ctp_native_market_target(prices, action, depth), keys({"A", "B", "C"}));
    prices.complete(*action, true);
    ASSERT_TRUE(prices.replace("spreader", std::vector<std::string>{}));
    action = prices.begin();
    EXPECT_EQ(marketdata::ctp_native_market_target(prices, action, depth), keys({"A", "B"}));
    prices.complete(*action, true);

    // A held by depth stays when prices let it go.
    ASSERT_TRUE(depth.replace("halvo", std::vector<std::string>{"A"}));
    settle(depth);
    ASSERT_TRUE(prices.replace("halvo", std::vector<std::string>{"B"}));
    action = prices.begin();
    // The action leaves prices with B alone, and depth adds the A it has applied.
    EXPECT_EQ(marketdata::ctp_native_market_target(prices, action, depth), keys({"A", "B"}));
    // No action: the applied sets as they stand.
    EXPECT_EQ(marketdata::ctp_native_market_target(depth, std::nullopt, prices), keys({"A", "B"}));

    // The first set is what the front has now and the second what it should have. C is in both and
    // appears in neither list. Both lists come sorted, which gives the native calls a fixed order.
    const auto changes =
        marketdata::ctp_native_market_changes(keys({"D", "A", "C"}), keys({"B", "C", "E"}));
    EXPECT_EQ(changes.unsubscribe, (std::vector<std::string>{"A", "D"}));
    EXPECT_EQ(changes.subscribe, (std::vector<std::string>{"B", "E"}));
}

TEST(CtpMarketRequests, OnlyTheFrontsOwnLastAnswerConfirms) {
    const std::string a = silver(1), b = silver(2);
    struct Case {
        const char* name;
        std::vector<std::string> events;
        const char* key;
    };
    // In the first case only the third event confirms, as the first names another instrument and
    // the second is not the last. The error answer with request id 99 fails the key though it
    // names no instrument. Error 7 gives a key with or without "CodeOnly" depending on whether its
    // text holds more than spaces.
    const std::vector<Case> cases = {
        {"another instrument, then not the last answer, then the last",
         {answer_event(11, b), answer_event(11, a, 0), answer_event(11, a)},
         "ok"},
        {"an error answer of the market-data front",
         {R"({"kind": 4, "api": 1, "request_id": 99})"},
         "CT0001.subscriptionFailed.ctpCodeOnly"},
        {"an error answer of the trader front",
         {R"({"kind": 4, "api": 0})"},
         "CT0001.reconciliationRequired"},
        {"error 7 with a text",
         {answer_event(11, a, 1, 7, "no such instrument")},
         "CT0001.subscriptionFailed.ctp"},
        {"error 7 with a blank text",
         {answer_event(11, a, 1, 7, "  ")},
         "CT0001.subscriptionFailed.ctpCodeOnly"},
        {"an unsubscribe answer while subscribing goes on to the routing, then the answer",
         {answer_event(12, a), answer_event(11, a)},
         "ok"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh session and engines, so a failed one leaves nothing behind for
        // the next.
        MarketSessionFixture f(scenario_of({subscription_rule(c.events)}));
        const std::string key = c.key;
        EXPECT_EQ(
            f.handle(CtpMarketRequestKind::price_subscription, wanted("halvo", {silver_key(1)})),
            key == "ok" ? "ok" : key)
            << c.name;
        const std::string answer = f.answer();
        if (key == "ok") {
            EXPECT_EQ(answer, kOk) << c.name;
            EXPECT_EQ(f.market.native_subscriptions, (marketdata::CtpContractKeys{silver_key(1)}));
        } else {
            EXPECT_EQ(error_key_of(answer), key) << c.name;
            // A key enters the native set only when the front has confirmed it, never when the
            // call is made.
            EXPECT_TRUE(f.market.native_subscriptions.empty()) << c.name;
            // The failed action leaves the engine's applied set as it was.
            EXPECT_TRUE(f.market.price_subscriptions->snapshot().applied.empty()) << c.name;
        }
    }
}

TEST(CtpMarketRequests, AStalledConfirmationEndsTheSessionAfterTwoSeconds) {
    // The front answers only for another instrument, and never with its last answer for ours.
    const std::string a = silver(1), b = silver(2);
    // Both events arrive at once and neither confirms, so the wait has to run to its limit.
    // Answers that do not count must not be taken for success.
    MarketSessionFixture f(
        scenario_of({subscription_rule({answer_event(11, b), answer_event(11, a, 0)})}));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(f.handle(CtpMarketRequestKind::price_subscription, wanted("halvo", {silver_key(1)})),
              "CT0001.nativeTimeout");
    // Only the lower bound is tested, since a busy machine may take longer. The steady clock keeps
    // a change of the system time out of the measurement.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
    // The client still gets its answer with the same key, though the handler returns the error.
    EXPECT_EQ(error_key_of(f.answer()), "CT0001.nativeTimeout");
}

TEST(CtpMarketRequests, DepthKeepsFlowingWhileAConfirmationIsAwaited) {
    const std::string a = silver(1), b = silver(2);
    records::DepthFields tick;
    tick.instrument = a;
    const std::string depth_event = R"({"kind": 5, "api": 1, "payload": ")" +
                                    records::hex_of(records::depth_record(tick)) + "\"}";
    MarketSessionFixture f(
        scenario_of({confirmed(a), subscription_rule({depth_event, answer_event(11, b)})}));
    EXPECT_EQ(f.handle(CtpMarketRequestKind::price_subscription, wanted("halvo", {silver_key(1)})),
              "ok");
    EXPECT_EQ(f.answer(), kOk);
    // The request names A again because a wanted set replaces the owner's earlier one. Leaving A
    // out would unsubscribe it. Only B is new, so only B needs a call.
    EXPECT_EQ(f.handle(CtpMarketRequestKind::price_subscription,
                       wanted("halvo", {silver_key(1), silver_key(2)})),
              "ok");
    EXPECT_EQ(f.answer(), kOk);
    // No drain is called in this test, so the price can have been published only while a request
    // was handled.
    auto price = f.nats.runtime().block_on(async::timeout(3s, f.prices.next()));
    ASSERT_TRUE(price && *price && **price);
    EXPECT_NE((**price)->payload.find(R"("contract_id":"SHFE\\ag\\202501")"), std::string::npos);
}

// The front follows its confirmation with the contract's current prices at once: they are the
// first price a newly wanted contract shows.
TEST(CtpMarketRequests, ThePricesThatFollowAConfirmationArePublished) {
    const std::string a = silver(1);
    records::DepthFields tick;
    tick.instrument = a;
    const std::string depth_event = R"({"kind": 5, "api": 1, "payload": ")" +
                                    records::hex_of(records::depth_record(tick)) + "\"}";
    // The tick stands behind the answer, so the wait for the confirmation may already be over when
    // it arrives.
    MarketSessionFixture f(scenario_of({subscription_rule({answer_event(11, a), depth_event})}));
    EXPECT_EQ(f.handle(CtpMarketRequestKind::price_subscription, wanted("halvo", {silver_key(1)})),
              "ok");
    EXPECT_EQ(f.answer(), kOk);
    // The prices the front sent after its answer, drained by the request or, when they came
    // later still, by the session's loop as the callback state wakes it.
    std::optional<std::string> price;
    // Each pass drains and then waits 200 ms for a price, for 10 s at most. It makes no difference
    // whether the request or this loop published it, only that it was not lost.
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         !price && std::chrono::steady_clock::now() < until;) {
        ASSERT_TRUE(marketdata::drain_ctp_native_events(f.market, *f.native.session->callback_state,
                                                        f.outlet));
        auto got = f.nats.runtime().block_on(async::timeout(200ms, f.prices.next()));
        if (got && *got && **got) price = (**got)->payload;
    }
    ASSERT_TRUE(price) << "the first price is kept";
    EXPECT_NE(price->find(R"("contract_id":"SHFE\\ag\\202501")"), std::string::npos) << *price;
}

TEST(CtpMarketRequests, AFailedUnsubscribeIsMadeGoodByTheNextRequest) {
    const std::string a = silver(1);
    // Three calls are expected: the subscription, an unsubscription that the front refuses with
    // error 7, and a second subscription.
    MarketSessionFixture f(scenario_of(
        {confirmed(a), subscription_rule({answer_event(12, a, 1, 7, "busy")}), confirmed(a)}));
    EXPECT_EQ(f.handle(CtpMarketRequestKind::price_subscription, wanted("halvo", {silver_key(1)})),
              "ok");
    EXPECT_EQ(f.answer(), kOk);
    EXPECT_EQ(f.handle(CtpMarketRequestKind::price_subscription, wanted("halvo", {})),
              "CT0001.subscriptionFailed.ctp");
    EXPECT_EQ(error_key_of(f.answer()), "CT0001.subscriptionFailed.ctp");
    // The key leaves the native set although the front refused to unsubscribe it. Had it stayed,
    // the next request would find it there and make no call, with nothing to confirm that it is
    // still subscribed.
    EXPECT_TRUE(f.market.native_subscriptions.empty());
    // Wanted again, the key is out of the native set though the engine still holds it applied.
    EXPECT_EQ(f.handle(CtpMarketRequestKind::price_subscription, wanted("halvo", {silver_key(1)})),
              "ok");
    EXPECT_EQ(f.answer(), kOk);
    EXPECT_EQ(f.market.native_subscriptions, (marketdata::CtpContractKeys{silver_key(1)}));
    // The third call is the new subscription, made because the change is worked out from the
    // native set and not from what the engine holds applied.
    EXPECT_EQ(f.subscription_calls().size(), 3u);
}

TEST(CtpMarketRequests, AKeyTheCatalogueLacksFailsAtItsTurn) {
    const std::string a = silver(1);
    MarketSessionFixture f(scenario_of({confirmed(a)}));
    // A key that left the catalogue while the other engine held it applied.
    const payload::ReconcileMarketDataService request{payload::SubscriptionOwner::halvo,
                                                      {silver_key(1), "SHFE\\ag\\203001"}};
    // The function is called directly because the entry check of a request would refuse the
    // unknown key before any native call.
    auto reconciled = *f.native.runtime.block_on(marketdata::subscribe_native_market_data(
        f.market, *f.native.session, request, CtpMarketRequestKind::price_subscription, f.outlet));
    ASSERT_FALSE(reconciled);
    EXPECT_EQ(reconciled.error().error_key, "CT0001.capabilityUnavailable");
    // The keys are taken in sorted order, so 202501 is subscribed and confirmed before 203001
    // fails. What the front has confirmed stays in the native set even though the action as a
    // whole failed.
    EXPECT_EQ(f.market.native_subscriptions, (marketdata::CtpContractKeys{silver_key(1)}));
    // The action failed, so the engine still has nothing applied and tries again next time.
    EXPECT_TRUE(f.market.price_subscriptions->snapshot().applied.empty());
}

TEST(CtpMarketRequests, AThousandKeysConfirmedOneByOneFitTheirStages) {
    // Each key's call and confirmation has its own 2 s; the whole set takes longer than that.
    std::vector<std::string> rules;
    std::vector<std::string> keys;
    // The numbers start at 100000 so that all have six digits and sort as text in their numeric
    // order. Calls go out in key order and each rule confirms one particular instrument, so
    // another order would leave the calls waiting for the wrong answers.
    for (int n = 0; n < 1000; ++n) {
        const std::string instrument = "x" + std::to_string(100000 + n);
        // Each call takes 5 ms, so a thousand need at least 5 s, well past the 2 s of a single
        // confirmation. One limit for the whole set would fail here.
        rules.push_back(subscription_rule({answer_event(11, instrument)}, 5));
        keys.push_back("SHFE\\x\\" + std::to_string(100000 + n));
    }
    MarketSessionFixture f(scenario_of(rules));
    // The entries go straight into the catalogue without a record to decode. Only the key and the
    // instrument id are filled in, which is all that subscribing needs.
    for (int n = 0; n < 1000; ++n) {
        ctp::domain::marketdata::CtpCatalogueEntry entry;
        entry.contract_key = keys[static_cast<std::size_t>(n)];
        entry.instrument_id = "x" + std::to_string(100000 + n);
        f.market.catalogue.contracts.emplace(entry.contract_key, entry);
    }
    EXPECT_EQ(f.handle(CtpMarketRequestKind::price_subscription, wanted("halvo", keys)), "ok");
    EXPECT_EQ(f.answer(30s), kOk);
    // Every key was confirmed and none was skipped or lost on the way.
    EXPECT_EQ(f.market.native_subscriptions.size(), 1000u);
}

}  // namespace ctp_market_session_test
