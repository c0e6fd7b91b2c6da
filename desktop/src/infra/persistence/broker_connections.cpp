/*
 * Reads the stored connections through the loader that can fall back to a backup, then turns each
 * entry into a live record, keeping no state between calls.
 */
#include "infra/persistence/broker_connections.hpp"

#include <utility>

#include "domain/broker_connection_dm/persisted_broker_connection_dm.hpp"
#include "infra/persistence/dtos/broker_connections_file.hpp"
#include "infra/persistence/persistence.hpp"

namespace ozmira_halvo::infra::persistence {

ozmira_shared::Result<std::vector<domain::broker_connection_dm::BrokerConnectionRecord>>
load_broker_connection_records(const std::filesystem::path& path) {
    auto loaded = load_json_or_backup<dtos::BrokerConnectionsFile>(path);
    if (!loaded) return ozmira_shared::Err(std::move(loaded).error());
    std::vector<domain::broker_connection_dm::BrokerConnectionRecord> records;
    // The result wraps an optional: no file is a success with an empty list, not an error.
    if (!*loaded) return records;
    records.reserve((*loaded)->connections.size());
    // Entries are moved out, so the loaded file object is spent afterwards.
    for (auto& entry : (*loaded)->connections)
        records.push_back(
            domain::broker_connection_dm::persisted_connection_record(std::move(entry)));
    return records;
}

}  // namespace ozmira_halvo::infra::persistence
