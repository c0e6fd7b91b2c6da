// The account an outright add, cancel or amend is routed to, settled from the request or from the
// order the book holds: one clear refusal (IN0001) for a blank, ambiguous, unknown or mismatched
// account.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../order_book/order_book_fixture.hpp"
#include "services/orders_services/outright_order_service.hpp"
#include "test_app.hpp"

namespace {

namespace np = ozmira_shared::nats::nats_payload;
using namespace ozmira_halvo::test_support;

// Connection and routing account are absent unless given, so a row that leaves them out tests a
// request that carries neither.
np::OutrightOrderRequest routing_request(np::OutrightOrderAction action,
                                         std::optional<std::string> connection = std::nullopt,
                                         std::optional<std::string> routing = std::nullopt) {
    np::OutrightOrderRequest request;
    request.connection_id = std::move(connection);
    request.routing_account = std::move(routing);
    request.action = std::move(action);
    return request;
}

np::NewOutrightOrder routing_add(const std::string& account) {
    np::NewOutrightOrder add;
    add.trader_account = account;
    add.client_order_id = "NEW-1";
    return add;
}

// The second member stays empty, so the cancel rows differ just in order id, connection and
// routing account.
np::CancelOutrightOrder routing_cancel(const std::string& client_order_id) {
    return np::CancelOutrightOrder{client_order_id, std::nullopt};
}

np::AmendOutrightOrder routing_amend(const std::string& client_order_id,
                                     const std::string& account) {
    np::AmendOutrightOrder amend;
    amend.client_order_id = client_order_id;
    amend.trader_account = account;
    return amend;
}

TEST(OutrightRoutingAccount, FromTheRequestOrTheBookElseOneRefusal) {
    TestApp test;
    // The resolver gets the app and the request but no book, so the book has to be managed by the
    // app. The test keeps its own handle to fill it: TWICE under c1 for both A1 and A2, ONCE under
    // c1 for X alone.
    auto book = std::make_shared<ozmira_halvo::state::orders_state::OrderState>();
    test.app.manage(book);
    (void)stored_view(*book, book_order("TWICE", "c1", "A1"));
    (void)stored_view(*book, book_order("TWICE", "c1", "A2"));
    (void)stored_view(*book, book_order("ONCE", "c1", "X"));

    struct Row {
        const char* what;
        np::OutrightOrderRequest request;
        std::optional<std::string> account;  // none: refused
    };
    // With c1 alone a cancel of TWICE fits A1 and A2 and is refused, while routing account A2
    // settles it. ONCE has one holder, so c1 and the id are enough, even with the blanks in " ONCE
    // ". The last row names ANY, which the book does not hold, and still gives Y: without a
    // connection the amend's own account is taken without a matching order.
    const std::vector<Row> rows = {
        {"an add routed to its own account", routing_request(routing_add("A1"), "c1", "A1"), "A1"},
        {"an add whose account is not the routing account",
         routing_request(routing_add("A1"), "c1", "A2"), std::nullopt},
        {"an add without account or routing account", routing_request(routing_add("")),
         std::nullopt},
        {"an add with a blank account", routing_request(routing_add("  ")), std::nullopt},
        {"a cancel of an id two accounts of the connection hold",
         routing_request(routing_cancel("TWICE"), "c1"), std::nullopt},
        {"the same with the routing account", routing_request(routing_cancel("TWICE"), "c1", "A2"),
         "A2"},
        {"a cancel of an unknown order", routing_request(routing_cancel("NONE"), "c1"),
         std::nullopt},
        {"a cancel finds its order's account", routing_request(routing_cancel(" ONCE "), "c1"),
         "X"},
        {"an amend with a blank account takes the order's",
         routing_request(routing_amend("ONCE", "  "), "c1", "X"), "X"},
        {"an amend naming its account on the connection",
         routing_request(routing_amend("ONCE", "X"), "c1"), "X"},
        {"an amend naming an account that holds no such order",
         routing_request(routing_amend("ONCE", "Y"), "c1"), std::nullopt},
        {"an amend naming its account without a connection",
         routing_request(routing_amend("ANY", "Y")), "Y"},
    };
    // The rows share one app and one book, so settling an account must leave the book as it was.
    for (const auto& row : rows) {
        const auto account =
            ozmira_halvo::services::orders_services::resolve_outright_routing_account(test.app,
                                                                                      row.request);
        if (row.account) {
            // On an unexpected refusal the error key takes the account's place, so the failure
            // prints the reason and an empty result is never dereferenced.
            EXPECT_EQ(account ? *account : account.error().error_key.value_or(""), *row.account)
                << row.what;
        } else {
            // An assertion, because the error read below exists only on a refusal.
            ASSERT_FALSE(account) << row.what;
            // The key and the message are the same for each refused row, so a caller cannot tell a
            // blank account from an ambiguous or unknown one.
            EXPECT_EQ(account.error().error_key, "IN0001.runtimeAdapterUnavailable") << row.what;
            EXPECT_EQ(account.error().error_msg,
                      "No connected adapter instance is available for 'orders'")
                << row.what;
        }
    }
}

}  // namespace
