// Everything of the VKM adapter that lives as long as the worker: the last login, the current
// session's enum table, the websocket session gate, the order operations awaiting the back end's
// answers, the receipts not yet out and the service that replaces the websocket session task. One
// object, made by the VKM runner and handed to whoever needs it (tests make fresh ones), rather
// than process-wide singletons.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "adapters/vkm/infra/rest/endpoint_address.hpp"
#include "adapters/vkm/services/marketdata/vkm_subscription_session.hpp"
#include "adapters/vkm/services/session/ws_task_service.hpp"
#include "adapters/vkm/state/metadata/enum_mappings_state.hpp"
#include "adapters/vkm/state/provider_result.hpp"
#include "adapters/vkm/state/receipt_hold.hpp"
#include "adapters/vkm/state/session/login_state.hpp"
#include "adapters/vkm/state/ws_session_state.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "state/accounts/account_state.hpp"

namespace tessaro::adapters::vkm::services::context {

// What a login hands through, unchanged, to the websocket session it starts.
struct VkmWsSessionInputs {
    ozmira_shared::nats::nats_client::NatsClient nats;
    infra::rest::NetworkEndpoint endpoint;
};

// The body of one session task: runs the websocket session of a login (its token and login
// generation) until it ends.
using VkmWsSessionBody = std::function<boost::asio::awaitable<void>(
    VkmWsSessionInputs inputs, std::string token, std::uint64_t generation)>;

class VkmWorkerContext {
public:
    explicit VkmWorkerContext(VkmWsSessionBody session_body,
                              session::ws_task_service::VkmWsTaskDurations durations = {})
        : session_body(std::move(session_body)), task_service(durations) {}
    VkmWorkerContext(const VkmWorkerContext&) = delete;
    VkmWorkerContext& operator=(const VkmWorkerContext&) = delete;

    const VkmWsSessionBody session_body;
    state::metadata::enum_mappings_state::EnumMappingsCache enum_mappings;
    state::session::login_state::VkmLoginState login_state{enum_mappings};
    state::ws_session_state::VkmWsSessionState ws_session;
    state::provider_result::VkmProviderResultState provider_results;
    // Admitted outright operations whose receipts are not out yet (see receipt_hold.hpp).
    state::receipt_hold::VkmReceiptHold receipt_hold;
    session::ws_task_service::VkmWsTaskService task_service;
    // The account store the sessions write (the one the worker's account snapshot reads); tests
    // may point a context at a store of their own before its first login.
    ::tessaro::state::accounts::account_state::AccountStateStore* accounts =
        &::tessaro::state::accounts::account_state::process_account_store();
    // The market-data subscription session, started by the runner before any request is served
    // (a context without one refuses subscriptions as unavailable and replays nothing).
    marketdata::vkm_subscription_session::VkmSubscriptionSessionHandle md_subscriptions;
};

}  // namespace tessaro::adapters::vkm::services::context
