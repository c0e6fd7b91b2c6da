#include "state/metadata_state/product_market_data_state.hpp"

#include <limits>

#include "domain/metadata_dm/halvo_product_dm.hpp"

namespace ozmira_halvo::state::metadata_state {

using domain::metadata_dm::product_catalog_error;
using ozmira_shared::Err;

namespace {

constexpr std::size_t kMaxProviderEdits = 2000;

ProviderSources& pending_of(ProductMarketDataState::Tables& tables, bool depth) {
    return depth ? tables.depth_pending : tables.price_pending;
}

void advance_revision(ProductMarketDataState::Tables& tables) {
    if (tables.revision != std::numeric_limits<std::uint64_t>::max()) ++tables.revision;
}

ProviderChoices choices_of(const std::map<std::string, ProviderChoices, std::less<>>& by_user,
                           std::string_view username) {
    const auto it = by_user.find(username);
    return it == by_user.end() ? ProviderChoices{} : it->second;
}

}  // namespace

std::uint64_t product_market_data_current_revision(const ProductMarketDataState& state) {
    return state.with_read([](const auto& tables) { return tables.revision; });
}

bool product_market_data_revision_is_current(const ProductMarketDataState& state,
                                             std::uint64_t expected) {
    return product_market_data_current_revision(state) == expected;
}

ProductMarketDataSnapshot product_market_data_snapshot(const ProductMarketDataState& state,
                                                       std::string_view username) {
    return state.with_read([&](const auto& tables) {
        return ProductMarketDataSnapshot{tables.revision, choices_of(tables.products, username),
                                         choices_of(tables.adapters, username),
                                         tables.price_pending, tables.depth_pending};
    });
}

bool product_market_data_set_adapter_providers(ProductMarketDataState& state,
                                               std::string_view username,
                                               ProviderChoices adapters) {
    return state.with_write([&](auto& tables) {
        auto it = tables.adapters.find(username);
        if (it != tables.adapters.end() && it->second == adapters) return false;
        if (it == tables.adapters.end())
            tables.adapters.emplace(std::string(username), std::move(adapters));
        else
            it->second = std::move(adapters);
        advance_revision(tables);
        return true;
    });
}

ozmira_shared::Result<ProviderChoices> product_market_data_set_provider(
    ProductMarketDataState& state, std::string_view username, std::uint64_t expected_revision,
    std::span<const ProductMarketDataProviderEdit> edits) {
    if (edits.empty() || edits.size() > kMaxProviderEdits)
        return Err(product_catalog_error("invalidRequest"));
    std::set<std::string_view> products;
    for (const auto& edit : edits)
        if (!products.insert(edit.product).second)
            return Err(product_catalog_error("invalidRequest"));
    return state.with_write([&](auto& tables) -> ozmira_shared::Result<ProviderChoices> {
        if (tables.revision != expected_revision) return Err(product_catalog_error("staleEdit"));
        if (expected_revision == std::numeric_limits<std::uint64_t>::max())
            return Err(product_catalog_error("unavailable"));
        auto& choices = tables.products[std::string(username)];
        for (const auto& edit : edits) {
            const auto current = choices.find(edit.product);
            const bool matches = current == choices.end()
                                     ? !edit.expected
                                     : edit.expected && *edit.expected == current->second;
            if (!matches) return Err(product_catalog_error("staleEdit"));
        }
        for (const auto& edit : edits) {
            if (edit.provider)
                choices.insert_or_assign(edit.product, *edit.provider);
            else
                choices.erase(edit.product);
        }
        tables.revision = expected_revision + 1;
        return choices;
    });
}

ozmira_shared::Result<ProviderSources> product_market_data_install_route(
    ProductMarketDataState& state, std::uint64_t expected_revision, bool depth,
    const ProviderSources& sent) {
    return state.with_write([&](auto& tables) -> ozmira_shared::Result<ProviderSources> {
        if (tables.revision != expected_revision) return Err(product_catalog_error("staleEdit"));
        auto& pending = pending_of(tables, depth);
        ProviderSources before = pending;
        pending.insert(sent.begin(), sent.end());
        return before;
    });
}

void product_market_data_ack_reconciled(ProductMarketDataState& state,
                                        std::uint64_t expected_revision, bool depth,
                                        const ProviderSource& source) {
    state.with_write([&](auto& tables) {
        if (tables.revision == expected_revision) pending_of(tables, depth).erase(source);
    });
}

}  // namespace ozmira_halvo::state::metadata_state
