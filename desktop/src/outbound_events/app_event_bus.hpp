// Events from the back end to the front end: every event the services emit to windows goes
// through this managed state. In the program its sink is the shell (to every window, or to one
// by label, from any thread, never blocking); tests give it a recorder. An event emitted while no
// shell is attached is dropped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ozmira_halvo::platform::shell {
struct AppCore;
class AppHandle;
}  // namespace ozmira_halvo::platform::shell

namespace ozmira_halvo::outbound_events {

class AppEventBus {
public:
    // The window's label (none: every window), the event's name and its JSON payload.
    using Sink = std::function<void(const std::optional<std::string>& window_label,
                                    std::string_view event, std::string_view json)>;

    explicit AppEventBus(Sink sink) : sink_(std::move(sink)) {}

    // The bus of an application, emitting through its shell.
    static std::shared_ptr<AppEventBus> for_shell(std::weak_ptr<platform::shell::AppCore> core);

    void emit(std::string_view event, std::string_view json) const {
        sink_(std::nullopt, event, json);
    }
    void emit_to(std::string window_label, std::string_view event, std::string_view json) const {
        sink_(std::move(window_label), event, json);
    }

private:
    Sink sink_;
};

// The application's bus (it must be registered).
void emit_app_event(const platform::shell::AppHandle& app, std::string_view event,
                    std::string_view json);

}  // namespace ozmira_halvo::outbound_events
