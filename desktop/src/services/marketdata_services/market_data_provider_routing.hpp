// Which worker connection provides a market-data symbol, and the small routines the market-data
// routing and the catalogue requests share.
//
// Symbol texts: a plain symbol (not beginning with "["), a native key ["adapter", adapter type,
// exchange, product, term, native code] or a catalogue key ["halvo",
// "<exchange>\<product>\<term>"].
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::services::marketdata_services {

using domain::broker_connection_dm::is_loadable_adapter_type;

// A parsed market-data key.
struct MarketDataProviderKey {
    enum class Kind { native, catalogue };
    Kind kind = Kind::native;
    std::string adapter_type;  // native keys only
    std::string exchange;
    std::string product;
    std::string term;
    std::string native_code;  // native keys only
    // The compact JSON array of "adapter", adapter type, exchange, product (native) or of
    // "halvo", exchange, product (catalogue): the key of the per-product provider table.
    std::string product_key;

    friend bool operator==(const MarketDataProviderKey&, const MarketDataProviderKey&) = default;
};

// The symbol grammar of `parse_symbol_product_key` (product_market_data_service), with an
// own-catalogue contract id split into its exchange, product and term.
ozmira_shared::Result<std::optional<MarketDataProviderKey>> parse_market_data_provider_ids(
    std::string_view symbol);

// Where a symbol's data comes from.
struct MarketDataRoute {
    std::string adapter_type;   // as the connection table gives it
    std::string connection_id;  // the provider connection
    std::string contract_path;  // "<exchange>\<product>\<term>" of the source found for the key
    friend bool operator==(const MarketDataRoute&, const MarketDataRoute&) = default;
};

// The catalogue's source of a key for an adapter type (exchange, product, term of that adapter),
// or the catalogue's refusal.
struct SurfaceSource {
    std::string exchange;
    std::string product;
    std::string term;
};
using SurfaceSourceResolver = std::function<ozmira_shared::Result<SurfaceSource>(
    const MarketDataProviderKey& key, std::string_view adapter_type)>;

// The route of one symbol: nothing when its product (catalogue key) or its adapter type (native
// key) has no chosen provider; "PC0001.invalidRequest" for a symbol that is not a key;
// "PC0001.providerUnavailable" when the provider connection is unknown to `connections`
// (connection id -> adapter type) or the catalogue cannot serve the key through that adapter type.
ozmira_shared::Result<std::optional<MarketDataRoute>> resolve_market_data_provider(
    std::string_view symbol, const std::map<std::string, std::string>& product_providers,
    const std::map<std::string, std::string>& adapter_providers,
    const std::map<std::string, std::string>& connections,
    const SurfaceSourceResolver& resolve_surface_source);

// The products the loaded catalogue of one adapter type's chosen market-data connection lists,
// each by "<exchange>\<product>".
struct ListedProducts {
    std::string adapter_type;  // the kind's name
    std::string connection_id;
    std::set<std::string, std::less<>> products;
};

// The product ("<exchange>\<product>") of a contract path ("<exchange>\<product>\<term>", three
// non-empty parts); none for any other text.
std::optional<std::string> contract_path_product(std::string_view symbol);

// Which of `listed` serves a plain symbol: for a contract path ("<exchange>\<product>\<term>",
// three non-empty parts) the first in `listed` whose products hold its product; none for a path
// that none lists and for any other plain symbol (the connected instance that serves plain
// symbols takes those).
const ListedProducts* plain_symbol_lister(std::string_view symbol,
                                          std::span<const ListedProducts> listed);

// The metadata catalogue of each chosen provider, in ascending adapter key order; providers for
// which `resolve_metadata_owner(adapter key, connection id)` finds none are skipped.
template <class Snapshot, class Resolve>
std::vector<Snapshot> collect_metadata_owners(
    const std::map<std::string, std::string>& adapter_providers, Resolve&& resolve_metadata_owner) {
    std::vector<Snapshot> owners;
    owners.reserve(4);
    for (const auto& [adapter, connection_id] : adapter_providers) {
        std::optional<Snapshot> snapshot = resolve_metadata_owner(adapter, connection_id);
        if (snapshot) owners.push_back(std::move(*snapshot));
    }
    return owners;
}

}  // namespace ozmira_halvo::services::marketdata_services
