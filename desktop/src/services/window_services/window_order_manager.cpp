#include "services/window_services/window_order_manager.hpp"

#include "ozmira_shared/error/api_error.hpp"
#include "state/workspace_state/window_order_state.hpp"

namespace ozmira_halvo::services::window_services {
using state::workspace_state::WindowOrderState;

ozmira_shared::Result<std::uint32_t> register_window(const platform::shell::AppHandle& app,
                                                     const std::string& label, bool always_on_top,
                                                     std::optional<std::uint32_t> snapshot_z) {
    auto order = app.state<WindowOrderState>();
    if (snapshot_z) {
        order->set_entry(label, always_on_top, *snapshot_z);
        return *snapshot_z;
    }
    auto entries = order->append_on_top({{label, always_on_top}});
    return entries.front().z_index;
}

ozmira_shared::Result<void> record_focus(const platform::shell::AppHandle& app,
                                         const std::string& label) {
    app.state<WindowOrderState>()->push_focus(label);
    return ozmira_shared::Ok;
}

}  // namespace ozmira_halvo::services::window_services
