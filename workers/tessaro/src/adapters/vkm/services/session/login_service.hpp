// The VKM login: the exchange that proves a user's credentials to the back end (checks, POST
// /user/login through the REST client, which for an IP endpoint pins the certificate first), the
// login that turns a successful exchange into a stored login context, the current enum table and a
// started session task, and the recovery with which an expired session gets a new token without
// the user (refresh token first, then the stored credentials).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/vkm/infra/rest/endpoint_address.hpp"
#include "adapters/vkm/services/context/vkm_worker_context.hpp"
#include "adapters/vkm/services/session/ws_task_service.hpp"
#include "adapters/vkm/state/session/login_state.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/login_request.hpp"
#include "ozmira_shared/nats/nats_payload/login_success.hpp"
#include "ozmira_shared/result.hpp"

namespace tessaro::adapters::vkm::services::session::login_service {

// US0001/US0002 before any traffic; the REST client's and the certificate's errors; HT0001-3;
// the back end's rejection (VKM0001, "VKM0001.userLoginFailed" for bad credentials); US0004 for a
// success without `result`. No deadline of its own: the caller bounds the login.
boost::asio::awaitable<ozmira_shared::Result<ozmira_shared::codec::Value>> vkm_login_exchange(
    infra::rest::NetworkEndpoint endpoint,
    ozmira_shared::nats::nats_payload::AuthLoginRequest request);

// The session recovery's credential re-login: the same exchange.
boost::asio::awaitable<ozmira_shared::Result<ozmira_shared::codec::Value>>
relogin_vkm_with_credentials(infra::rest::NetworkEndpoint endpoint,
                             ozmira_shared::nats::nats_payload::AuthLoginRequest request);

using state::session::login_state::VkmLoginContext;
using state::session::login_state::VkmLoginState;

inline constexpr const char* kLoginServiceTarget =
    "tessaro::adapters::vkm::services::session::login_service";

// The kept context of a login: the credentials as received, the environment trimmed ("default"
// when absent or blank), the refresh token trimmed (none when absent or blank).
VkmLoginContext build_vkm_login_context(std::string username, std::string password,
                                        std::optional<std::string> environment,
                                        std::optional<std::string> refresh_token);

// AU0110 "no cached login context available for websocket re-authentication", the catalogue's
// action, key "AU0110.reauthCacheMissing".
ozmira_shared::error::ApiError vkm_reauth_cache_missing_error();

// What the login request hands to one login.
struct VkmLoginInputs {
    ozmira_shared::nats::nats_payload::AuthLoginRequest request;
    infra::rest::NetworkEndpoint endpoint;  // the adapter instance's trade endpoint
    std::optional<std::string> environment;
    context::VkmWsSessionInputs session;
    ozmira_shared::async::OneshotSender<ozmira_shared::nats::nats_payload::LoginSuccess> reply;
};

// A successful login, not yet committed. Starting it (once the running session has ended) stores
// the login context and the prefetched table under a new generation, starts the session task and
// sends the reply; dropping it unstarted stores and starts nothing.
class VkmLoginCompletion final : public ws_task_service::VkmWsStart {
public:
    VkmLoginCompletion(context::VkmWorkerContext& context, boost::asio::any_io_executor executor,
                       ozmira_shared::nats::nats_payload::LoginSuccess success,
                       VkmLoginInputs inputs, VkmLoginContext login_context,
                       std::optional<state::metadata::enum_mappings_state::EnumMappings> mappings)
        : context_(context),
          executor_(std::move(executor)),
          success_(std::move(success)),
          inputs_(std::move(inputs)),
          login_context_(std::move(login_context)),
          mappings_(std::move(mappings)) {}

    // The commit, then the reply (a requester gone meanwhile is ignored). Returns the session
    // task's handle.
    ozmira_shared::async::TaskHandle<void> start() override;

    const ozmira_shared::nats::nats_payload::LoginSuccess& success() const { return success_; }

private:
    context::VkmWorkerContext& context_;
    boost::asio::any_io_executor executor_;
    ozmira_shared::nats::nats_payload::LoginSuccess success_;
    VkmLoginInputs inputs_;
    VkmLoginContext login_context_;
    std::optional<state::metadata::enum_mappings_state::EnumMappings> mappings_;
};

// The exchange, the token (US0004 "US0004.loginTokenPayloadMissing" when not a text), the user
// details (none when they do not read), the refresh token, the enum table prefetched with the new
// token (a failure is logged, not the login's). Stores nothing.
boost::asio::awaitable<ozmira_shared::Result<std::unique_ptr<VkmLoginCompletion>>> login_vkm(
    context::VkmWorkerContext& context, VkmLoginInputs inputs);

// login_vkm as the websocket task service's preparation.
ws_task_service::VkmWsPrepare vkm_login_preparation(context::VkmWorkerContext& context,
                                                    VkmLoginInputs inputs);

// The retry rule of a recovery: no limit and 5 s between attempts for a session.
struct VkmReloginPolicy {
    std::optional<std::uint32_t> max_attempts;
    std::chrono::milliseconds delay{std::chrono::seconds(5)};
};

// Publishes an error of the session on its error subject in the background, with a context label.
using VkmWsErrorPublisher =
    std::function<void(ozmira_shared::error::ApiError error, std::string_view context)>;

// A new token for the session of login `generation`: each attempt refreshes with the stored
// refresh token or else logs in with the stored credentials, refetches the enum table and updates
// the login state while `generation` is still current (AU0110 otherwise, without traffic when the
// generation has already moved on). Failed attempts are logged, published on attempts 1, 12, 24,
// ..., and retried after the policy's delay. A re-login the back end refuses for bad credentials
// ends the recovery with that error: retrying it could lock the broker account.
boost::asio::awaitable<ozmira_shared::Result<std::string>> recover_vkm_session(
    VkmLoginState& login_state, VkmReloginPolicy policy, std::uint64_t generation,
    infra::rest::NetworkEndpoint endpoint, VkmWsErrorPublisher publish_error);

}  // namespace tessaro::adapters::vkm::services::session::login_service
