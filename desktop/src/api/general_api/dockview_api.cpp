#include "api/general_api/dockview_api.hpp"

#include <utility>

#include "services/general_services/dockview_manager.hpp"

namespace ozmira_halvo::api::general_api {

boost::asio::awaitable<ozmira_shared::Result<std::string>> begin_dockview_layout_save(
    platform::shell::AppHandle app, register_::CallingWindow window) {
    return services::general_services::begin_dockview_layout_save(std::move(app),
                                                                  std::move(window.label));
}

boost::asio::awaitable<ozmira_shared::Result<void>> update_dockview_layout(
    platform::shell::AppHandle app, register_::CallingWindow window,
    dtos::general_dtos::DockviewLayoutDto layout_dto, std::string save_token) {
    return services::general_services::update_dockview_layout(
        std::move(app), std::move(window.label), std::move(layout_dto), std::move(save_token));
}

boost::asio::awaitable<
    ozmira_shared::Result<std::optional<dtos::general_dtos::DockviewSingleLayoutDto>>>
get_window_dockview_layout_for_key(platform::shell::AppHandle app,
                                   dtos::general_dtos::DockviewLayoutStateRequest req) {
    return services::general_services::get_window_dockview_layout_for_key(std::move(app),
                                                                          std::move(req));
}

}  // namespace ozmira_halvo::api::general_api
