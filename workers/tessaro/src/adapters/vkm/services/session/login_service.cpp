#include "adapters/vkm/services/session/login_service.hpp"

#include <limits>

#include "adapters/vkm/dtos/login/login_body_dto.hpp"
#include "adapters/vkm/dtos/login/login_user_details_dto.hpp"
#include "adapters/vkm/infra/metadata/enum_mappings_client.hpp"
#include "adapters/vkm/infra/rest/pinned_client.hpp"
#include "adapters/vkm/infra/rest/response/error_response.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::vkm::services::session::login_service {

namespace {
namespace asio = boost::asio;
namespace rest = ::tessaro::adapters::vkm::infra::rest;
namespace login_body = ::tessaro::adapters::vkm::dtos::login::login_body_dto;
using ozmira_shared::Err;
using ozmira_shared::Result;
using ozmira_shared::codec::Value;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::utils::white_space::trim_white_space;
namespace async = ozmira_shared::async;
namespace enum_client = ::tessaro::adapters::vkm::infra::metadata::enum_mappings_client;
namespace user_details = ::tessaro::adapters::vkm::dtos::login::login_user_details_dto;
using ozmira_shared::Ok;
using ozmira_shared::error::ApiError;
using ozmira_shared::nats::nats_payload::AuthLoginMeta;
using ozmira_shared::nats::nats_payload::AuthLoginRequest;
using ozmira_shared::nats::nats_payload::LoginSuccess;
using state::metadata::enum_mappings_state::EnumMappings;

// A text member, trimmed; none when absent, not a text or blank.
std::optional<std::string> vkm_trimmed_text_member(const Value& result, std::string_view name) {
    const Value* member = result.is_object() ? result.find(name) : nullptr;
    if (member == nullptr || !member->is_string()) return std::nullopt;
    const auto trimmed = trim_white_space(member->as_string());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

asio::awaitable<void> run_vkm_login_session(const context::VkmWsSessionBody& body,
                                            context::VkmWsSessionInputs inputs, std::string token,
                                            std::uint64_t generation) {
    co_await body(std::move(inputs), std::move(token), generation);
}

// One recovery attempt's exchange: the refresh when a refresh token is kept (its failures only
// lead to the credential re-login), else the re-login. The result and the refresh token used.
asio::awaitable<Result<std::pair<Value, std::optional<std::string>>>> vkm_recovery_exchange(
    const rest::NetworkEndpoint& endpoint, const VkmLoginContext& context) {
    if (context.refresh_token) {
        auto refreshed = co_await [&]() -> asio::awaitable<Result<Value>> {
            std::string body;
            login_body::write_vkm_refresh_token_body(
                login_body::VkmRefreshTokenBody{*context.refresh_token}, body);
            auto client = co_await rest::build_vkm_rest_client(endpoint);
            if (!client) co_return Err(std::move(client).error());
            std::optional<std::string> no_token;
            auto reply = co_await rest::vkm_rest_post_json(
                *client, rest::join_vkm_url(endpoint, "/user/refresh_token"), no_token,
                std::move(body));
            if (!reply) co_return Err(std::move(reply).error());
            auto payload = rest::response::parse_vkm_error_response(*reply, "VKM0001");
            if (!payload) co_return Err(std::move(payload).error());
            if (payload->result.is_null())
                co_return Err(api_error_from_code("US0004")
                                  .with_message("VKM refresh response missing result payload")
                                  .with_key("US0004.refreshResultMissing"));
            co_return std::move(payload->result);
        }();
        if (refreshed) co_return std::make_pair(std::move(*refreshed), context.refresh_token);
        OZ_LOG_WARN(kLoginServiceTarget,
                    "VKM refresh-token recovery failed; falling back to credential re-login "
                    "code={} message={}",
                    refreshed.error().error_code, refreshed.error().error_msg);
    }
    AuthLoginRequest request;
    request.username = context.username;
    request.password = context.password;
    request.meta.emplace();
    request.meta->app_env = context.environment;
    auto relogin = co_await relogin_vkm_with_credentials(endpoint, std::move(request));
    if (!relogin) co_return Err(std::move(relogin).error());
    co_return std::make_pair(std::move(*relogin), std::optional<std::string>{});
}

asio::awaitable<Result<std::string>> vkm_recovery_attempt(VkmLoginState& login_state,
                                                          std::uint64_t generation,
                                                          const rest::NetworkEndpoint& endpoint) {
    auto snapshot = login_state.snapshot();
    if (!snapshot || snapshot->first != generation) {
        OZ_LOG_WARN(kLoginServiceTarget,
                    "no cached login context available for websocket re-authentication code={}",
                    "AU0110");
        co_return Err(vkm_reauth_cache_missing_error());
    }
    VkmLoginContext kept = std::move(snapshot->second);
    auto exchanged = co_await vkm_recovery_exchange(endpoint, kept);
    if (!exchanged) co_return Err(std::move(exchanged).error());
    const Value& result = exchanged->first;
    const Value* token = result.is_object() ? result.find("token") : nullptr;
    if (token == nullptr || !token->is_string())
        co_return Err(api_error_from_code("US0004")
                          .with_message("VKM auth/refresh response missing token payload")
                          .with_key("US0004.authTokenPayloadMissing"));
    std::string new_token = token->as_string();
    // A reply that names no refresh token keeps the one just used (none after a re-login); one
    // that names a blank one removes it.
    std::optional<std::string> refresh_token = exchanged->second;
    if (const Value* named = result.is_object() ? result.find("refresh_token") : nullptr;
        named != nullptr && named->is_string())
        refresh_token = vkm_trimmed_text_member(result, "refresh_token");

    std::optional<EnumMappings> mappings;
    auto fetched = co_await enum_client::fetch_vkm_enum_mappings(endpoint, new_token);
    if (fetched)
        mappings = std::move(fetched).value();
    else
        OZ_LOG_WARN(kLoginServiceTarget, "VKM enum prefetch failed during recovery code={}",
                    fetched.error().error_code);

    kept.refresh_token = std::move(refresh_token);
    if (!login_state.replace_if_current(generation, std::move(kept), std::move(mappings)))
        co_return Err(vkm_reauth_cache_missing_error());
    co_return new_token;
}
}  // namespace

asio::awaitable<Result<Value>> vkm_login_exchange(
    rest::NetworkEndpoint endpoint, ozmira_shared::nats::nats_payload::AuthLoginRequest request) {
    if (trim_white_space(request.username).empty())
        co_return Err(api_error_from_code("US0001")
                          .with_field("user_id", "")
                          .with_message("Username is required")
                          .with_key("US0001.usernameRequired"));
    if (trim_white_space(request.password).empty())
        co_return Err(api_error_from_code("US0002")
                          .with_message("Password is required")
                          .with_key("US0002.passwordRequired"));
    const std::string url = rest::join_vkm_url(endpoint, "/user/login");
    std::string body;
    login_body::write_vkm_login_body(
        login_body::build_vkm_login_body(request.username, request.password), body);
    auto client = co_await rest::build_vkm_rest_client(endpoint);
    if (!client) co_return Err(std::move(client).error());
    std::optional<std::string> no_token;
    auto reply = co_await rest::vkm_rest_post_json(*client, url, no_token, std::move(body));
    if (!reply) co_return Err(std::move(reply).error());
    OZ_LOG_INFO(kLoginServiceTarget, "Received VKM login response");
    auto payload = rest::response::parse_vkm_error_response(*reply, "VKM0001");
    if (!payload) co_return Err(std::move(payload).error());
    if (payload->result.is_null())
        co_return Err(api_error_from_code("US0004")
                          .with_message("VKM login response missing result payload")
                          .with_key("US0004.loginResultMissing"));
    co_return std::move(payload->result);
}

asio::awaitable<Result<Value>> relogin_vkm_with_credentials(
    rest::NetworkEndpoint endpoint, ozmira_shared::nats::nats_payload::AuthLoginRequest request) {
    co_return co_await vkm_login_exchange(std::move(endpoint), std::move(request));
}

VkmLoginContext build_vkm_login_context(std::string username, std::string password,
                                        std::optional<std::string> environment,
                                        std::optional<std::string> refresh_token) {
    VkmLoginContext context;
    context.username = std::move(username);
    context.password = std::move(password);
    const auto env = environment ? trim_white_space(*environment) : std::string_view{};
    context.environment = env.empty() ? std::string("default") : std::string(env);
    if (refresh_token) {
        const auto trimmed = trim_white_space(*refresh_token);
        if (!trimmed.empty()) context.refresh_token = std::string(trimmed);
    }
    return context;
}

ApiError vkm_reauth_cache_missing_error() {
    return api_error_from_code("AU0110")
        .with_message("no cached login context available for websocket re-authentication")
        .with_key("AU0110.reauthCacheMissing");
}

async::TaskHandle<void> VkmLoginCompletion::start() {
    const std::uint64_t generation =
        context_.login_state.store(std::move(login_context_), std::move(mappings_));
    auto body = run_vkm_login_session(context_.session_body, std::move(inputs_.session),
                                      success_.token, generation);
    auto task = async::spawn(executor_, std::move(body));
    (void)std::move(inputs_.reply).send(success_);
    return task;
}

asio::awaitable<Result<std::unique_ptr<VkmLoginCompletion>>> login_vkm(
    context::VkmWorkerContext& context, VkmLoginInputs inputs) {
    auto exchanged = co_await vkm_login_exchange(inputs.endpoint, inputs.request);
    if (!exchanged) co_return Err(std::move(exchanged).error());
    const Value& result = *exchanged;
    auto token = rest::response::extract_vkm_login_token(result);
    if (!token) co_return Err(std::move(token).error());
    LoginSuccess success;
    success.token = std::move(token).value();
    if (const Value* details = result.is_object() ? result.find("user_details") : nullptr;
        details != nullptr && !details->is_null()) {
        auto read = user_details::read_login_user_details(*details);
        if (read) success.user_details = std::move(read).value();
    }
    auto login_context = build_vkm_login_context(inputs.request.username, inputs.request.password,
                                                 inputs.environment,
                                                 vkm_trimmed_text_member(result, "refresh_token"));

    std::optional<EnumMappings> mappings;
    auto fetched = co_await enum_client::fetch_vkm_enum_mappings(inputs.endpoint, success.token);
    if (fetched) {
        mappings = std::move(fetched).value();
        // Every order of the session will be refused with OR1002 for want of a code: the log
        // says which back end served the table, so that the refusals can be traced to it.
        if (mappings->order_type.empty())
            OZ_LOG_WARN(kLoginServiceTarget,
                        "VKM back end served an enum table without order type codes; every "
                        "order will be refused (OR1002) backend={}:{}",
                        inputs.endpoint.ip, inputs.endpoint.port);
    } else {
        OZ_LOG_WARN(kLoginServiceTarget, "VKM enum prefetch failed during login code={}",
                    fetched.error().error_code);
    }

    auto executor = co_await asio::this_coro::executor;
    co_return std::make_unique<VkmLoginCompletion>(context, std::move(executor), std::move(success),
                                                   std::move(inputs), std::move(login_context),
                                                   std::move(mappings));
}

ws_task_service::VkmWsPrepare vkm_login_preparation(context::VkmWorkerContext& context,
                                                    VkmLoginInputs inputs) {
    auto completion = co_await login_vkm(context, std::move(inputs));
    if (!completion) co_return Err(std::move(completion).error());
    ws_task_service::VkmWsStartPtr start = std::move(completion).value();
    co_return start;
}

asio::awaitable<Result<std::string>> recover_vkm_session(VkmLoginState& login_state,
                                                         VkmReloginPolicy policy,
                                                         std::uint64_t generation,
                                                         rest::NetworkEndpoint endpoint,
                                                         VkmWsErrorPublisher publish_error) {
    std::uint32_t attempt = 1;
    for (;;) {
        auto outcome = co_await vkm_recovery_attempt(login_state, generation, endpoint);
        if (outcome) co_return outcome;
        ApiError error = std::move(outcome).error();
        const std::string text = ozmira_shared::error::to_display_string(error);
        OZ_LOG_WARN(kLoginServiceTarget,
                    "VKM websocket automatic re-login failed attempt={} error={}", attempt, text);
        OZ_LOG_WARN(kLoginServiceTarget,
                    "VKM websocket re-login attempt failed; retrying attempt={} error={}", attempt,
                    text);
        // The back end refused the stored credentials: trying them again every few seconds
        // could lock the broker account, so the session ends with the refusal instead.
        if (error.error_key == std::optional<std::string>("VKM0001.userLoginFailed"))
            co_return Err(std::move(error));
        if ((attempt == 1 || attempt % 12 == 0) && publish_error)
            publish_error(error, "re-login recovery");
        if (policy.max_attempts && attempt >= *policy.max_attempts) co_return Err(std::move(error));
        co_await async::sleep_for(policy.delay);
        if (attempt != std::numeric_limits<std::uint32_t>::max()) ++attempt;
    }
}

}  // namespace tessaro::adapters::vkm::services::session::login_service
