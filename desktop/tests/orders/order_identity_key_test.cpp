// The key that ties an order update or a fill to its order entry.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "state/orders_state/order_state.hpp"

namespace {

namespace np = ozmira_shared::nats::nats_payload;
using namespace ozmira_halvo::state::orders_state;

TEST(OrderIdentityKey, SixEscapedPartsOrNone) {
    EXPECT_EQ(order_identity_key("c1", "A-1", "2026-01-02", "EXA", "B77", "O12"),
              R"(["c1","A-1","2026-01-02","EXA","B77","O12"])");
    EXPECT_EQ(order_identity_key("c1", "A-1", "2026-01-02", "EXA", "B77", "O12")->size(), 43U);
    EXPECT_EQ(order_identity_key("c\"1", "a\nb", "d\\", "\x01", "é", "/"),
              "[\"c\\\"1\",\"a\\nb\",\"d\\\\\",\"\\u0001\",\"é\",\"/\"]");
    EXPECT_EQ(order_identity_key("c1", "A", "d", "", "B", "O"), std::nullopt);
    EXPECT_EQ(order_identity_key("c1", "A", "d", std::nullopt, "B", "O"), std::nullopt);
    // Quoting keeps parts apart: a comma inside one part is not a boundary.
    EXPECT_NE(order_identity_key("a,b", "c", "d", "e", "f", "g"),
              order_identity_key("a", "b,c", "d", "e", "f", "g"));

    np::Order order;
    order.connection_id = "c1";
    order.trader_account = "A";
    order.trade_date = "2026-01-02";
    order.exchange_name = "EXA";
    order.broker_order_id = "B";
    order.original_order_id = "O";
    np::TradeFill fill;
    fill.connection_id = "c1";
    fill.trader_account = "A";
    fill.trade_date = "2026-01-02";
    fill.exchange_name = "EXA";
    fill.broker_order_id = "B";
    fill.original_order_id = "O";
    ASSERT_TRUE(order_identity_key(order));
    EXPECT_EQ(order_identity_key(order), order_identity_key(fill));
}

TEST(OrderEntryKey, TheClientOrderIdTrimmedWithinItsConnectionAndAccount) {
    struct Row {
        const char* what;
        std::optional<std::string> connection, account, client_order_id;
        std::optional<std::string> key;
    };
    const std::vector<Row> rows = {
        // A VKM order: no broker order id, no trade date, still an entry.
        {"scoped", "c1", "A1", "M-1", R"(["c1","A1","client_order_id:M-1"])"},
        {"the id trimmed, the account as received", "c1", " A1", "\t M-1 ",
         R"(["c1"," A1","client_order_id:M-1"])"},
        {"escaped parts", "c\"1", "A,1", "M\\1", R"(["c\"1","A,1","client_order_id:M\\1"])"},
        {"no connection", std::nullopt, std::nullopt, " M-1", "client_order_id:M-1"},
        {"an empty connection", "", "A1", "M-1", "client_order_id:M-1"},
        {"scoped without account", "c1", std::nullopt, "M-1", std::nullopt},
        {"scoped with a blank account", "c1", " \u3000", "M-1", std::nullopt},
        {"an empty connection without account", "", std::nullopt, "M-1", std::nullopt},
        {"no client order id", "c1", "A1", std::nullopt, std::nullopt},
        {"a blank client order id", std::nullopt, std::nullopt, "  ", std::nullopt},
    };
    for (const auto& row : rows) {
        np::Order order;
        order.connection_id = row.connection;
        order.trader_account = row.account;
        order.client_order_id = row.client_order_id;
        EXPECT_EQ(order_entry_key(order), row.key) << row.what;
    }
}

}  // namespace
