// The entries of the updater's rows: the update check, the manifests, the log, the snapshot.
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"
#include "services/general_services/release_diagnostics.hpp"
#include "services/general_services/release_log_service.hpp"
#include "services/general_services/release_service.hpp"

namespace ozmira_halvo::api::register_ {

const CommandEntry entries::append_update_runtime_log =
    async_entry<&services::general_services::append_update_runtime_log>;
const CommandEntry entries::check_signed_update =
    async_entry<&services::general_services::check_signed_update>;
const CommandEntry entries::fetch_release_json =
    async_entry<&services::general_services::fetch_release_json>;
const CommandEntry entries::get_update_runtime_diagnostics =
    async_entry<&services::general_services::get_update_runtime_diagnostics>;

}  // namespace ozmira_halvo::api::register_
