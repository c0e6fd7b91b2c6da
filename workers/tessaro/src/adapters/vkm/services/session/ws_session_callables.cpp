#include "adapters/vkm/services/session/ws_session_callables.hpp"

#include "adapters/vkm/api/connection/ws_router.hpp"
#include "adapters/vkm/infra/rest/pinned_client.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/platform/os_random.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::vkm::services::session::ws {

namespace {
namespace asio = boost::asio;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;
using ozmira_shared::codec::Value;
using ozmira_shared::nats::nats_payload::ConnectionReasonCode;
using ozmira_shared::nats::nats_payload::ConnectionStatus;

asio::awaitable<void> publish_vkm_ws_router_error(ozmira_shared::nats::nats_client::NatsClient nats,
                                                  std::string subject, std::string payload) {
    auto published = nats.publish(subject, payload);
    if (!published)
        OZ_LOG_WARN(kWsSessionTarget, "failed to publish VKM WS router error event error={}",
                    published.error().text);
    co_return;
}
}  // namespace

std::string VkmWsTokenState::read() const {
    std::lock_guard lock(mutex_);
    return token_;
}

void VkmWsTokenState::replace(std::string token) {
    std::lock_guard lock(mutex_);
    token_.swap(token);
}

std::string build_vkm_ws_auth_message(const VkmWsTokenState& token) {
    // The value tree keeps members in key order, which is the frame's order.
    Value frame = Value::object();
    frame.set("data", Value());
    frame.set("event", Value("session:authenticate"));
    auto guid = ozmira_shared::platform::os_random::uuid_v4();
    frame.set("request_guid", Value(guid ? std::move(guid).value() : std::string()));
    frame.set("token", Value(token.read()));
    return ozmira_shared::codec::value_text(frame);
}

bool is_vkm_ws_relogin_error(const ozmira_shared::error::ApiError& error) {
    if (error.error_code == "SOCKET0009") return true;
    // The authentication frame carries nothing but the token: a refusal of it under a code that
    // does not end the session means the token is no longer good (it expired while the connection
    // was down), and only a new one brings the session back.
    return api::connection::is_vkm_ws_auth_refusal(error) && !is_vkm_ws_fatal_error(error);
}

bool is_vkm_ws_fatal_error(const ozmira_shared::error::ApiError& error) {
    const auto& code = error.error_code;
    return code == "SOCKET0010" || code == "SOCKET0003" || code == "SOCKET0005" || code == "AU0110";
}

asio::awaitable<Result<void>> run_vkm_ws_relogin(VkmWsRelogin relogin) {
    auto recovered = co_await login_service::recover_vkm_session(
        *relogin.login_state, relogin.policy, relogin.generation, relogin.endpoint,
        relogin.publish_error);
    if (!recovered) co_return Err(std::move(recovered).error());
    relogin.token->replace(std::move(recovered).value());
    co_return Ok;
}

std::function<asio::awaitable<Result<void>>()> start_vkm_ws_relogin(VkmWsRelogin relogin) {
    return [relogin = std::move(relogin)]() { return run_vkm_ws_relogin(relogin); };
}

void queue_vkm_ws_router_error(const VkmWsRouterErrorSink& sink,
                               ozmira_shared::error::ApiError error) {
    std::string payload;
    payload.reserve(128);
    if (!ozmira_shared::codec::write_text(payload, error)) return;
    ozmira_shared::async::spawn(
        sink.executor,
        publish_vkm_ws_router_error(sink.nats, sink.error_subject, std::move(payload)))
        .detach();
}

std::function<asio::awaitable<Result<std::shared_ptr<asio::ssl::context>>>()>
rebuild_vkm_ws_tls_connector(infra::rest::NetworkEndpoint endpoint) {
    return [endpoint = std::move(endpoint)]() {
        return infra::rest::build_vkm_ws_tls_connector(endpoint);
    };
}

void apply_vkm_ws_status(const VkmWsStatusStep& step, ConnectionStatus status,
                         std::optional<ConnectionReasonCode> reason) {
    if (status != ConnectionStatus::connected) {
        if (step.session != nullptr) step.session->end_session();
        if (step.accounts != nullptr && step.account_tag) {
            // The tag is read before the store is locked (never the other way round).
            const std::uint64_t tag = step.account_tag();
            step.accounts->lock_account_state().mark_accounts_disconnected(tag);
        }
    }
    if (step.forward) step.forward(status, reason);
}

}  // namespace tessaro::adapters::vkm::services::session::ws
