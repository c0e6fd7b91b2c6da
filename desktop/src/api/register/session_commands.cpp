// The entries of the login session rows.
#include "api/auth_api/session_api.hpp"
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"

namespace ozmira_halvo::api::register_ {

const CommandEntry entries::get_login_preferences = async_entry<&auth_api::get_login_preferences>;
const CommandEntry entries::get_session = sync_entry<&auth_api::get_session>;

}  // namespace ozmira_halvo::api::register_
