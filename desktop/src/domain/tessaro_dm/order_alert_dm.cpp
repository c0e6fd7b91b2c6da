#include "domain/tessaro_dm/order_alert_dm.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::tessaro_dm::OrderAlertSnapshot);
