// What a VKM websocket session gives its client to call at fixed points of a connection's life:
// the authentication frame (the session's current token), the connection-status step, the
// classifiers of the back end's errors, and the re-login that recovers an expired session and
// installs the new token for the next authentication.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "adapters/vkm/services/session/login_service.hpp"
#include "adapters/vkm/state/ws_session_state.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "state/accounts/account_state.hpp"

namespace tessaro::adapters::vkm::services::session::ws {

inline constexpr const char* kWsSessionTarget = "tessaro::adapters::vkm::services::session::ws";

// The session's current access token, shared by the authentication frame and the re-login.
class VkmWsTokenState {
public:
    explicit VkmWsTokenState(std::string token) : token_(std::move(token)) {}
    std::string read() const;
    void replace(std::string token);

private:
    mutable std::mutex mutex_;
    std::string token_;
};

// {"data":null,"event":"session:authenticate","request_guid":"<new UUID>","token":"<token>"}.
std::string build_vkm_ws_auth_message(const VkmWsTokenState& token);

// The back end's "SOCKET0009" (the token expired), or its refusal of the authentication frame
// under any code that does not end the session: recover and reconnect.
bool is_vkm_ws_relogin_error(const ozmira_shared::error::ApiError& error);
// "SOCKET0010", "SOCKET0003", "SOCKET0005", "AU0110": the session ends.
bool is_vkm_ws_fatal_error(const ozmira_shared::error::ApiError& error);

// The re-login of one session: the recovery (no attempt limit, 5 s apart) for the session's login
// generation; its token becomes the session's current token.
struct VkmWsRelogin {
    login_service::VkmLoginState* login_state = nullptr;
    std::uint64_t generation = 0;
    infra::rest::NetworkEndpoint endpoint;
    std::shared_ptr<VkmWsTokenState> token;
    login_service::VkmWsErrorPublisher publish_error;
    login_service::VkmReloginPolicy policy;
};
boost::asio::awaitable<ozmira_shared::Result<void>> run_vkm_ws_relogin(VkmWsRelogin relogin);
// The client's `relogin` callable: each call starts one recovery.
std::function<boost::asio::awaitable<ozmira_shared::Result<void>>()> start_vkm_ws_relogin(
    VkmWsRelogin relogin);

// Publishes an error the message router returned on the session's error subject, in a task of
// its own (the caller does not wait); an error that cannot be written is dropped, a failed
// publication logged.
struct VkmWsRouterErrorSink {
    boost::asio::any_io_executor executor;
    ozmira_shared::nats::nats_client::NatsClient nats;
    std::string error_subject;
};
void queue_vkm_ws_router_error(const VkmWsRouterErrorSink& sink,
                               ozmira_shared::error::ApiError error);

// The client's `tls_rebuild` callable for an IP endpoint: a fresh pinned TLS context.
std::function<
    boost::asio::awaitable<ozmira_shared::Result<std::shared_ptr<boost::asio::ssl::context>>>()>
rebuild_vkm_ws_tls_connector(infra::rest::NetworkEndpoint endpoint);

// The connection-status step. While the connection is not up, the session is no longer
// authenticated and, when the account store still belongs to this session's latest connection
// (`account_tag`), its accounts are marked disconnected; then the status is forwarded.
struct VkmWsStatusStep {
    state::ws_session_state::VkmWsSessionState* session = nullptr;
    ::tessaro::state::accounts::account_state::AccountStateStore* accounts = nullptr;
    std::function<std::uint64_t()> account_tag;  // the tag this session's latest connect opened
    std::function<void(ozmira_shared::nats::nats_payload::ConnectionStatus,
                       std::optional<ozmira_shared::nats::nats_payload::ConnectionReasonCode>)>
        forward;
};
void apply_vkm_ws_status(
    const VkmWsStatusStep& step, ozmira_shared::nats::nats_payload::ConnectionStatus status,
    std::optional<ozmira_shared::nats::nats_payload::ConnectionReasonCode> reason);

}  // namespace tessaro::adapters::vkm::services::session::ws
