#include "api/orders_api/outright_order_api.hpp"

#include "services/orders_services/order_amendment_service.hpp"

namespace ozmira_halvo::api::orders_api {

boost::asio::awaitable<ozmira_shared::Result<void>> reconcile_order_amendment(
    platform::shell::AppHandle app, ReconcileOrderAmendmentArgs args) {
    co_return co_await services::orders_services::reconcile_order_amendment(
        std::move(app), std::move(args.connectionId), std::move(args.account),
        std::move(args.clientOrderId));
}

}  // namespace ozmira_halvo::api::orders_api
