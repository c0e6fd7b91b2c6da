/*
 * Hands each invocation on to dispatch_command together with the program's table. The request and
 * the responder are moved along, so nothing may use them here afterwards.
 */
#include "api/register/invoke_handler.hpp"

#include <utility>

#include "api/register/command_frame.hpp"
#include "api/register/command_table.hpp"

namespace ozmira_halvo::api::register_ {

void invoke_handler(const platform::shell::AppHandle& app, platform::shell::InvokeRequest request,
                    platform::shell::Responder responder) {
    dispatch_command(command_table(), app, std::move(request), std::move(responder));
}

}  // namespace ozmira_halvo::api::register_
