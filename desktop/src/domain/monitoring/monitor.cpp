#include "domain/monitoring/monitor.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::monitoring::MonitorOperand);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::monitoring::MonitorCondition);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::monitoring::MonitorStrategy);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::monitoring::MonitorRule);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::monitoring::MonitorConditionValues);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::monitoring::MonitorAlert);
