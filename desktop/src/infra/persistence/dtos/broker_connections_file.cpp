/*
 * Holds the codec instantiation that the header declares as extern.
 */
#include "infra/persistence/dtos/broker_connections_file.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::infra::persistence::dtos::BrokerConnectionsFile);
