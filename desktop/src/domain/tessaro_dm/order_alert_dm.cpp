/*
 * Gives the eight order-alert types their codec code in this one source file: each line answers an
 * OZMIRA_CODEC_EXTERN of the header, and codec.hpp is needed here because the header takes in just
 * codec/declare.hpp.
 */
#include "domain/tessaro_dm/order_alert_dm.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::tessaro_dm::OrderAlertAction);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::tessaro_dm::OrderAlertStatus);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::tessaro_dm::OrderAlertMatchKey);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::tessaro_dm::OrderAlertResolveReason);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::tessaro_dm::OrderAlertActivityKind);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::tessaro_dm::OrderAlert);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::tessaro_dm::OrderAlertWithSeq);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::tessaro_dm::OrderAlertSnapshot);
