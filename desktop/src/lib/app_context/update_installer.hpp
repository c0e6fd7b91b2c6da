// The program a verified update package is handed to: the build setting OZMIRA_UPDATE_INSTALLER,
// empty when this build installs no update.
#pragma once

#include <string_view>

namespace ozmira_halvo::lib::app_context {

std::string_view built_update_installer();

}  // namespace ozmira_halvo::lib::app_context
