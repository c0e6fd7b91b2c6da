/*
 * Brings one fixed price source to a wanted symbol list and asks the price coordinator to run when
 * that leaves work to do. The caller's generation and revision travel through by reference: the
 * generation says whether the source is held, and the revision numbers the changes. An empty list
 * leads to a release, another list to an acquire if needed and then a reconcile.
 */
#include "services/marketdata_services/monitoring_price_source.hpp"

#include "services/marketdata_services/marketdata_service_coordinator.hpp"
#include "state/marketdata_state/market_data_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace {

namespace md = state::marketdata_state;
using ozmira_shared::Err;

constexpr std::string_view kMonitoringSourceKey = "task:monitoring:central";

ozmira_shared::Result<bool> sync_subscription(md::MarketDataSubState& prices,
                                              const md::MarketDataSourceId& source,
                                              std::optional<std::uint64_t>& held_generation,
                                              std::uint64_t revision,
                                              std::span<const std::string> symbols) {
    if (symbols.empty()) {
        // Relies on the caller having returned already when nothing is held. With generation 7
        // held and revision 3 before the call, an empty list releases with 7 and 4 and leaves
        // nothing held.
        const std::uint64_t generation = *held_generation;
        held_generation.reset();
        return md::market_data_release_source(prices, source, generation, revision);
    }
    if (!held_generation) {
        auto acquired = md::market_data_acquire_source(prices, source, std::nullopt);
        if (!acquired) return Err(std::move(acquired).error());
        // Stored before the reconcile, so that if that fails the next call reuses this generation
        // instead of acquiring again.
        held_generation = *acquired;
    }
    return md::market_data_reconcile_symbols(prices, source, *held_generation, revision, symbols);
}

}  // namespace

ozmira_shared::Result<void> sync_monitoring_source(const platform::shell::AppHandle& app,
                                                   std::optional<std::uint64_t>& held_generation,
                                                   std::uint64_t& revision,
                                                   std::span<const std::string> symbols) {
    const auto prices = app.state<md::MarketDataSubState>();
    if (symbols.empty() && !held_generation) return {};
    auto source = md::parse_market_data_source_id(kMonitoringSourceKey);
    if (!source) return Err(std::move(source).error());
    ++revision;  // wraps after 2^64 calls
    auto changed = sync_subscription(*prices, *source, held_generation, revision, symbols);
    if (!changed) return Err(std::move(changed).error());
    if (!*changed) return {};
    // The subscription change above stands even if this request is refused.
    return request_market_data_reconcile(*app.state<MarketDataServiceCoordinator>());
}

}  // namespace ozmira_halvo::services::marketdata_services
