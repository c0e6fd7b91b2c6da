// The front end's order audit commands: the held trail through a filter, and an entry the page
// records (stored as sent, its audit id trimmed; shown to every window once stored).
#pragma once

#include <cstddef>
#include <optional>

#include "dtos/orders_dtos/order_audit_dto.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::orders_api {

// The longest line an entry may take in its day file, line feed included: a page's texts must not
// reach the disk unbounded.
inline constexpr std::size_t kMaxOrderAuditLineBytes = 65'536;

// "order_audit_snapshot": the signed-in profile's held events that pass the filter, oldest first;
// "US0002" with nobody signed in.
ozmira_shared::Result<dtos::orders_dtos::OrderAuditSnapshot> order_audit_snapshot(
    const platform::shell::AppHandle& app, const dtos::orders_dtos::OrderAuditFilter& filter);

// "append_order_audit_event": the stored event, or null when the trail refused it (blank or known
// audit id, or the trail closing). OR0001 with the detail "order audit event too large: <n>
// bytes" when its line would exceed the limit; nothing is stored then.
ozmira_shared::Result<std::optional<dtos::orders_dtos::OrderAuditEvent>> append_order_audit_event(
    const platform::shell::AppHandle& app, dtos::orders_dtos::OrderAuditEventInput event);

}  // namespace ozmira_halvo::api::orders_api
