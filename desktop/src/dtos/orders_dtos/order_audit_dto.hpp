// The order audit trail's records: what a recorder (the front end's own order actions, order
// updates, journaled operations) hands to the trail, and the event the trail keeps with its
// sequence number. The daily audit files hold one event per line, `seq` first and the input's
// members beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/domain/orders/operation_receipt.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace ozmira_halvo::dtos::orders_dtos {

struct OrderAuditEventInput {
    std::optional<ozmira_shared::domain::orders::OrderOperationReceipt> operation;
    std::optional<std::string> connection_id;
    std::string audit_id;
    // Unix milliseconds. Unsigned, as every stamp the trail writes: a line it wrote reads back.
    std::uint64_t timestamp_ms = 0;
    std::string action;
    std::string status;
    std::string source;
    std::string event_category = "order";
    std::optional<std::string> actor_user_id;
    std::optional<std::string> actor_username;
    std::optional<std::string> entry_point;
    std::optional<std::string> request_channel;
    std::optional<std::string> window_label;
    std::optional<std::string> panel_id;
    std::optional<std::string> dockview_key;
    std::optional<std::string> mode;
    std::optional<std::string> account;
    std::optional<std::string> router;
    std::optional<std::string> order_id;
    std::optional<std::string> client_order_id;
    std::optional<std::string> original_order_id;
    std::optional<std::string> related_order_id;
    std::optional<std::string> symbol;
    std::optional<std::string> side;        // lower-case display text ("buy")
    std::optional<std::string> order_type;  // lower-case display text ("stoplimit")
    std::optional<double> qty;
    std::optional<double> price;
    std::optional<std::string> error_code;
    std::optional<std::string> error_key;
    std::optional<ozmira_shared::error::ApiError> error;
    std::optional<std::string> message;
    std::optional<std::string> correlation_id;

    friend bool operator==(const OrderAuditEventInput&, const OrderAuditEventInput&) = default;
};

struct OrderAuditEvent {
    std::uint64_t seq = 0;
    OrderAuditEventInput input;  // its members stand beside `seq`

    friend bool operator==(const OrderAuditEvent&, const OrderAuditEvent&) = default;
};

}  // namespace ozmira_halvo::dtos::orders_dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::orders_dtos::OrderAuditEventInput> {
    using T = ozmira_halvo::dtos::orders_dtos::OrderAuditEventInput;
    static constexpr auto decl =
        record<T>("OrderAuditEventInput")
            .declared_in("ozmira_halvo::dtos::orders_dtos::order_audit_dto")
            .object_only()
            .members(field("operation", &T::operation).omit_when_absent(),
                     field("connectionId", &T::connection_id).omit_when_absent(),
                     field("auditId", &T::audit_id), field("timestampMs", &T::timestamp_ms),
                     field("action", &T::action), field("status", &T::status),
                     field("source", &T::source),
                     field("eventCategory", &T::event_category).defaulted(),
                     field("actorUserId", &T::actor_user_id).omit_when_absent(),
                     field("actorUsername", &T::actor_username).omit_when_absent(),
                     field("entryPoint", &T::entry_point).omit_when_absent(),
                     field("requestChannel", &T::request_channel).omit_when_absent(),
                     field("windowLabel", &T::window_label).omit_when_absent(),
                     field("panelId", &T::panel_id).omit_when_absent(),
                     field("dockviewKey", &T::dockview_key).omit_when_absent(),
                     field("mode", &T::mode).omit_when_absent(),
                     field("account", &T::account).omit_when_absent(),
                     field("router", &T::router).omit_when_absent(),
                     field("orderId", &T::order_id).omit_when_absent(),
                     field("clientOrderId", &T::client_order_id).omit_when_absent(),
                     field("originalOrderId", &T::original_order_id).omit_when_absent(),
                     field("relatedOrderId", &T::related_order_id).omit_when_absent(),
                     field("symbol", &T::symbol).omit_when_absent(),
                     field("side", &T::side).omit_when_absent(),
                     field("orderType", &T::order_type).omit_when_absent(),
                     field("qty", &T::qty).omit_when_absent(),
                     field("price", &T::price).omit_when_absent(),
                     field("errorCode", &T::error_code).omit_when_absent(),
                     field("errorKey", &T::error_key).omit_when_absent(),
                     field("error", &T::error).omit_when_absent(),
                     field("message", &T::message).omit_when_absent(),
                     field("correlationId", &T::correlation_id).omit_when_absent());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::orders_dtos::OrderAuditEvent> {
    using T = ozmira_halvo::dtos::orders_dtos::OrderAuditEvent;
    static constexpr auto decl =
        record<T>("OrderAuditEvent")
            .declared_in("ozmira_halvo::dtos::orders_dtos::order_audit_dto")
            .members(field("seq", &T::seq), field("input", &T::input).flatten());
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::orders_dtos::OrderAuditEventInput);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::orders_dtos::OrderAuditEvent);
