/*
 * Turns an incoming NATS message into a call of the service that serves it. For each message the
 * configuration is obtained, the worker's identity is built from it and the subject is matched
 * against that identity, so an error in any of these steps ends the request before anything is
 * logged. A matched route then either is answered in place or awaits a session function, whose
 * result becomes the result of the request. The class wraps this path in a runtime ticket that is
 * held until the serving has finished.
 */
#include "adapters/cqg/api/messaging/handler.hpp"

#include <array>
#include <optional>
#include <vector>

#include "adapters/cqg/services/session/subjects.hpp"
#include "api/configuration/endpoints_update.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/reply.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::cqg::api::messaging::handler {
namespace asio = boost::asio;
namespace nats = ozmira_shared::nats;
namespace logging = ozmira_shared::utils::logging;
namespace session = services::session;

namespace {

// build_cqg_subjects' order, position by position.
constexpr std::array<CqgRoute, 8> kCqgSubjectRoutes = {
    CqgRoute::Ready,         CqgRoute::Login,           CqgRoute::MarketData,
    CqgRoute::DomMarketData, CqgRoute::OutrightOrder,   CqgRoute::ProductList,
    CqgRoute::ContractList,  CqgRoute::EndpointsUpdate,
};

void log_cqg_handler_line(logging::Level level, std::string_view message,
                          std::span<const logging::LogField> fields = {}) {
    if (!logging::log_enabled(level, kTarget)) return;
    logging::log_event(level, kTarget, message, fields);
}

}  // namespace

// The matched position is looked up in the table rather than cast to the enum, since the two
// orders differ: position 2 is MarketData, whose enum value is 4. A change in the order of
// build_cqg_subjects must be made in the table too, or commands go to the wrong route.
Result<std::optional<CqgRoute>> route_cqg_subject(const WorkerIdentity& identity,
                                                  std::string_view subject) {
    auto found = ::tessaro::infra::messaging::find_command_subject(session::build_cqg_subjects,
                                                                   identity, subject);
    if (!found) return Err(std::move(found).error());
    // No match, or a position beyond the table, gives an empty optional inside a successful
    // result. Callers must therefore test both layers: the outer one for an error, the inner one
    // for a route.
    if (!*found || **found >= kCqgSubjectRoutes.size()) return std::optional<CqgRoute>();
    return std::optional(kCqgSubjectRoutes[**found]);
}

// The options and services are borrowed for the whole await, while the client and message belong
// to this frame. That lets the session functions receive the message without a move: this
// coroutine stays suspended until they are done.
asio::awaitable<Result<void, std::string>> handle_cqg_adapter_message(
    const CqgHandlerOptions& options, const session::CqgConnectServices& services,
    NatsClient client, NatsMessage message) {
    auto config = options.config();
    if (!config) co_return Err("configuration error: " + config.error().message);
    auto identity = build_worker_identity(config->tessaro, config->broker_instance);
    if (!identity) co_return Err(ozmira_shared::error::to_display_string(identity.error()));
    auto route = route_cqg_subject(*identity, message.subject);
    if (!route) co_return Err(ozmira_shared::error::to_display_string(route.error()));

    const std::string& broker_instance = config->broker_instance;
    const logging::LogField worker_fields[] = {{"tessaro", config->tessaro},
                                               {"broker_instance", broker_instance}};
    if (logging::log_enabled(logging::Level::Info, kTarget)) {
        const logging::LogField fields[] = {
            {"subject", message.subject}, worker_fields[0], worker_fields[1]};
        log_cqg_handler_line(logging::Level::Info, "cqg adapter received message", fields);
    }
    if (!*route) {
        if (logging::log_enabled(logging::Level::Warn, kTarget)) {
            log_cqg_handler_line(logging::Level::Warn,
                                 "unhandled CQG message received on subject: " + message.subject);
        }
        // An unknown subject is not a failure of the worker, so the request ends with success and
        // the sender gets no answer.
        co_return Ok;
    }

    switch (**route) {
        case CqgRoute::Ready: {
            // A probe without a reply subject leaves nowhere to send the ack, so it ends with
            // success and without a log line.
            if (message.reply.empty()) co_return Ok;
            log_cqg_handler_line(logging::Level::Info,
                                 "cqg adapter ready probe received; responding with ack",
                                 worker_fields);
            auto sent = nats::reply::reply_with_payload(
                client, message.reply, nats::NatsAck<nats::EmptyData>::success({}), "MD0002");
            if (!sent) co_return Err(ozmira_shared::error::to_display_string(sent.error()));
            co_return Ok;
        }
        case CqgRoute::Login:
            co_return co_await session::serve_cqg_login(
                services, options.trade_endpoint, std::move(client), message, broker_instance);
        case CqgRoute::ProductList:
            co_return co_await session::serve_cqg_product_list(services.context, std::move(client),
                                                               message, broker_instance);
        case CqgRoute::ContractList:
            co_return co_await session::serve_cqg_contract_list(services.context, std::move(client),
                                                                message, broker_instance);
        case CqgRoute::MarketData:
            co_return co_await session::serve_cqg_market_data(services.context, std::move(client),
                                                              message, broker_instance);
        case CqgRoute::DomMarketData:
            co_return co_await session::serve_cqg_dom_market_data(
                services.context, std::move(client), message, broker_instance);
        case CqgRoute::OutrightOrder:
            co_return co_await session::serve_cqg_outright_order(
                services.context, std::move(client), message, broker_instance);
        case CqgRoute::EndpointsUpdate: {
            auto updated = ::tessaro::api::configuration::endpoints_update::handle_endpoints_update(
                client, message);
            // The callback is optional and runs after the update has been handled, whether or not
            // that succeeded. The result is kept first and returned afterwards, so a decoding
            // error still reaches the caller.
            if (options.config_changed) options.config_changed();
            co_return updated;
        }
    }
    // Each of the eight routes returns inside the switch, so this is reached only by a value
    // outside the enumerators. A route added to the enum without a case would end here with
    // success and no answer.
    co_return Ok;
}

asio::awaitable<Result<void, std::string>> CqgRequestHandler::handle(NatsClient client,
                                                                     NatsMessage message) {
    // The ticket must be a named local: it then lives in this frame until the inner coroutine has
    // completed. As a temporary it would be released at the end of this statement, before the
    // message is served.
    const session::CqgRuntimeTicket held = session::enter_cqg_runtime(services_.context);
    co_return co_await handle_cqg_adapter_message(options_, services_, std::move(client),
                                                  std::move(message));
}

}  // namespace tessaro::adapters::cqg::api::messaging::handler
