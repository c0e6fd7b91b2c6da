// The broker the bridge stand-in plays for a person trying the program (tools/sim/ctp_bridge/
// try_it.json), read with the worker's own record readers: its instrument, order and trade
// records, the matching rule (a marketable order filled at once at the book's price, any other
// resting until cancelled) and the position a fill leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "../support/ctp_stand_in_broker.hpp"

namespace {
using namespace tessaro::adapters::ctp::native;
namespace ctp_orders = tessaro::adapters::ctp::domain::orders;
namespace ctp_payloads = tessaro::adapters::ctp::domain::payloads;
using tessaro_test::CtpStandIn;
using tessaro_test::kStandInBrokerScenario;
using tessaro_test::SeenCtpRecord;
using tessaro_test::stand_in_record_bytes;
using tessaro_test::StandInLogin;

std::optional<StandInLogin> log_in(CtpStandIn& bridge) {
    return tessaro_test::log_in_to_stand_in(bridge);
}

class StandInBroker : public ::testing::Test {
protected:
    void SetUp() override {
        auto login = log_in(bridge_);
        ASSERT_TRUE(login);
        login_ = std::move(*login);
    }

    std::vector<SeenCtpRecord> wait(std::size_t count) {
        return bridge_.callback().wait_for(count);
    }

    // Sends one order (or, without operands, a cancellation) in the session of `login` and
    // returns the records it brought.
    static std::vector<SeenCtpRecord> send_to(
        CtpStandIn& bridge, const StandInLogin& login, const std::string& order_ref,
        const std::optional<ctp_orders::CtpOrderOperands>& operands, std::size_t records,
        const std::string& order_sys_id = "") {
        return tessaro_test::send_to_stand_in(bridge, login, order_ref, operands, records,
                                              order_sys_id);
    }

    std::vector<SeenCtpRecord> send(const std::string& order_ref,
                                    const std::optional<ctp_orders::CtpOrderOperands>& operands,
                                    std::size_t records, const std::string& order_sys_id = "") {
        return send_to(bridge_, login_, order_ref, operands, records, order_sys_id);
    }

    ctp_orders::CtpOrderRecord order_of(const SeenCtpRecord& record) {
        return tessaro_test::stand_in_order(record, login_);
    }

    CtpStandIn bridge_{std::string(kStandInBrokerScenario)};
    StandInLogin login_;
};

TEST_F(StandInBroker, AMarketableOrderFillsAtOnceAtTheBooksPriceAndAnyOtherRests) {
    struct Case {
        const char* name;
        char direction;
        double limit;
        std::optional<double> fill;  // none: it rests
    };
    const Case cases[] = {
        {"a buy at the ask", '0', 7801, 7801},
        {"a buy through the ask, at the ask", '0', 7850, 7801},
        {"a buy at the bid", '0', 7800, std::nullopt},
        {"a sell at the bid", '1', 7800, 7800},
        {"a sell through the bid, at the bid", '1', 7700, 7800},
        {"a sell at the ask", '1', 7801, std::nullopt},
    };
    int reference = 1;
    for (const Case& c : cases) {
        // Submitted, accepted; then, when it fills, filled with its trade.
        const auto seen =
            send(std::to_string(reference++),
                 ctp_orders::CtpOrderOperands{c.limit, 2, c.direction, '0', '1'}, c.fill ? 4 : 2);
        ASSERT_EQ(seen.size(), c.fill ? 4u : 2u) << c.name;
        EXPECT_EQ(order_of(seen[0]).native_status, 'a') << c.name;
        const auto accepted = order_of(seen[1]);
        EXPECT_EQ(accepted.native_status, '3') << c.name;
        EXPECT_FALSE(accepted.exchange_order_id.empty()) << c.name;
        if (!c.fill) continue;
        const auto filled = order_of(seen[2]);
        EXPECT_EQ(filled.native_status, '0') << c.name;
        EXPECT_EQ(filled.traded_volume, 2) << c.name;
        auto trade = ctp_orders::convert_ctp_trade_record(
            stand_in_record_bytes(seen[3]), login_.instrument, "9999", "100001", "20261230");
        ASSERT_TRUE(trade) << c.name;
        EXPECT_EQ(trade->price, *c.fill) << c.name;
        EXPECT_EQ(trade->volume, 2) << c.name;
        EXPECT_EQ(trade->exchange_order_id, accepted.exchange_order_id) << c.name;
    }
}

TEST_F(StandInBroker, AFillOpensAPositionAndAClosingFillTakesItAway) {
    const auto position_lots = [&](char direction) {
        const std::size_t before = bridge_.callback().seen().size();
        EXPECT_EQ(bridge_.find(kCtpBridgeQueryAccount)(bridge_.handle(), 15, "9999", "100001", 20),
                  0);
        const auto seen = wait(before + 1);
        std::int32_t lots = 0;
        for (std::size_t i = before; i < seen.size(); ++i) {
            auto record = ctp_payloads::decode_ctp_fixed_record<ctp_payloads::CtpPositionPayload>(
                stand_in_record_bytes(seen[i]));
            if (record && record->present_flag() == 1 && record->direction() == direction)
                lots += record->position();
        }
        return lots;
    };
    EXPECT_EQ(position_lots('2'), 0);
    ASSERT_EQ(send("1", ctp_orders::CtpOrderOperands{7801, 3, '0', '0', '1'}, 4).size(), 4u);
    EXPECT_EQ(position_lots('2'), 3);
    // A close beyond the position is refused; one within it takes the lots away.
    const auto refused = send("2", ctp_orders::CtpOrderOperands{7800, 4, '1', '1', '1'}, 1);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].kind, 19);
    ASSERT_EQ(send("3", ctp_orders::CtpOrderOperands{7800, 3, '1', '1', '1'}, 4).size(), 4u);
    EXPECT_EQ(position_lots('2'), 0);
}

TEST_F(StandInBroker, ARestingOrderIsCancelledOnceAndAFilledOneIsNot) {
    const auto resting = send("1", ctp_orders::CtpOrderOperands{7700, 1, '0', '0', '1'}, 2);
    ASSERT_EQ(resting.size(), 2u);
    const std::string number = order_of(resting[1]).exchange_order_id;
    const auto cancelled = send("1", std::nullopt, 1, number);
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(order_of(cancelled[0]).native_status, '5');
    // A second cancellation, and one of a filled order, are refused with the front's code.
    const auto again = send("1", std::nullopt, 1, number);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].kind, 20);
    EXPECT_EQ(ctp_payloads::read_ctp_i32(stand_in_record_bytes(again[0]), 68), 26);
    const auto filled = send("2", ctp_orders::CtpOrderOperands{7801, 1, '0', '0', '1'}, 4);
    ASSERT_EQ(filled.size(), 4u);
    const auto late = send("2", std::nullopt, 1, order_of(filled[2]).exchange_order_id);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].kind, 20);
}

// The broker played again, as by the worker of a program that restarted on the same trading day
// (a fresh copy of the stand-in, as another process loads it): its login is a session of its
// own, and the exchange gives its order and its trade numbers that the first session's orders
// and trades never had, so no id of the new session's orders names an order of the old one.
TEST_F(StandInBroker, ABrokerPlayedAgainGivesANewSessionAndNeverRepeatsTheDaysNumbers) {
    const auto first = send("1", ctp_orders::CtpOrderOperands{7801, 1, '0', '0', '1'}, 4);
    ASSERT_EQ(first.size(), 4u);

    CtpStandIn again{std::string(kStandInBrokerScenario)};
    const auto login = log_in(again);
    ASSERT_TRUE(login);
    EXPECT_GT(login->session_id, 0);
    EXPECT_NE(login->session_id, login_.session_id);
    // The same reference, as a worker starts its references again in a new session.
    const auto second =
        send_to(again, *login, "1", ctp_orders::CtpOrderOperands{7801, 1, '0', '0', '1'}, 4);
    ASSERT_EQ(second.size(), 4u);

    const auto numbered = [&](const SeenCtpRecord& record) { return order_of(record); };
    const auto trade_of = [&](const SeenCtpRecord& record) {
        auto trade = ctp_orders::convert_ctp_trade_record(
            stand_in_record_bytes(record), login_.instrument, "9999", "100001", "20261230");
        EXPECT_TRUE(trade);
        return trade ? *trade : ctp_orders::CtpTradeRecord{};
    };
    const auto old_order = numbered(first[1]);
    const auto new_order = numbered(second[1]);
    EXPECT_EQ(old_order.session_id, login_.session_id);
    EXPECT_EQ(new_order.session_id, login->session_id);
    ASSERT_FALSE(new_order.exchange_order_id.empty());
    EXPECT_NE(new_order.exchange_order_id, old_order.exchange_order_id);
    EXPECT_NE(trade_of(second[3]).trade_id, trade_of(first[3]).trade_id);

    // Within one session too, each order and each trade has its own number.
    const auto next = send("2", ctp_orders::CtpOrderOperands{7801, 1, '0', '0', '1'}, 4);
    ASSERT_EQ(next.size(), 4u);
    EXPECT_NE(numbered(next[1]).exchange_order_id, old_order.exchange_order_id);
    EXPECT_NE(trade_of(next[3]).trade_id, trade_of(first[3]).trade_id);
}

}  // namespace

namespace {

std::vector<SeenCtpRecord> query_rows(CtpStandIn& bridge, std::int32_t kind) {
    return tessaro_test::query_stand_in_rows(bridge, kind);
}

}  // namespace

// As a front keeps them for its investor within a trading day, the day's orders, trades, the
// position they left and the statement's confirmation outlive the session that made them: a login
// after a logout and a copy played again over the same scenario (a worker started again) read
// them, and a cancel of an order an earlier session sent is taken; each login is told the day's
// largest order reference. Another trading day starts with none of them.
TEST_F(StandInBroker, TheDaysOrdersTradesAndConfirmationOutliveTheSessionAndTheProcess) {
    EXPECT_EQ(login_.max_order_ref, "0") << "no order yet today";
    const auto resting = send("1", ctp_orders::CtpOrderOperands{7700, 1, '0', '0', '1'}, 2);
    ASSERT_EQ(resting.size(), 2u);
    const std::string resting_number = order_of(resting[1]).exchange_order_id;
    ASSERT_EQ(send("2", ctp_orders::CtpOrderOperands{7801, 2, '0', '0', '1'}, 4).size(), 4u);
    const std::size_t before = bridge_.callback().seen().size();
    ASSERT_EQ(bridge_.find(kCtpBridgeConfirmSettlement)(bridge_.handle(), "9999", "100001", 12), 0);
    ASSERT_EQ(bridge_.callback().wait_for(before + 1).size(), before + 1);

    // Logged out of and in again: a session of its own, and the day as the first one left it.
    ASSERT_EQ(bridge_.destroy(), 0);
    const auto again = log_in(bridge_);
    ASSERT_TRUE(again);
    EXPECT_NE(again->session_id, login_.session_id);
    EXPECT_EQ(again->max_order_ref, "2");
    const auto orders = query_rows(bridge_, 21);
    ASSERT_EQ(orders.size(), 2u);
    const auto first = order_of(orders[0]);
    EXPECT_EQ(first.exchange_order_id, resting_number);
    EXPECT_EQ(first.native_status, '3');
    EXPECT_EQ(first.session_id, login_.session_id);
    EXPECT_EQ(order_of(orders[1]).native_status, '0');
    EXPECT_EQ(query_rows(bridge_, 22).size(), 1u);
    EXPECT_EQ(query_rows(bridge_, 16).size(), 1u) << "the statement was confirmed today";
    const auto positions = query_rows(bridge_, 15);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(ctp_payloads::read_ctp_i32(stand_in_record_bytes(positions[0]), 156), 2);

    // The earlier session's resting order, cancelled from this one by its exchange number.
    const auto cancelled = send_to(bridge_, *again, "1", std::nullopt, 1, resting_number);
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].kind, 6);
    EXPECT_EQ(order_of(cancelled[0]).native_status, '5');

    // Another copy over the same scenario, as a worker started again: the cancellation holds.
    CtpStandIn restarted{CtpStandIn::SameScenario{bridge_.scenario_file()}};
    const auto restarted_login = log_in(restarted);
    ASSERT_TRUE(restarted_login);
    EXPECT_EQ(restarted_login->max_order_ref, "2");
    const auto kept = query_rows(restarted, 21);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(order_of(kept[0]).native_status, '5');
    EXPECT_EQ(query_rows(restarted, 16).size(), 1u);
    ASSERT_EQ(restarted.destroy(), 0);

    // The next trading day: no order, no trade, no position, the statement to confirm again.
    std::string next_day = kStandInBrokerScenario;
    next_day.replace(next_day.find("\"trading_day\": \"20261230\""),
                     std::string("\"trading_day\": \"20261230\"").size(),
                     "\"trading_day\": \"20261231\"");
    std::ofstream(bridge_.scenario_file(), std::ios::binary | std::ios::trunc) << next_day;
    CtpStandIn tomorrow{CtpStandIn::SameScenario{bridge_.scenario_file()}};
    const auto tomorrow_login = log_in(tomorrow);
    ASSERT_TRUE(tomorrow_login);
    EXPECT_EQ(tomorrow_login->max_order_ref, "0");
    for (const std::int32_t kind : {21, 22, 15, 16})
        EXPECT_TRUE(query_rows(tomorrow, kind).empty()) << kind;
}
