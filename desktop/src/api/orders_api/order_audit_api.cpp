#include "api/orders_api/order_audit_api.hpp"

#include <limits>
#include <string>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "services/orders_services/order_audit_persistence.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/orders_state/order_audit_state.hpp"

namespace ozmira_halvo::api::orders_api {

namespace audit_dto = dtos::orders_dtos;

ozmira_shared::Result<audit_dto::OrderAuditSnapshot> order_audit_snapshot(
    const platform::shell::AppHandle& app, const audit_dto::OrderAuditFilter& filter) {
    // The trail is the signed-in profile's; without a session it answers nobody.
    auto sessions = app.try_state<state::auth_state::SessionState>();
    if (!sessions) return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("US0002"));
    if (auto signed_in = state::auth_state::session_unavailable_error(*sessions); !signed_in)
        return ozmira_shared::Err(std::move(signed_in).error());
    auto trail = app.try_state<state::orders_state::OrderAuditState>();
    if (!trail) return audit_dto::OrderAuditSnapshot{};
    return trail->snapshot(filter);
}

ozmira_shared::Result<std::optional<audit_dto::OrderAuditEvent>> append_order_audit_event(
    const platform::shell::AppHandle& app, audit_dto::OrderAuditEventInput event) {
    // The line as the writer would store it, with the widest number it could get.
    audit_dto::OrderAuditEvent line{std::numeric_limits<std::uint64_t>::max(), std::move(event)};
    line.input.audit_id =
        std::string(ozmira_shared::utils::white_space::trim_white_space(line.input.audit_id));
    std::string text;
    if (auto written = ozmira_shared::codec::write_text(text, line); !written)
        return ozmira_shared::Err(ozmira_shared::error::api_error_with_detail(
            "OR0001", "order audit event unwritable: " + written.error().text()));
    const std::size_t bytes = text.size() + 1;  // its line feed
    if (bytes > kMaxOrderAuditLineBytes) {
        auto error = ozmira_shared::error::api_error_from_code("OR0001").with_field(
            "detail", "order audit event too large: " + std::to_string(bytes) + " bytes");
        ozmira_shared::error::log_api_error(error);
        return ozmira_shared::Err(std::move(error));
    }
    return services::orders_services::emit_order_audit_appended(app, std::move(line.input));
}

}  // namespace ozmira_halvo::api::orders_api
