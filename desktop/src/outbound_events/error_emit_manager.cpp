/*
 * Logs an error as text, then wraps it in a system-error event and passes it to the event bus
 * push.
 */
#include "outbound_events/error_emit_manager.hpp"

#include "outbound_events/event_bus_manager.hpp"
#include "ozmira_shared/codec/debug.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::outbound_events {

namespace {
constexpr const char* kErrorEmitLog = "ozmira_halvo::outbound_events::error_emit_manager";
}  // namespace

void emit_websocket_error(const platform::shell::AppHandle& app,
                          ozmira_shared::error::ApiError error) {
    // The line is written before the push because the push moves the error out, leaving nothing
    // dependable to print afterwards.
    OZ_LOG_INFO(kErrorEmitLog, "[WS] Received websocket error event: {}",
                ozmira_shared::codec::debug_text(error));
    emit_error_event(app, ErrorTopic::sys_error,
                     ErrorEvent(dtos::events_dtos::SystemErrorEvent{std::move(error)}));
}

}  // namespace ozmira_halvo::outbound_events
