#include "domain/metadata_dm/halvo_product_dm.hpp"

#include <string>

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/error/error_handler.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::metadata_dm::ProductSourceMapping);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::metadata_dm::HalvoProduct);

namespace ozmira_halvo::domain::metadata_dm {

ozmira_shared::error::ApiError product_catalog_error(std::string_view reason) {
    std::string key = "PC0001.";
    key += reason;
    return ozmira_shared::error::api_error_from_code("PC0001").with_key(key);
}

}  // namespace ozmira_halvo::domain::metadata_dm
