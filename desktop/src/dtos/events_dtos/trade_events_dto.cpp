#include "dtos/events_dtos/trade_events_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::events_dtos::TradeWsPingTelemetry);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::events_dtos::MarketDataPriceMetadata);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::events_dtos::WsEvent);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::events_dtos::ErrorEvent);
