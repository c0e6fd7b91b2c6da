// The push of an error to the user as a "system-error" on "sys:error": errors a worker reports on
// its websocket, refused worker events, and any other area's error meant for the user.
#pragma once

#include "ozmira_shared/error/api_error.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::outbound_events {

// One information line naming the error, then the push (a failed push is only logged: the error
// it carried does not reach the front end).
void emit_websocket_error(const platform::shell::AppHandle& app,
                          ozmira_shared::error::ApiError error);

}  // namespace ozmira_halvo::outbound_events
