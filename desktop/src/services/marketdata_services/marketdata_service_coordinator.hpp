// The price and depth market-data coordinators, in the form the program's start and exit need
// until market data is built: each holds the shutdown signal that its tasks watch.
#pragma once

#include <cstdint>
#include <memory>

#include "ozmira_shared/async/watch.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::marketdata_services {

enum class MarketDataKind : std::uint8_t { Price, Depth };

class MarketDataServiceCoordinator {
public:
    explicit MarketDataServiceCoordinator(MarketDataKind kind) : kind_(kind), shutdown_(false) {}
    virtual ~MarketDataServiceCoordinator() = default;
    MarketDataServiceCoordinator(const MarketDataServiceCoordinator&) = delete;
    MarketDataServiceCoordinator& operator=(const MarketDataServiceCoordinator&) = delete;

    MarketDataKind kind() const { return kind_; }
    // Sets the watched shutdown signal to true. Idempotent.
    void request_shutdown() { shutdown_.send(true); }
    bool shutdown_requested() const { return *shutdown_.borrow(); }
    ozmira_shared::async::WatchReceiver<bool> watch_shutdown() { return shutdown_.subscribe(); }

private:
    MarketDataKind kind_;
    ozmira_shared::async::Watch<bool> shutdown_;
};

// The depth coordinator: the same coordinator, registered under a type of its own.
class MarketDataDomServiceCoordinator final : public MarketDataServiceCoordinator {
public:
    MarketDataDomServiceCoordinator() : MarketDataServiceCoordinator(MarketDataKind::Depth) {}
};

std::shared_ptr<MarketDataServiceCoordinator> new_price_coordinator(
    const platform::shell::AppHandle& app);
std::shared_ptr<MarketDataDomServiceCoordinator> new_depth_coordinator(
    const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::marketdata_services
