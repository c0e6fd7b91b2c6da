// The price and depth market-data coordinators, in the form the program's start and exit need
// until their scheduler is built: each holds the shutdown signal that its tasks watch, and the
// one waiting request to reconcile its domain that whoever changed the domain's wanted set leaves.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ozmira_shared/async/watch.hpp"
#include "ozmira_shared/result.hpp"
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

    // Leaves a request to reconcile; a request left while one waits is that same request.
    void leave_reconcile_request() { reconcile_requested_.store(true); }
    // Takes the waiting request, if there is one (the scheduler's side).
    bool take_reconcile_request() { return reconcile_requested_.exchange(false); }

private:
    MarketDataKind kind_;
    ozmira_shared::async::Watch<bool> shutdown_;
    std::atomic<bool> reconcile_requested_{false};
};

// The depth coordinator: the same coordinator, registered under a type of its own.
class MarketDataDomServiceCoordinator final : public MarketDataServiceCoordinator {
public:
    MarketDataDomServiceCoordinator() : MarketDataServiceCoordinator(MarketDataKind::Depth) {}
};

// Asks the coordinator to reconcile its domain, without waiting. Once it has shut down nobody
// serves the request: "MD2003.sourceCoordinatorUnavailable".
ozmira_shared::Result<void> request_market_data_reconcile(
    MarketDataServiceCoordinator& coordinator);

std::shared_ptr<MarketDataServiceCoordinator> new_price_coordinator(
    const platform::shell::AppHandle& app);
std::shared_ptr<MarketDataDomServiceCoordinator> new_depth_coordinator(
    const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::marketdata_services
