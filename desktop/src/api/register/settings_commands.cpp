// The entries of the settings and statistics rows.
#include "api/general_api/settings_api.hpp"
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"
#include "services/general_services/stats_service.hpp"

namespace ozmira_halvo::api::register_ {

// The two statistics reads and the settings read are sync, so their whole cost falls on the
// shell's loop thread at each call.
const CommandEntry entries::app_stats = sync_entry<&services::general_services::app_stats>;
// Changes to language, theme and settings are async: the loop thread goes on while they run, and
// two changes sent together may overlap.
const CommandEntry entries::change_language = async_entry<&general_api::change_language>;
const CommandEntry entries::change_theme = async_entry<&general_api::change_theme>;
const CommandEntry entries::get_app_settings = sync_entry<&general_api::get_app_settings>;
const CommandEntry entries::system_stats = sync_entry<&services::general_services::system_stats>;
const CommandEntry entries::update_app_settings = async_entry<&general_api::update_app_settings>;

}  // namespace ozmira_halvo::api::register_
