// The route of an order's account: exactly one connection, or one clear refusal (IN0001) for
// "orders".
#include "services/trading_account_services/order_routing.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "state/trading_account_state/account_registry_state.hpp"
#include "state/transition_gate.hpp"

namespace {

namespace routing = ozmira_halvo::services::trading_account_services;
using ozmira_halvo::state::trading_account_state::AccountOwnerKey;
using ozmira_halvo::state::trading_account_state::AccountRoute;
using ozmira_halvo::state::trading_account_state::TessaroKind;
using ozmira_halvo::state::trading_account_state::TradingAccountState;
using RoutingIds = std::vector<std::string>;

// One key and its list, without a user: routing_registry stores each under "trader". Two entries
// that agree in source, kind and connection would therefore be one key, and the later would
// replace the earlier.
struct RoutingOwner {
    AccountOwnerKey::Source source;
    TessaroKind kind;
    const char* connection;
    RoutingIds accounts;
};

std::unique_ptr<TradingAccountState> routing_registry(const std::vector<RoutingOwner>& owners) {
    auto registry = std::make_unique<TradingAccountState>(
        std::make_shared<ozmira_halvo::state::TransitionGate>());
    for (const auto& owner : owners)
        registry->trading_account_replace_all(
            {owner.source, owner.kind, owner.connection, "trader"}, owner.accounts);
    return registry;
}

// The assertion on the first line leaves only this helper, so the error is not read from an answer
// that holds a route, and the caller's loop goes on with the next row.
void expect_orders_refusal(const ozmira_shared::Result<AccountRoute>& answer, const char* what) {
    ASSERT_FALSE(answer) << what;
    EXPECT_EQ(answer.error().error_code, "IN0001") << what;
    EXPECT_EQ(answer.error().error_key, "IN0001.runtimeAdapterUnavailable") << what;
    EXPECT_EQ(answer.error().error_msg, "No connected adapter instance is available for 'orders'")
        << what;
}

TEST(OrderRouting, EveryAccountOfAnOrderResolvesToExactlyOneRoute) {
    using Source = AccountOwnerKey::Source;
    const auto cqg = TessaroKind::cqg;
    const auto vkm = TessaroKind::vkm;
    const std::vector<RoutingOwner> one = {{Source::connection, cqg, "c1", {"acc1", "acc2"}}};
    // acc1 is listed by c1 and c2, acc2 by c2 alone. That makes acc1 ambiguous without a filter
    // and acc2 unambiguous.
    const std::vector<RoutingOwner> two = {{Source::connection, cqg, "c1", {"acc1"}},
                                           {Source::connection, cqg, "c2", {"acc1", "acc2"}}};
    // Two owner keys but a single connection and kind, so they must count as one route and not as
    // an ambiguity.
    const std::vector<RoutingOwner> both_owners = {{Source::session, vkm, "c1", {"acc1"}},
                                                   {Source::connection, vkm, "c1", {"acc1"}}};
    struct Row {
        const char* what;
        std::vector<RoutingOwner> owners;
        RoutingIds accounts;
        std::optional<std::string> filter;
        std::optional<AccountRoute> route;  // none: refused
    };
    // With several legs, one route has to fit them all. In "legs on two routes" acc2 has only c2
    // and acc1 has c1 and c2; the filter c2 leaves c2 for both. In "legs on different connections"
    // acc1 leads to c1 and acc2 to c2, so nothing fits both and the order is refused. A blank leg
    // refuses the whole order even when the other leg has a route.
    const std::vector<Row> rows = {
        {"one route", one, {"acc1"}, std::nullopt, AccountRoute{"c1", cqg}},
        {"one route, the filter names it", one, {"acc1"}, "c1", AccountRoute{"c1", cqg}},
        {"one route, the filter names another", one, {"acc1"}, "c2", std::nullopt},
        {"the filter is compared exactly", one, {"acc1"}, "C1", std::nullopt},
        {"no route", one, {"acc9"}, std::nullopt, std::nullopt},
        {"two routes without a filter", two, {"acc1"}, std::nullopt, std::nullopt},
        {"two routes, the filter chooses", two, {"acc1"}, "c2", AccountRoute{"c2", cqg}},
        {"a session and a connection owner of one connection",
         both_owners,
         {"acc1"},
         std::nullopt,
         AccountRoute{"c1", vkm}},
        {"legs on one route", one, {"acc1", "acc2"}, std::nullopt, AccountRoute{"c1", cqg}},
        {"legs on two routes", two, {"acc2", "acc1"}, "c2", AccountRoute{"c2", cqg}},
        {"legs on different connections",
         {{Source::connection, cqg, "c1", {"acc1"}}, {Source::connection, cqg, "c2", {"acc2"}}},
         {"acc1", "acc2"},
         std::nullopt,
         std::nullopt},
        {"an empty account list", one, {}, std::nullopt, std::nullopt},
        {"an id with blanks around", one, {" acc1\t"}, std::nullopt, AccountRoute{"c1", cqg}},
        {"an id of blanks only", one, {"  "}, std::nullopt, std::nullopt},
        {"one blank leg among good ones", one, {"acc1", " "}, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto registry = routing_registry(row.owners);
        const auto answer =
            routing::resolve_order_account_checked(*registry, row.accounts, row.filter);
        if (row.route) {
            // The message after << is built only when the assertion fails, so error() is not
            // called on an answer that holds a route.
            ASSERT_TRUE(answer) << row.what << ": " << answer.error().error_msg;
            EXPECT_EQ(*answer, *row.route) << row.what;
        } else {
            expect_orders_refusal(answer, row.what);
        }
        // Rows with exactly one account are also put through the single-account function, which
        // must route or refuse just as the list version does. Rows with no account or several have
        // no counterpart there.
        if (row.accounts.size() == 1) {
            EXPECT_EQ(static_cast<bool>(
                          routing::resolve_order_account(*registry, row.accounts[0], row.filter)),
                      row.route.has_value())
                << row.what << ": one outright account";
        }
    }
    // The registry made here is a temporary; it lives until the end of the full expression and so
    // outlasts the call that reads it.
    expect_orders_refusal(routing::resolve_order_account(*routing_registry(one), "", std::nullopt),
                          "an outright order without account");
}

}  // namespace
