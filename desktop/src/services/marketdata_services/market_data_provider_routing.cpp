/*
 * Resolves a market data symbol in stages: the symbol is parsed to a provider key, the key picks a
 * provider, the provider picks a connection, and the caller's callback names the source contract
 * on it. Plain three-part contract paths have a separate lookup that finds who lists their
 * product. No state is kept here; the tables come in as arguments.
 */
#include "services/marketdata_services/market_data_provider_routing.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "services/marketdata_services/product_market_data_service.hpp"

namespace ozmira_halvo::services::marketdata_services {

using domain::metadata_dm::product_catalog_error;
using ozmira_shared::Err;

ozmira_shared::Result<std::optional<MarketDataProviderKey>> parse_market_data_provider_ids(
    std::string_view symbol) {
    auto parsed = parse_symbol_product_key(symbol);
    if (!parsed) return Err(std::move(parsed).error());
    // A symbol that yields no product key is a success with an empty value, distinct from a parse
    // error. `resolve_market_data_provider` turns it into "invalidRequest".
    if (!*parsed) return std::optional<MarketDataProviderKey>{};
    if (auto* native = std::get_if<NativeSymbolProductKey>(&**parsed))
        return std::optional<MarketDataProviderKey>(MarketDataProviderKey{
            MarketDataProviderKey::Kind::native, std::move(native->adapter_type),
            std::move(native->adapter_exchange_name), std::move(native->product_name),
            std::move(native->term), std::move(native->native_code), std::move(native->key)});
    // Whatever is not native is taken as a catalogue key; `std::get` throws if the variant holds
    // some other kind. The adapter type and native code stay empty for this kind.
    auto& own = std::get<CatalogueSymbolProductKey>(**parsed);
    auto pieces = split_contract_id(own.contract_id);  // three: the parse checked them
    return std::optional<MarketDataProviderKey>(
        MarketDataProviderKey{MarketDataProviderKey::Kind::catalogue,
                              {},
                              std::move(pieces[0]),
                              std::move(pieces[1]),
                              std::move(pieces[2]),
                              {},
                              std::move(own.key)});
}

ozmira_shared::Result<std::optional<MarketDataRoute>> resolve_market_data_provider(
    std::string_view symbol, const std::map<std::string, std::string>& product_providers,
    const std::map<std::string, std::string>& adapter_providers,
    const std::map<std::string, std::string>& connections,
    const SurfaceSourceResolver& resolve_surface_source) {
    auto parsed = parse_market_data_provider_ids(symbol);
    if (!parsed) return Err(std::move(parsed).error());
    if (!*parsed) return Err(product_catalog_error("invalidRequest"));
    const auto& key = **parsed;
    // The kind decides both the table and the field searched with, and the two choices must agree:
    // a catalogue key looks up its product key, a native one its adapter type.
    const auto& table =
        key.kind == MarketDataProviderKey::Kind::catalogue ? product_providers : adapter_providers;
    const auto provider = table.find(
        key.kind == MarketDataProviderKey::Kind::catalogue ? key.product_key : key.adapter_type);
    // No provider chosen is an empty success, while a chosen provider that cannot serve is an
    // error. If the table gives "p1" and `connections` has no "p1", the result is
    // "providerUnavailable".
    if (provider == table.end()) return std::optional<MarketDataRoute>{};
    const auto connection = connections.find(provider->second);
    if (connection == connections.end()) return Err(product_catalog_error("providerUnavailable"));
    auto source = resolve_surface_source(key, connection->second);
    if (!source) return Err(product_catalog_error("providerUnavailable"));
    // The path is built from the source the callback returned, not from the symbol's own parts, so
    // it can differ from what was asked for.
    return std::optional<MarketDataRoute>(MarketDataRoute{
        connection->second, provider->second,
        fmt::format("{}\\{}\\{}", source->exchange, source->product, source->term)});
}

// Pieces E, P and T give `E\P`; two pieces, or three with one empty, give none.
std::optional<std::string> contract_path_product(std::string_view symbol) {
    const auto parts = split_contract_id(symbol);
    if (parts.size() != 3 ||
        std::any_of(parts.begin(), parts.end(), [](const auto& part) { return part.empty(); }))
        return std::nullopt;
    return parts[0] + '\\' + parts[1];
}

const ListedProducts* plain_symbol_lister(std::string_view symbol,
                                          std::span<const ListedProducts> listed) {
    const auto product = contract_path_product(symbol);
    if (!product) return nullptr;
    // The first match in the span's order wins when several list the product. The pointer refers
    // into the caller's span and is valid only as long as its elements are.
    for (const auto& provider : listed)
        if (provider.products.contains(*product)) return &provider;
    return nullptr;
}

}  // namespace ozmira_halvo::services::marketdata_services
