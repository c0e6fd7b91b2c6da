// The user's stored broker connections, "broker_connections.json", as live connection records.
// The program only reads this file; it never writes, renames or removes it.
#pragma once

#include <filesystem>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::persistence {

// Every entry of the file at `path` as a record (`persisted_connection_record`), in file order,
// two entries of one id included; none when there is no file. A file that does not read falls back
// to its newest readable backup; with none, the store's error (PV0004, PV0005, PV0006) is
// returned and the file is left as it is.
ozmira_shared::Result<std::vector<domain::broker_connection_dm::BrokerConnectionRecord>>
load_broker_connection_records(const std::filesystem::path& path);

}  // namespace ozmira_halvo::infra::persistence
