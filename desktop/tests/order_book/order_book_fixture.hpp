// Orders and operations as the workers and the journal hand them to the order book, for the
// order book's tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/domain/orders/operation.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "state/orders_state/order_state.hpp"

namespace ozmira_halvo::test_support {

// A working order of `connection` and `account` under client order id `client_order_id`.
inline ozmira_shared::nats::nats_payload::Order book_order(
    const std::string& client_order_id, const std::optional<std::string>& connection = "c1",
    const std::optional<std::string>& account = "A1") {
    ozmira_shared::nats::nats_payload::Order order;
    order.contract_id = "SHFE\\ag\\202606";
    order.connection_id = connection;
    order.trader_account = account;
    order.client_order_id = client_order_id;
    order.status = ozmira_shared::nats::nats_payload::CanonicalOrderStatus::working;
    return order;
}

// The stored view, or fails the test.
inline dtos::orders_dtos::OrderWithSeq stored_view(state::orders_state::OrderState& book,
                                                   ozmira_shared::nats::nats_payload::Order order,
                                                   bool ctp = false) {
    auto result = book.apply_incoming_order(std::move(order), ctp);
    EXPECT_EQ(result.kind, state::orders_state::IncomingOrderResult::Kind::stored);
    return result.view.value_or(dtos::orders_dtos::OrderWithSeq{});
}

// An operation of `owner` on worker c1 (vkm, generation 1) for these accounts and order ids.
inline ozmira_shared::domain::orders::OrderOperation book_operation(
    const std::string& operation_id, std::vector<std::string> accounts,
    std::vector<std::string> order_ids, const std::string& owner = std::string(64, 'a')) {
    ozmira_shared::domain::orders::OrderOperation operation;
    operation.identity.operation_id = operation_id;
    operation.identity.owner_profile = owner;
    operation.identity.target = {"vkm", "c1", 1};
    operation.identity.accounts = std::move(accounts);
    operation.identity.order_ids = std::move(order_ids);
    return operation;
}

// The same with its outcome unknown (`detail` tells two such errors apart).
inline ozmira_shared::domain::orders::OrderOperation unknown_operation(
    const std::string& operation_id, std::vector<std::string> accounts,
    std::vector<std::string> order_ids, const std::string& detail = "lost") {
    auto operation = book_operation(operation_id, std::move(accounts), std::move(order_ids));
    operation.progress.error = ozmira_shared::domain::orders::outcome_unknown_error();
    operation.progress.error->with_field("detail", detail);
    return operation;
}

// Every batch of a projection until the book reports it finished: the views of each call.
inline std::vector<std::vector<dtos::orders_dtos::OrderWithSeq>> project(
    state::orders_state::OrderState& book,
    const ozmira_shared::domain::orders::OrderOperation& operation) {
    auto context = book.prepare_operation_apply(operation);
    std::vector<std::vector<dtos::orders_dtos::OrderWithSeq>> calls;
    while (auto changed = book.apply_operation_event(context)) calls.push_back(std::move(*changed));
    return calls;
}

// The view in the snapshot of the order with this client order id (connection c1, account A1
// unless given); fails the test when there is none.
inline dtos::orders_dtos::OrderWithSeq view_of(const state::orders_state::OrderState& book,
                                               const std::string& client_order_id,
                                               const std::string& account = "A1") {
    auto found = book.find_by_client_order_id(client_order_id, std::string("c1"), account);
    EXPECT_TRUE(found) << client_order_id;
    return found.value_or(dtos::orders_dtos::OrderWithSeq{});
}

inline std::string marker_operation_id(const dtos::orders_dtos::OrderWithSeq& view) {
    if (!view.order.error) return {};
    for (const auto& field : view.order.error->error_fields)
        if (field.key == "order_operation_id") return field.value;
    return {};
}

}  // namespace ozmira_halvo::test_support
