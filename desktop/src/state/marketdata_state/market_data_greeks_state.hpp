// The Greeks subscriptions: which option contracts some panel wants Greeks for (the gate a price
// tick passes before it is offered to the Greeks work queue), changed and applied at once by the
// Greeks commands; and what the Greeks computation needs of each option's metadata, resolved once
// per contract instead of once per tick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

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
    // Hashed: every tick of a held option looks its contract up here, by the id it carries.
    struct ContractHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const noexcept {
            return std::hash<std::string_view>{}(id);
        }
    };
    mutable std::shared_mutex meta_mutex_;
    std::unordered_map<std::string, GreeksContractMeta, ContractHash, std::equal_to<>> meta_;
};

}  // namespace ozmira_halvo::state::marketdata_state
