/*
 * Hands out rising snapshot numbers under a mutex, so concurrent callers get different ones until
 * the counter saturates.
 */
#include "state/config_state/adapter_management_state.hpp"

#include <limits>

namespace ozmira_halvo::state::config_state {

std::uint64_t AdapterManagementState::bump_management_revision() {
    std::lock_guard lock(counter_mutex_);
    if (counter_ != std::numeric_limits<std::uint64_t>::max()) ++counter_;
    return counter_;
}

}  // namespace ozmira_halvo::state::config_state
