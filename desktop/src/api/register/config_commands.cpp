// The entries of the adapter configuration rows.
#include "api/config_api/adapter_management_api.hpp"
#include "api/config_api/runtime_config_api.hpp"
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"

namespace ozmira_halvo::api::register_ {

// Answered inside the call on the shell's loop thread, so slow work added to this function would
// hold up that thread; the adapter rows below decode and run in tasks of their own instead.
const CommandEntry entries::get_runtime_config = sync_entry<&config_api::get_runtime_config>;
const CommandEntry entries::get_adapter_management =
    async_entry<&config_api::get_adapter_management>;
const CommandEntry entries::mutate_adapter_management =
    async_entry<&config_api::mutate_adapter_management>;
const CommandEntry entries::set_adapter_loaded = async_entry<&config_api::set_adapter_loaded>;

}  // namespace ozmira_halvo::api::register_
