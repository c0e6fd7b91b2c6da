// The Greeks subscriptions: which option contracts some panel wants Greeks for (the gate a price
// tick passes before it is offered to the Greeks work queue), changed and applied at once by the
// Greeks commands; and what the Greeks computation needs of each option's metadata, resolved once
// per contract instead of once per tick.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "state/marketdata_state/market_data_state.hpp"

namespace ozmira_halvo::state::marketdata_state {

// What pricing one option needs.
struct GreeksContractMeta {
    std::string product_kind_key;  // its surface: "SHFE\ag\call"
    std::string underlying_contract_id;
    double strike = 0.0;
    std::int64_t expiry_epoch_ms = 0;
    bool is_put = false;
    friend bool operator==(const GreeksContractMeta&, const GreeksContractMeta&) = default;
};

class MarketDataGreeksSubState {
public:
    MarketDataSubState& subscriptions() { return subscriptions_; }
    const MarketDataSubState& subscriptions() const { return subscriptions_; }

    std::optional<GreeksContractMeta> greeks_contract_meta_get(std::string_view contract) const;
    // The first record of a contract stays: two computations that missed it at once resolve the
    // same metadata, and the later one is discarded.
    void greeks_contract_meta_insert(std::string_view contract, GreeksContractMeta meta);
    // At logout: the next sign-in's catalogue may say otherwise.
    void greeks_contract_meta_clear();

private:
    MarketDataSubState subscriptions_;
    mutable std::shared_mutex meta_mutex_;
    std::map<std::string, GreeksContractMeta, std::less<>> meta_;
};

}  // namespace ozmira_halvo::state::marketdata_state
