#include "api/configuration/endpoints_update.hpp"

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_payload/network_endpoint.hpp"
#include "ozmira_shared/nats/reply.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "state/configuration/endpoints_state.hpp"

namespace tessaro::api::configuration::endpoints_update {
namespace nats = ozmira_shared::nats;

Result<void, std::string> handle_endpoints_update(const nats::nats_client::NatsClient& client,
                                                  const nats::nats_client::NatsMessage& message) {
    if (message.reply.empty()) return Ok;
    auto update = nats::nats_payload::parse_broker_endpoints_update(message.payload);
    if (!update) {
        // The stored endpoints stay as they were, and the requester learns why at once instead
        // of waiting out its deadline. A refusal that cannot be sent changes nothing: the
        // reader's error is what the caller logs either way.
        (void)nats::reply::reply_with_payload(
            client, message.reply,
            nats::NatsAck<nats::EmptyData>::failure(
                ozmira_shared::error::api_error_from_code("IN0001").with_field(
                    "detail", "invalid endpoints update: " + update.error().text())),
            "IN0001");
        return Err(update.error().text());
    }
    OZ_LOG_INFO(
        kTarget,
        "received BrokerEndpointsUpdate (trade_ip={}, trade_port={}, mkt_ip={}, mkt_port={})",
        update->trade.ip, update->trade.port, update->market_data.ip, update->market_data.port);
    state::configuration::endpoints_state::store_broker_endpoints(*update);
    auto sent = nats::reply::reply_with_payload(
        client, message.reply, nats::NatsAck<nats::EmptyData>::success({}), "MD0002");
    if (!sent) return Err(ozmira_shared::error::to_display_string(sent.error()));
    return Ok;
}

}  // namespace tessaro::api::configuration::endpoints_update
