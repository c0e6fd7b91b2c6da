/*
 * Runs the codec instantiation macro for the trading readiness and settlement types.
 */
#include "ozmira_shared/dtos/accounts/settlement_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::dtos::accounts::TradingReadiness);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::dtos::accounts::SettlementSession);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::dtos::accounts::SettlementDecision);
