// The broker login a desktop program asks a VKM worker for: the request is checked (a reply
// subject, a readable payload with its metadata, a stored trade endpoint), the login is handed to
// the worker's websocket task service, which logs in and replaces the running session, and the
// outcome is answered: the `LoginSuccess` or the error.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "adapters/vkm/api/request_support.hpp"
#include "adapters/vkm/services/context/vkm_worker_context.hpp"
#include "adapters/vkm/services/session/ws_task_service.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/nats/nats_payload/login_request.hpp"
#include "ozmira_shared/nats/nats_payload/login_success.hpp"

namespace tessaro::adapters::vkm::api::session::login {

inline constexpr const char* kLoginTarget = "tessaro::adapters::vkm::api::session::login";

// Serves one "auth.login.req" message; answers on its reply subject (failure code AU0108). Ends
// with the text of an answer that could not be sent, else success.
boost::asio::awaitable<request_support::BranchResult> handle_vkm_login(
    services::context::VkmWorkerContext& context, request_support::VkmRestRequestContext request,
    request_support::NatsMessage message);

// Hands the login to the task service and waits for its outcome, then for the `LoginSuccess`;
// the login's own error, or VKM0002 with the stage that failed.
boost::asio::awaitable<ozmira_shared::Result<ozmira_shared::nats::nats_payload::LoginSuccess>>
start_vkm_ws_task(services::context::VkmWorkerContext& context, request_support::NatsClient client,
                  ozmira_shared::nats::nats_payload::AuthLoginRequest request,
                  request_support::NetworkEndpoint endpoint);

// The hand-over of `start_vkm_ws_task`, for any preparation: `prepare` to the task service (its
// stages "admission", "reply_deadline" and "owner_stopped", or the preparation's own error), then
// the `LoginSuccess` that the started login sends to the other end of `published` (stage
// "publication" when it drops its end unsent).
boost::asio::awaitable<ozmira_shared::Result<ozmira_shared::nats::nats_payload::LoginSuccess>>
hand_over_vkm_login(
    services::session::ws_task_service::VkmWsTaskService& service,
    services::session::ws_task_service::VkmWsPrepare prepare,
    ozmira_shared::async::OneshotReceiver<ozmira_shared::nats::nats_payload::LoginSuccess>
        published);

}  // namespace tessaro::adapters::vkm::api::session::login
