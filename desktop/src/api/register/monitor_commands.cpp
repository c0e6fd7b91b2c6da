// The entries of the monitoring rows.
#include "api/monitor_api/monitor_api.hpp"
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"

namespace ozmira_halvo::api::register_ {

// Each runs in its own task, so a snapshot sent right after a mutation may finish before it; a
// page needing the new state awaits the mutation's answer.
const CommandEntry entries::monitor_history = async_entry<&monitor_api::monitor_history>;
const CommandEntry entries::monitor_snapshot = async_entry<&monitor_api::monitor_snapshot>;
const CommandEntry entries::mutate_monitor = async_entry<&monitor_api::mutate_monitor>;

}  // namespace ozmira_halvo::api::register_
