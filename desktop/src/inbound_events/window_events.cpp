#include "inbound_events/window_events.hpp"

#include "ozmira_shared/utils/logging.hpp"
#include "services/window_services/panel_transfer_service.hpp"
#include "services/window_services/window_manager.hpp"
#include "services/window_services/window_order_manager.hpp"
#include "state/app_runtime.hpp"
#include "state/workspace_state/window_order_state.hpp"

namespace ozmira_halvo::inbound_events {
using platform::shell::WindowEvent;

namespace {
constexpr std::string_view kWindowEventsLog = "ozmira_halvo::inbound_events::window_events";
}

void remove_window_from_order(const platform::shell::AppHandle& app, const std::string& label) {
    (void)app.state<state::workspace_state::WindowOrderState>()->remove_labels({label});
}

void on_window_event(const platform::shell::AppHandle& app, const std::string& label,
                     WindowEvent& event) {
    switch (event.kind) {
        case WindowEvent::Kind::CloseRequested:
            OZ_LOG_INFO(kWindowEventsLog, "[event] ❌ close requested: {}", label);
            services::window_services::handle_window_close_requested(app, label, *event.close);
            return;
        case WindowEvent::Kind::Destroyed: {
            OZ_LOG_INFO(kWindowEventsLog, "[event] 🧹 destroyed: {}", label);
            // The window's panel moves end and its panels' copies may no longer write.
            services::window_services::release_window_panel_transfers(app, label);
            auto runtime = app.state<state::AppRuntime>();
            // An approval that was not used dies with the window; its generation entry stays for
            // the market-data clean-up.
            runtime->revoke_close(label);
            runtime->forget_workspace_exclusion(label);
            runtime->forget_page_process_ended(label);
            remove_window_from_order(app, label);
            return;
        }
        case WindowEvent::Kind::Focused:
            if (!event.focused) return;
            (void)services::window_services::record_focus(app, label);
            return;
        case WindowEvent::Kind::PageProcessEnded:
            // The window stays, empty; its page's state on the back end is kept for a reload. It
            // can answer nothing now, which the close of Main must know.
            OZ_LOG_WARN(kWindowEventsLog, "[event] the page process of window '{}' ended", label);
            app.state<state::AppRuntime>()->note_page_process_ended(label);
            return;
        default:
            return;
    }
}

}  // namespace ozmira_halvo::inbound_events
