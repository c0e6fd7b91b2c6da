// Every order update the program applies becomes one event of the order audit trail. Its audit id
// is made of the order's identifiers, its status word, one time stamp and a hash of the rest of
// its content, so an update that repeats an earlier one exactly is recorded once (the trail
// refuses a known audit id).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dtos/orders_dtos/order_audit_dto.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::orders_services {

// "buy" / "sell".
std::string_view audit_side_text(ozmira_shared::nats::nats_payload::CanonicalOrderSide side);
// The order type's wire name ("limit", "stop_limit").
std::optional<std::string> audit_order_type_text(
    ozmira_shared::nats::nats_payload::OrderType order_type);

// SipHash-1-3 (zero key) over the order's content: its members other than the status, the time
// stamps and the identifiers, each encoded unambiguously (texts end in 0xFF, optional members
// carry an 8-byte presence word).
std::uint64_t order_update_content_hash(const ozmira_shared::nats::nats_payload::Order& order);

// The audit event of one order update at `now_ms`; `adapter_kind` names the route that sent it.
dtos::orders_dtos::OrderAuditEventInput order_update_audit_event(
    const ozmira_shared::nats::nats_payload::Order& order,
    const std::optional<std::string>& adapter_kind, std::uint64_t now_ms);

// Records and shows the update's audit event; a repeated update is refused by the trail.
void append_order_update_audit(const platform::shell::AppHandle& app,
                               const ozmira_shared::nats::nats_payload::Order& order,
                               const std::optional<std::string>& adapter_kind);

}  // namespace ozmira_halvo::services::orders_services
