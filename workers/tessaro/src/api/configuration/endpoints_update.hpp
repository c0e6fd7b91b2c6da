// The broker endpoints update (`config.endpoints.upd`): the desktop program tells a worker where
// its broker's trade and market-data servers are; the worker keeps them for the login and the
// REST requests that follow and acknowledges.
#pragma once

#include <string>
#include <string_view>

#include "main/result.hpp"
#include "ozmira_shared/nats/nats_client.hpp"

namespace tessaro::api::configuration::endpoints_update {

inline constexpr std::string_view kTarget = "tessaro::api::configuration::endpoints_update";

// Without a reply subject nothing is read or stored (nobody would learn the outcome). Otherwise
// the body is decoded as one `BrokerEndpointsUpdate` (a decoding failure is refused with IN0001,
// its "detail" "invalid endpoints update: " and the reader's error, as the CQG worker refuses it;
// nothing is stored and the reader's error is returned), stored in place of the previous
// endpoints, and acknowledged with {"ok":true,"data":null} (reply failure code MD0002; an update
// stored before a failed answer stays stored).
Result<void, std::string> handle_endpoints_update(
    const ozmira_shared::nats::nats_client::NatsClient& client,
    const ozmira_shared::nats::nats_client::NatsMessage& message);

}  // namespace tessaro::api::configuration::endpoints_update
