/*
 * Instantiates the codec for the catalogue view, which its header declares extern.
 */
#include "domain/metadata_dm/halvo_catalog_view_dm.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::metadata_dm::HalvoContractCatalog);
