// The release policy document ("src/shared/release-policy.json"), compiled in byte for byte: the
// front end imports the same file, so both sides read one text.
#pragma once

#include <string_view>

namespace ozmira_halvo::lib::app_context {

std::string_view compiled_release_policy();

}  // namespace ozmira_halvo::lib::app_context
