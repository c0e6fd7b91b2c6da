#include "state/marketdata_state/market_data_source_revision_state.hpp"

namespace ozmira_halvo::state::marketdata_state {

void MarketDataSourceRevisionState::source_revisions_clear() {
    std::unique_lock lock(mutex_);
    revisions_.scopes.clear_scopes();
    revisions_.owners.clear();
}

}  // namespace ozmira_halvo::state::marketdata_state
