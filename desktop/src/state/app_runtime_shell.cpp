/*
 * Builds the error for a failed shell close, adding the shell's text before logging so that the
 * log line and the returned error agree.
 */
#include "state/app_runtime_shell.hpp"

#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::state {

ozmira_shared::error::ApiError window_cleanup_error(std::string_view shell_error) {
    auto error =
        ozmira_shared::error::api_error_from_code("WN0003").with_field("detail", shell_error);
    OZ_LOG_ERROR("ozmira_halvo::state::app_runtime", "{}",
                 ozmira_shared::error::to_display_string(error));
    return error;
}

}  // namespace ozmira_halvo::state
