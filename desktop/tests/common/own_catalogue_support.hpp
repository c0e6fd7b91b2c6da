// The own catalogue coordinator in a test's application, with what it reaches: the users' folder,
// the product market-data state, the connections, the broker metadata, the adapter market-data
// queue and the program's market-data steps (each registered only when the test has not already).
// The test keeps the generation counter the owner task raises: raising it stands for a change
// another window applied meanwhile. A user's catalogue file is written through the checked save.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "../market_data_commands/commands_support.hpp"
#include "bootstrap/workflow_routes.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/halvo_catalog_files.hpp"
#include "infra/runtime/named_request_queues.hpp"
#include "market_data_cache_states.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/marketdata_services/adapter_market_data_coordinator.hpp"
#include "services/metadata_services/halvo_contract_coordinator.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/metadata_state/product_market_data_state.hpp"
#include "state/strategy_state/halvo_contract_state.hpp"

namespace ozmira_halvo::test_support {

struct OwnCatalogue {
    std::shared_ptr<state::strategy_state::HalvoContractState> state;
    infra::runtime::CatalogVersion generation;
    // The price and depth coordinators' wake-ups, held here when the test registered none.
    std::shared_ptr<market_data_commands_test::HeldCoordinators> wakes;

    // What another window's applied change does to the counter.
    void note_change_elsewhere() const { generation->fetch_add(1); }
};

// Registers the coordinator (and what it needs, where missing) in `app`, its owner task on
// `executor`, the users' files under `folder` (when the test registered no folder of its own).
// `blocking` runs the catalogue's file steps only; the adapter table's go to the runtime's pool.
inline OwnCatalogue manage_own_catalogue(
    platform::shell::AppHandle app, const boost::asio::any_io_executor& executor,
    const std::filesystem::path& folder,
    std::shared_ptr<infra::runtime::BlockingExecutor> blocking = {}) {
    if (!app.try_state<infra::persistence::AppPaths>())
        app.manage(std::make_shared<infra::persistence::AppPaths>(
            folder / "config", folder / "data", [] { return std::optional<std::string>(); }));
    // A change (and a read that mirrors new default providers) announces the provider change:
    // the windows' caches are cleared, the windows told, the coordinators woken.
    manage_market_data_cache_states(app);
    manage_silent_event_bus_if_missing(app);
    std::shared_ptr<market_data_commands_test::HeldCoordinators> wakes;
    if (!app.try_state<services::marketdata_services::MarketDataServiceCoordinator>())
        wakes = std::make_shared<market_data_commands_test::HeldCoordinators>(app);
    if (!app.try_state<state::metadata_state::ProductMarketDataState>())
        app.manage(std::make_shared<state::metadata_state::ProductMarketDataState>());
    // A read looks the chosen providers up among the connections: none, unless the test has some.
    if (!app.try_state<state::broker_connection_state::BrokerConnectionState>())
        app.manage(std::make_shared<state::broker_connection_state::BrokerConnectionState>(
            std::make_shared<state::TransitionGate>()));
    if (!app.try_state<state::broker_state::BrokerMetadataState>())
        app.manage(std::make_shared<state::broker_state::BrokerMetadataState>());
    if (!app.try_state<services::marketdata_services::AdapterMarketDataState>())
        app.manage(services::marketdata_services::new_adapter_market_data_queue(
            executor, {app.state<infra::persistence::AppPaths>(), app}));
    if (!app.try_state<services::metadata_services::HalvoCatalogSteps>())
        app.manage(std::make_shared<services::metadata_services::HalvoCatalogSteps>(
            bootstrap::halvo_catalog_steps()));
    auto created =
        infra::runtime::new_catalog_request_queue<state::strategy_state::HalvoCatalogRequest,
                                                  state::strategy_state::HalvoCatalogReply>(
            infra::runtime::kHalvoCatalogQueue.capacity);
    ozmira_shared::async::spawn(executor, services::metadata_services::halvo_contract_catalog_task(
                                              app, std::move(created.receiver), created.queue,
                                              created.version, std::move(blocking)))
        .detach();
    OwnCatalogue own{
        std::make_shared<state::strategy_state::HalvoContractState>(created.queue, created.version),
        created.version, std::move(wakes)};
    app.manage(own.state);
    return own;
}

// Stores `catalogue` as `user`'s "halvo_contracts.json" (its checks must pass).
inline void write_own_catalogue(const platform::shell::AppHandle& app, const std::string& user,
                                const domain::metadata_dm::HalvoContractsFile& catalogue) {
    auto path = infra::persistence::halvo_catalog_file_path(
        *app.state<infra::persistence::AppPaths>(), user);
    ASSERT_TRUE(path) << path.error().error_code;
    auto saved = infra::persistence::save_catalog_file_checked(*path, catalogue);
    ASSERT_TRUE(saved) << saved.error().error_key.value_or(saved.error().error_code);
}

}  // namespace ozmira_halvo::test_support
