#include "services/broker_connection_services/login_progress.hpp"

#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/application_services/adapter_login_slot.hpp"

namespace ozmira_halvo::services::broker_connection_services {

dtos::auth_dtos::LoginStartupStatus login_startup_status_for_adapter(LoginStartupStage stage,
                                                                     std::string_view adapter) {
    dtos::auth_dtos::LoginStartupStatus status;
    status.stage = stage;
    (stage == LoginStartupStage::adapter_starting ? status.adapters_starting
                                                  : status.adapters_ready)
        .emplace_back(adapter);
    return status;
}

void emit_adapter_login_progress(const platform::shell::AppHandle& app,
                                 const std::optional<LoginProgressContext>& context,
                                 LoginStartupStage stage) {
    if (!context) return;
    if (!application_services::adapter_revision_matches(
            app, context->connection_id, context->session_identity, context->adapter_revision))
        return;
    const dtos::auth_dtos::AdapterLoginProgress progress{
        context->connection_id, context->request_id,
        login_startup_status_for_adapter(stage,
                                         domain::broker_connection_dm::tessaro_kind_name(
                                             domain::broker_connection_dm::TessaroKind::vkm))};
    auto json = ozmira_shared::codec::write_text(progress);
    if (!json) return;
    outbound_events::emit_app_event(app, "adapter-login-progress", *json);
}

}  // namespace ozmira_halvo::services::broker_connection_services
