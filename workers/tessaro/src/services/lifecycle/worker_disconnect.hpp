// The worker's side of the shared disconnect request: the desktop program stops a worker by asking
// it, on broker.<adapter>.<instance>.auth.disconnect.req, to end; the body names the adapter kind,
// the connection id and the generation of the process it means.
//
// A request is accepted only when all three equal this process's own, byte for byte (no case
// folding, no trimming, no subject normalisation): a request for an earlier or later worker of the
// same connection reaches this worker's subject but is refused, and every refusal gives the same
// error so the reply does not tell which check failed. An accepted request is acknowledged, the
// client is flushed (so the acknowledgement and everything sent before it have left), one INFO line
// is written and the handler completes: that completion is what ends the adapter's run.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "main/app_config.hpp"
#include "main/result.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/route_identity.hpp"

namespace tessaro::services::lifecycle::worker_disconnect {

using ozmira_shared::nats::nats_client::NatsClient;
using ozmira_shared::nats::nats_client::NatsSubscription;
using ozmira_shared::nats::nats_payload::AuthDisconnectRequest;

inline constexpr std::string_view kTarget = "tessaro::services::lifecycle::worker_disconnect";

// The disconnect subscription with the worker's own identity, owned by the adapter's runner.
struct SharedDisconnectListener {
    NatsClient client;
    std::string adapter_type;
    std::string connection_id;
    NatsSubscription subscription;
    std::uint64_t worker_generation = 0;
};

// Reads the runtime identity (its error unchanged), builds the subject (its error unchanged) and
// subscribes; a refused subscription is the runtime-not-configured error.
boost::asio::awaitable<Result<SharedDisconnectListener>> subscribe_shared_disconnect(
    NatsClient client, const AppConfig& config);

// Serves requests one at a time until one is accepted (success) or the listener fails: the
// subscription ended, the accepted reply could not be published (BW0001 with "detail"), or the
// flush failed (runtime-not-configured). Refused requests and messages without a reply subject
// keep it listening.
boost::asio::awaitable<Result<void>> handle_shared_disconnect_request(
    SharedDisconnectListener& listener);

// The request if its body reads strictly and names exactly this worker; otherwise the
// runtime-not-configured error (the reader's message is not passed on).
Result<AuthDisconnectRequest> validate_disconnect_request(std::string_view body,
                                                          std::string_view adapter_type,
                                                          std::string_view connection_id,
                                                          std::uint64_t worker_generation);

}  // namespace tessaro::services::lifecycle::worker_disconnect
