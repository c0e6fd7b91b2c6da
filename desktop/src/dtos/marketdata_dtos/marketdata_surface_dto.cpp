/*
 * Instantiates here the codecs that the header declares extern for a surface point, a surface and
 * a batch.
 */
#include "dtos/marketdata_dtos/marketdata_surface_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::marketdata_dtos::SurfacePointDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::marketdata_dtos::MarketDataIvSurface);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::marketdata_dtos::MarketDataIvSurfaceBatch);
