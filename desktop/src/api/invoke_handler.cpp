#include "api/invoke_handler.hpp"

#include <functional>
#include <map>
#include <string>

#include "api/orders_api/outright_order_api.hpp"
#include "dtos/api_result.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_order.hpp"
#include "services/orders_services/strategy_order_service.hpp"
#include "services/window_services/window_manager.hpp"

namespace ozmira_halvo::api {
namespace codec = ozmira_shared::codec;
using platform::shell::AppHandle;
using platform::shell::InvokeRequest;
using platform::shell::Responder;

namespace {

struct LabelArgs {
    std::string label;
};

struct StrategyOrderArgs {
    ozmira_shared::nats::nats_payload::StrategyOrderRequest orderRequest;  // NOLINT: its wire name
};

}  // namespace
}  // namespace ozmira_halvo::api

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::api::LabelArgs> {
    using T = ozmira_halvo::api::LabelArgs;
    static constexpr auto decl = record<T>("LabelArgs").members(field("label", &T::label));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::api::StrategyOrderArgs> {
    using T = ozmira_halvo::api::StrategyOrderArgs;
    static constexpr auto decl =
        record<T>("StrategyOrderArgs").members(field("orderRequest", &T::orderRequest));
};

namespace ozmira_halvo::api {
namespace {

template <class Args>
bool read_args(const InvokeRequest& request, const Responder& responder, Args& out) {
    auto args = codec::read_value<Args>(request.args);
    if (!args) {
        responder.reject(codec::value_text(codec::Value(
            "invalid args for command " + request.command + ": " + args.error().text())));
        return false;
    }
    out = std::move(*args);
    return true;
}

void answer(const Responder& responder, ozmira_shared::Result<void> result) {
    // Neither record holds an enumeration, so both always write.
    if (result)
        responder.resolve(*codec::write_text(dtos::ApiResult<codec::Unit>{}));
    else
        responder.reject(*codec::write_text(result.error()));
}

// The order commands answer "success" once the operation's record says the worker accepted it.
void answer_order(const Responder& responder, const ozmira_shared::Result<void>& result) {
    if (result)
        responder.resolve(*codec::write_text(dtos::ApiResult<std::string>{"success"}));
    else
        responder.reject(*codec::write_text(result.error()));
}

using Command = std::function<void(const AppHandle&, const InvokeRequest&, const Responder&)>;

const std::map<std::string, Command, std::less<>>& commands() {
    static const std::map<std::string, Command, std::less<>> table = {
        {"show_window_by_label",
         [](const AppHandle& app, const InvokeRequest& request, const Responder& responder) {
             LabelArgs args;
             if (!read_args(request, responder, args)) return;
             answer(responder, services::window_services::show_window_by_label(app, args.label));
         }},
        {"strategy_order_ops",
         [](const AppHandle& app, const InvokeRequest& request, const Responder& responder) {
             StrategyOrderArgs args;
             if (!read_args(request, responder, args)) return;
             lib::logging::log_fields(lib::logging::Level::Info,
                                      services::orders_services::kStrategyOrderServiceLog,
                                      "Received strategy order ops request: " +
                                          codec::write_text(args.orderRequest).value_or("?"),
                                      {});
             app.runtime()
                 .spawn([](AppHandle app,
                           ozmira_shared::nats::nats_payload::StrategyOrderRequest order,
                           Responder responder) -> boost::asio::awaitable<void> {
                     auto result = co_await services::orders_services::run_strategy_operation(
                         app, std::move(order));
                     answer_order(responder, result);
                 }(app, std::move(args.orderRequest), responder))
                 .detach();
         }},
        {"reconcile_order_amendment",
         [](const AppHandle& app, const InvokeRequest& request, const Responder& responder) {
             orders_api::ReconcileOrderAmendmentArgs args;
             if (!read_args(request, responder, args)) return;
             app.runtime()
                 .spawn([](AppHandle app, orders_api::ReconcileOrderAmendmentArgs args,
                           Responder responder) -> boost::asio::awaitable<void> {
                     auto result =
                         co_await orders_api::reconcile_order_amendment(app, std::move(args));
                     answer_order(responder, result);
                 }(app, std::move(args), responder))
                 .detach();
         }},
    };
    return table;
}

}  // namespace

void invoke_handler(const AppHandle& app, InvokeRequest request, Responder responder) {
    auto it = commands().find(request.command);
    if (it == commands().end()) {
        responder.reject(
            codec::value_text(codec::Value("command " + request.command + " not found")));
        return;
    }
    it->second(app, request, responder);
}

}  // namespace ozmira_halvo::api
