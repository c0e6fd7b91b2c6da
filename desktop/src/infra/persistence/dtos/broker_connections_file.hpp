// "broker_connections.json": the user's stored broker connections, in file order. Read only: the
// program never writes this file. `timestamps` is required although nothing reads it;
// `connections` may be missing (none). One unreadable entry makes the whole file unreadable.
#pragma once

#include <vector>

#include "domain/broker_connection_dm/persisted_broker_connection_dm.hpp"
#include "infra/persistence/dtos/timestamps.hpp"
#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::infra::persistence::dtos {

struct BrokerConnectionsFile {
    Timestamps timestamps;
    std::vector<domain::broker_connection_dm::PersistedBrokerConnection> connections;

    friend bool operator==(const BrokerConnectionsFile&, const BrokerConnectionsFile&) = default;
};

}  // namespace ozmira_halvo::infra::persistence::dtos

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::infra::persistence::dtos::BrokerConnectionsFile> {
    using T = ozmira_halvo::infra::persistence::dtos::BrokerConnectionsFile;
    static constexpr auto decl = record<T>("BrokerConnectionsFile")
                                     .members(field("timestamps", &T::timestamps),
                                              field("connections", &T::connections).defaulted());
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::infra::persistence::dtos::BrokerConnectionsFile);
