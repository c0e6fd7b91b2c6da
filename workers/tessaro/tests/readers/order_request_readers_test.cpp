// The order request bodies in the plain form (VKM, CQG) and the routed form (CTP).
#include "api/orders/order_request_readers.hpp"

#include <gtest/gtest.h>

namespace {
using namespace tessaro::api::orders::order_request_readers;

// A bare member without enclosing braces, so that each case can join it to other members with
// commas and supply the outer braces itself.
const std::string kCancel =
    R"("action":{"action_type":"cancel","payload":{"client_order_id":"C1"}})";
const std::string kTarget =
    R"("target":{"adapter_type":"ctp","connection_id":"c1","worker_generation":7})";

struct Case {
    const char* name;
    std::string body;
    bool plain;   // reads in the plain form
    bool routed;  // reads in the routed form
};

TEST(OrderRequestReaders, PlainAndRoutedForms) {
    // Every body goes through both readers, and the expectations part in two rows. A repeated
    // target is dropped unread by the plain form but refused by the routed one, and the array
    // form, with the action in fourth position after three nulls, reads only as plain. The payload
    // has a positional form too, and it needs both places filled: ["C1"] fails while ["C1",null]
    // reads.
    const Case cases[] = {
        {"only the action", "{" + kCancel + "}", true, true},
        {"target null", R"({"target":null,)" + kCancel + "}", true, true},
        {"a complete target", "{" + kTarget + "," + kCancel + "}", true, true},
        {"target twice", "{" + kTarget + "," + kTarget + "," + kCancel + "}", true, false},
        {"an extra member", R"({"x":{"y":[1,2]},)" + kCancel + "}", true, true},
        {"the action twice", "{" + kCancel + "," + kCancel + "}", false, false},
        {"no action", "{" + kTarget + "}", false, false},
        {"connection id null", R"({"connection_id":null,)" + kCancel + "}", true, true},
        {"client order id null",
         R"({"action":{"action_type":"cancel","payload":{"client_order_id":null}}})", false, false},
        {"the cancel as its id alone", R"({"action":{"action_type":"cancel","payload":["C1"]}})",
         false, false},
        {"the cancel as its id and null",
         R"({"action":{"action_type":"cancel","payload":["C1",null]}})", true, true},
        {"an operation member", R"({"operation":{"anything":true},)" + kCancel + "}", true, true},
        {"trailing white space", "{" + kCancel + "} \t\r\n", true, true},
        {"trailing text", "{" + kCancel + "} x", false, false},
        {"not JSON", "nope", false, false},
        {"the array form",
         R"([null,null,null,{"action_type":"cancel","payload":{"client_order_id":"C1"}}])", true,
         false},
        {"an unknown action type", R"({"action":{"action_type":"replace","payload":{}}})", false,
         false},
    };
    for (const Case& c : cases) {
        auto plain = read_outright_order_request(c.body);
        auto routed = read_routed_outright_order_request(c.body);
        // The cast reduces the result to whether it holds a value. The message asks for the error
        // text only when reading failed, since a successful result has no error to give.
        EXPECT_EQ(static_cast<bool>(plain), c.plain)
            << c.name << ": " << (plain ? "" : plain.error().text());
        EXPECT_EQ(static_cast<bool>(routed), c.routed)
            << c.name << ": " << (routed ? "" : routed.error().text());
    }
}

// One body goes to both readers. The routed result keeps the target beside the request, while the
// plain result is the request itself.
TEST(OrderRequestReaders, TheRoutedFormHandsOverTheTargetThePlainFormDropsIt) {
    const std::string body = "{" + kTarget + R"(,"routing_account":"A1",)" + kCancel + "}";
    auto routed = read_routed_outright_order_request(body);
    ASSERT_TRUE(routed);
    // Fatal on purpose: the next lines dereference the target.
    ASSERT_TRUE(routed->target);
    EXPECT_EQ(routed->target->worker_generation, 7u);
    EXPECT_EQ(routed->request.routing_account, "A1");
    auto plain = read_outright_order_request(body);
    ASSERT_TRUE(plain);
    // The action type "cancel" selects this alternative of the variant. std::get throws if another
    // one is held, which fails the test.
    const auto& cancel = std::get<payload::CancelOutrightOrder>(plain->action);
    EXPECT_EQ(cancel.client_order_id, "C1");
    // The payload leaves out the order type, which reads as an empty optional and not as an error.
    EXPECT_FALSE(cancel.order_type);

    auto missing = read_outright_order_request("{" + kTarget + "}");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find("missing field `action`"), std::string::npos);
}

TEST(OrderRequestReaders, StrategyBodies) {
    // Case is reused with one reader here: the plain flag holds the expected outcome and the
    // routed flag is not looked at. Verbs match by exact case, so "Pause" fails, and a verb may
    // also be an object whose single value is null: {"resume":null} reads, {"resume":true} does
    // not.
    const Case cases[] = {
        {"a control with a target",
         "{" + kTarget +
             R"(,"action":{"action_type":"control","payload":{"action":"pause","order_id":"S1"}}})",
         true, false},
        {"a control with only the order id",
         R"({"action":{"action_type":"control","payload":{"order_id":"S1"}}})", false, false},
        {"a verb in another case",
         R"({"action":{"action_type":"control","payload":{"action":"Pause","order_id":"S1"}}})",
         false, false},
        {"a verb in object form",
         R"({"action":{"action_type":"control","payload":{"action":{"resume":null},"order_id":"S1"}}})",
         true, false},
        {"a verb object holding true",
         R"({"action":{"action_type":"control","payload":{"action":{"resume":true},"order_id":"S1"}}})",
         false, false},
    };
    for (const Case& c : cases) {
        auto strategy = read_strategy_order_request(c.body);
        EXPECT_EQ(static_cast<bool>(strategy), c.plain)
            << c.name << ": " << (strategy ? "" : strategy.error().text());
    }
    // The error for an unknown verb has to list the accepted ones, so the text is checked as well
    // as the failure.
    auto unknown = read_strategy_order_request(
        R"({"action":{"action_type":"control","payload":{"action":"halt","order_id":"S1"}}})");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().text().find("expected one of `cancel`, `pause`, `resume`"),
              std::string::npos)
        << unknown.error().text();
    // The outer action is present in this body, so the missing field named in the error is the
    // verb inside the payload.
    auto missing = read_strategy_order_request(
        R"({"action":{"action_type":"control","payload":{"order_id":"S1"}}})");
    EXPECT_NE(missing.error().text().find("missing field `action`"), std::string::npos)
        << missing.error().text();
}

}  // namespace
