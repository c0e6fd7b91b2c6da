// Whose order operations are whose: the owner profile of the signed-in user (the SHA-256 of the
// user name in 64 lower-case hex digits), which operation identities and journal entries carry.
#pragma once

#include <string>

#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::orders_services {

// "US0002" when nobody is signed in, or the user name is blank (nothing but white space). The
// digest is of the name as stored, untrimmed.
ozmira_shared::Result<std::string> operation_owner_profile(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::orders_services
