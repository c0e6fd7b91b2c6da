/*
 * Reads and changes which connection provides market data, per product and per adapter type. Both
 * adapter commands meet in `adapter_providers_request`, where an absent change means a read. Both
 * product edits, the single one and the list, meet in one service call, which is given
 * `own_catalogue` as its way to fetch the catalogue. The product choices are read from session
 * state without suspending. The coroutines take their arguments by value, so that these live in
 * the coroutine's frame while it is suspended.
 */
#include "api/marketdata_api/marketdata_provider_api.hpp"

#include <utility>
#include <vector>

#include "adapters/adapter_workflow_steps.hpp"
#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "dtos/metadata_dtos/halvo_contract_dto.hpp"
#include "services/marketdata_services/adapter_market_data_coordinator.hpp"
#include "services/marketdata_services/product_market_data_service.hpp"
#include "services/metadata_services/halvo_contract_coordinator.hpp"
#include "state/auth_state/session_checks.hpp"
#include "state/auth_state/session_state.hpp"

namespace ozmira_halvo::api::marketdata_api {

namespace asio = boost::asio;
using dtos::metadata_dtos::ProductMarketDataProviderEdit;
using ozmira_shared::Err;
using ozmira_shared::Result;

namespace {

// Handed to the product edits as a callable. It passes no mutation, so the coordinator reads the
// catalogue and changes nothing.
asio::awaitable<Result<dtos::metadata_dtos::HalvoContractCatalog>> own_catalogue(
    platform::shell::AppHandle app) {
    co_return co_await services::metadata_services::request_reply_with_session(std::move(app));
}

// One request of the "adapter_market_data" queue for the signed-in user, over the adapter
// instances of the configuration in use (loaded on first use).
asio::awaitable<Result<AdapterProviderChoices>> adapter_providers_request(
    platform::shell::AppHandle app,
    std::optional<services::marketdata_services::AdapterMarketDataChange> change) {
    // A callable and not a ready list, so the configuration is read when the request asks for it,
    // and a configuration error travels back in the `Result`. It copies `app` instead of moving
    // it, because the handle is needed again below for the two state look-ups.
    auto instances = [app]() -> Result<std::vector<domain::config_dm::AdapterInstanceConfig>> {
        auto config = infra::adapters::current_runtime_config(app);
        if (!config) return Err(std::move(config).error());
        return std::move(config->adapter_instances);
    };
    auto request = services::marketdata_services::adapter_market_data_request(
        app.state<state::auth_state::SessionState>(), std::move(instances),
        app.state<services::marketdata_services::AdapterMarketDataState>(), std::move(change));
    co_return co_await std::move(request);
}

}  // namespace

asio::awaitable<Result<AdapterProviderChoices>> get_adapter_market_data_providers(
    platform::shell::AppHandle app) {
    // `std::nullopt` for the change makes this request a read.
    auto read = adapter_providers_request(std::move(app), std::nullopt);
    co_return co_await std::move(read);
}

asio::awaitable<Result<AdapterProviderChoices>> set_adapter_market_data_provider(
    platform::shell::AppHandle app, std::string adapter, std::optional<std::string> expected,
    std::string provider) {
    // The initialiser follows the order adapter, provider, expected, which is not the order of
    // this command's parameters. The awaitable is named first and awaited in the next statement,
    // because g++ 12 can destroy the temporaries of a co_await operand twice.
    auto change = adapter_providers_request(
        std::move(app), services::marketdata_services::AdapterMarketDataChange{
                            std::move(adapter), std::move(provider), std::move(expected)});
    co_return co_await std::move(change);
}

asio::awaitable<Result<ProductProviderChoices>> set_product_market_data_providers(
    platform::shell::AppHandle app, ozmira_shared::codec::Value edits) {
    // A list too long is refused by the edit itself, before it reads the session.
    auto read = dtos::metadata_dtos::deserialize_product_provider_edit(edits);
    // An unreadable list ends the command before `app` is moved and before an edit is built.
    if (!read) co_return Err(std::move(read).error());
    auto edit = services::marketdata_services::set_product_market_data_providers(
        std::move(app), std::move(*read), own_catalogue);
    co_return co_await std::move(edit);
}

asio::awaitable<Result<ProductProviderChoices>> set_product_market_data_provider(
    platform::shell::AppHandle app, std::string product, std::optional<std::string> expected,
    std::optional<std::string> provider) {
    // A single edit travels as a list of one, so it takes the same path as the list command. An
    // absent `expected` or `provider` stays absent and does not become an empty string. The
    // element is pushed because an initialiser list would copy the strings.
    std::vector<ProductMarketDataProviderEdit> one;
    one.push_back({std::move(product), std::move(expected), std::move(provider)});
    auto edit = services::marketdata_services::set_product_market_data_providers(
        std::move(app), std::move(one), own_catalogue);
    co_return co_await std::move(edit);
}

Result<ProductProviderChoices> get_product_market_data_providers(
    const platform::shell::AppHandle& app) {
    // Nothing is awaited here, so this command is a plain function, unlike its neighbours.
    return state::auth_state::session_guarded_provider_snapshot(app);
}

}  // namespace ozmira_halvo::api::marketdata_api
