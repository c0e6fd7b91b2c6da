// The body the desktop program publishes and the payload hash: the worker, parsing the body and
// hashing what is left without `operation`, must arrive at the very hash the desktop computed.
#include "ozmira_shared/domain/orders/operation_request.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/hash.hpp"
#include "support.hpp"

namespace ozmira_shared::domain::orders {
namespace {

namespace codec = ozmira_shared::codec;
namespace np = nats::nats_payload;
using namespace testing;

// What the worker's admission does with a received body.
template <class Request>
std::string worker_side_hash(const std::string& body) {
    // The tree parsed here is both decoded and hashed, so the hash covers the members as
    // published, not a re-encoding of the decoded request.
    codec::Value tree = *codec::parse_value(body);
    // Drops the top-level member alone; the lambda does not look into nested objects, and `target`
    // stays in the tree and so counts towards the hash.
    std::erase_if(tree.as_object(), [](const auto& m) { return m.first == "operation"; });
    // Request is the plain request type, so reading must also succeed with `target` still present
    // when the body has one. EXPECT is used because ASSERT needs a function returning void.
    EXPECT_TRUE(codec::read_value<Request>(tree)) << body;
    return codec::payload_hash(tree).value();
}

np::NewOutrightOrder new_order() {
    np::NewOutrightOrder o;
    o.trader_account = "ACC";
    o.exchange_name = "SHFE";
    o.contract_name = "ag";
    o.contract_date = "202501";
    o.lots = -3;
    o.price1 = 100;
    o.price2 =
        std::numeric_limits<double>::quiet_NaN();  // non-finite travels as null on both sides
    o.client_order_id = "alice|1 \"quoted\" ü";
    // The values are positional, so adding or moving a member of TwapOrderParams changes what the
    // later numbers set.
    o.twap = np::TwapOrderParams{
        "2024-01-05T10:00:00Z", 1800, 120, 30, true, 1, 10, 0, 1, 0, 1, 1, 5, 30};
    return o;
}

TEST(OperationRequestBody, OutrightBodyLayoutAndHashAgreement) {
    // The cases vary what may be absent: the second has no target, the first neither a connection
    // id nor an order type. The amend sends 1e16 and 1.5e-7, magnitudes where a number writer may
    // switch to exponent form. The layout check below uses requests[0], so keep that cancel first.
    const np::TargetedOutrightOrderRequest requests[] = {
        {kRoute, {std::nullopt, std::nullopt, "ACC", np::CancelOutrightOrder{"A1", std::nullopt}}},
        {std::nullopt,
         {std::nullopt, "c1", std::nullopt, np::CancelOutrightOrder{"A1", np::OrderType::limit}}},
        {kRoute, {dtos::orders::AmendmentGuard{{"N1", "N2"}, 7, "res"}, "c1", "ACC", new_order()}},
        {kRoute,
         {std::nullopt, "c1", "ACC",
          np::AmendOutrightOrder{"A1", "ACC", 2, 1e16, 1.5e-7, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt}}},
    };
    for (const auto& request : requests) {
        const OutrightOrderOperationBody body{identity(), request};
        const std::string text = *codec::write_text(body);
        // Searching backwards from position 0 can match at the start alone, so this tests a
        // prefix: `operation` must be the first member.
        EXPECT_EQ(text.rfind(R"({"operation":{"operation_id":)", 0), 0U) << text;
        EXPECT_EQ(worker_side_hash<np::OutrightOrderRequest>(text),
                  operation_payload_hash(request).value())
            << text;
        auto back = codec::read_text<OutrightOrderOperationBody>(text);
        ASSERT_TRUE(back) << back.error().text();
        // Just the identity is compared; the order from new_order() holds a NaN, which is unequal
        // even to itself.
        EXPECT_EQ(back->operation, body.operation);
    }
    const std::string cancel =
        *codec::write_text(OutrightOrderOperationBody{identity(), requests[0]});
    // Absent optionals are left out rather than written as null: the one connection_id here
    // belongs to the target, since requests[0] has none of its own.
    const std::string tail =
        R"(,"target":{"adapter_type":"vkm","connection_id":"c1","worker_generation":3},"routing_account":"ACC",)"
        R"("action":{"action_type":"cancel","payload":{"client_order_id":"A1"}}})";
    // Guards the unsigned subtraction below: with a shorter text it would wrap to a huge position
    // and substr would throw.
    ASSERT_GT(cancel.size(), tail.size());
    EXPECT_EQ(cancel.substr(cancel.size() - tail.size()), tail);
}

TEST(OperationRequestBody, StrategyBodyAndHashAgreement) {
    np::NewStrategyOrder add;
    add.contract_name = "SPD";
    add.contract_date = "202501";
    add.client_order_id = "c";
    add.trader_accounts = {"A", "B"};
    add.scheduled_time_utc = "t";
    add.open_close = {np::CanonicalOpenClose::open};
    add.hedge_flag = {np::CanonicalHedgeFlag::hedge, np::CanonicalHedgeFlag::all};
    add.lots_multiplier = std::vector<double>{1, 0.5};
    const np::TargetedStrategyOrderRequest requests[] = {
        {kRoute, {"c1", add, std::nullopt}},
        {kRoute,
         {std::nullopt, np::ControlStrategyOrder{np::StrategyControlAction::pause, "O1"}, "A"}},
    };
    for (const auto& request : requests) {
        const std::string text =
            *codec::write_text(StrategyOrderOperationBody{identity(), request});
        EXPECT_EQ(worker_side_hash<np::StrategyOrderRequest>(text),
                  operation_payload_hash(request).value())
            << text;
    }
    const std::string control =
        *codec::write_text(StrategyOrderOperationBody{identity(), requests[1]});
    EXPECT_NE(
        control.find(
            R"("action":{"action_type":"control","payload":{"action":"pause","order_id":"O1"}},"routing_account":"A"})"),
        std::string::npos)
        << control;
}

TEST(OperationRequestBody, HashDependsOnTargetNotOnMemberOrder) {
    np::TargetedOutrightOrderRequest a{
        kRoute, {std::nullopt, "c1", "ACC", np::CancelOutrightOrder{"A1", std::nullopt}}};
    np::TargetedOutrightOrderRequest b = a;
    // kRoute carries generation 3, so a and b differ in this one number; the same cancel aimed at
    // another worker generation is a different payload.
    b.target->worker_generation = 4;
    EXPECT_NE(operation_payload_hash(a).value(), operation_payload_hash(b).value());
    // Two front-end texts that differ only in member order read to requests with one hash.
    const auto first = codec::read_value<np::OutrightOrderRequest>(*codec::parse_value(
        R"({"routing_account":"ACC","connection_id":"c1","action":{"payload":{"client_order_id":"A1"},"action_type":"cancel"}})"));
    ASSERT_TRUE(first);
    EXPECT_EQ(operation_payload_hash(np::TargetedOutrightOrderRequest{kRoute, *first}).value(),
              operation_payload_hash(a).value());
}

}  // namespace
}  // namespace ozmira_shared::domain::orders
