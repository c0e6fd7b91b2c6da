#include "api/general_api/panel_state_api.hpp"

#include <string>
#include <utility>

#include "ozmira_shared/utils/logging.hpp"
#include "services/general_services/panel_state_manager.hpp"

namespace ozmira_halvo::api::general_api {
namespace {
constexpr std::string_view kPanelStateApiLog = "ozmira_halvo::api::general_api::panel_state_api";
}

boost::asio::awaitable<ozmira_shared::Result<void>> update_panel_ui_state(
    platform::shell::AppHandle app, dtos::general_dtos::PanelStateUiUpdateDto dto) {
    return services::general_services::write_panel_ui_state(std::move(app), std::move(dto));
}

boost::asio::awaitable<ozmira_shared::Result<void>> update_panel_data_state(
    platform::shell::AppHandle app, dtos::general_dtos::PanelStateDataUpdateDto dto) {
    const bool logged = ozmira_shared::utils::logging::log_enabled(
        ozmira_shared::utils::logging::Level::Debug, kPanelStateApiLog);
    std::string key;
    std::size_t rows = 0;
    if (logged) {
        key = dtos::general_dtos::composite_panel_key(dto.label, dto.dockview_key, dto.panel_id);
        if (dto.data_state && dto.data_state->rows) rows = dto.data_state->rows->size();
    }
    auto write = services::general_services::write_panel_data_state(std::move(app), std::move(dto));
    auto written = co_await std::move(write);
    if (written && logged)
        OZ_LOG_DEBUG(kPanelStateApiLog,
                     "[PanelStateAPI] Updated panel data state in cache: {} ({} rows)", key, rows);
    co_return written;
}

boost::asio::awaitable<std::optional<dtos::general_dtos::PanelSnapshotMapDto>>
get_current_window_panel_state(platform::shell::AppHandle app,
                               dtos::window_dtos::WindowLabelRequest req) {
    return services::general_services::read_window_panel_state(std::move(app),
                                                               std::move(req.window_label));
}

}  // namespace ozmira_halvo::api::general_api
