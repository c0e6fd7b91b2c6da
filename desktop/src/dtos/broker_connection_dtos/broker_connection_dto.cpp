#include "dtos/broker_connection_dtos/broker_connection_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::broker_connection_dtos::BrokerConnectionIdRequest);
