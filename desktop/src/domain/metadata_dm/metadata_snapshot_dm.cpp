/*
 * Writes the metadata snapshot as text and picks the product metadata request out of a command's
 * arguments, both through the codec descriptions in the header.
 */
#include "domain/metadata_dm/metadata_snapshot_dm.hpp"

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::metadata_dm::MetadataSnapshot);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::metadata_dm::ProductMetadataRequest);

namespace ozmira_halvo::domain::metadata_dm {

namespace codec = ozmira_shared::codec;

ozmira_shared::Result<std::string, codec::Error> serialize_metadata_snapshot(
    const MetadataSnapshot& snapshot) {
    return codec::write_text(snapshot);
}

ozmira_shared::Result<ProductMetadataRequest, codec::Error> deserialize_product_metadata_request(
    const codec::Value& args) {
    // Only an object is searched; for any other value the pointer stays null and the next line
    // answers with the default request, not an error.
    const codec::Value* request = args.is_object() ? args.find("request") : nullptr;
    if (request == nullptr || request->is_null()) return ProductMetadataRequest{};
    return codec::read_value<ProductMetadataRequest>(*request);
}

}  // namespace ozmira_halvo::domain::metadata_dm
