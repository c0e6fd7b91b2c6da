// Market-data subscriptions from the desktop's side to the VKM back end: a real nats-server, the
// real worker as a child process and the VKM simulator's websocket. Refused requests first, then
// two owners subscribe prices and depth, one of them drops out, and the simulator makes the worker
// authenticate again: the back end sees only the differences, then, on the new authentication,
// the four topics and both standing lists, sorted and without repeats, in that order.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../support/vkm_round_trip.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "sim_option_quotes.hpp"
#include "sim_order_book.hpp"
#include "sim_subscriptions.hpp"
#include "vkm_sim.hpp"

namespace {
using namespace tessaro_test;
using namespace std::chrono_literals;
namespace async = ozmira_shared::async;
namespace codec = ozmira_shared::codec;
using ozmira_shared::nats::nats_client::NatsSubscription;
using Ids = std::vector<std::string>;

constexpr const char* kPrice = "mktdata.subscribe.req";
constexpr const char* kDom = "mktdata-dom.subscribe.req";

// One subscription the back end should have received: event and contract ids.
struct Expected {
    std::string event;
    Ids ids;
};
const Expected kOrders{"user:trade_order:subscribe", {}};
const Expected kFills{"user:trade_fill:subscribe", {}};
const Expected kAccounts{"user:trader_account_info:subscribe", {}};
const Expected kPositions{"user:trader_account_positions:subscribe", {}};

class VkmSubscriptionRoundTrip : public VkmWorkerRoundTrip {
protected:
    // The acknowledgement of a subscription request: {"ok":...} as compact text.
    std::string ask(const char* subject, const std::string& body) {
        auto reply = nats.request(std::string(kPrefix) + subject, body, 20s);
        if (!reply) return "<no answer>";
        auto envelope = codec::parse_value(*reply);
        if (!envelope || envelope->find("payload") == nullptr) return "<not an envelope> " + *reply;
        return codec::value_text(*envelope->find("payload"));
    }

    // The subscriptions of connection `connection` once there are `count` of them (the worker's
    // answer follows the socket write, which may be ahead of the simulator's read).
    std::vector<ozmira_sim::vkm::SimSubscription> subscriptions(std::size_t connection,
                                                                std::size_t count) {
        std::vector<ozmira_sim::vkm::SimSubscription> of_connection;
        eventually(
            [&] {
                of_connection.clear();
                for (auto& entry : ozmira_sim::vkm::sim_subscriptions(sim.ws_frames()))
                    if (entry.connection == connection) of_connection.push_back(std::move(entry));
                return of_connection.size() >= count;
            },
            30s);
        return of_connection;
    }

    // Logs the worker in to the simulator and waits for it to report the connection and send the
    // four topics.
    void log_in(WorkerRun& worker) {
        auto statuses = nats.client().subscribe(std::string(kPrefix) + "sys.conn.evt");
        ASSERT_TRUE(statuses);
        ASSERT_TRUE(nats.client().flush(10s));
        auto login = nats.request(
            std::string(kPrefix) + "auth.login.req",
            R"({"username":"trader","password":"s3cret","meta":{"appEnv":"demo"}})", 60s);
        ASSERT_TRUE(login) << worker.out();
        for (;;) {
            auto status = nats.runtime().block_on(async::timeout(30s, statuses->next()));
            ASSERT_TRUE(status && *status && **status) << worker.out();
            if ((**status)->payload.find(R"("status":"connected")") != std::string::npos) break;
        }
        ASSERT_GE(subscriptions(1, 4).size(), 4U) << worker.out();
    }

    // Every event published on the worker's subject `subject` from now on, parsed, into `into`
    // under `mutex`.
    std::optional<NatsSubscription> collect(const char* subject, std::mutex& mutex,
                                            std::vector<nlohmann::json>& into) {
        auto subscribed = nats.client().subscribe(
            std::string(kPrefix) + subject,
            [&](ozmira_shared::nats::nats_client::NatsMessage&& message) {
                std::lock_guard lock(mutex);
                into.push_back(nlohmann::json::parse(message.payload, nullptr, false));
            });
        EXPECT_TRUE(subscribed);
        return subscribed ? std::optional(std::move(*subscribed)) : std::nullopt;
    }

    static void expect_sequence(const std::vector<ozmira_sim::vkm::SimSubscription>& got,
                                const std::vector<Expected>& expected) {
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].event, expected[i].event);
            EXPECT_EQ(got[i].contract_ids, expected[i].ids);
            if (!expected[i].ids.empty()) {
                EXPECT_TRUE(got[i].contract_id_array);
            }
        }
    }
};

TEST_F(VkmSubscriptionRoundTrip, DifferencesThenEverythingAgainAfterReauthentication) {
    auto worker = start();
    ASSERT_NO_FATAL_FAILURE(ready_with_trade_endpoint(*worker));

    // Before any login: refusals, and sets that need no command are taken at once.
    const std::string kNotAuthenticated =
        R"({"error":{"errorAction":null,"errorCode":"MD1002","errorFields":[],"errorMsg":"failed to queue websocket command: websocket is not connected and authenticated"},"ok":false})";
    const struct Refusal {
        const char* name;
        const char* subject;
        std::string body;
        std::string ack;
    } refusals[] = {
        {"prices, not JSON", kPrice, "{",
         R"({"error":{"errorAction":null,"errorCode":"MD1001","errorFields":[],"errorMsg":"invalid market data subscription payload"},"ok":false})"},
        {"depth, not JSON", kDom, "not json",
         R"({"error":{"errorAction":null,"errorCode":"MD1001","errorFields":[],"errorMsg":"invalid DOM market data subscription payload"},"ok":false})"},
        {"an owner of neither kind", kPrice, R"({"service":"other","symbols":[]})",
         R"({"error":{"errorAction":null,"errorCode":"MD1001","errorFields":[],"errorMsg":"invalid market data subscription payload"},"ok":false})"},
        {"a set that needs a command, without a websocket", kPrice,
         R"({"service":"spreader","symbols":["Z"]})", kNotAuthenticated},
        // The registry took Z although its command failed, and a failed command may have reached
        // the back end: dropping Z asks for its unsubscribe, which fails the same way.
        {"the spreader drops the unwritten Z", kPrice, R"({"service":"spreader","symbols":[]})",
         kNotAuthenticated},
        {"an empty depth set", kDom, R"({"service":"halvo","symbols":[]})",
         R"({"data":null,"ok":true})"},
    };
    for (const auto& row : refusals) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ask(row.subject, row.body), row.ack) << worker->out();
    }
    EXPECT_TRUE(worker->output_contains("received invalid DOM market data subscription payload"));
    // Without a reply subject: the warning and nothing else.
    ASSERT_TRUE(nats.client().publish(std::string(kPrefix) + kPrice,
                                      R"({"service":"halvo","symbols":["Q"]})"));
    ASSERT_TRUE(nats.client().publish(std::string(kPrefix) + kDom,
                                      R"({"service":"halvo","symbols":["Q"]})"));
    EXPECT_TRUE(worker->output_contains("md_sub handler received message without reply subject"));
    EXPECT_TRUE(
        worker->output_contains("md_dom_sub handler received message without reply subject"));
    EXPECT_EQ(sim.ws_frames().size(), 0U);

    // The status goes out before the authentication's replay of the account topics, which waits
    // a moment to settle: the owners subscribe once the back end has those, so that what they ask
    // for goes out once, as differences, and not again in the replay.
    ASSERT_NO_FATAL_FAILURE(log_in(*worker));

    // Two owners share B on prices; each has its own depth.
    const std::string ok = R"({"data":null,"ok":true})";
    EXPECT_EQ(ask(kPrice, R"({"service":"halvo","symbols":["B"," A ",""]})"), ok);
    EXPECT_EQ(ask(kPrice, R"({"service":"spreader","symbols":["C","B"]})"), ok);
    EXPECT_EQ(ask(kPrice, R"({"service":"spreader","symbols":["C","B"]})"), ok);  // no change
    EXPECT_EQ(ask(kDom, R"({"service":"halvo","symbols":["A"]})"), ok);
    EXPECT_EQ(ask(kDom, R"({"service":"spreader","symbols":["D"]})"), ok);
    // The spreader drops out: only what nobody else wants goes.
    EXPECT_EQ(ask(kPrice, R"({"service":"spreader","symbols":[]})"), ok);
    EXPECT_EQ(ask(kDom, R"({"service":"spreader","symbols":[]})"), ok);
    expect_sequence(subscriptions(1, 10), {kOrders,
                                           kFills,
                                           kAccounts,
                                           kPositions,
                                           {"user:md_price:subscribe", {"A", "B"}},
                                           {"user:md_price:subscribe", {"C"}},
                                           {"user:md_price:subscribe:dom", {"A"}},
                                           {"user:md_price:subscribe:dom", {"D"}},
                                           {"user:md_price:unsubscribe", {"C"}},
                                           {"user:md_price:unsubscribe:dom", {"D"}}});
    EXPECT_TRUE(worker->output_contains("received DOM market data snapshot service=halvo"));
    EXPECT_TRUE(worker->output_contains("VKM MD: WS subscribe payload payload={\"data\":"));
    EXPECT_TRUE(worker->output_contains("VKM MD DOM: WS unsubscribe payload payload={\"data\":"));

    // The back end ends the token's validity: the worker refreshes it and authenticates again,
    // and everything still wanted goes out once more.
    sim.expire_tokens();
    sim.ws_push(
        R"({"type":"error","response_code":1,"error_code":"SOCKET0009","error_message":"expired"})");
    expect_sequence(subscriptions(2, 6), {kOrders,
                                          kFills,
                                          kAccounts,
                                          kPositions,
                                          {"user:md_price:subscribe", {"A", "B"}},
                                          {"user:md_price:subscribe:dom", {"A"}}});
    const auto all = ozmira_sim::vkm::sim_subscriptions(sim.ws_frames());
    EXPECT_EQ(all.back().connection, 2U) << "nothing after the replay";
    EXPECT_EQ(all[0].data, "null");
    EXPECT_EQ(all[2].data, R"({"batch":false,"select_all":true,"trader_accounts":[]})");
    EXPECT_EQ(all[3].data, R"({"select_all":true,"trader_accounts":[]})");

    // The worker stops cleanly with its subscription session.
    worker->signal(SIGTERM);
    EXPECT_EQ(worker->wait_exit(), 0) << worker->out();
}

// A back end that trades (the simulator's book at 5000, ticks of 1) lists one contract: a price
// and a depth subscription through the worker are answered for it, a quote trading (instrument
// status 0) and a book of five levels a side from 5000 out, and the desktop program's subjects
// carry both; the contracts it does not list, another date of the product and an id of another
// form, are answered with nothing, as they are traded nothing.
TEST_F(VkmSubscriptionRoundTrip, ATradingBackEndQuotesAndBooksOnlyWhatItLists) {
    ASSERT_TRUE(sim.set_instruments(
        R"([{"contract_multiplier":15,"exchange_name":"SHFE","gtc_enabled":true,)"
        R"("product_name":"ag","product_type":1,"tick_size":1,"underlying_product_name":""}])",
        R"({"SHFE\\ag":[{"contract_date":"202606","tick_size":1}]})"));
    sim.trade({.price = 5000});
    auto worker = start();
    ASSERT_NO_FATAL_FAILURE(ready_with_trade_endpoint(*worker));
    std::mutex mutex;
    std::vector<nlohmann::json> prices;
    std::vector<nlohmann::json> books;
    auto price_events = collect("mktdata.price.evt", mutex, prices);
    auto book_events = collect("mktdata-dom.price.evt", mutex, books);
    ASSERT_NO_FATAL_FAILURE(log_in(*worker));

    const std::string listed = "SHFE\\ag\\202606";
    const nlohmann::json wanted{{"service", "halvo"},
                                {"symbols", {listed, "SHFE\\ag\\202612", "ag2606"}}};
    const std::string ok = R"({"data":null,"ok":true})";
    EXPECT_EQ(ask(kPrice, wanted.dump()), ok);
    EXPECT_EQ(ask(kDom, wanted.dump()), ok);

    // What the back end answered each subscription with: one frame, of the listed contract.
    for (const char* event : {"user:md_price:subscribe", "user:md_price:subscribe:dom"}) {
        SCOPED_TRACE(event);
        std::vector<std::string> answers;
        ASSERT_TRUE(eventually([&] {
            for (const auto& frame : sim.ws_frames())
                if (frame.text.find(std::string("\"event\":\"") + event + "\"") !=
                        std::string::npos &&
                    frame.answered) {
                    answers = frame.answers;
                    return true;
                }
            return false;
        })) << worker->out();
        ASSERT_EQ(answers.size(), 1U) << nlohmann::json(answers).dump();
        const auto answer = nlohmann::json::parse(answers[0], nullptr, false);
        EXPECT_EQ(answer["result"]["contract_id"], listed) << answers[0];
    }

    // The worker published the quote and the book of the listed contract, and nothing else.
    const auto published = [&](std::vector<nlohmann::json>& events) {
        std::optional<nlohmann::json> found;
        eventually([&] {
            std::lock_guard lock(mutex);
            if (!events.empty()) found = events.front();
            return found.has_value();
        });
        return found;
    };
    const auto price = published(prices);
    ASSERT_TRUE(price) << worker->out();
    const nlohmann::json& quote = (*price)["price"];
    EXPECT_EQ(quote["contract_id"], listed);
    EXPECT_EQ(quote["bid_price"], 5000);
    EXPECT_EQ(quote["offer_price"], 5000);
    EXPECT_EQ(quote["instrument_status_value"], 0) << price->dump();
    EXPECT_EQ(quote["instrument_status"], true) << price->dump();
    const auto book = published(books);
    ASSERT_TRUE(book) << worker->out();
    EXPECT_EQ((*book)["contract_id"], listed);
    EXPECT_EQ((*book)["last_incremental_price_id"], 0) << book->dump();
    const auto levels = [](const nlohmann::json& side) {
        std::vector<std::pair<double, std::uint64_t>> out;
        for (const auto& level : side) out.emplace_back(level["p"], level["v"]);
        return out;
    };
    using Levels = std::vector<std::pair<double, std::uint64_t>>;
    EXPECT_EQ(levels((*book)["bid_dom"]),
              (Levels{{5000, 10}, {4999, 20}, {4998, 30}, {4997, 40}, {4996, 50}}))
        << book->dump();
    EXPECT_EQ(levels((*book)["offer_dom"]),
              (Levels{{5000, 10}, {5001, 20}, {5002, 30}, {5003, 40}, {5004, 50}}))
        << book->dump();
    std::lock_guard lock(mutex);
    for (const auto& event : prices) EXPECT_EQ(event["price"]["contract_id"], listed);
    for (const auto& event : books) EXPECT_EQ(event["contract_id"], listed);
}

// A back end that trades futures at 5000 lists options on them: a price subscription is answered
// with each option's own price, put and call at a strike apart by the strike's distance from the
// future (at the money, equal), the future still at 5000; the prices move, one step of the
// volatility each interval, within its swing; a depth subscription books an option around its
// price; an option unsubscribed is quoted no more, and a contract with a call/put code but no
// strike is no option and trades as the future does.
TEST_F(VkmSubscriptionRoundTrip, ListedOptionsAreQuotedOnTheFutureAndMoveUntilUnsubscribed) {
    namespace sim_vkm = ozmira_sim::vkm;
    ASSERT_TRUE(sim.set_instruments(
        R"([{"contract_multiplier":15,"exchange_name":"SHFE","gtc_enabled":true,)"
        R"("product_name":"ag","product_type":1,"tick_size":1,"underlying_product_name":""},)"
        R"({"contract_multiplier":15,"exchange_name":"SHFE","gtc_enabled":true,"option_type":1,)"
        R"("product_name":"ag_o","product_type":2,"tick_size":1,"underlying_product_name":"ag"}])",
        R"({"SHFE\\ag":[{"contract_date":"202606","tick_size":1}],)"
        R"("SHFE\\ag_o":[{"contract_date":"C4800","c_p":1,"strike_price":4800,"tick_size":1},)"
        R"({"contract_date":"P4800","c_p":2,"strike_price":4800,"tick_size":1},)"
        R"({"contract_date":"C5000","c_p":1,"strike_price":5000,"tick_size":1},)"
        R"({"contract_date":"P5000","c_p":2,"strike_price":5000,"tick_size":1},)"
        R"({"contract_date":"C5200","c_p":1,"strike_price":5200,"tick_size":1},)"
        R"({"contract_date":"X","c_p":1}]})"));
    sim.trade({.price = 5000});
    const sim_vkm::SimOptionQuotes quotes{.volatility = 0.2, .years = 0.25, .interval = 100ms};
    sim_vkm::sim_quote_options(sim, 5000, quotes);
    auto worker = start();
    ASSERT_NO_FATAL_FAILURE(ready_with_trade_endpoint(*worker));
    std::mutex mutex;
    std::vector<nlohmann::json> prices;
    std::vector<nlohmann::json> books;
    auto price_events = collect("mktdata.price.evt", mutex, prices);
    auto book_events = collect("mktdata-dom.price.evt", mutex, books);
    ASSERT_NO_FATAL_FAILURE(log_in(*worker));

    const std::string future = "SHFE\\ag\\202606";
    const std::string call = "SHFE\\ag_o\\C5000";
    const std::string put = "SHFE\\ag_o\\P5000";
    const std::string far_call = "SHFE\\ag_o\\C5200";
    const std::string ok = R"({"data":null,"ok":true})";
    const std::vector<std::string> wanted{
        future, "SHFE\\ag_o\\C4800", "SHFE\\ag_o\\P4800", call, put, far_call, "SHFE\\ag_o\\X"};
    EXPECT_EQ(ask(kPrice, nlohmann::json{{"service", "halvo"}, {"symbols", wanted}}.dump()), ok);
    EXPECT_EQ(ask(kDom, nlohmann::json{{"service", "halvo"}, {"symbols", {call}}}.dump()), ok);

    // The subscription's answer: every contract priced in one frame each, at one step.
    std::map<std::string, double> first;
    ASSERT_TRUE(eventually([&] {
        for (const auto& frame : sim.ws_frames())
            if (frame.text.find(R"("event":"user:md_price:subscribe")") != std::string::npos &&
                frame.answered) {
                for (const auto& answer : frame.answers) {
                    const auto quote = nlohmann::json::parse(answer)["result"];
                    first[quote["contract_id"]] = quote["last"]["p"].get<double>();
                }
                return true;
            }
        return false;
    })) << worker->out();
    ASSERT_EQ(first.size(), wanted.size());
    EXPECT_EQ(first[future], 5000);
    EXPECT_EQ(first["SHFE\\ag_o\\X"], 5000);
    EXPECT_EQ(first[call], first[put]);
    EXPECT_EQ(first["SHFE\\ag_o\\C4800"] - first["SHFE\\ag_o\\P4800"], 200);
    EXPECT_GT(first["SHFE\\ag_o\\C4800"], first[call]);
    EXPECT_GT(first[call], first[far_call]);
    // At the money, the price of one of the volatility's steps: between its lowest and highest.
    const auto at_the_money = [&](double volatility) {
        return sim_vkm::sim_option_price(true, 5000, 5000, volatility, quotes.years, 1);
    };
    const double lowest = at_the_money(quotes.volatility * 0.9);
    const double highest = at_the_money(quotes.volatility * 1.1);
    EXPECT_GE(first[call], lowest);
    EXPECT_LE(first[call], highest);
    EXPECT_NEAR(at_the_money(quotes.volatility), 199, 1);

    // The call's price moves through the worker, step by step within the swing, and its book
    // stands around its price.
    const auto published_of = [&](const std::string& contract) {
        std::vector<double> seen;
        std::lock_guard lock(mutex);
        for (const auto& event : prices)
            if (event["price"]["contract_id"] == contract)
                seen.push_back(event["price"]["last_price"].get<double>());
        return seen;
    };
    std::vector<double> moves;
    ASSERT_TRUE(eventually([&] {
        moves = published_of(call);
        return std::set<double>(moves.begin(), moves.end()).size() >= 4;
    })) << worker->out();
    for (const double price : moves) {
        EXPECT_GE(price, lowest);
        EXPECT_LE(price, highest);
    }
    EXPECT_EQ(published_of(future), std::vector<double>{5000}) << "the future does not move";
    std::optional<nlohmann::json> book;
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        if (!books.empty()) book = books.front();
        return book.has_value();
    })) << worker->out();
    EXPECT_EQ((*book)["contract_id"], call);
    const double best = (*book)["bid_dom"][0]["p"];
    EXPECT_GE(best, lowest);
    EXPECT_LE(best, highest);
    EXPECT_EQ((*book)["bid_dom"][4]["p"], best - 4) << book->dump();
    EXPECT_EQ((*book)["offer_dom"][4]["p"], best + 4) << book->dump();

    // The far call dropped: once the back end has taken that, a price pushed behind it marks
    // where the quotes it sends no more would follow, and the call's moves go on past it.
    const std::vector<std::string> kept{future, call, put};
    EXPECT_EQ(ask(kPrice, nlohmann::json{{"service", "halvo"}, {"symbols", kept}}.dump()), ok);
    ASSERT_TRUE(eventually([&] {
        for (const auto& entry : sim_vkm::sim_subscriptions(sim.ws_frames()))
            if (entry.event == "user:md_price:unsubscribe") return true;
        return false;
    })) << worker->out();
    const std::string marker = "SHFE\\ag_o\\MARK";
    sim.ws_push(sim_vkm::sim_quote_frame(marker, 1));
    std::size_t marked = 0;
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        std::size_t after = 0;
        for (std::size_t i = 0; i < prices.size(); ++i) {
            if (prices[i]["price"]["contract_id"] == marker) marked = i + 1;
            if (marked != 0 && i >= marked && prices[i]["price"]["contract_id"] == call) ++after;
        }
        return after >= 2;
    })) << worker->out();
    std::lock_guard lock(mutex);
    for (std::size_t i = marked; i < prices.size(); ++i)
        EXPECT_NE(prices[i]["price"]["contract_id"], far_call) << prices[i].dump();
}

}  // namespace
