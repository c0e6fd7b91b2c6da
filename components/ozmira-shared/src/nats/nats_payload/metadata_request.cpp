/*
 * Parses a GetMetaDataRequest from text through the shared codec and returns the codec's error
 * unchanged when the text does not fit.
 */
#include "ozmira_shared/nats/nats_payload/metadata_request.hpp"

#include "ozmira_shared/codec/codec.hpp"

namespace ozmira_shared::nats::nats_payload {

Result<GetMetaDataRequest, codec::Error> parse_get_metadata_request(std::string_view body) {
    return codec::read_text<GetMetaDataRequest>(body);
}

}  // namespace ozmira_shared::nats::nats_payload

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::GetMetaDataRequest);
