/*
 * Routes each request to a command by its name, decodes the arguments into that command's record
 * and answers through the `Responder`. Showing a window and appending an audit event are answered
 * before the handler returns. The three order commands instead start a detached coroutine on the
 * app's runtime, which answers when the operation ends. Arguments that do not decode are rejected
 * before any command work starts.
 */
#include "api/invoke_handler.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "api/orders_api/outright_order_api.hpp"
#include "domain/metadata_dm/contract_selection_dm.hpp"
#include "dtos/api_result.hpp"
#include "dtos/orders_dtos/order_audit_dto.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_order.hpp"
#include "services/orders_services/order_audit_persistence.hpp"
#include "services/orders_services/outright_order_service.hpp"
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

// `instrument` may be empty; the order is then submitted with an empty selection.
struct OutrightOrderArgs {
    ozmira_shared::nats::nats_payload::OutrightOrderRequest orderRequest;  // NOLINT: its wire name
    std::optional<domain::metadata_dm::ContractSelection> instrument;
};

struct AuditEventArgs {
    dtos::orders_dtos::OrderAuditEventInput event;
};

}  // namespace
}  // namespace ozmira_halvo::api

// Closing and reopening the namespace is needed because a template can only be specialised in a
// namespace that encloses it. The records are still reachable by qualified name within this
// translation unit, and each specialisation has to stand before `read_args` first uses it.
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

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::api::OutrightOrderArgs> {
    using T = ozmira_halvo::api::OutrightOrderArgs;
    // The one field here that a request may leave out; `orderRequest` is still required.
    static constexpr auto decl =
        record<T>("OutrightOrderArgs")
            .members(field("orderRequest", &T::orderRequest),
                     field("instrument", &T::instrument).omit_when_absent().defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::api::AuditEventArgs> {
    using T = ozmira_halvo::api::AuditEventArgs;
    static constexpr auto decl = record<T>("AuditEventArgs").members(field("event", &T::event));
};

namespace ozmira_halvo::api {
namespace {

// Returns false after it has already rejected the request, so the caller must return without
// answering again; `out` is then unchanged. Bad arguments for "strategy_order_ops" are rejected
// with "invalid args for command strategy_order_ops: " and the decoder's own text.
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
    // Differs from `answer` only in the success value, the text instead of a `Unit`.
    if (result)
        responder.resolve(*codec::write_text(dtos::ApiResult<std::string>{"success"}));
    else
        responder.reject(*codec::write_text(result.error()));
}

using Command = std::function<void(const AppHandle&, const InvokeRequest&, const Responder&)>;

// Built on the first call and constant afterwards, so lookups need no lock. A new command needs
// one entry here under a name of its own: of two entries with the same key the map keeps one.
const std::map<std::string, Command, std::less<>>& commands() {
    static const std::map<std::string, Command, std::less<>> table = {
        {"show_window_by_label",
         [](const AppHandle& app, const InvokeRequest& request, const Responder& responder) {
             LabelArgs args;
             if (!read_args(request, responder, args)) return;
             // Runs to its end on the calling thread; nothing is spawned.
             answer(responder, services::window_services::show_window_by_label(app, args.label));
         }},
        {"strategy_order_ops",
         [](const AppHandle& app, const InvokeRequest& request, const Responder& responder) {
             StrategyOrderArgs args;
             if (!read_args(request, responder, args)) return;
             // Logged before the spawn below moves the order out of `args`. An order that cannot
             // be written as text shows as "?" and is still submitted.
             lib::logging::log_fields(lib::logging::Level::Info,
                                      services::orders_services::kStrategyOrderServiceLog,
                                      "Received strategy order ops request: " +
                                          codec::write_text(args.orderRequest).value_or("?"),
                                      {});
             // The lambda captures nothing and takes all it needs as parameters, because these are
             // kept in the coroutine's frame. Captures would stay in the temporary lambda object,
             // which is gone before the coroutine finishes, and `app` and `request` are references
             // that may not outlive this call.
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
        {"outright_order_ops",
         [](const AppHandle& app, const InvokeRequest& request, const Responder& responder) {
             OutrightOrderArgs args;
             if (!read_args(request, responder, args)) return;
             // The line holds the order alone, without `instrument`.
             lib::logging::log_fields(lib::logging::Level::Info,
                                      services::orders_services::kOutrightOrderServiceLog,
                                      "Received outright order ops request: " +
                                          codec::write_text(args.orderRequest).value_or("?"),
                                      {});
             app.runtime()
                 .spawn([](AppHandle app, OutrightOrderArgs args,
                           Responder responder) -> boost::asio::awaitable<void> {
                     auto submitting = services::orders_services::submit_outright_order_ops(
                         app, std::move(args.orderRequest), std::move(args.instrument));
                     // An awaitable is move-only and can be awaited once, hence the move.
                     auto result = co_await std::move(submitting);
                     answer_order(responder, result);
                 }(app, std::move(args), responder))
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
        {"append_order_audit_event",
         [](const AppHandle& app, const InvokeRequest& request, const Responder& responder) {
             AuditEventArgs args;
             if (!read_args(request, responder, args)) return;
             auto appended =
                 services::orders_services::emit_order_audit_appended(app, std::move(args.event));
             // Once the arguments have been read this command always resolves: an empty `appended`
             // is sent as a successful answer without an event, not as an error.
             responder.resolve(*codec::write_text(
                 dtos::ApiResult<std::optional<dtos::orders_dtos::OrderAuditEvent>>{
                     std::move(appended)}));
         }},
    };
    return table;
}

}  // namespace

// The commands get `request` and `responder` by reference, and both end with this call; work that
// goes on later must hold its own copies.
void invoke_handler(const AppHandle& app, InvokeRequest request, Responder responder) {
    auto it = commands().find(request.command);
    // The name must match exactly, case included. An unknown one is still answered, "foo" with
    // "command foo not found", so the page is not left waiting.
    if (it == commands().end()) {
        responder.reject(
            codec::value_text(codec::Value("command " + request.command + " not found")));
        return;
    }
    it->second(app, request, responder);
}

}  // namespace ozmira_halvo::api
