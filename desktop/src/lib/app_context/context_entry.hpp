// What the context-creation thread runs: the compiled-in front end in, the finished context out.
#pragma once

#include "lib/app_context/app_context.hpp"
#include "lib/app_context/front_end_assets.hpp"

namespace ozmira_halvo::lib::app_context {

// Hands the store to the context builder and returns its context unchanged; a failure of the
// builder passes through untouched. Nothing of its own: no logging, timing or catching.
AppContext build_app_context_shim(FrontendAssetTable store);

}  // namespace ozmira_halvo::lib::app_context
