#include "adapters/vkm/services/session/login_service.hpp"

#include "adapters/vkm/dtos/login/login_body_dto.hpp"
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

constexpr const char* kLoginServiceTarget =
    "tessaro::adapters::vkm::services::session::login_service";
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

}  // namespace tessaro::adapters::vkm::services::session::login_service
