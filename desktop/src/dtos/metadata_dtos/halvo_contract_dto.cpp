#include "dtos/metadata_dtos/halvo_contract_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::metadata_dtos::ProductMarketDataProviderEdit);
