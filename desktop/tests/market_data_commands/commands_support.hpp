// What the market-data command tests share: both coordinators registered with their request
// channels held by the test instead of by a scheduler, so that a test sees how many requests
// wait, or closes a channel as a stopped scheduler does.
#pragma once

#include <memory>
#include <optional>
#include <variant>

#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/watch.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/marketdata_services/marketdata_service_coordinator.hpp"

namespace ozmira_halvo::market_data_commands_test {

class HeldCoordinators {
public:
    explicit HeldCoordinators(platform::shell::AppHandle& app) {
        namespace async = ozmira_shared::async;
        namespace mds = services::marketdata_services;
        auto price = async::bounded<std::monostate>(1);
        auto depth = async::bounded<std::monostate>(1);
        price_.emplace(std::move(price.second));
        depth_.emplace(std::move(depth.second));
        app.manage(std::make_shared<mds::MarketDataServiceCoordinator>(
            mds::MarketDataCoordinatorHandle{std::move(price.first), async::Watch<bool>(false)}));
        app.manage(std::make_shared<mds::MarketDataDomServiceCoordinator>(
            mds::MarketDataCoordinatorHandle{std::move(depth.first), async::Watch<bool>(false)}));
    }

    // How many requests wait for the domain's coordinator, taking them out.
    int take(bool depth) {
        auto& channel = depth ? depth_ : price_;
        int n = 0;
        while (channel && channel->try_recv()) ++n;
        return n;
    }
    // The domain's scheduler as it is once it has ended: its channel closed.
    void close(bool depth) { (depth ? depth_ : price_).reset(); }

private:
    std::optional<ozmira_shared::async::Receiver<std::monostate>> price_;
    std::optional<ozmira_shared::async::Receiver<std::monostate>> depth_;
};

}  // namespace ozmira_halvo::market_data_commands_test
