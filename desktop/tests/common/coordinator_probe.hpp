// A market-data coordinator without its scheduler, for the tests of those who ask it to
// reconcile: the test holds the receiving side, takes each waiting request itself, and ends the
// scheduler's side when it wants requests refused.
#pragma once

#include <memory>
#include <optional>
#include <variant>

#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/watch.hpp"
#include "services/marketdata_services/marketdata_service_coordinator.hpp"

namespace ozmira_halvo::test_support {

template <class Coordinator>
struct CoordinatorProbe {
    CoordinatorProbe() {
        auto channel = ozmira_shared::async::bounded<std::monostate>(1);
        receiver.emplace(std::move(channel.second));
        coordinator = std::make_shared<Coordinator>(
            services::marketdata_services::MarketDataCoordinatorHandle{
                std::move(channel.first), ozmira_shared::async::Watch<bool>(false)});
    }

    // Whether a request was waiting (it is taken).
    bool take() { return receiver && static_cast<bool>(receiver->try_recv()); }
    // As a scheduler that has ended: later requests are refused.
    void end_scheduler() { receiver.reset(); }

    std::shared_ptr<Coordinator> coordinator;
    std::optional<ozmira_shared::async::Receiver<std::monostate>> receiver;
};

using PriceCoordinatorProbe =
    CoordinatorProbe<services::marketdata_services::MarketDataServiceCoordinator>;
using DepthCoordinatorProbe =
    CoordinatorProbe<services::marketdata_services::MarketDataDomServiceCoordinator>;

}  // namespace ozmira_halvo::test_support
