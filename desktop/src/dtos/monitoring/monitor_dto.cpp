#include "dtos/monitoring/monitor_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::monitoring::MonitorRow);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::monitoring::MonitorSnapshot);
