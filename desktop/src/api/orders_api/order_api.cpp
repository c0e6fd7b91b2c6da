#include "api/orders_api/order_api.hpp"

#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/debug.hpp"
#include "services/orders_services/order_amendment_service.hpp"
#include "services/orders_services/outright_order_service.hpp"
#include "services/orders_services/strategy_order_service.hpp"
#include "state/orders_state/order_state.hpp"

namespace ozmira_halvo::api::orders_api {
namespace codec = ozmira_shared::codec;
namespace orders = services::orders_services;

namespace {

constexpr std::string_view kOutrightOrderApiLog =
    "ozmira_halvo::api::orders_api::outright_order_api";

ozmira_shared::Result<std::string> order_answer(ozmira_shared::Result<void> handed_on) {
    if (!handed_on) return ozmira_shared::Err(std::move(handed_on).error());
    return std::string("success");
}

}  // namespace

dtos::orders_dtos::OrderSnapshot order_snapshot(const platform::shell::AppHandle& app) {
    // A window may ask before the start-up has set the order book up: it holds no orders yet, and
    // the page takes the rest from "trade:orders".
    const auto book = app.try_state<state::orders_state::OrderState>();
    return book ? book->snapshot() : dtos::orders_dtos::OrderSnapshot{};
}

boost::asio::awaitable<ozmira_shared::Result<std::string>> outright_order_ops(
    platform::shell::AppHandle app, ozmira_shared::nats::nats_payload::OutrightOrderRequest request,
    std::optional<domain::metadata_dm::ContractSelection> instrument) {
    // Before the service runs, so every admitted request is on record, refused ones included.
    lib::logging::log_fields(lib::logging::Level::Info, kOutrightOrderApiLog,
                             "Received outright order ops request: " + codec::debug_text(request),
                             {});
    co_return order_answer(co_await orders::submit_outright_order_ops(
        std::move(app), std::move(request), std::move(instrument)));
}

boost::asio::awaitable<ozmira_shared::Result<std::string>> strategy_order_ops(
    platform::shell::AppHandle app,
    ozmira_shared::nats::nats_payload::StrategyOrderRequest request) {
    lib::logging::log_fields(
        lib::logging::Level::Info, orders::kStrategyOrderServiceLog,
        "Received strategy order ops request: " + codec::write_text(request).value_or("?"), {});
    co_return order_answer(
        co_await orders::run_strategy_operation(std::move(app), std::move(request)));
}

boost::asio::awaitable<ozmira_shared::Result<std::string>> reconcile_order_amendment(
    platform::shell::AppHandle app, std::string connection_id, std::string account,
    std::string client_order_id) {
    co_return order_answer(co_await orders::reconcile_order_amendment(
        std::move(app), std::move(connection_id), std::move(account), std::move(client_order_id)));
}

}  // namespace ozmira_halvo::api::orders_api
