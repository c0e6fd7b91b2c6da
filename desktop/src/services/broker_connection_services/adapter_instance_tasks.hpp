// The blocking steps a connect takes before it connects: what the user's saved adapter instances
// say of the connection, read from "adapter_instances.json" in the user's folder on the blocking
// pool. An instance's adapter type is read after ASCII lower-casing; one that reads as no kind is
// passed over. Connection ids compare exactly.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <utility>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/config_dm/runtime_config_dm.hpp"
#include "ozmira_shared/nats/nats_payload/network_endpoint.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::broker_connection_services {

// Whether the user's saved instances name `connection_id` as a VKM instance: the runtime
// configuration in use (loaded first when none is: its "IN0001"), the user's file (missing: the
// configuration's instances; unreadable: "AM0001.storageFailure"), then the first instance of
// exactly that id whose type reads as vkm.
boost::asio::awaitable<ozmira_shared::Result<bool>> adapter_instances_file_task_a(
    platform::shell::AppHandle app, std::string user, std::string connection_id);

// What a VKM connect logs in with: the connection record the user's profile and the instance make,
// the broker password, and the instance's trade and market-data endpoints.
struct SavedVkmInstance {
    domain::broker_connection_dm::BrokerConnectionRecord record;
    std::string password;
    ozmira_shared::nats::nats_payload::NetworkEndpoint trade_endpoint;
    ozmira_shared::nats::nats_payload::NetworkEndpoint market_data_endpoint;
};

// The user's saved VKM instance `connection_id`, read with `runtime_config`: the first instance of
// exactly that id whose type reads as vkm ("AM0001.invalidConfiguration" without one), its
// endpoints (its type exactly "vkm", both endpoints with a host and a port, else
// "AM0001.invalidConfiguration"), the user's profile of it and the password stored for it (either
// missing, a dismissed prompt included: "AM0001.credentialsRequired"; the store's failure as is).
boost::asio::awaitable<ozmira_shared::Result<SavedVkmInstance>> load_adapter_instances_task(
    platform::shell::AppHandle app, std::string user, std::string connection_id,
    domain::config_dm::RuntimeConfig runtime_config);

// The broker login of a connection record: its broker user name and the password stored for the
// user under the record's subject (the managed one of the user's profile of it in the applied
// adapter record, when it has a credential revision). None when no password is stored or the
// prompt was dismissed; the store's failure as is.
boost::asio::awaitable<ozmira_shared::Result<std::optional<std::pair<std::string, std::string>>>>
load_broker_profile_task(platform::shell::AppHandle app,
                         domain::broker_connection_dm::BrokerConnectionRecord record,
                         std::string user);

}  // namespace ozmira_halvo::services::broker_connection_services
