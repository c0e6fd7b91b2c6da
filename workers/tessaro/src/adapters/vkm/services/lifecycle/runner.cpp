/*
 * Starts the worker-long context and its market-data subscription session, then hands a filled-in
 * spec to the shared command runner, which does the serving. Requests reach the API modules
 * through branches, small closures that each share ownership of the one context, so login, orders
 * and subscriptions all work on the same state. The order matters: the subscription session must
 * exist before the runner starts, and on the way out the websocket task is stopped before the
 * subscription session it feeds with replay requests.
 */
#include "adapters/vkm/services/lifecycle/runner.hpp"

#include "adapters/vkm/api/marketdata/market_data_subscription.hpp"
#include "adapters/vkm/api/messaging/handler.hpp"
#include "adapters/vkm/api/metadata/enum_mappings_request.hpp"
#include "adapters/vkm/api/orders/outright_order_ops.hpp"
#include "adapters/vkm/api/orders/strategy_order_ops.hpp"
#include "adapters/vkm/api/session/login.hpp"
#include "adapters/vkm/services/marketdata/vkm_subscription_session.hpp"
#include "adapters/vkm/services/marketdata/ws_subscriptions.hpp"
#include "adapters/vkm/services/session/ws_session.hpp"
#include "services/lifecycle/command_runner.hpp"

namespace tessaro::adapters::vkm::services::lifecycle::runner {
namespace asio = boost::asio;
namespace messaging = ::tessaro::infra::messaging;
namespace command_runner = ::tessaro::services::lifecycle::command_runner;
namespace handler = ::tessaro::adapters::vkm::api::messaging::handler;

namespace {

// The request branches whose services live in other modules, plugged in one per line; a branch
// left empty refuses its requests.
handler::VkmRequestBranches vkm_runner_branches(
    const std::shared_ptr<context::VkmWorkerContext>& context) {
    // Each closure below holds its own shared_ptr to the context. The closures are plain functions
    // that return the callee's awaitable, so a running request has only a reference to the
    // context; the shared_ptr stored in the branch is what keeps that reference valid.
    handler::VkmRequestBranches branches;
    branches.login = [context](handler::VkmRestRequestContext request,
                               handler::NatsMessage message) {
        return api::session::login::handle_vkm_login(*context, std::move(request),
                                                     std::move(message));
    };
    branches.enum_mappings = [context](handler::VkmRestRequestContext request,
                                       handler::NatsMessage message) {
        return api::metadata::get_enum_mappings(*context, std::move(request), std::move(message));
    };
    branches.outright_order_ops = [context](handler::VkmRestRequestContext request,
                                            handler::NatsMessage message) {
        return api::orders::outright_order_ops::handle_vkm_outright_order_ops(
            *context, std::move(request), std::move(message));
    };
    // Unlike the other branches, this one also receives the shared operation record and passes
    // ownership of it on with the request.
    branches.strategy_order_ops =
        [context](handler::VkmRestRequestContext request, handler::NatsMessage message,
                  std::shared_ptr<::tessaro::services::orders::operation_registry::OperationRecord>
                      operation) {
            return api::orders::strategy_order_ops::handle_vkm_strategy_order_ops(
                *context, std::move(request), std::move(message), std::move(operation));
        };
    // The two subscription branches pass just the session handle and the websocket state. The
    // handle is read from the context at each call, not when the branch is made.
    branches.market_data_subscribe = [context](handler::VkmRestRequestContext request,
                                               handler::NatsMessage message) {
        return api::marketdata::market_data_subscription::vkm_market_data_subscribe_handler(
            std::move(request), std::move(message), context->md_subscriptions, context->ws_session);
    };
    branches.market_data_dom_subscribe = [context](handler::VkmRestRequestContext request,
                                                   handler::NatsMessage message) {
        return api::marketdata::market_data_subscription::vkm_market_data_dom_subscribe_handler(
            std::move(request), std::move(message), context->md_subscriptions, context->ws_session);
    };
    return branches;
}

}  // namespace

// An awaitable does its work only once awaited, and config and signal are references, so the
// caller must keep both alive until the returned awaitable has completed.
asio::awaitable<Result<void, AdapterRunError>> run_vkm_adapter(
    ozmira_shared::nats::nats_client::NatsClient client, const AppConfig& config,
    const ::tessaro::infra::process::TerminationSignal& signal) {
    // The adapter's lasting state; its task service runs one websocket session per login and is
    // stopped on every way out, so no session outlives the runner.
    std::shared_ptr<context::VkmWorkerContext> context = session::ws::new_vkm_worker_context();
    // Started before any request is served, so the subscription branches and every websocket
    // authentication find it; stopped after the websocket session on every way out.
    const auto executor = co_await asio::this_coro::executor;
    // Until this assignment the context holds a default handle, through which a replay request is
    // answered as unavailable. The function built here from the websocket state becomes the
    // session's replay, run once for each attempt to put the standing set back.
    context->md_subscriptions =
        marketdata::vkm_subscription_session::start_vkm_subscription_session(
            executor,
            marketdata::ws_subscriptions::vkm_subscription_command_sender(context->ws_session));
    command_runner::CommandRunnerSpec spec;
    spec.log_target = kTarget;
    spec.shutdown_message = "VKM adapter received shutdown signal";
    spec.subjects = messaging::build_vkm_command_subjects;
    // Both arguments are ignored; the handler gets what it needs from the branches, and with them
    // a share of the context.
    spec.start = [context](messaging::NatsClient, const WorkerIdentity&) {
        // The handler builds the identity anew for every message from the configuration.
        handler::VkmHandlerOptions options;
        options.branches = vkm_runner_branches(context);
        return std::make_shared<handler::VkmRequestHandler>(std::move(options));
    };
    // This lambda is itself a coroutine, so it reads the context through its closure object, which
    // must outlive the awaitable it returns. The websocket task goes first because an
    // authentication still in progress could otherwise ask an already stopped session for a
    // replay.
    spec.stop = [context]() -> asio::awaitable<void> {
        co_await context->task_service.stop();
        co_await marketdata::vkm_subscription_session::shutdown_vkm_subscription_session(
            context->md_subscriptions);
    };
    spec.stop_on_early_exit = true;
    co_return co_await command_runner::run_command_adapter(std::move(client), config, signal,
                                                           std::move(spec));
}

}  // namespace tessaro::adapters::vkm::services::lifecycle::runner
