/*
 * Builds the live record of a stored connection by moving its texts out of the by-value argument.
 */
#include "domain/broker_connection_dm/persisted_broker_connection_dm.hpp"

#include <utility>

namespace ozmira_halvo::domain::broker_connection_dm {

BrokerConnectionRecord persisted_connection_record(PersistedBrokerConnection entry) {
    BrokerConnectionRecord record;
    record.connection_id = std::move(entry.connection_id);
    record.adapter_kind = entry.adapter_kind;
    record.display_name = std::move(entry.display_name);
    record.broker_username = std::move(entry.broker_username);
    record.api_endpoint = std::move(entry.api_endpoint);
    record.environment = entry.environment;
    record.credentials_ready = entry.credentials_ready;
    // The entry has no enabled flag or status, so both are set here; the record's own default
    // status would be `configured`.
    record.enabled = false;
    record.status = BrokerConnectionStatus::disconnected;
    return record;
}

}  // namespace ozmira_halvo::domain::broker_connection_dm
