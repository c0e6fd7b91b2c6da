/*
 * Keeps pricing metadata per contract behind one reader/writer lock: lookups share it and hand out
 * copies, while inserts and the clear take it exclusively.
 */
#include "state/marketdata_state/market_data_greeks_state.hpp"

#include <mutex>

namespace ozmira_halvo::state::marketdata_state {

std::optional<GreeksContractMeta> MarketDataGreeksSubState::greeks_contract_meta_get(
    std::string_view contract) const {
    std::shared_lock lock(meta_mutex_);
    const auto found = meta_.find(contract);
    if (found == meta_.end()) return std::nullopt;
    return found->second;
}

void MarketDataGreeksSubState::greeks_contract_meta_insert(std::string_view contract,
                                                           GreeksContractMeta meta) {
    std::unique_lock lock(meta_mutex_);
    // The map is searched by the string_view itself, so a std::string key is built only for a
    // contract not yet recorded.
    if (meta_.find(contract) == meta_.end()) meta_.emplace(std::string(contract), std::move(meta));
}

void MarketDataGreeksSubState::greeks_contract_meta_clear() {
    std::unique_lock lock(meta_mutex_);
    meta_.clear();
}

}  // namespace ozmira_halvo::state::marketdata_state
