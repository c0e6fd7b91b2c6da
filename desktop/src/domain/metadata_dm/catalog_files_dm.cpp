/*
 * Instantiates the codecs of both catalogue files, which the header declares extern.
 */
#include "domain/metadata_dm/catalog_files_dm.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::metadata_dm::HalvoContractsFile);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::metadata_dm::ContractSourcesFile);
