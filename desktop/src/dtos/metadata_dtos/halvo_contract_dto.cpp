#include "dtos/metadata_dtos/halvo_contract_dto.hpp"

#include <utility>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::metadata_dtos::ProductMarketDataProviderEdit);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::metadata_dtos::ProductMarketDataProviderChange);

namespace ozmira_halvo::dtos::metadata_dtos {

ozmira_shared::Result<std::vector<ProductMarketDataProviderEdit>> deserialize_product_provider_edit(
    const ozmira_shared::codec::Value& edits) {
    // The reader's own message names a form the sender cannot act on: the list is refused whole.
    auto read = ozmira_shared::codec::read_value<std::vector<ProductMarketDataProviderEdit>>(edits);
    if (!read)
        return ozmira_shared::Err(domain::metadata_dm::product_catalog_error("invalidRequest"));
    return std::move(*read);
}

std::string serialize_product_market_data_provider_change(
    const ProductMarketDataProviderChange& change) {
    std::string out;
    // A record of a number and a text always writes.
    (void)ozmira_shared::codec::write_text(out, change);
    return out;
}

}  // namespace ozmira_halvo::dtos::metadata_dtos
