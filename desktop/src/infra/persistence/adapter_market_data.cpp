/*
 * Keeps a table that maps an adapter type to the connection id providing its market data, held in
 * one JSON file. The same check runs after a load and before a save, so an invalid table is
 * neither handed to a caller nor written. An update goes through load, defaults, the optional user
 * change and a save, and an error on the way skips the save.
 */
#include "infra/persistence/adapter_market_data.hpp"

#include <algorithm>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::infra::persistence {

namespace fs = std::filesystem;
using domain::broker_connection_dm::is_loadable_adapter_type;
using domain::config_dm::AdapterInstanceConfig;
using domain::metadata_dm::product_catalog_error;
using ozmira_shared::Err;
using ozmira_shared::Result;

// The first bad entry ends the check; an empty table passes.
Result<void> validate_adapter_market_data(const AdapterMarketDataTable& table) {
    for (const auto& [adapter, provider] : table) {
        if (!is_loadable_adapter_type(adapter) ||
            ozmira_shared::utils::white_space::trim_white_space(provider).empty())
            return Err(product_catalog_error("storageFailure"));
    }
    return {};
}

Result<std::optional<AdapterMarketDataTable>> load_adapter_market_data(const fs::path& path) {
    auto loaded = load_json_or_backup<AdapterMarketDataTable>(path);
    if (!loaded) return loaded;
    // The outer result tells of a failure, the inner optional of a missing file; without a table
    // there is nothing to check.
    if (*loaded) {
        if (auto valid = validate_adapter_market_data(**loaded); !valid)
            return Err(std::move(valid).error());
    }
    return loaded;
}

Result<void> save_adapter_market_data(const fs::path& path, const AdapterMarketDataTable& table) {
    if (auto valid = validate_adapter_market_data(table); !valid) return valid;
    return save_json_atomic(path, table);
}

Result<AdapterMarketDataTable> update_adapter_market_data_table(
    const fs::path& path, const std::vector<AdapterInstanceConfig>& instances,
    const std::optional<AdapterMarketDataChange>& change) {
    auto loaded = load_adapter_market_data(path);
    if (!loaded) return Err(std::move(loaded).error());
    const AdapterMarketDataTable stored = loaded->value_or(AdapterMarketDataTable{});

    // Each data-capable type without a provider gets its first configured instance; a provider
    // that is no longer configured stays until the user picks another.
    AdapterMarketDataTable table = stored;
    // try_emplace leaves an existing entry alone, so with instances a1 and a2 of one type and no
    // stored entry, a1 is chosen.
    for (const AdapterInstanceConfig& instance : instances) {
        if (is_loadable_adapter_type(instance.adapter_type))
            table.try_emplace(instance.adapter_type, instance.connection_id);
    }

    if (change) {
        const auto current = table.find(change->adapter);
        // Compared after the defaults were filled in: if a1 has just been filled in, a change
        // expecting none is stale and one expecting a1 passes.
        const bool stale = change->expected
                               ? current == table.end() || current->second != *change->expected
                               : current != table.end();
        if (stale) return Err(product_catalog_error("staleEdit"));
        const bool available =
            std::any_of(instances.begin(), instances.end(), [&](const AdapterInstanceConfig& i) {
                return is_loadable_adapter_type(i.adapter_type) &&
                       i.adapter_type == change->adapter && i.connection_id == change->provider;
            });
        if (!available) return Err(product_catalog_error("providerUnavailable"));
        table[change->adapter] = change->provider;
    }

    // Defaults filled in above are saved even without a user change, while an unchanged table
    // causes no write.
    if (table != stored) {
        if (auto saved = save_adapter_market_data(path, table); !saved)
            return Err(std::move(saved).error());
    }
    return table;
}

}  // namespace ozmira_halvo::infra::persistence
