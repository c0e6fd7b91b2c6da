// The desktop program's price and depth subscription requests ("mktdata.subscribe.req",
// "mktdata-dom.subscribe.req"): each carries one owner's whole wanted set of one kind. The branch
// reads it, hands it to the market-data subscription session with a sender for that kind, waits for
// the session's verdict and answers {"ok":true,"data":null} or the error. Which contracts are
// subscribed or unsubscribed, and when, is the session's business alone.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "adapters/vkm/api/request_support.hpp"
#include "adapters/vkm/services/marketdata/vkm_subscription_session.hpp"
#include "adapters/vkm/state/ws_session_state.hpp"

namespace tessaro::adapters::vkm::api::marketdata::market_data_subscription {

// Serves one price subscription request (failure codes MD1001 for an unreadable payload, MD1000
// for the answer). A request without a reply subject is logged and dropped. Ends with the text of
// an answer that could not be sent, else success.
boost::asio::awaitable<request_support::BranchResult> vkm_market_data_subscribe_handler(
    request_support::VkmRestRequestContext request, request_support::NatsMessage message,
    const services::marketdata::vkm_subscription_session::VkmSubscriptionSessionHandle& session,
    state::ws_session_state::VkmWsSessionState& websocket);

// The same for depth; logs the wanted set at INFO before it is queued.
boost::asio::awaitable<request_support::BranchResult> vkm_market_data_dom_subscribe_handler(
    request_support::VkmRestRequestContext request, request_support::NatsMessage message,
    const services::marketdata::vkm_subscription_session::VkmSubscriptionSessionHandle& session,
    state::ws_session_state::VkmWsSessionState& websocket);

}  // namespace tessaro::adapters::vkm::api::marketdata::market_data_subscription
