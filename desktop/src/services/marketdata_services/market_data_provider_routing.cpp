#include "services/marketdata_services/market_data_provider_routing.hpp"

#include <fmt/format.h>

#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace ozmira_halvo::services::marketdata_services {

using domain::metadata_dm::product_catalog_error;
using ozmira_shared::Err;

namespace {
std::string compact_array(const std::vector<std::string>& texts) {
    return *ozmira_shared::codec::write_text(texts);  // a list of texts always writes
}
}  // namespace

ozmira_shared::Result<std::optional<MarketDataProviderKey>> parse_market_data_provider_ids(
    std::string_view symbol) {
    if (symbol.empty() || symbol.front() != '[') return std::optional<MarketDataProviderKey>{};
    auto parts = ozmira_shared::codec::read_text<std::vector<std::string>>(symbol);
    if (!parts) return Err(product_catalog_error("invalidRequest"));
    const auto& p = *parts;
    if (p.size() == 6 && p[0] == "adapter") {
        MarketDataProviderKey key{
            MarketDataProviderKey::Kind::native, p[1], p[2], p[3], p[4], p[5], {}};
        key.product_key = compact_array({"adapter", p[1], p[2], p[3]});
        return std::optional<MarketDataProviderKey>(std::move(key));
    }
    if (p.size() == 2 && p[0] == "halvo") {
        std::vector<std::string> pieces;
        std::size_t start = 0;
        for (;;) {
            const auto at = p[1].find('\\', start);
            pieces.push_back(
                p[1].substr(start, at == std::string::npos ? std::string::npos : at - start));
            if (at == std::string::npos) break;
            start = at + 1;
        }
        if (pieces.size() != 3) return Err(product_catalog_error("invalidId"));
        MarketDataProviderKey key{
            MarketDataProviderKey::Kind::catalogue, {}, pieces[0], pieces[1], pieces[2], {}, {}};
        key.product_key = compact_array({"halvo", pieces[0], pieces[1]});
        return std::optional<MarketDataProviderKey>(std::move(key));
    }
    return Err(product_catalog_error("invalidRequest"));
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
    const auto& table =
        key.kind == MarketDataProviderKey::Kind::catalogue ? product_providers : adapter_providers;
    const auto provider = table.find(
        key.kind == MarketDataProviderKey::Kind::catalogue ? key.product_key : key.adapter_type);
    if (provider == table.end()) return std::optional<MarketDataRoute>{};
    const auto connection = connections.find(provider->second);
    if (connection == connections.end()) return Err(product_catalog_error("providerUnavailable"));
    auto source = resolve_surface_source(key, connection->second);
    if (!source) return Err(product_catalog_error("providerUnavailable"));
    return std::optional<MarketDataRoute>(MarketDataRoute{
        connection->second, provider->second,
        fmt::format("{}\\{}\\{}", source->exchange, source->product, source->term)});
}

}  // namespace ozmira_halvo::services::marketdata_services
