#include "adapters/vkm/api/session/login.hpp"

#include "adapters/vkm/services/session/login_service.hpp"
#include "adapters/vkm/services/session/ws_task_service.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
// The reply envelope of a login is compiled here, its only writer.
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/wire/ack.hpp"

namespace tessaro::adapters::vkm::api::session::login {
namespace {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace logging = ozmira_shared::utils::logging;
namespace payload = ozmira_shared::nats::nats_payload;
namespace login_service = services::session::login_service;
using LoginAck = ozmira_shared::nats::NatsAck<payload::LoginSuccess>;
using ozmira_shared::error::ApiError;
using request_support::answer_vkm_request;
using request_support::log_vkm_request;

constexpr std::string_view kLoginReplyCode = "AU0108";

ApiError login_refusal(std::string_view code, std::string_view message, std::string_view key) {
    return ozmira_shared::error::api_error_from_code(code).with_message(message).with_key(key);
}

}  // namespace

asio::awaitable<ozmira_shared::Result<payload::LoginSuccess>> start_vkm_ws_task(
    services::context::VkmWorkerContext& context, request_support::NatsClient client,
    payload::AuthLoginRequest request, request_support::NetworkEndpoint endpoint) {
    auto [publication, published] = async::oneshot<payload::LoginSuccess>();
    std::optional<std::string> environment;
    if (request.meta) environment = request.meta->app_env;
    login_service::VkmLoginInputs inputs{std::move(request),
                                         endpoint,
                                         std::move(environment),
                                         {std::move(client), endpoint},
                                         std::move(publication)};
    auto prepare = login_service::vkm_login_preparation(context, std::move(inputs));
    co_return co_await hand_over_vkm_login(context.task_service, std::move(prepare),
                                           std::move(published));
}

asio::awaitable<ozmira_shared::Result<payload::LoginSuccess>> hand_over_vkm_login(
    services::session::ws_task_service::VkmWsTaskService& service,
    services::session::ws_task_service::VkmWsPrepare prepare,
    async::OneshotReceiver<payload::LoginSuccess> published) {
    auto outcome = co_await service.replace_vkm_ws_task(std::move(prepare));
    if (!outcome) co_return Err(std::move(outcome).error());
    auto success = co_await published.recv();
    if (!success)
        co_return Err(services::session::ws_task_service::vkm_ws_replacement_failed("publication"));
    co_return std::move(*success);
}

asio::awaitable<request_support::BranchResult> handle_vkm_login(
    services::context::VkmWorkerContext& context, request_support::VkmRestRequestContext request,
    request_support::NatsMessage message) {
    if (message.reply.empty()) {
        log_vkm_request(logging::Level::Warn, kLoginTarget,
                        "received VKM login message without reply subject; ignoring non-request "
                        "message");
        co_return Ok;
    }
    auto decoded = ozmira_shared::codec::read_text<payload::AuthLoginRequest>(message.payload);
    if (!decoded) {
        log_vkm_request(logging::Level::Warn, kLoginTarget, "received invalid login payload",
                        {{"error", decoded.error().text()}});
        co_return answer_vkm_request(
            request, message.reply,
            LoginAck::failure(
                login_refusal("AU0110", "invalid login payload", "AU0110.invalidLoginPayload")),
            kLoginReplyCode, "Failed to send error response for invalid payload");
    }
    if (!decoded->meta) {
        co_return answer_vkm_request(
            request, message.reply,
            LoginAck::failure(login_refusal("AU0110", "login request missing metadata",
                                            "AU0110.missingMetadata")),
            kLoginReplyCode, "Failed to send error response for missing metadata");
    }
    auto endpoint = request.trade_endpoint();
    if (!endpoint) {
        co_return answer_vkm_request(
            request, message.reply,
            LoginAck::failure(login_refusal("AU0111", "no trade endpoint configured for tessaro",
                                            "AU0111.missingTradeEndpoint")),
            kLoginReplyCode, "Failed to send error response for missing trade endpoint");
    }
    const std::string environment = decoded->meta->app_env.value_or("default");
    log_vkm_request(logging::Level::Info, kLoginTarget, "received login request",
                    {{"username", decoded->username},
                     {"password", "********"},
                     {"environment", environment},
                     {"trade_host", endpoint->ip},
                     {"trade_port", std::to_string(endpoint->port)}});
    auto outcome =
        co_await start_vkm_ws_task(context, request.client, std::move(*decoded), *endpoint);
    auto ack = outcome ? LoginAck::success(std::move(outcome).value())
                       : LoginAck::failure(std::move(outcome).error());
    co_return answer_vkm_request(request, message.reply, std::move(ack), kLoginReplyCode,
                                 "Failed to send login response");
}

}  // namespace tessaro::adapters::vkm::api::session::login
