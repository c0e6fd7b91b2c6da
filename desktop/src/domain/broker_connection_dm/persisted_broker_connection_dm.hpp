// One stored broker connection, an entry of the user's "broker_connections.json". The program only
// reads these entries (a managed adapter profile takes over each one the first time the user's
// adapter management file is saved); the password is never here, it lives in the credential store.
#pragma once

#include <optional>
#include <string>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/general_dm/settings_dm.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/nats/nats_payload/network_endpoint.hpp"

namespace ozmira_halvo::domain::broker_connection_dm {

// Unknown members are skipped; `api_endpoint` may be missing or null, `credentials_ready` missing
// (false); the others are required.
struct PersistedBrokerConnection {
    std::string connection_id;
    TessaroKind adapter_kind = TessaroKind::vkm;
    std::string display_name;
    std::string broker_username;
    std::optional<ozmira_shared::nats::nats_payload::NetworkEndpoint> api_endpoint;
    general_dm::AppEnvironment environment = general_dm::AppEnvironment::production;
    bool credentials_ready = false;

    friend bool operator==(const PersistedBrokerConnection&,
                           const PersistedBrokerConnection&) = default;
};

// The live record of a stored connection: its stored members, disabled and "disconnected" (it is
// not connected until a connect says so), no round trip, no accounts, no error.
BrokerConnectionRecord persisted_connection_record(PersistedBrokerConnection entry);

}  // namespace ozmira_halvo::domain::broker_connection_dm

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::domain::broker_connection_dm::PersistedBrokerConnection> {
    using T = ozmira_halvo::domain::broker_connection_dm::PersistedBrokerConnection;
    static constexpr auto decl =
        record<T>("PersistedBrokerConnection")
            .members(field("connection_id", &T::connection_id),
                     field("adapter_kind", &T::adapter_kind),
                     field("display_name", &T::display_name),
                     field("broker_username", &T::broker_username),
                     field("api_endpoint", &T::api_endpoint), field("environment", &T::environment),
                     field("credentials_ready", &T::credentials_ready).defaulted());
};
