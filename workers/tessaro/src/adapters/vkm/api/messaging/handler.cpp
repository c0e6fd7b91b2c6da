/*
 * Takes each message through configuration, worker identity and subject lookup to a route, then
 * logs the route's line and awaits the code that serves it. Failures of the first three steps end
 * the message before any branch runs. Plugged-in branches go through a helper that refuses the
 * request when the branch is empty, and strategy orders pass admission first. The lookup's index,
 * the route enumeration and the table of log lines share one order and must change together.
 */
#include "adapters/vkm/api/messaging/handler.hpp"

#include <array>

#include "adapters/vkm/api/metadata/metadata_requests.hpp"
#include "adapters/vkm/api/strategy/contract_requests.hpp"
#include "api/configuration/endpoints_update.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/reply.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/orders/operation_service.hpp"

namespace tessaro::adapters::vkm::api::messaging::handler {
namespace asio = boost::asio;
namespace nats = ozmira_shared::nats;
namespace logging = ozmira_shared::utils::logging;
namespace operation_service = ::tessaro::services::orders::operation_service;

namespace {

// The line each route logs before its branch runs (INFO, DEBUG for the order routes, whose
// outcome line is their INFO line); the contract list and enum mappings requests log none, the
// readiness probe logs its own line once it knows it can answer.
constexpr std::array<std::string_view, 14> kVkmRoutingLines = {
    "",
    "routing vkm auth_login message",
    "routing vkm product_list message",
    "",
    "",
    "routing vkm strategy contract_list message",
    "routing vkm strategy contract_create message",
    "routing vkm strategy contract_update message",
    "routing vkm strategy contract_delete message",
    "routing vkm endpoints update message",
    "routing vkm market_data_subscribe message",
    "routing vkm market_data_dom_subscribe message",
    "routing vkm outright_order_ops message",
    "routing vkm strategy_order_ops message",
};

// Drops the line when the level is off. Callers that join strings for the message test the level
// themselves first, because the text would otherwise be built before this check.
void log_vkm_handler_line(logging::Level level, std::string_view message,
                          std::span<const logging::LogField> fields = {}) {
    if (!logging::log_enabled(level, kTarget)) return;
    logging::log_event(level, kTarget, message, fields);
}

// Converts a send result to the text error that branches return.
Result<void, std::string> vkm_handler_sent(Result<void> sent) {
    if (sent) return Ok;
    return Err(ozmira_shared::error::to_display_string(sent.error()));
}

// A request whose service this worker does not have yet: refused at once rather than left to
// time out; without a reply subject there is nobody to tell.
BranchResult refuse_unserved_vkm_request(const NatsClient& client, const NatsMessage& message) {
    // Ends with success, as there is no requester to refuse.
    if (message.reply.empty()) return Ok;
    auto refusal = ozmira_shared::error::api_error_from_code("IN0001").with_field(
        "detail", "the vkm adapter does not serve " + message.subject);
    // The refusal counts as handled: an error comes back only when this reply could not be sent.
    return vkm_handler_sent(nats::reply::reply_with_payload(
        client, message.reply, nats::NatsAck<nats::EmptyData>::failure(std::move(refusal)),
        "IN0001"));
}

// Tests the branch before calling it, since calling an empty `std::function` throws. `branch` is a
// reference into the handler's options, which must outlive the awaited call.
asio::awaitable<BranchResult> run_vkm_branch(const VkmBranch& branch, VkmRestRequestContext context,
                                             NatsMessage message) {
    if (!branch) co_return refuse_unserved_vkm_request(context.client, message);
    co_return co_await branch(std::move(context), std::move(message));
}

asio::awaitable<BranchResult> run_vkm_strategy_order_ops(const VkmStrategyOrderBranch& branch,
                                                         VkmRestRequestContext context,
                                                         NatsMessage message) {
    // Nothing is admitted for a service that is not there: an admitted operation would stay
    // registered with nobody to carry it.
    if (!branch) co_return refuse_unserved_vkm_request(context.client, message);
    // Admission needs the message intact, so it is moved into the branch only afterwards.
    auto admitted =
        co_await operation_service::admit_order_operation(context.client, message, "OR0001");
    // A failed admission ends the message with its error text, and the branch does not run.
    if (!admitted) co_return Err(ozmira_shared::error::to_display_string(admitted.error()));
    // The `Answered` kind also stops here, but with success: there is no operation left for the
    // branch to carry.
    if (admitted->kind == operation_service::AdmissionOutcome::Kind::Answered) co_return Ok;
    // Hands this holder of the operation record over to the branch, which gets it together with
    // the request.
    auto record = std::move(admitted->record);
    co_return co_await branch(std::move(context), std::move(message), std::move(record));
}

}  // namespace

// Tells three cases apart: an error when the lookup fails, an empty optional when no subject
// matches, and a route otherwise.
Result<std::optional<VkmRoute>> route_vkm_subject(const WorkerIdentity& identity,
                                                  std::string_view subject) {
    namespace messaging = ::tessaro::infra::messaging;
    auto found =
        messaging::find_command_subject(messaging::build_vkm_command_subjects, identity, subject);
    if (!found) return Err(std::move(found).error());
    if (!*found) return std::optional<VkmRoute>();
    // The first dereference opens the result, the second the optional index. The index becomes the
    // route by position, so index 5 is `StrategyContractList`; a subject added in the middle needs
    // its enumerator in the same place.
    return std::optional(static_cast<VkmRoute>(**found));
}

// `options` is held by reference across every suspension below, so its owner must outlive the
// coroutine.
asio::awaitable<BranchResult> handle_vkm_adapter_message(const VkmHandlerOptions& options,
                                                         NatsClient client, NatsMessage message) {
    // Every message passes here, orders among them: the two lines of its arrival are DEBUG, so
    // an order wakes the log writer once, for the line of its outcome.
    if (logging::log_enabled(logging::Level::Debug, kTarget)) {
        log_vkm_handler_line(logging::Level::Debug,
                             "vkm handler invoked: subject=" + message.subject +
                                 ", has_reply=" + (message.reply.empty() ? "false" : "true"));
    }
    // Each of these steps needs the one before it: the identity comes from the configuration, and
    // the route from the identity. The first failure is returned as text, and no reply is sent
    // from here.
    auto config = options.config();
    if (!config) co_return Err("configuration error: " + config.error().message);
    auto identity = build_worker_identity(config->tessaro, config->broker_instance);
    if (!identity) co_return Err(ozmira_shared::error::to_display_string(identity.error()));
    auto route = route_vkm_subject(*identity, message.subject);
    if (!route) co_return Err(ozmira_shared::error::to_display_string(route.error()));

    // Built once for two lines, the DEBUG line of arrival and the line of the readiness probe.
    const logging::LogField worker_fields[] = {{"tessaro", config->tessaro},
                                               {"broker_instance", config->broker_instance}};
    if (logging::log_enabled(logging::Level::Debug, kTarget)) {
        const logging::LogField fields[] = {
            {"subject", message.subject}, worker_fields[0], worker_fields[1]};
        log_vkm_handler_line(logging::Level::Debug, "vkm adapter received message", fields);
    }
    // The message is not answered here, even if it carries a reply subject; the WARN line is its
    // only trace.
    if (!*route) {
        if (logging::log_enabled(logging::Level::Warn, kTarget)) {
            log_vkm_handler_line(logging::Level::Warn,
                                 "unhandled message received on subject: " + message.subject);
        }
        co_return Ok;
    }

    const VkmRoute selected = **route;
    // The route's number is the index into the table, so both must keep the same order and length.
    // An empty entry, as for `Ready` at 0 or `ContractList` at 3, logs nothing here.
    if (const std::string_view line = kVkmRoutingLines[static_cast<std::size_t>(selected)];
        !line.empty()) {
        const bool order_route =
            selected == VkmRoute::OutrightOrderOps || selected == VkmRoute::StrategyOrderOps;
        log_vkm_handler_line(order_route ? logging::Level::Debug : logging::Level::Info, line);
    }
    // `client` is not moved, because the readiness probe and the endpoints update below still use
    // it directly.
    VkmRestRequestContext context{client, options.trade_endpoint, options.mutation_deadline};
    const VkmRequestBranches& branches = options.branches;
    // There is no default case, so a compiler with switch warnings on can point out a route that
    // has no case.
    switch (selected) {
        case VkmRoute::Ready:
            // Without a reply subject the probe ends before its log line, so that line stands for
            // a probe that can be answered.
            if (message.reply.empty()) co_return Ok;
            log_vkm_handler_line(logging::Level::Info,
                                 "vkm adapter ready probe received; responding with ack",
                                 worker_fields);
            co_return vkm_handler_sent(nats::reply::reply_with_payload(
                client, message.reply, nats::NatsAck<nats::EmptyData>::success({}), "MD0002"));
        case VkmRoute::Login:
            co_return co_await run_vkm_branch(branches.login, std::move(context),
                                              std::move(message));
        case VkmRoute::ProductList:
            // Called directly, not through `VkmRequestBranches`, so this route, like the contract
            // list and the strategy contract routes, is not refused for an empty branch.
            co_return co_await metadata::get_product(std::move(context), std::move(message));
        case VkmRoute::ContractList:
            co_return co_await metadata::get_contracts(std::move(context), std::move(message));
        case VkmRoute::EnumMappings:
            co_return co_await run_vkm_branch(branches.enum_mappings, std::move(context),
                                              std::move(message));
        case VkmRoute::StrategyContractList:
            co_return co_await strategy::contract_list(std::move(context), std::move(message));
        case VkmRoute::StrategyContractCreate:
            co_return co_await strategy::contract_create(std::move(context), std::move(message));
        case VkmRoute::StrategyContractUpdate:
            co_return co_await strategy::contract_update(std::move(context), std::move(message));
        case VkmRoute::StrategyContractDelete:
            co_return co_await strategy::contract_delete(std::move(context), std::move(message));
        case VkmRoute::EndpointsUpdate: {
            auto updated = ::tessaro::api::configuration::endpoints_update::handle_endpoints_update(
                client, message);
            // Runs whatever the result of the update, and before that result is returned. The hook
            // is optional, hence the test.
            if (options.config_changed) options.config_changed();
            co_return updated;
        }
        case VkmRoute::MarketDataSubscribe:
            co_return co_await run_vkm_branch(branches.market_data_subscribe, std::move(context),
                                              std::move(message));
        case VkmRoute::MarketDataDomSubscribe:
            co_return co_await run_vkm_branch(branches.market_data_dom_subscribe,
                                              std::move(context), std::move(message));
        case VkmRoute::OutrightOrderOps:
            // Goes through the plain helper with no admission here, unlike the strategy orders
            // below.
            co_return co_await run_vkm_branch(branches.outright_order_ops, std::move(context),
                                              std::move(message));
        case VkmRoute::StrategyOrderOps:
            co_return co_await run_vkm_strategy_order_ops(branches.strategy_order_ops,
                                                          std::move(context), std::move(message));
    }
    // Each case above returns by itself, so only a value outside the enumeration would get here.
    co_return Ok;
}

}  // namespace tessaro::adapters::vkm::api::messaging::handler
