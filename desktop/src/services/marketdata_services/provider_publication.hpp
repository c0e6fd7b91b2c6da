// The drain of the provider publication: the change notice first
// ("halvo-market-data-providers-changed"), then each contract's latest re-keyed tick in the order
// the contracts became due, each emitted with the provider state's lock released.
#pragma once

#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::marketdata_services {

// One caller drains at a time: a caller that finds a drain running returns at once, and the
// running drain emits what that caller queued (the flag is cleared under the same lock hold that
// found the publication empty).
void publish_market_data_providers(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::marketdata_services
