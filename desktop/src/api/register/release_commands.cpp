// The entries of the updater's rows: the update check, the manifests, the log, the snapshot.
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"
#include "services/general_services/release_diagnostics.hpp"

namespace ozmira_halvo::api::register_ {

const CommandEntry entries::get_update_runtime_diagnostics =
    async_entry<&services::general_services::get_update_runtime_diagnostics>;

}  // namespace ozmira_halvo::api::register_
