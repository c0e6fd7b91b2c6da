// A signed-in profile's order alerts and audit trail live in its own folder
// ("<application data>/profiles/<owner profile>/"), read when the profile signs in and emptied from
// memory when it signs out, so that no profile sees another's.
#pragma once

#include <string>
#include <string_view>

#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::orders_services {

// Empties both stores (what a failed sign-in left), then reads the profile's alert file into the
// alert store and its audit folder into the trail, the folder then taking the events recorded
// from now on. A failure of either is logged and leaves
// that store empty; the sign-in goes on.
void open_profile_order_records(const platform::shell::AppHandle& app,
                                std::string_view owner_profile);

// At sign-out, once the session has ended (so no later change can be persisted for the profile):
// the alert store's last state queued for the profile's file, the audit folder closed after its
// writer drained (up to 2 s), and both stores emptied.
void close_profile_order_records(const platform::shell::AppHandle& app,
                                 std::string_view owner_profile);

}  // namespace ozmira_halvo::services::orders_services
