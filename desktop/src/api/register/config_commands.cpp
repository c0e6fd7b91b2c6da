// The entries of the adapter configuration rows.
#include "api/config_api/runtime_config_api.hpp"
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"

namespace ozmira_halvo::api::register_ {

const CommandEntry entries::get_runtime_config = sync_entry<&config_api::get_runtime_config>;

}  // namespace ozmira_halvo::api::register_
