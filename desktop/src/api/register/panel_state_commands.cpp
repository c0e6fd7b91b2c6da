// The entries of the panel state rows.
#include "api/general_api/panel_state_api.hpp"
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"

namespace ozmira_halvo::api::register_ {

// The template argument must name exactly one function: an overload added beside any of these in
// general_api would make its address ambiguous and stop the build.
const CommandEntry entries::get_current_window_panel_state =
    async_entry<&general_api::get_current_window_panel_state>;
const CommandEntry entries::update_panel_data_state =
    async_entry<&general_api::update_panel_data_state>;
const CommandEntry entries::update_panel_ui_state =
    async_entry<&general_api::update_panel_ui_state>;

}  // namespace ozmira_halvo::api::register_
