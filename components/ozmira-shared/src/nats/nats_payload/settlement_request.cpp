/*
 * Reads a settlement request from its text body through the shared codec, whose error goes back to
 * the caller unchanged.
 */
#include "ozmira_shared/nats/nats_payload/settlement_request.hpp"

#include "ozmira_shared/codec/codec.hpp"

namespace ozmira_shared::nats::nats_payload {

Result<SettlementRequest, codec::Error> parse_settlement_request(std::string_view body) {
    return codec::read_text<SettlementRequest>(body);
}

}  // namespace ozmira_shared::nats::nats_payload

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::SettlementRequest);
