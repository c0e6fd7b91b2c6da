#include "adapters/vkm/services/session/ws_session.hpp"

#include <boost/asio/this_coro.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "adapters/vkm/api/accounts/account_info.hpp"
#include "adapters/vkm/api/connection/ws_conn_status.hpp"
#include "adapters/vkm/api/connection/ws_ping.hpp"
#include "adapters/vkm/api/connection/ws_router.hpp"
#include "adapters/vkm/api/device_info/device_data.hpp"
#include "adapters/vkm/api/marketdata/market_data.hpp"
#include "adapters/vkm/api/marketdata/market_data_dom.hpp"
#include "adapters/vkm/api/orders/provider_results.hpp"
#include "adapters/vkm/api/orders/trade_order.hpp"
#include "adapters/vkm/api/trades/trade_fill.hpp"
#include "adapters/vkm/api/trades/trader_position.hpp"
#include "adapters/vkm/infra/rest/endpoint_address.hpp"
#include "adapters/vkm/services/session/ws_frames.hpp"
#include "adapters/vkm/services/session/ws_session_callables.hpp"
#include "adapters/vkm/services/session/ws_tls_preparation.hpp"
#include "adapters/vkm/websocket/ws_client.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::vkm::services::session::ws {
namespace {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace conn = ::tessaro::adapters::vkm::api::connection;
namespace logging = ozmira_shared::utils::logging;
namespace subject = ozmira_shared::nats;
using ozmira_shared::nats::nats_client::NatsClient;

void ws_session_log(logging::Level level, std::string_view message,
                    std::vector<logging::LogField> fields = {}) {
    if (!logging::log_enabled(level, kWsSessionTarget)) return;
    logging::log_event(level, kWsSessionTarget, message, fields);
}

// The eight subjects of a session, in the order they are built.
struct WsSessionSubjects {
    std::string ping;
    std::string error;
    std::string conn;
    std::string price;
    std::string depth;
    std::string fill;
    std::string order;
    std::string position;
};

std::optional<WsSessionSubjects> build_ws_session_subjects(const WorkerIdentity& identity) {
    struct Row {
        Result<std::string> (*build)(const subject::BrokerSubjectScope&);
        std::string WsSessionSubjects::*slot;
        std::string_view failure;
    };
    static constexpr Row kRows[] = {
        {subject::sys_ping_evt_subject, &WsSessionSubjects::ping,
         "failed to build ping stats subject for VKM websocket"},
        {subject::sys_error_evt_subject, &WsSessionSubjects::error,
         "failed to build error subject for VKM websocket"},
        {subject::sys_conn_evt_subject, &WsSessionSubjects::conn,
         "failed to build connection status subject for VKM websocket"},
        {subject::mktdata_price_evt_subject, &WsSessionSubjects::price,
         "failed to build market data price subject for VKM websocket"},
        {subject::mktdata_dom_price_evt_subject, &WsSessionSubjects::depth,
         "failed to build market data DOM price subject for VKM websocket"},
        {subject::trade_fill_evt_subject, &WsSessionSubjects::fill,
         "failed to build trade fill subject for VKM websocket"},
        {subject::trade_order_evt_subject, &WsSessionSubjects::order,
         "failed to build trade order subject for VKM websocket"},
        {subject::trade_position_evt_subject, &WsSessionSubjects::position,
         "failed to build trade position subject for VKM websocket"},
    };
    WsSessionSubjects out;
    for (const auto& row : kRows) {
        auto built = row.build(identity);
        if (!built) {
            ws_session_log(logging::Level::Warn, row.failure, {{"error", built.error().error_msg}});
            return std::nullopt;
        }
        out.*row.slot = std::move(built).value();
    }
    return out;
}

api::trades::trade_fill::PublishEvent ws_subject_publisher(NatsClient nats, std::string subject) {
    return [nats = std::move(nats),
            subject = std::move(subject)](std::string event) -> Result<void, std::string> {
        auto published = nats.publish(subject, event);
        if (!published) return Err(std::move(published).error().text);
        return Ok;
    };
}

}  // namespace

asio::awaitable<void> run_vkm_ws_session(context::VkmWorkerContext& context,
                                         VkmWsSessionOptions options,
                                         context::VkmWsSessionInputs inputs, std::string token,
                                         std::uint64_t generation) {
    const auto executor = co_await asio::this_coro::executor;
    auto& clock = async::clock_of(executor);
    const std::string url = infra::rest::vkm_ws_url(inputs.endpoint, "ws");
    ws_session_log(logging::Level::Info, "starting VKM websocket client", {{"ws_url", url}});

    auto config = options.load_config();
    if (!config) {
        ws_session_log(logging::Level::Warn, "failed to load adapter config for VKM websocket",
                       {{"error", config.error().message}});
        co_return;
    }
    auto identity = build_worker_identity(config->tessaro, config->broker_instance);
    if (!identity) {
        ws_session_log(logging::Level::Warn, "failed to build broker subjects for VKM websocket",
                       {{"error", identity.error().error_msg}});
        co_return;
    }
    auto subjects = build_ws_session_subjects(*identity);
    if (!subjects) co_return;

    auto status_sink = conn::spawn_vkm_conn_status_publisher(executor, inputs.nats, subjects->conn);
    auto ping_publisher = conn::spawn_vkm_ordered_publisher(executor, inputs.nats, subjects->ping,
                                                            "VKM WS ping stats");
    auto ping_state = conn::new_vkm_ping_state();
    conn::VkmPingStatsSink ping_stats = [ping_publisher](std::string event) {
        (void)ping_publisher.queue(std::move(event));
    };
    auto ping_tick = conn::new_vkm_ping_tick(ping_state, ping_stats, clock);

    auto lanes = infra::websocket::new_vkm_ws_lanes();
    context.ws_session.reset(std::move(lanes.first));

    // The router and the handlers it dispatches to, each over this session's subjects.
    const auto mappings = [&context] { return context.enum_mappings.read_vkm_enum_mappings(); };
    conn::VkmWsRouterHandlers handlers;
    handlers.pong = conn::new_vkm_pong_handler(ping_state, ping_stats, clock);
    // Device-data requests are served off the router by a task of this session; the router
    // goes on routing while the library collects, and the session's end abandons a collection.
    const api::device_info::VkmDeviceTypeLabel device_label =
        [mappings](std::int32_t type) -> std::optional<std::string> {
        const auto shared = mappings();
        const auto& table = *shared;
        if (!table) return std::nullopt;
        const auto found = table->server_request_device_data_type.find(std::to_string(type));
        if (found == table->server_request_device_data_type.end()) return std::nullopt;
        return found->second;
    };
    const api::device_info::VkmDeviceDataFailure device_failure =
        [router_errors = VkmWsRouterErrorSink{executor, inputs.nats, subjects->error}](
            const ozmira_shared::error::ApiError& error) {
            ws_session_log(logging::Level::Warn, "VKM device-data request failed",
                           {{"error", error.error_code + ": " + error.error_msg}});
            queue_vkm_ws_router_error(router_errors, error);
        };
    auto device_data = std::make_shared<api::device_info::VkmDeviceDataRunner>(
        executor, context.ws_session, device_label, device_failure, options.collect_device_data);
    handlers.device_data = [device_data](const ozmira_shared::codec::Value& message) {
        device_data->queue(message);
        return Result<void>(Ok);
    };
    handlers.price = [price = api::marketdata::market_data::VkmMarketDataContext{
                          api::marketdata::market_data::nats_event_publisher(inputs.nats),
                          subjects->price}](conn::VkmFrame& message) -> Result<void> {
        return api::marketdata::market_data::handle_vkm_market_data(price, message);
    };
    handlers.depth = [depth = api::marketdata::market_data_dom::VkmMarketDataDomContext{
                          api::marketdata::market_data::nats_event_publisher(inputs.nats),
                          subjects->depth}](conn::VkmFrame& message) -> Result<void> {
        return api::marketdata::market_data_dom::handle_vkm_market_data_dom(depth, message);
    };
    handlers.fill = [mappings, publish = ws_subject_publisher(inputs.nats, subjects->fill)](
                        conn::VkmFrame& message) -> Result<void> {
        return api::trades::trade_fill::handle_vkm_trade_fill(message, *mappings(), publish);
    };
    handlers.positions = [mappings,
                          publish = ws_subject_publisher(inputs.nats, subjects->position)](
                             conn::VkmFrame& message) -> Result<void> {
        return api::trades::trader_position::handle_vkm_trader_positions(message, *mappings(),
                                                                         publish);
    };
    handlers.order_update = [mappings,
                             enqueue = api::orders::trade_order::spawn_vkm_trade_order_publisher(
                                 executor, inputs.nats, subjects->order, &context.receipt_hold)](
                                conn::VkmFrame& message) -> Result<void> {
        return api::orders::trade_order::handle_vkm_trade_order_update(message, *mappings(),
                                                                       enqueue);
    };
    // The back end's answers to order operations: recorded from every message of an
    // authenticated connection, published by this session's own task until the router is gone.
    handlers.provider_result_tap =
        api::orders::provider_results::start_vkm_provider_result_publisher(
            executor, {&context.provider_results, &context.ws_session, mappings,
                       api::orders::provider_results::nats_operation_event_publisher(inputs.nats),
                       &context.receipt_hold});
    handlers.queue_status = [status_sink](conn::ConnectionStatus status,
                                          std::optional<conn::ConnectionReasonCode> reason) {
        (void)status_sink(status, reason);
    };
    // Accounts: every connection opens an account session of its own (the connect step below),
    // the router stores the back end's figures under it, and the status step marks them
    // disconnected once the connection is down.
    auto* accounts = context.accounts;
    auto session_tag = api::accounts::account_info::new_vkm_session_tag(*accounts);
    handlers.account = [session_tag, accounts](conn::VkmFrame& message) {
        return api::accounts::account_info::handle_vkm_account_info(message, *session_tag,
                                                                    *accounts);
    };
    const auto account_tag = [session_tag] { return session_tag->read(); };
    const auto reset_accounts = [session_tag, accounts] {
        api::accounts::account_info::reset_vkm_account_session(*session_tag, *accounts);
    };

    // Each authentication asks the market-data subscription session to put everything back; a
    // context without one (the connection alone) has nothing to put back.
    if (context.md_subscriptions.started()) {
        handlers.subscriptions_authenticated = [&context] {
            return marketdata::vkm_subscription_session::send_vkm_subscription_command(
                context.md_subscriptions);
        };
    }
    auto router = std::make_shared<conn::VkmWsRouter>(std::move(handlers), context.ws_session);

    // The client's hooks.
    auto publish_error = [executor, nats = inputs.nats, subject = subjects->error](
                             ozmira_shared::error::ApiError error, std::string_view label) {
        ws_frames::spawn_vkm_ws_error_event(executor, nats, subject, error, label);
    };
    auto token_state = std::make_shared<VkmWsTokenState>(std::move(token));
    VkmWsStatusStep status_step{&context.ws_session, accounts, account_tag,
                                [status_sink](conn::ConnectionStatus status,
                                              std::optional<conn::ConnectionReasonCode> reason) {
                                    (void)status_sink(status, reason);
                                }};
    VkmWsRouterErrorSink router_errors{executor, inputs.nats, subjects->error};

    infra::websocket::VkmWsClientConfig client;
    client.url = url;
    client.initial_message = std::nullopt;
    client.reconnect_delay = options.reconnect_delay;
    client.heartbeat_interval = options.heartbeat_interval;
    client.auth_message_builder = [token_state]() -> std::optional<std::string> {
        return build_vkm_ws_auth_message(*token_state);
    };
    client.ping_tick = std::move(ping_tick);
    client.on_connected = [router, reset_accounts] {
        router->connected();
        reset_accounts();
    };
    client.router = [router](const infra::websocket::WsFrame& frame) {
        return router->route(frame);
    };
    client.on_status = [status_step](conn::ConnectionStatus status,
                                     std::optional<conn::ConnectionReasonCode> reason) {
        apply_vkm_ws_status(status_step, status, reason);
    };
    client.on_router_error = [router_errors](const ozmira_shared::error::ApiError& error) {
        queue_vkm_ws_router_error(router_errors, error);
    };
    client.is_relogin_error = is_vkm_ws_relogin_error;
    client.is_fatal_error = is_vkm_ws_fatal_error;
    client.relogin =
        start_vkm_ws_relogin(VkmWsRelogin{&context.login_state, generation, inputs.endpoint,
                                          token_state, publish_error, options.relogin});
    client.command_receivers = std::move(lanes.second);
    client.session_state = &context.ws_session;

    auto prepared = co_await prepare_vkm_ws_tls_connector(inputs.endpoint);
    if (!prepared) {
        const auto& error = prepared.error();
        ws_session_log(logging::Level::Warn, "failed to prepare VKM pinned websocket TLS connector",
                       {{"code", error.error_code}, {"message", error.error_msg}});
        publish_error(error, "ws tls bootstrap");
        co_return;
    }
    client.tls_connector = std::move(prepared).value();
    if (vkm_ws_endpoint_is_pinned(inputs.endpoint)) {
        client.tls_rebuild = [rebuild = rebuild_vkm_ws_tls_connector(inputs.endpoint)]()
            -> asio::awaitable<Result<std::optional<infra::websocket::TlsConnector>>> {
            auto rebuilt = co_await rebuild();
            if (!rebuilt) co_return Err(std::move(rebuilt).error());
            co_return std::optional<infra::websocket::TlsConnector>(std::move(rebuilt).value());
        };
    }

    async::Watch<bool> shutdown{false};
    auto ended =
        co_await infra::websocket::run_vkm_ws_client(std::move(client), shutdown.subscribe());
    context.ws_session.end_session();
    if (!ended) publish_error(ended.error(), "ws client run");
}

std::unique_ptr<context::VkmWorkerContext> new_vkm_worker_context(
    VkmWsSessionOptions options, ws_task_service::VkmWsTaskDurations durations) {
    // The body needs the context it belongs to; the context is made first and the body finds it
    // through this cell, which is filled before any login can start a session.
    auto cell = std::make_shared<context::VkmWorkerContext*>(nullptr);
    auto made = std::make_unique<context::VkmWorkerContext>(
        [cell, options = std::move(options)](context::VkmWsSessionInputs inputs, std::string token,
                                             std::uint64_t generation) {
            return run_vkm_ws_session(**cell, options, std::move(inputs), std::move(token),
                                      generation);
        },
        durations);
    *cell = made.get();
    return made;
}

}  // namespace tessaro::adapters::vkm::services::session::ws
