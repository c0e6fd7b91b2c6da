/*
 * Forwards the asset table to the context builder and returns its result.
 */
#include "lib/app_context/context_entry.hpp"

namespace ozmira_halvo::lib::app_context {

AppContext build_app_context_shim(FrontendAssetTable store) {
    return build_app_context(store);
}

}  // namespace ozmira_halvo::lib::app_context
