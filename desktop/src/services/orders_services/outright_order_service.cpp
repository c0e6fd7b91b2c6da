// The outright operation task.
#include "services/orders_services/outright_order_service.hpp"

#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/domain/orders/order_helpers.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "services/orders_services/order_operation_dispatch.hpp"

namespace ozmira_halvo::services::orders_services {

namespace orders = ozmira_shared::domain::orders;
namespace np = ozmira_shared::nats::nats_payload;

boost::asio::awaitable<ozmira_shared::Result<void>> run_outright_operation(
    platform::shell::AppHandle app, np::OutrightOrderRequest request,
    OutrightOperationContext context) {
    if (!context.route) {
        co_return ozmira_shared::Err(metadata_services::runtime_adapter_unavailable_error(
            metadata_services::AdapterRoutePurpose::orders));
    }
    const auto route = *context.route;
    auto scope = orders::outright_operation_scope(request);
    np::TargetedOutrightOrderRequest targeted{route.target, std::move(request)};
    DispatchContext dispatch{std::move(context.client), [app, route] {
                                 return auth_services::session_worker_for_order(app, route);
                             }};
    auto answered = execute_order_operation(app, std::move(targeted), std::move(scope),
                                            route.target, context.subject, std::move(dispatch));
    auto result = co_await std::move(answered);
    if (result) {
        lib::logging::log_fields(
            lib::logging::Level::Info, kOutrightOrderServiceLog,
            "Published outright order operation to NATS subject: " + context.subject, {});
    } else {
        const auto& error = result.error();
        lib::logging::log_fields(
            lib::logging::Level::Warn, kOutrightOrderServiceLog,
            "Order acknowledgement did not confirm success",
            {{"stage", "outright_order_ack"},
             {"subject", context.subject},
             {"watch_id", "None"},
             {"deadline_seconds", "30"},
             {"error_key", error.error_key.value_or("None")},
             {"outcome_unknown", orders::has_unknown_outcome(error) ? "true" : "false"}});
    }
    co_return result;
}

}  // namespace ozmira_halvo::services::orders_services
