// The CQG worker's requests that need more than the dispatcher: the login, which connects and
// logs on, and the five that reach the live session (product and contract lists, price and depth
// sets, outright orders). Each checks its reply subject, decodes its body, does its work and
// answers once with an enveloped acknowledgement; what cannot be answered is logged.
//
// The session is asked for once per request (`current_cqg_session_handles`); its answer is waited
// for without a deadline of its own (the requester's deadline bounds it, and a session that stops
// closes the reply, which is answered "requestDropped"). The password reaches no log line, error
// detail or reply.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/cqg/services/session/cqg_connect.hpp"
#include "adapters/cqg/services/session/cqg_session_context.hpp"
#include "main/result.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/metadata_request.hpp"
#include "ozmira_shared/nats/nats_payload/network_endpoint.hpp"

namespace tessaro::adapters::cqg::services::session {

inline constexpr std::string_view kCqgServiceTarget =
    "tessaro::adapters::cqg::services::session::cqg_session_service";

using ozmira_shared::nats::nats_client::NatsClient;
using ozmira_shared::nats::nats_client::NatsMessage;
using ozmira_shared::nats::nats_payload::GetMetaDataRequest;
// A failure text for the caller's WARN line; the reply (if any) went out before.
using CqgRequestResult = Result<void, std::string>;
// The stored trade endpoint, none before the first endpoints update.
using CqgTradeEndpointSource = std::function<std::optional<NetworkEndpoint>()>;

// The product roots of a product-list request: none without `query`, else the JSON array of
// strings it holds (white space around it allowed); MD2110.invalidRootQuery for anything else.
Result<std::vector<std::string>> validate_cqg_product_roots(const GetMetaDataRequest& request);

// The order route's records (OR2101, OR2102, OR2103) and the depth route's (MD2120, MD2121).
ozmira_shared::error::ApiError cqg_order_invalid_payload();
ozmira_shared::error::ApiError cqg_order_session_not_connected();
ozmira_shared::error::ApiError cqg_order_request_dropped();
ozmira_shared::error::ApiError cqg_dom_invalid_payload();
ozmira_shared::error::ApiError cqg_dom_session_not_connected();

// auth.login.req: AU0110 for an undecodable body, AU0111 before any trade endpoint, else the
// connect flow's success or its error unchanged (reply failure code AU0108).
boost::asio::awaitable<CqgRequestResult> serve_cqg_login(const CqgConnectServices& services,
                                                         const CqgTradeEndpointSource& endpoints,
                                                         NatsClient client,
                                                         const NatsMessage& message,
                                                         std::string_view broker_instance);

boost::asio::awaitable<CqgRequestResult> serve_cqg_product_list(CqgSessionContext& context,
                                                                NatsClient client,
                                                                const NatsMessage& message,
                                                                std::string_view broker_instance);
boost::asio::awaitable<CqgRequestResult> serve_cqg_contract_list(CqgSessionContext& context,
                                                                 NatsClient client,
                                                                 const NatsMessage& message,
                                                                 std::string_view broker_instance);
boost::asio::awaitable<CqgRequestResult> serve_cqg_market_data(CqgSessionContext& context,
                                                               NatsClient client,
                                                               const NatsMessage& message,
                                                               std::string_view broker_instance);
boost::asio::awaitable<CqgRequestResult> serve_cqg_dom_market_data(
    CqgSessionContext& context, NatsClient client, const NatsMessage& message,
    std::string_view broker_instance);
boost::asio::awaitable<CqgRequestResult> serve_cqg_outright_order(CqgSessionContext& context,
                                                                  NatsClient client,
                                                                  const NatsMessage& message,
                                                                  std::string_view broker_instance);

}  // namespace tessaro::adapters::cqg::services::session
