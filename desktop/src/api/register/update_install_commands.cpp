// The entries of the update install's rows.
#include "api/general_api/rollback_api.hpp"
#include "api/general_api/update_install_api.hpp"
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"

namespace ozmira_halvo::api::register_ {

// The table looks up each command by itself, so these entries do not force a page to prepare
// before it asks for the restart; that order has to be kept elsewhere.
const CommandEntry entries::prepare_update_install =
    async_entry<&general_api::prepare_update_install>;
const CommandEntry entries::download_rollback_installer =
    async_entry<&general_api::download_rollback_installer>;
const CommandEntry entries::request_update_restart =
    async_entry<&general_api::request_update_restart>;

}  // namespace ozmira_halvo::api::register_
