// Events from the back end to the front end: every event the services emit to windows goes
// through this managed state. In the program its sink is the shell (to every window, or to one
// by label, from any thread, never blocking); tests give it a recorder. An event emitted while no
// shell is attached is dropped.
//
// Typed events go through the event bus (event_bus_manager.hpp), which stamps them and reports a
// refused push; `emit_app_event` remains for the few named events their owners send as they are.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::platform::shell {
struct AppCore;
class AppHandle;
}  // namespace ozmira_halvo::platform::shell

namespace ozmira_halvo::outbound_events {

class AppEventBus {
public:
    // Nothing, or the sink's text saying why it refused or could not deliver the event.
    using EmitResult = ozmira_shared::Result<void, std::string>;
    // The window's label (none: every window), the event's name and its JSON payload.
    using Sink = std::function<EmitResult(const std::optional<std::string>& window_label,
                                          std::string_view event, std::string_view json)>;

    // A sink that answers, or one that never refuses (a recorder returning nothing).
    template <class F>
    explicit AppEventBus(F sink) : sink_(wrap(std::move(sink))) {}

    // The bus of an application, emitting through its shell.
    static std::shared_ptr<AppEventBus> for_shell(std::weak_ptr<platform::shell::AppCore> core);

    EmitResult emit(std::string_view event, std::string_view json) const {
        return sink_(std::nullopt, event, json);
    }
    EmitResult emit_to(std::string window_label, std::string_view event,
                       std::string_view json) const {
        return sink_(std::move(window_label), event, json);
    }

private:
    template <class F>
    static Sink wrap(F sink) {
        using R = std::invoke_result_t<F&, const std::optional<std::string>&, std::string_view,
                                       std::string_view>;
        if constexpr (std::is_void_v<R>) {
            return [sink = std::move(sink)](const std::optional<std::string>& label,
                                            std::string_view event,
                                            std::string_view json) mutable -> EmitResult {
                sink(label, event, json);
                return {};
            };
        } else {
            return Sink(std::move(sink));
        }
    }

    Sink sink_;
};

// The application's bus (it must be registered), for the named events that are not typed events
// of the event bus. The sink's refusal is dropped.
void emit_app_event(const platform::shell::AppHandle& app, std::string_view event,
                    std::string_view json);

}  // namespace ozmira_halvo::outbound_events
