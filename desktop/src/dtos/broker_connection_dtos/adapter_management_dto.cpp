#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::broker_connection_dtos::AdapterLifecycleRequest);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::broker_connection_dtos::AdapterManagementSnapshot);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::broker_connection_dtos::BrokerProfileOption);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::broker_connection_dtos::AdapterLoginInput);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::broker_connection_dtos::AdapterManagementMutation);
