#include "services/marketdata_services/adapter_market_data_coordinator.hpp"

#include <array>

#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "infra/runtime/named_request_queues.hpp"
#include "infra/runtime/serial_request_owner.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/marketdata_services/product_market_data_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/metadata_state/product_market_data_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace logging = ozmira_shared::utils::logging;
using infra::runtime::kAdapterMarketDataQueue;

namespace {
constexpr std::string_view kAdapterMarketDataCoordinatorLog =
    "ozmira_halvo::services::marketdata_services::adapter_market_data_coordinator";

void log_with_field(logging::Level level, std::string_view message, std::string_view name,
                    std::string value) {
    if (!logging::log_enabled(level, kAdapterMarketDataCoordinatorLog)) return;
    const std::array<logging::LogField, 1> fields = {
        logging::LogField{std::string(name), std::move(value)}};
    logging::log_event(level, kAdapterMarketDataCoordinatorLog, message, fields);
}
}  // namespace

AdapterMarketDataReply apply_adapter_market_data_change(
    const AdapterMarketDataContext& context, const std::string& owner,
    const std::vector<AdapterInstanceConfig>& adapter_instances,
    const std::optional<AdapterMarketDataChange>& edit) {
    auto path = context.paths->app_config_subpath(owner, "adapter_market_data.json");
    if (!path) return ozmira_shared::Err(std::move(path).error());
    return infra::persistence::update_adapter_market_data_table(*path, adapter_instances, edit);
}

AdapterMarketDataReply adapter_market_data_persist_task(AdapterMarketDataContext& context,
                                                        AdapterMarketDataMessage message) {
    auto outcome = apply_adapter_market_data_change(context, message.owner,
                                                    message.adapter_instances, message.edit);
    if (!outcome && outcome.error().error_code.starts_with("PV")) {
        log_with_field(logging::Level::Warn, "Adapter market data storage failed", "code",
                       outcome.error().error_code);
        return ozmira_shared::Err(domain::metadata_dm::product_catalog_error("storageFailure"));
    }
    if (!outcome || !context.app) return outcome;
    return settle_adapter_market_data(*context.app, message.owner, std::move(*outcome));
}

AdapterMarketDataReply settle_adapter_market_data(const platform::shell::AppHandle& app,
                                                  const std::string& owner,
                                                  AdapterMarketDataTable table) {
    const auto user =
        state::auth_state::current_session_user(*app.state<state::auth_state::SessionState>());
    if (!user || *user != owner) return table;
    const bool changed = state::metadata_state::product_market_data_set_adapter_providers(
        *app.state<state::metadata_state::ProductMarketDataState>(), owner, table, app);
    if (changed) {
        if (auto told = announce_market_data_provider_change(app); !told)
            return ozmira_shared::Err(std::move(told).error());
    }
    return table;
}

std::shared_ptr<AdapterMarketDataState> new_adapter_market_data_queue(
    const boost::asio::any_io_executor& executor, AdapterMarketDataContext context,
    std::shared_ptr<infra::runtime::BlockingExecutor> blocking) {
    auto [queue, receiver] =
        infra::runtime::bounded_request_queue<AdapterMarketDataMessage, AdapterMarketDataReply>(
            kAdapterMarketDataQueue.name, kAdapterMarketDataQueue.capacity);
    infra::runtime::SerialQueueOptions<AdapterMarketDataReply> options{
        [](const ozmira_shared::async::JoinError& error) -> AdapterMarketDataReply {
            log_with_field(
                logging::Level::Error, "Adapter market data persistence task failed", "error",
                error.detail.empty() ? std::string(ozmira_shared::async::to_string(error.kind))
                                     : error.detail);
            return ozmira_shared::Err(domain::metadata_dm::product_catalog_error("outcomeUnknown"));
        },
        std::move(blocking)};
    ozmira_shared::async::spawn(
        executor,
        infra::runtime::run_serial_request_queue<AdapterMarketDataMessage, AdapterMarketDataReply>(
            std::move(receiver), std::move(context), adapter_market_data_persist_task,
            std::move(options)))
        .detach();
    return std::make_shared<AdapterMarketDataState>(std::move(queue));
}

boost::asio::awaitable<ozmira_shared::Result<AdapterMarketDataTable>> adapter_market_data_request(
    std::shared_ptr<const state::auth_state::SessionState> session,
    AdapterInstancesSource adapter_instances, std::shared_ptr<const AdapterMarketDataState> state,
    std::optional<AdapterMarketDataChange> edit) {
    auto owner = state::auth_state::current_session_user(*session);
    if (!owner) co_return ozmira_shared::Err(std::move(owner).error());
    auto instances = co_await ozmira_shared::async::spawn_blocking(std::move(adapter_instances));
    if (!instances)
        co_return ozmira_shared::Err(
            ozmira_shared::error::api_error_with_detail("IN0001", instances.error().detail));
    if (!*instances) co_return ozmira_shared::Err(std::move(*instances).error());
    AdapterMarketDataMessage message{std::move(*owner), std::move(**instances), std::move(edit)};
    auto answer =
        co_await state->queue().request_reply(std::move(message), kAdapterMarketDataQueue.deadline);
    if (!answer)
        co_return ozmira_shared::Err(
            infra::runtime::request_queue_error_to_product_catalog_error(answer.error()));
    co_return std::move(*answer);
}

}  // namespace ozmira_halvo::services::marketdata_services
