// The order audit trail's records: what a recorder (the front end's own order actions, order
// updates, journaled operations) hands to the trail, the event the trail keeps with its sequence
// number, the filter a page reads the trail through and the snapshot it gets back.
//
// The daily audit files hold one event per line: compact, `seq` first and the input's members
// beside it in their declared order, absent members left out (a `qty` or `price` that is not a
// finite number is the one null). Texts are kept exactly as received: the trail trims `auditId`
// itself, nothing else is trimmed or checked against a vocabulary.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Which held events a page asks for. Each text member that is present and not blank selects the
// events whose member of the same name is present and equal to it, both trimmed, ASCII letters
// compared without case; `limit` keeps the newest of the selected events.
struct OrderAuditFilter {
    std::optional<std::string> connection_id;
    std::optional<std::string> order_id;
    std::optional<std::string> client_order_id;
    std::optional<std::string> original_order_id;
    std::optional<std::string> related_order_id;
    std::optional<std::string> account;
    std::optional<std::string> action;
    std::optional<std::string> status;
    std::optional<std::uint64_t> limit;

    bool matches(const OrderAuditEvent& event) const;

    friend bool operator==(const OrderAuditFilter&, const OrderAuditFilter&) = default;
};

// A filter's conditions worked out once (the members that ask something, trimmed), for matching
// many events: what `OrderAuditFilter::matches` does, without redoing the filter's part for each.
class OrderAuditMatcher {
public:
    explicit OrderAuditMatcher(const OrderAuditFilter& filter);
    bool operator()(const OrderAuditEvent& event) const;

private:
    struct Condition {
        // One of the two is set: the event's optional or required member of the filter's name.
        std::optional<std::string> OrderAuditEventInput::*optional = nullptr;
        std::string OrderAuditEventInput::*required = nullptr;
        std::string_view wanted;  // trimmed, into the filter
    };
    std::array<Condition, 8> conditions_{};
    std::size_t count_ = 0;
};

struct OrderAuditSnapshot {
    std::uint64_t last_seq = 0;
    std::vector<OrderAuditEvent> events;  // as the trail holds them, oldest first

    friend bool operator==(const OrderAuditSnapshot&, const OrderAuditSnapshot&) = default;
};

}  // namespace ozmira_halvo::dtos::orders_dtos

// The array form (a page may send one) holds the 32 members by position; it may stop short of
// `operation`, `connectionId`, `eventCategory` and `error`, which then take their defaults.
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::orders_dtos::OrderAuditEventInput> {
    using T = ozmira_halvo::dtos::orders_dtos::OrderAuditEventInput;
    static constexpr auto decl =
        record<T>("OrderAuditEventInput")
            .declared_in("ozmira_halvo::dtos::orders_dtos::order_audit_dto")
            .members(
                field("operation", &T::operation).omit_when_absent().defaulted(),
                field("connectionId", &T::connection_id).omit_when_absent().defaulted(),
                field("auditId", &T::audit_id),
                field("timestampMs", &T::timestamp_ms).described_as(PrimitiveKind::u32),
                field("action", &T::action), field("status", &T::status),
                field("source", &T::source),
                field("eventCategory", &T::event_category).defaulted().described_optional_member(),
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
                field("error", &T::error).omit_when_absent().defaulted(),
                field("message", &T::message).omit_when_absent(),
                field("correlationId", &T::correlation_id).omit_when_absent());
};

// A stored line: one object, `seq` among the input's members; any other member is ignored.
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::orders_dtos::OrderAuditEvent> {
    using T = ozmira_halvo::dtos::orders_dtos::OrderAuditEvent;
    static constexpr auto decl =
        record<T>("OrderAuditEvent")
            .declared_in("ozmira_halvo::dtos::orders_dtos::order_audit_dto")
            .members(field("seq", &T::seq).described_as(PrimitiveKind::u32),
                     field("input", &T::input).flatten());
};

// The array form holds the nine members by position; only `connectionId` may be cut off.
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::orders_dtos::OrderAuditFilter> {
    using T = ozmira_halvo::dtos::orders_dtos::OrderAuditFilter;
    static constexpr auto decl =
        record<T>("OrderAuditFilter")
            .declared_in("ozmira_halvo::dtos::orders_dtos::order_audit_dto")
            .members(field("connectionId", &T::connection_id).omit_when_absent().defaulted(),
                     field("orderId", &T::order_id).omit_when_absent(),
                     field("clientOrderId", &T::client_order_id).omit_when_absent(),
                     field("originalOrderId", &T::original_order_id).omit_when_absent(),
                     field("relatedOrderId", &T::related_order_id).omit_when_absent(),
                     field("account", &T::account).omit_when_absent(),
                     field("action", &T::action).omit_when_absent(),
                     field("status", &T::status).omit_when_absent(),
                     field("limit", &T::limit)
                         .omit_when_absent()
                         .described_non_null()
                         .described_as(PrimitiveKind::u32));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::orders_dtos::OrderAuditSnapshot> {
    using T = ozmira_halvo::dtos::orders_dtos::OrderAuditSnapshot;
    static constexpr auto decl =
        record<T>("OrderAuditSnapshot")
            .declared_in("ozmira_halvo::dtos::orders_dtos::order_audit_dto")
            .members(field("lastSeq", &T::last_seq).described_as(PrimitiveKind::u32),
                     field("events", &T::events));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::orders_dtos::OrderAuditEventInput);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::orders_dtos::OrderAuditEvent);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::orders_dtos::OrderAuditFilter);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::orders_dtos::OrderAuditSnapshot);
