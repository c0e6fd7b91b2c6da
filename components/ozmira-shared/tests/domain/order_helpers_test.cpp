/*
 * Checks the small rules that turn order requests into operation scopes, cached items into keys,
 * and status messages into the end of a worker's route. A scope is the accounts, the action and
 * the order id taken from a request, and the outright and strategy tests vary where the account
 * comes from. Keys and route endings are tested apart from that, with literal inputs. The tests
 * share no state, so they may run in any order.
 */
#include "ozmira_shared/domain/orders/order_helpers.hpp"

#include <gtest/gtest.h>

#include "ozmira_shared/codec/hash.hpp"

namespace ozmira_shared::domain::orders {
namespace {

namespace np = nats::nats_payload;

TEST(OrderHelpers, OutrightScopes) {
    np::NewOutrightOrder add;
    add.trader_account = "ACC";
    add.client_order_id = "alice|1";
    EXPECT_EQ(outright_operation_scope({std::nullopt, std::nullopt, std::nullopt, add}),
              (OperationScope{{"ACC"}, OperationAction::submit, {"alice|1"}}));
    // A cancel without a routing account scopes one empty account, not none.
    EXPECT_EQ(outright_operation_scope(
                  {std::nullopt, std::nullopt, std::nullopt, np::CancelOutrightOrder{"A1", {}}}),
              (OperationScope{{""}, OperationAction::cancel, {"A1"}}));
    // A cancel payload names no account, so the routing account fills in; compare the amend below,
    // whose own T wins over R.
    EXPECT_EQ(outright_operation_scope(
                  {std::nullopt, std::nullopt, "R", np::CancelOutrightOrder{"A1", {}}}),
              (OperationScope{{"R"}, OperationAction::cancel, {"A1"}}));
    np::AmendOutrightOrder amend;
    amend.client_order_id = "A1";
    amend.trader_account = "T";
    EXPECT_EQ(outright_operation_scope({std::nullopt, std::nullopt, "R", amend}),
              (OperationScope{{"T"}, OperationAction::amend, {"A1"}}));
}

TEST(OrderHelpers, StrategyScopes) {
    np::NewStrategyOrder add;
    add.trader_accounts = {"B", "A", "B"};
    add.client_order_id = "c";
    // B, A, B becomes A, B: accounts are sorted and repeats dropped, so listing them in another
    // order gives the same scope.
    EXPECT_EQ(strategy_operation_scope({std::nullopt, add, std::nullopt}),
              (OperationScope{{"A", "B"}, OperationAction::submit, {"c"}}));
    EXPECT_EQ(
        strategy_operation_scope(
            {std::nullopt, np::ControlStrategyOrder{np::StrategyControlAction::pause, "O1"}, "R"}),
        (OperationScope{{"R"}, OperationAction::pause, {"O1"}}));
    EXPECT_EQ(
        strategy_operation_scope(
            {std::nullopt, np::ControlStrategyOrder{np::StrategyControlAction::resume, "O1"}, {}}),
        (OperationScope{{""}, OperationAction::resume, {"O1"}}));
    EXPECT_EQ(strategy_operation_scope(
                  {std::nullopt, np::AmendStrategyOrder{"O1", {}, {}, {}, {}, {}, {}}, {}}),
              (OperationScope{{""}, OperationAction::amend, {"O1"}}));
}

TEST(OrderHelpers, CacheKeys) {
    EXPECT_EQ(compose_key(std::nullopt, "ACC", "client_order_id:A1"), "client_order_id:A1");
    // An empty connection id counts as absent, and in that case the account is left out of the key
    // as well.
    EXPECT_EQ(compose_key(std::string(), "ACC", "client_order_id:A1"), "client_order_id:A1");
    EXPECT_EQ(compose_key("c1", "ACC", "fill_id:F"), R"(["c1","ACC","fill_id:F"])");
    // With a connection the key is a JSON array, so a quote inside a part is escaped and an absent
    // account keeps its place as an empty string.
    EXPECT_EQ(compose_key("c\"1", std::nullopt, "x"), R"(["c\"1","","x"])");
}

TEST(OrderHelpers, StatusEndsWorkerRoute) {
    const AuthDisconnectRequest route{"ctp", "c1", 2};
    EXPECT_TRUE(status_ends_worker_route({route, np::ConnectionStatus::disconnected}, route));
    EXPECT_TRUE(status_ends_worker_route({route, np::ConnectionStatus::failed}, route));
    EXPECT_FALSE(status_ends_worker_route({route, np::ConnectionStatus::reconnecting}, route));
    // A late status from generation 1 must not end the route of generation 2.
    EXPECT_FALSE(
        status_ends_worker_route({{"ctp", "c1", 1}, np::ConnectionStatus::disconnected}, route));
    const AuthDisconnectRequest zero{"ctp", "c1", 0};
    // Generation 0 ends nothing, even when both routes are identical.
    EXPECT_FALSE(status_ends_worker_route({zero, np::ConnectionStatus::disconnected}, zero));
}

TEST(OrderHelpers, OwnerProfileDigest) {
    EXPECT_EQ(codec::sha256_hex("").value(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace ozmira_shared::domain::orders
