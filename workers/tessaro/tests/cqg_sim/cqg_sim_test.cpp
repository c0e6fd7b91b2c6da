// The CQG simulator in-process: its rules answer what they match and nothing else, in order and
// on its clock; its transport speaks wss with its own authority's certificate, plain ws, closes,
// drops and goes silent, and one client that reads nothing holds up no other.
#include "cqg_sim.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>

#include "../support/cqg_test_client.hpp"
#include "adapters/cqg/webapi/messages/envelopes_json_testing.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/platform/private_folder.hpp"

namespace cqg_sim_rules {

namespace fs = std::filesystem;
namespace webapi = tessaro::adapters::cqg::webapi;
namespace websocket = boost::beast::websocket;
using namespace ozmira_sim::cqg;
using std::chrono::milliseconds;
using tessaro_test_support::CqgTestClient;

template <class M>
M from_json(const char* text) {
    M message;
    webapi::wire::JsonError error;
    if (!read_json(nlohmann::json::parse(text), message, error))
        ADD_FAILURE() << error.text("message");
    return message;
}
webapi::ServerMsg server(const char* json) {
    return from_json<webapi::ServerMsg>(json);
}
webapi::ClientMsg client(const char* json) {
    return from_json<webapi::ClientMsg>(json);
}

const char* const kLogon =
    R"({"logon": {"user_name": "u1", "password": "pw", "client_version": "1"}})";
const char* const kLogonResult =
    R"({"logon_result": {"result_code": 0, "base_time": "2026-12-29T00:00:00", "protocol_version_minor": 2,
        "protocol_version_major": 2, "server_time": 1000}})";
const char* const kUserMessage =
    R"({"user_messages": [{"message_type": 1, "source": "sim", "text": "hello"}]})";

webapi::ClientMsg information_request(std::uint32_t id) {
    webapi::ClientMsg message;
    message.information_requests.emplace_back().id = id;
    message.information_requests.back().accounts_request.emplace();
    return message;
}
webapi::ServerMsg report(std::uint32_t id, const char* text) {
    webapi::ServerMsg message;
    auto& report = message.information_reports.emplace_back();
    report.id = id;
    report.text_message = text;
    return message;
}

SimAction send(webapi::ServerMsg message, milliseconds delay = milliseconds(0)) {
    return {SimSend{std::move(message)}, delay};
}

std::string bytes_of(const webapi::ClientMsg& message) {
    std::vector<std::byte> bytes;
    EXPECT_TRUE(webapi::encode_cqg_client_msg(message, bytes));
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// One step of a conversation: the client sends, the client expects (the next frame it reads), or
// the test moves the simulator's clock once a delayed answer is parked on it.
struct Step {
    enum class What { send, send_raw, expect, expect_raw, advance } what;
    webapi::ClientMsg message;
    webapi::ServerMsg expected;
    std::string raw;
    milliseconds advance{0};
};
Step sends(webapi::ClientMsg message) {
    return {Step::What::send, std::move(message), {}, {}, {}};
}
Step sends_raw(std::string bytes) {
    return {Step::What::send_raw, {}, {}, std::move(bytes), {}};
}
Step expects(webapi::ServerMsg message) {
    return {Step::What::expect, {}, std::move(message), {}, {}};
}
Step expects_raw(std::string bytes) {
    return {Step::What::expect_raw, {}, {}, std::move(bytes), {}};
}
Step advances(milliseconds by) {
    return {Step::What::advance, {}, {}, {}, by};
}

struct RuleCase {
    const char* name;
    SimConnectionScript script;
    std::vector<Step> steps;
    std::vector<std::optional<std::size_t>> logged_rules;  // per client frame
    std::vector<bool> decoded;
};

// The wall-clock time of the order play's stamps: the test's clock stands still.
constexpr std::uint64_t kPlayTimeMs = 1'767'000'000'250;

// The order play's order status of order 0 (as CQG reports one, the order as it stands, submitted
// and stamped at kPlayTimeMs, none of its lots filled, `remaining` left) in `status`, with one
// transaction `transaction` of the request `cl_order_id`.
webapi::ServerMsg play_status(webapi::Order order, std::uint32_t status, std::uint32_t transaction,
                              std::uint64_t trans_id, const std::string& cl_order_id,
                              std::optional<std::string> orig_cl_order_id, std::int64_t remaining) {
    const webapi::Timestamp at{kPlayTimeMs / 1000, kPlayTimeMs % 1000 * 1'000'000};
    webapi::ServerMsg message;
    webapi::OrderStatus& out = message.order_statuses.emplace_back();
    out.status = status;
    out.order_id = "SIM-O-0";
    out.chain_order_id = "SIM-CH-0";
    out.account_id = order.account_id;
    out.entered_by_user = "sim";
    out.status_utc_timestamp = at;
    out.submission_utc_timestamp = at;
    out.fill_qty.get_or_emplace() = webapi::Decimal{0, 0};
    out.remaining_qty.get_or_emplace() = webapi::Decimal{remaining, 0};
    webapi::TransactionStatus& step = out.transaction_statuses.emplace_back();
    step.status = transaction;
    step.trans_id = trans_id;
    step.trans_utc_timestamp = at;
    step.cl_order_id = cl_order_id;
    step.orig_cl_order_id = std::move(orig_cl_order_id);
    out.order.get_or_emplace() = std::move(order);
    return message;
}

webapi::ServerMsg play_reject(std::uint32_t request_id, const std::string& text) {
    webapi::ServerMsg message;
    webapi::OrderRequestReject& reject = message.order_request_rejects.emplace_back();
    reject.request_id = request_id;
    reject.reject_code = 1;
    reject.text_message = text;
    return message;
}

// A new limit buy of one lot of contract 4711 for account 7 under request `id` and client order id
// `cl`: a day order, or (`duration` 3) one good till 2027-03-20.
webapi::ClientMsg placed(std::uint32_t id, const std::string& cl, std::int64_t price,
                         std::uint32_t duration = 1) {
    webapi::ClientMsg message;
    webapi::OrderRequest& add = message.order_requests.emplace_back();
    add.request_id = id;
    webapi::Order& order = add.new_order.emplace().order;
    order.account_id = 7;
    order.contract_id = 4711;
    order.cl_order_id = cl;
    order.order_type = 2;
    order.duration = duration;
    if (duration == 3) order.good_thru_date = 20270320;
    order.side = 1;
    order.scaled_limit_price = price;
    order.qty.get_or_emplace() = webapi::Decimal{1, 0};
    return message;
}

// The order play without any rule: a new order works until its cancel; a modify changes its
// price; a cancel or modify of an order that no longer works is refused.
void order_play_cases(std::vector<RuleCase>& cases) {
    webapi::Order order;
    order.account_id = 7;
    order.contract_id = 4711;
    order.cl_order_id = "C1";
    order.order_type = 2;
    order.duration = 1;
    order.side = 1;
    order.scaled_limit_price = 18001;
    order.qty.get_or_emplace() = webapi::Decimal{2, 0};
    webapi::ClientMsg placed;
    webapi::OrderRequest& add = placed.order_requests.emplace_back();
    add.request_id = 1;
    add.new_order.emplace().order = order;
    webapi::ClientMsg modified;
    webapi::OrderRequest& change = modified.order_requests.emplace_back();
    change.request_id = 2;
    webapi::ModifyOrder& modify = change.modify_order.emplace();
    modify.order_id = "SIM-O-0";
    modify.account_id = 7;
    modify.orig_cl_order_id = "C1";
    modify.cl_order_id = "C2";
    modify.scaled_limit_price = 18004;
    const auto cancel_of = [](std::uint32_t request_id, const std::string& order_id,
                              std::int32_t account_id) {
        webapi::ClientMsg message;
        webapi::OrderRequest& request = message.order_requests.emplace_back();
        request.request_id = request_id;
        webapi::CancelOrder& cancel = request.cancel_order.emplace();
        cancel.order_id = order_id;
        cancel.account_id = account_id;
        cancel.orig_cl_order_id = "C2";
        cancel.cl_order_id = "C3";
        return message;
    };
    webapi::Order changed = order;
    changed.scaled_limit_price = 18004;
    changed.cl_order_id = "C2";
    webapi::Order cancelled = changed;
    cancelled.cl_order_id = "C3";
    // An order of a contract the connection does not know: refused, and no order is played.
    webapi::ClientMsg unknown = placed;
    unknown.order_requests.back().request_id = 6;
    unknown.order_requests.back().new_order->order.contract_id = 4712;
    SimConnectionScript script;
    script.orders = SimOrderPlay{{SimOrderOutcome::work}};
    script.contract_metadata.emplace()[4711].contract_id = 4711;
    webapi::ServerMsg in_transit = play_status(order, 1, 1, 1, "C1", std::nullopt, 2);
    webapi::ServerMsg working = play_status(order, 3, 3, 2, "C1", std::nullopt, 2);
    cases.push_back(
        {"the order play: placed, modified, cancelled, then refused",
         script,
         {sends(unknown), expects(play_reject(6, "unknown contract 4712")), sends(placed),
          expects(in_transit), expects(working), sends(modified),
          expects(play_status(order, 6, 8, 6, "C2", "C1", 2)),
          expects(play_status(changed, 3, 9, 7, "C2", "C1", 2)), sends(cancel_of(3, "SIM-O-0", 8)),
          expects(play_reject(3, "order SIM-O-0 is not working")),
          sends(cancel_of(4, "SIM-O-0", 7)),
          expects(play_status(cancelled, 5, 5, 4, "C3", "C2", 2)),
          // Cancelled: nothing remains.
          expects(play_status(cancelled, 7, 6, 5, "C3", "C2", 0)),
          sends(cancel_of(5, "SIM-O-0", 7)),
          expects(play_reject(5, "order SIM-O-0 is not working"))},
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         {true, true, true, true, true, true}});
}

std::vector<RuleCase> rule_cases() {
    const auto logon = client(kLogon);
    const auto logon_result = server(kLogonResult);
    const auto user_message = server(kUserMessage);
    const auto ping = client(R"({"ping": {"ping_utc_time": 5}})");
    const auto pong = server(R"({"pong": {"ping_utc_time": 5, "pong_utc_time": 6}})");
    std::vector<RuleCase> cases;
    cases.push_back(
        {"matched by kind",
         {{{SimClientKind::logon, std::nullopt, std::nullopt, {send(logon_result)}}}, {}},
         {sends(logon), expects(logon_result)},
         {0},
         {true}});
    cases.push_back(
        {"matched by kind and request id, a rule used up",
         {{{SimClientKind::information_request, 2, 1, {send(report(2, "first"))}},
           {SimClientKind::information_request,
            std::nullopt,
            std::nullopt,
            {send(report(0, "any"))}}},
          {}},
         {sends(information_request(2)), expects(report(2, "first")), sends(information_request(2)),
          expects(report(0, "any")), sends(information_request(3)), expects(report(0, "any"))},
         {0, 1, 1},
         {true, true, true}});
    // The answer to the logon is the first frame the client gets: the ping was answered by nothing.
    cases.push_back(
        {"no rule matches",
         {{{SimClientKind::logon, std::nullopt, std::nullopt, {send(logon_result)}}}, {}},
         {sends(ping), sends(logon), expects(logon_result)},
         {std::nullopt, 0},
         {true, true}});
    cases.push_back({"two answers to one message",
                     {{{SimClientKind::logon,
                        std::nullopt,
                        std::nullopt,
                        {send(logon_result), send(user_message)}}},
                      {}},
                     {sends(logon), expects(logon_result), expects(user_message)},
                     {0},
                     {true}});
    // The pong arrives before the delayed message, which only the clock's advance lets out.
    cases.push_back(
        {"a delayed answer under virtual time, and the timeline",
         {{{SimClientKind::logon,
            std::nullopt,
            std::nullopt,
            {send(logon_result), send(user_message, milliseconds(5000))}},
           {SimClientKind::ping, std::nullopt, std::nullopt, {send(pong)}}},
          {send(report(9, "on opening"))}},
         {expects(report(9, "on opening")), sends(logon), expects(logon_result), sends(ping),
          expects(pong), advances(milliseconds(5000)), expects(user_message)},
         {0, 1},
         {true, true}});
    // 0A without its length does not decode: logged with its error, answered by nothing.
    cases.push_back({"raw bytes, and an undecodable client frame",
                     {{{SimClientKind::logon,
                        std::nullopt,
                        std::nullopt,
                        {{SimSendBytes{{std::byte{0xFF}, std::byte{0x01}}}, milliseconds(0)}}}},
                      {}},
                     {sends_raw("\x0a"), sends(logon), expects_raw("\xff\x01")},
                     {std::nullopt, 0},
                     {false, true}});
    // Order statuses and rejects are scenario data like any other server message.
    const auto order = [](std::uint32_t request_id) {
        webapi::ClientMsg message;
        message.order_requests.emplace_back().request_id = request_id;
        message.order_requests.back().cancel_order.emplace().order_id = "O-1";
        return message;
    };
    const auto cancelled = server(R"({"order_statuses": [{"status": 4, "order_id": "O-1",
        "chain_order_id": "O-1", "fill_cnt": 0, "scaled_avg_fill_price": 0,
        "status_utc_timestamp": {"seconds": 1767000000}}]})");
    const auto rejected = server(
        R"({"order_request_rejects": [{"request_id": 12, "reject_code": 1, "text_message": "no"}]})");
    cases.push_back(
        {"an order request answered by its status, another rejected",
         {{{SimClientKind::order_request, 11, std::nullopt, {send(cancelled)}},
           {SimClientKind::order_request, std::nullopt, std::nullopt, {send(rejected)}}},
          {}},
         {sends(order(11)), expects(cancelled), sends(order(12)), expects(rejected)},
         {0, 1},
         {true, true}});
    order_play_cases(cases);
    return cases;
}

TEST(CqgSimRules, AnswerWhatTheyMatch) {
    for (const auto& c : rule_cases()) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<ozmira_shared::async::VirtualClock>();
        SimOptions options;
        options.tls = false;
        options.clock = clock;
        options.wall_clock =
            std::make_shared<ozmira_shared::async::VirtualWallClock>(clock, kPlayTimeMs);
        CqgSim sim(SimScenario{{c.script}}, options);
        std::string error;
        auto peer = CqgTestClient::connect(sim.port(), false, error);
        ASSERT_TRUE(peer) << error;
        for (const auto& step : c.steps) {
            switch (step.what) {
                case Step::What::send:
                    ASSERT_TRUE(peer->send(step.message));
                    break;
                case Step::What::send_raw:
                    ASSERT_TRUE(peer->send_bytes(step.raw));
                    break;
                case Step::What::expect: {
                    const auto got = peer->read_server_msg(error);
                    ASSERT_TRUE(got) << error;
                    EXPECT_EQ(*got, step.expected);
                    break;
                }
                case Step::What::expect_raw: {
                    boost::system::error_code ec;
                    const auto got = peer->read(ec);
                    ASSERT_TRUE(got) << ec.message();
                    EXPECT_TRUE(got->binary);
                    EXPECT_EQ(got->bytes, step.raw);
                    break;
                }
                case Step::What::advance:
                    ASSERT_TRUE(clock->wait_for_sleepers(1));
                    clock->advance(step.advance);
                    break;
            }
        }
        ASSERT_TRUE(sim.wait_for_client_frames(c.logged_rules.size()));
        const auto frames = sim.client_frames();
        ASSERT_EQ(frames.size(), c.logged_rules.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].rule, c.logged_rules[i]) << "frame " << i;
            EXPECT_EQ(frames[i].message.has_value(), c.decoded[i]) << "frame " << i;
            EXPECT_EQ(frames[i].error.empty(), c.decoded[i]) << frames[i].error;
            EXPECT_EQ(frames[i].connection, 0U);
        }
        // The log holds the bytes as sent and the value they decode to.
        for (std::size_t i = 0, sent = 0; i < c.steps.size(); ++i) {
            if (c.steps[i].what != Step::What::send) {
                if (c.steps[i].what == Step::What::send_raw) ++sent;
                continue;
            }
            const auto& frame = frames[sent++];
            EXPECT_EQ(
                std::string(reinterpret_cast<const char*>(frame.bytes.data()), frame.bytes.size()),
                bytes_of(c.steps[i].message));
            ASSERT_TRUE(frame.message);
            EXPECT_EQ(*frame.message, c.steps[i].message);
        }
    }
}

// The simulator's book outlives the connection that placed its orders, as CQG keeps a trading
// day's: a later connection's trade subscription reads each order as its last status stood, at
// that status's times, with its fills, and only of the accounts it names; that connection cancels
// an order the first one placed, and its own first order, numbered next, plays the outcome after
// the first connection's (it rests); an order modified and then cancelled is read with its
// accepted modify.
TEST(CqgSimOrderBook, ALaterConnectionsTradeSubscriptionReadsTheOrdersAsTheyStood) {
    auto clock = std::make_shared<ozmira_shared::async::VirtualClock>();
    auto wall = std::make_shared<ozmira_shared::async::VirtualWallClock>(clock, kPlayTimeMs);
    SimConnectionScript script;
    script.orders = SimOrderPlay{{SimOrderOutcome::fill, SimOrderOutcome::work}, 0.25};
    script.contract_metadata.emplace()[4711].contract_id = 4711;
    SimOptions options;
    options.tls = false;
    options.clock = clock;
    options.wall_clock = wall;
    CqgSim sim(SimScenario{{script}}, options);
    const auto at = [](std::uint64_t ms) {
        return webapi::Timestamp{static_cast<std::int64_t>(ms / 1000),
                                 static_cast<std::int32_t>(ms % 1000 * 1'000'000)};
    };
    const auto cancel_of = [](std::uint32_t id, const std::string& order_id,
                              const std::string& cl) {
        webapi::ClientMsg message;
        webapi::OrderRequest& request = message.order_requests.emplace_back();
        request.request_id = id;
        webapi::CancelOrder& cancel = request.cancel_order.emplace();
        cancel.order_id = order_id;
        cancel.account_id = 7;
        cancel.orig_cl_order_id = cl;
        cancel.cl_order_id = cl + "X";
        return message;
    };
    // Reads `count` messages, keeping the last order status of each order.
    std::map<std::string, webapi::OrderStatus> last;
    const auto read = [&](CqgTestClient& peer, std::size_t count) {
        std::vector<webapi::ServerMsg> got;
        for (std::size_t i = 0; i < count; ++i) {
            std::string error;
            auto message = peer.read_server_msg(error);
            if (!message) {
                ADD_FAILURE() << error;
                break;
            }
            for (const auto& status : message->order_statuses) last[status.order_id] = status;
            got.push_back(std::move(*message));
        }
        return got;
    };

    std::string error;
    {
        // A buy that fills; a second later a good-till-date buy that rests; a second after that a
        // day buy that rests and, another second on, is cancelled.
        auto first = CqgTestClient::connect(sim.port(), false, error);
        ASSERT_TRUE(first) << error;
        ASSERT_TRUE(first->send(placed(1, "C1", 20000, 1)));
        read(*first, 3);
        wall->set(kPlayTimeMs + 1000);
        ASSERT_TRUE(first->send(placed(2, "C2", 19920, 3)));
        read(*first, 2);
        wall->set(kPlayTimeMs + 2000);
        ASSERT_TRUE(first->send(placed(3, "C3", 19960, 1)));
        read(*first, 2);
        wall->set(kPlayTimeMs + 3000);
        ASSERT_TRUE(first->send(cancel_of(4, "SIM-O-2", "C3")));
        read(*first, 2);
    }
    ASSERT_EQ(last.size(), 3U);
    ASSERT_TRUE(sim.wait_for_open_connections(0));

    // A minute later another connection subscribes to account 7's orders and its account summary,
    // and to account 8's orders.
    wall->set(kPlayTimeMs + 60'000);
    auto second = CqgTestClient::connect(sim.port(), false, error);
    ASSERT_TRUE(second) << error;
    webapi::ClientMsg subscribe;
    for (const auto& [id, scope, account] :
         {std::tuple{11U, 1U, 7U}, std::tuple{12U, 4U, 7U}, std::tuple{13U, 1U, 8U}}) {
        webapi::TradeSubscription& subscription = subscribe.trade_subscriptions.emplace_back();
        subscription.id = id;
        subscription.subscription_scopes = {scope};
        subscription.account_ids = {account};
        subscription.subscribe = true;
    }
    ASSERT_TRUE(second->send(subscribe));
    // A client that has just logged on is told each order's contract.
    const auto snapshot_of = [&script](std::uint32_t id, std::vector<webapi::OrderStatus> orders) {
        webapi::ServerMsg message;
        message.trade_subscription_statuses.emplace_back().id = id;
        for (auto& order : orders) {
            order.subscription_ids = {id};
            order.is_snapshot = true;
            order.contract_metadata = {script.contract_metadata->at(4711)};
        }
        message.order_statuses = std::move(orders);
        webapi::TradeSnapshotCompletion& completion =
            message.trade_snapshot_completions.emplace_back();
        completion.subscription_id = id;
        completion.subscription_scopes = {1};
        return message;
    };
    const std::map<std::string, webapi::OrderStatus> before = last;
    const auto snapshots = read(*second, 2);
    ASSERT_EQ(snapshots.size(), 2U);
    // Each order as its last status stood: filled with its fill, working, cancelled.
    EXPECT_EQ(snapshots[0],
              snapshot_of(11, {before.at("SIM-O-0"), before.at("SIM-O-1"), before.at("SIM-O-2")}));
    EXPECT_EQ(snapshots[1], snapshot_of(13, {}));
    // At their own times, not the subscription's.
    const auto& statuses = snapshots[0].order_statuses;
    ASSERT_EQ(statuses.size(), 3U);
    const std::uint64_t submitted[] = {kPlayTimeMs, kPlayTimeMs + 1000, kPlayTimeMs + 2000};
    const std::uint64_t changed[] = {kPlayTimeMs, kPlayTimeMs + 1000, kPlayTimeMs + 3000};
    const std::uint32_t status_codes[] = {8, 3, 7};
    const std::uint32_t transactions[] = {11, 3, 6};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(statuses[i].order_id);
        EXPECT_EQ(statuses[i].status, status_codes[i]);
        EXPECT_EQ(statuses[i].submission_utc_timestamp, at(submitted[i]));
        EXPECT_EQ(statuses[i].status_utc_timestamp, at(changed[i]));
        ASSERT_EQ(statuses[i].transaction_statuses.size(), 1U);
        EXPECT_EQ(statuses[i].transaction_statuses[0].status, transactions[i]);
        EXPECT_EQ(statuses[i].transaction_statuses[0].trans_utc_timestamp, at(changed[i]));
    }
    ASSERT_EQ(statuses[0].transaction_statuses[0].trades.size(), 1U);
    EXPECT_EQ(statuses[0].transaction_statuses[0].trades[0].trade_utc_timestamp, at(kPlayTimeMs));
    EXPECT_EQ(statuses[1].order->duration, 3U);
    EXPECT_EQ(statuses[1].order->good_thru_date, std::optional<std::int64_t>(20270320));

    // The good-till-date buy the first connection placed is cancelled from this one; this
    // connection's first order, numbered after the first connection's, rests as they did.
    ASSERT_TRUE(second->send(cancel_of(5, "SIM-O-1", "C2")));
    const auto cancelled = read(*second, 2);
    ASSERT_EQ(cancelled.size(), 2U);
    EXPECT_EQ(last.at("SIM-O-1").status, 7U);
    EXPECT_EQ(last.at("SIM-O-1").status_utc_timestamp, at(kPlayTimeMs + 60'000));
    ASSERT_TRUE(second->send(placed(6, "C6", 20000, 1)));
    read(*second, 2);
    ASSERT_TRUE(last.contains("SIM-O-3"));
    EXPECT_EQ(last.at("SIM-O-3").status, 3U);

    // Its next order rests too, is modified and then cancelled: a third connection's snapshot gives
    // it with the accepted modify beside the cancel, so that its last client order id leads back
    // through each request's replaced one to the id it was placed under.
    ASSERT_TRUE(second->send(placed(7, "C7", 19900, 1)));
    read(*second, 2);
    EXPECT_EQ(last.at("SIM-O-3").status, 3U);
    webapi::ClientMsg modify;
    webapi::OrderRequest& change = modify.order_requests.emplace_back();
    change.request_id = 8;
    webapi::ModifyOrder& modified = change.modify_order.emplace();
    modified.order_id = "SIM-O-4";
    modified.account_id = 7;
    modified.orig_cl_order_id = "C7";
    modified.cl_order_id = "C7M";
    modified.scaled_limit_price = 19904;
    ASSERT_TRUE(second->send(modify));
    read(*second, 2);
    ASSERT_TRUE(second->send(cancel_of(9, "SIM-O-4", "C7M")));
    read(*second, 2);
    auto third = CqgTestClient::connect(sim.port(), false, error);
    ASSERT_TRUE(third) << error;
    webapi::ClientMsg again;
    webapi::TradeSubscription& orders = again.trade_subscriptions.emplace_back();
    orders.id = 21;
    orders.subscription_scopes = {1};
    orders.account_ids = {7};
    orders.subscribe = true;
    ASSERT_TRUE(third->send(again));
    const auto read_again = read(*third, 1);
    ASSERT_EQ(read_again.size(), 1U);
    const auto& book = read_again[0].order_statuses;
    const auto found = std::find_if(
        book.begin(), book.end(), [](const auto& status) { return status.order_id == "SIM-O-4"; });
    ASSERT_NE(found, book.end());
    EXPECT_EQ(found->status, 7U);
    EXPECT_EQ(found->order->cl_order_id, "C7MX");
    using Step = std::tuple<std::uint32_t, std::string, std::optional<std::string>>;
    std::vector<Step> steps;
    for (const auto& transaction : found->transaction_statuses)
        steps.emplace_back(transaction.status, transaction.cl_order_id,
                           transaction.orig_cl_order_id);
    EXPECT_EQ(steps, (std::vector<Step>{{9U, "C7M", "C7"}, {6U, "C7MX", "C7M"}}));
}

// A filled order's trade is dated by the UTC day its fill is stamped on, up to the last
// millisecond before midnight and from midnight on, unless the scenario fixes a trade date.
TEST(CqgSimOrderBook, AFillsTradeIsDatedByTheDayItIsStampedOn) {
    constexpr std::uint64_t kMidnightMs = 1'799'020'800'000;  // 2027-01-04T00:00:00Z
    struct Case {
        const char* name;
        std::uint64_t filled_at_ms;
        std::optional<std::int64_t> scenario_date;
        std::int64_t trade_date;
    };
    const Case cases[] = {
        {"the millisecond before midnight", kMidnightMs - 1, std::nullopt, 20270103},
        {"midnight", kMidnightMs, std::nullopt, 20270104},
        {"the scenario's date", kMidnightMs, 20270315, 20270315},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<ozmira_shared::async::VirtualClock>();
        auto wall = std::make_shared<ozmira_shared::async::VirtualWallClock>(clock, c.filled_at_ms);
        SimConnectionScript script;
        script.orders = SimOrderPlay{{SimOrderOutcome::fill}, 0.25, c.scenario_date};
        script.contract_metadata.emplace()[4711].contract_id = 4711;
        SimOptions options;
        options.tls = false;
        options.clock = clock;
        options.wall_clock = wall;
        CqgSim sim(SimScenario{{script}}, options);
        std::string error;
        auto peer = CqgTestClient::connect(sim.port(), false, error);
        ASSERT_TRUE(peer) << error;
        ASSERT_TRUE(peer->send(placed(1, "C1", 20000)));
        // In transit, working, then filled with its trade.
        std::optional<webapi::ServerMsg> filled;
        for (int i = 0; i < 3; ++i) {
            filled = peer->read_server_msg(error);
            ASSERT_TRUE(filled) << error;
        }
        ASSERT_EQ(filled->order_statuses.size(), 1U);
        const auto& transactions = filled->order_statuses[0].transaction_statuses;
        ASSERT_EQ(transactions.size(), 1U);
        ASSERT_EQ(transactions[0].trades.size(), 1U);
        EXPECT_EQ(transactions[0].trades[0].trade_date, c.trade_date);
    }
}

// The order play keeps its place in the outcomes for as long as the simulator keeps its orders:
// a client that logs on again (a Disconnect and Connect, the program started again) does not
// start the play afresh, so only the simulator's first order fills at its limit and the later
// ones rest, whatever the connection; a scenario whose play is all fills still fills every one.
TEST(CqgSimOrderBook, ItsOutcomesGoOnAcrossLogonsInTheOrderTheOrdersCame) {
    using Outcome = SimOrderOutcome;
    struct Case {
        const char* name;
        std::vector<Outcome> outcomes;
        // Per logon, the orders sent on it and what each played.
        std::vector<std::vector<std::string>> played;
    };
    const Case cases[] = {
        {"fill then work: the first order of the run fills, none after a logon again",
         {Outcome::fill, Outcome::work},
         {{"fill", "work"}, {"work", "work"}, {"work"}}},
        {"a reject takes its place like any outcome",
         {Outcome::reject, Outcome::fill, Outcome::work},
         {{"reject"}, {"fill", "work"}}},
        {"a play of fills fills every order", {Outcome::fill}, {{"fill"}, {"fill", "fill"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimScenario scenario = logon_scenario("tok-1", {{7, "ACC-7"}});
        scenario.connections.front().orders = SimOrderPlay{c.outcomes, 0.25};
        scenario.connections.front().contract_metadata.emplace()[4711].contract_id = 4711;
        SimOptions options;
        options.tls = false;
        CqgSim sim(std::move(scenario), options);
        std::uint32_t request = 0;
        std::vector<std::vector<std::string>> played;
        for (const auto& logon : c.played) {
            std::string error;
            auto peer = CqgTestClient::connect(sim.port(), false, error);
            ASSERT_TRUE(peer) << error;
            ASSERT_TRUE(peer->send(client(kLogon)));
            const auto logged_on = peer->read_server_msg(error);
            ASSERT_TRUE(logged_on && logged_on->logon_result) << error;
            std::vector<std::string>& outcomes = played.emplace_back();
            for (std::size_t i = 0; i < logon.size(); ++i) {
                const std::uint32_t id = ++request;
                const std::string cl = "C" + std::to_string(id);
                // A buy under the market (4980), then the orders' snapshot, which comes after
                // every answer to the order.
                ASSERT_TRUE(peer->send(placed(id, cl, 19920)));
                webapi::ClientMsg subscribe;
                webapi::TradeSubscription& orders = subscribe.trade_subscriptions.emplace_back();
                orders.id = 100 + id;
                orders.subscription_scopes = {1};
                orders.subscribe = true;
                ASSERT_TRUE(peer->send(subscribe));
                std::string outcome = "(not in the snapshot)";
                for (bool complete = false; !complete;) {
                    const auto message = peer->read_server_msg(error);
                    ASSERT_TRUE(message) << error;
                    for (const auto& reject : message->order_request_rejects)
                        if (reject.request_id == id) outcome = "reject";
                    for (const auto& status : message->order_statuses) {
                        if (!status.is_snapshot.value_or(false) || status.order->cl_order_id != cl)
                            continue;
                        outcome = status.status == 8   ? "fill"
                                  : status.status == 3 ? "work"
                                                       : "status " + std::to_string(status.status);
                    }
                    complete = !message->trade_snapshot_completions.empty();
                }
                outcomes.push_back(outcome);
            }
            peer.reset();
            ASSERT_TRUE(sim.wait_for_open_connections(0));
        }
        EXPECT_EQ(played, c.played);
    }
}

// A temporary file holding the authority's certificate, named by SSL_CERT_FILE while it lives.
class TrustedAuthority {
public:
    explicit TrustedAuthority(const std::string& pem)
        : root_(ozmira_shared::platform::private_folder::make_private_temp_folder("cqg-sim-ca-")
                    .value()) {
        std::ofstream(root_ / "authority.pem") << pem;
        if (const char* before = ::getenv("SSL_CERT_FILE")) before_ = before;
        ::setenv("SSL_CERT_FILE", (root_ / "authority.pem").c_str(), 1);
    }
    ~TrustedAuthority() {
        if (before_)
            ::setenv("SSL_CERT_FILE", before_->c_str(), 1);
        else
            ::unsetenv("SSL_CERT_FILE");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    TrustedAuthority(const TrustedAuthority&) = delete;
    TrustedAuthority& operator=(const TrustedAuthority&) = delete;

private:
    fs::path root_;
    std::optional<std::string> before_;
};

SimScenario logon_scenario() {
    return {
        {{{{SimClientKind::logon, std::nullopt, std::nullopt, {send(server(kLogonResult))}}}, {}}}};
}

TEST(CqgSimTransport, WssPresentsTheTestAuthoritysCertificate) {
    CqgSim sim(logon_scenario());
    EXPECT_EQ(sim.url(), "wss://localhost:" + std::to_string(sim.port()));
    std::string error;
    {
        // Verification on, trusting another authority: the handshake fails.
        TrustedAuthority other(ozmira_sim::make_sim_authority().authority.pem);
        EXPECT_FALSE(CqgTestClient::connect(sim.port(), true, error));
        EXPECT_NE(error.find("handshake"), std::string::npos) << error;
    }
    TrustedAuthority trusted(sim.certificates().authority.pem);
    auto peer = CqgTestClient::connect(sim.port(), true, error);
    ASSERT_TRUE(peer) << error;
    ASSERT_TRUE(peer->send(client(kLogon)));
    const auto answer = peer->read_server_msg(error);
    ASSERT_TRUE(answer) << error;
    EXPECT_EQ(*answer, server(kLogonResult));
}

// How a connection ends, or what it sends, when its timeline says so.
TEST(CqgSimTransport, TimelineTransportDeeds) {
    struct Case {
        const char* name;
        std::vector<SimAction> timeline;
        std::vector<SimAction> then;      // pushed after the frames are read
        boost::system::error_code ended;  // what the client's next read ends with after the frames
        std::optional<std::uint16_t> close_code;
        std::string close_reason;
        std::vector<CqgTestClient::Frame> frames;
        std::vector<std::string> pings;
    };
    // A drop is pushed once the client has read what came before it: a reset discards what the
    // client has not read yet.
    const std::vector<Case> cases = {
        {"close with a reason",
         {{SimClose{4000, "going away now"}, {}}},
         {},
         websocket::error::closed,
         4000,
         "going away now",
         {},
         {}},
        {"close without a reason",
         {{SimClose{}, {}}},
         {},
         websocket::error::closed,
         std::nullopt,
         "",
         {},
         {}},
        {"a ping and a text frame, then a drop",
         {{SimWsPing{"p1"}, {}}, {SimSendText{"not protobuf"}, {}}},
         {{SimDrop{}, {}}},
         boost::asio::error::connection_reset,
         std::nullopt,
         "",
         {{false, "not protobuf"}},
         {"p1"}},
        {"silence keeps back all that follows but a drop",
         {{SimSilence{}, {}}, {SimSendText{"never"}, {}}, {SimClose{1000, "never"}, {}}},
         {{SimDrop{}, {}}},
         boost::asio::error::connection_reset,
         std::nullopt,
         "",
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions options;
        options.tls = false;
        CqgSim sim(SimScenario{{{{}, c.timeline}}}, options);
        std::string error;
        auto peer = CqgTestClient::connect(sim.port(), false, error);
        ASSERT_TRUE(peer) << error;
        for (const auto& expected : c.frames) {
            boost::system::error_code ec;
            const auto got = peer->read(ec);
            ASSERT_TRUE(got) << ec.message();
            EXPECT_EQ(got->binary, expected.binary);
            EXPECT_EQ(got->bytes, expected.bytes);
        }
        ASSERT_TRUE(sim.wait_for_connections(1));  // its timeline has started
        if (!c.then.empty()) sim.push(c.then);
        boost::system::error_code ec;
        EXPECT_FALSE(peer->read(ec));
        // A reset may show as the end of the stream when the peer's close wins the race.
        if (c.ended == boost::asio::error::connection_reset)
            EXPECT_TRUE(ec == boost::asio::error::connection_reset || ec == boost::asio::error::eof)
                << ec.message();
        else
            EXPECT_EQ(ec, c.ended) << ec.message();
        EXPECT_EQ(peer->pings(), c.pings);
        if (c.ended == websocket::error::closed) {
            const auto reason = peer->close_reason();
            EXPECT_EQ(reason.code, c.close_code.value_or(websocket::close_code::none));
            EXPECT_EQ(std::string(reason.reason.data(), reason.reason.size()), c.close_reason);
        }
        EXPECT_TRUE(sim.wait_for_open_connections(0));
    }
}

// The first connection floods a client that never reads; the second is answered all the same.
TEST(CqgSimTransport, AClientThatStopsReadingStallsNoOther) {
    webapi::ServerMsg big;
    big.information_reports.emplace_back().text_message = std::string(256U << 10U, 'x');
    std::vector<SimAction> flood(64, send(big));
    SimScenario scenario;
    scenario.connections.push_back({{}, flood});
    scenario.connections.push_back(logon_scenario().connections.front());
    SimOptions options;
    options.tls = false;
    CqgSim sim(scenario, options);
    std::string error;
    auto stuck = CqgTestClient::connect(sim.port(), false, error);
    ASSERT_TRUE(stuck) << error;
    ASSERT_TRUE(sim.wait_for_connections(1));
    auto other = CqgTestClient::connect(sim.port(), false, error);
    ASSERT_TRUE(other) << error;
    ASSERT_TRUE(other->send(client(kLogon)));
    const auto answer = other->read_server_msg(error);
    ASSERT_TRUE(answer) << error;
    EXPECT_EQ(*answer, server(kLogonResult));
    const auto frames = sim.client_frames();
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].connection, 1U);
}

}  // namespace cqg_sim_rules
