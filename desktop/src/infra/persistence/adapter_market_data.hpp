// The user's market-data provider table "adapter_market_data.json": for each adapter type, the
// connection id of the adapter instance that provides its market data.
//
// The file is a JSON object of texts, written in ascending key order (a key given twice keeps its
// later value). A table is valid when every key, ASCII-lower-cased, names a kind that can provide
// market data ("vkm", "cqg", "ctp") and every value is not blank; an invalid table is never
// written, and one read from the file is refused with "PC0001.storageFailure".
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/config_dm/runtime_config_dm.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::persistence {

// Adapter type (as configured) -> provider's connection id.
using AdapterMarketDataTable = std::map<std::string, std::string>;

// A user's choice of another provider for one adapter type, with the provider the user saw for it
// (none when the user saw none): a change from a stale view is refused instead of overwriting
// someone else's choice.
struct AdapterMarketDataChange {
    std::string adapter;
    std::string provider;
    std::optional<std::string> expected;
};

// Nothing, or PC0001 "PC0001.storageFailure" at the first invalid entry.
ozmira_shared::Result<void> validate_adapter_market_data(const AdapterMarketDataTable& table);

// The table in the file (checked), none when there is no file, or the store's or the check's error.
ozmira_shared::Result<std::optional<AdapterMarketDataTable>> load_adapter_market_data(
    const std::filesystem::path& path);

// Checks the table, then saves it atomically.
ozmira_shared::Result<void> save_adapter_market_data(const std::filesystem::path& path,
                                                     const AdapterMarketDataTable& table);

// The one operation that reads and changes the table. It loads the table (no file: empty), gives
// every data-capable adapter type without a provider its first configured instance, applies
// `change` when given ("PC0001.staleEdit" when `expected` is not what the table holds,
// "PC0001.providerUnavailable" when no configured data-capable instance of that exact type has
// that id) and saves the table when it differs from what was loaded. Any error ends the operation
// with nothing saved. Blocks for the load and the save; its caller runs one at a time per user.
ozmira_shared::Result<AdapterMarketDataTable> update_adapter_market_data_table(
    const std::filesystem::path& path,
    const std::vector<domain::config_dm::AdapterInstanceConfig>& instances,
    const std::optional<AdapterMarketDataChange>& change);

}  // namespace ozmira_halvo::infra::persistence
