// Operations on the window order that the window factory and the window-event handler call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::window_services {

// Gives a newly built window its place: the stored position when there is one (`snapshot_z`),
// otherwise the top. Returns the window's position.
ozmira_shared::Result<std::uint32_t> register_window(const platform::shell::AppHandle& app,
                                                     const std::string& label, bool always_on_top,
                                                     std::optional<std::uint32_t> snapshot_z);

// Queues a focus change for the window order.
ozmira_shared::Result<void> record_focus(const platform::shell::AppHandle& app,
                                         const std::string& label);

}  // namespace ozmira_halvo::services::window_services
