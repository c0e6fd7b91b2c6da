/*
 * Builds the bus whose sink forwards events to the application's shell, and offers a shortcut that
 * finds the bus in the application's state.
 */
#include "outbound_events/app_event_bus.hpp"

#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell.hpp"

namespace ozmira_halvo::outbound_events {

std::shared_ptr<AppEventBus> AppEventBus::for_shell(std::weak_ptr<platform::shell::AppCore> core) {
    // A weak reference: the bus is part of the application's state, which the core owns.
    return std::make_shared<AppEventBus>(
        [core = std::move(core)](const std::optional<std::string>& label, std::string_view event,
                                 std::string_view json) -> EmitResult {
            // The lock keeps the core alive until the emit returns.
            auto live = core.lock();
            // With the core gone or no shell attached, the event is dropped and the caller still
            // gets a success.
            if (!live || live->shell == nullptr) return {};
            if (label) return live->shell->emit_to(*label, std::string(event), std::string(json));
            return live->shell->emit(std::string(event), std::string(json));
        });
}

void emit_app_event(const platform::shell::AppHandle& app, std::string_view event,
                    std::string_view json) {
    (void)app.state<AppEventBus>()->emit(event, json);
}

}  // namespace ozmira_halvo::outbound_events
