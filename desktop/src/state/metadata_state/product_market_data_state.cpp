/*
 * Keeps each user's provider choices and the two routes in step under one lock and one revision. A
 * planner takes a snapshot with its revision, works without the lock, and comes back through the
 * route install or the acknowledgement, which compare that revision again before touching
 * anything. Changes of choices go the other way: they move the revision on, empty the indexes,
 * clear the caches and rebuild the published keys in one locked run, so no reader sees a new
 * choice beside an old route. Pending providers outlive such a change, because their workers may
 * still hold subscriptions.
 */
#include "state/metadata_state/product_market_data_state.hpp"

#include <algorithm>
#include <limits>

#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "state/broker_state/market_data_cache_reset.hpp"

namespace ozmira_halvo::state::metadata_state {

using domain::metadata_dm::product_catalog_error;
using ozmira_shared::Err;

namespace {

// Inclusive: 2000 edits pass, 2001 are refused.
constexpr std::size_t kMaxProviderEdits = 2000;

// Stops at the largest value instead of wrapping: a wrap to 0 would let the counter meet numbers
// that old plans still carry.
void advance_revision(ProductMarketDataState::Tables& tables) {
    if (tables.revision != std::numeric_limits<std::uint64_t>::max()) ++tables.revision;
}

// Looks up without inserting, so it can run under the reader lock; the answer is a copy that stays
// valid after the lock is released.
ProviderChoices choices_of(const std::map<std::string, ProviderChoices, std::less<>>& by_user,
                           std::string_view username) {
    const auto it = by_user.find(username);
    return it == by_user.end() ? ProviderChoices{} : it->second;
}

// Adapter types are written as configured in the pending providers and as the kind's name in the
// indexes: a retirement matches either spelling.
bool same_adapter_type(std::string_view a, std::string_view b) {
    // The four-iterator form makes different lengths unequal. Only ASCII letters are folded,
    // whatever the locale: "CTP" matches "ctp" because 'C' (67) + 32 is 'c' (99).
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        return lower(x) == lower(y);
    });
}

// Reads both indexes, so it has to run after the last change to either of them; earlier, the
// published keys would still follow the old routes.
void rebuild_publication(ProductMarketDataState::Tables& tables) {
    rebuild_provider_publication(tables.publication, tables.price_route.index,
                                 tables.depth_route.index);
}

// What every change of providers ends with, still under the lock: nothing is routed along an old
// route, nothing cached from one is shown, and the windows learn to drop what they buffered.
void providers_changed(ProductMarketDataState::Tables& tables, std::string_view username,
                       const platform::shell::AppHandle& app) {
    // Runs with this state's lock held, which fits the lock order: this state first, then the
    // caches.
    broker_state::clear_market_data_caches(app);
    // The notice also throws away the ticks queued so far, which were re-keyed along the old
    // routes.
    note_provider_change(tables.publication, std::string(username),
                         app.runtime().wall_clock().now_unix_ms());
    rebuild_publication(tables);
}

// Leaves `pending` alone: an emptied index stops the re-keying here, but does not tell a worker to
// give up what it was sent.
void empty_indexes(ProductMarketDataState::Tables& tables) {
    tables.price_route.index.clear();
    tables.depth_route.index.clear();
}

}  // namespace

std::uint64_t product_market_data_current_revision(const ProductMarketDataState& state) {
    return state.with_read([](const auto& tables) { return tables.revision; });
}

// The answer can be outdated as soon as the lock is released, so it serves to give up stale work
// early; the operations that write compare the revision again under their own lock.
bool product_market_data_revision_is_current(const ProductMarketDataState& state,
                                             std::uint64_t expected) {
    return product_market_data_current_revision(state) == expected;
}

std::pair<std::uint64_t, ProviderChoices> product_market_data_providers(
    const ProductMarketDataState& state, std::string_view username) {
    return state.with_read([&](const auto& tables) {
        return std::pair{tables.revision, choices_of(tables.products, username)};
    });
}

ProductMarketDataSnapshot product_market_data_snapshot(const ProductMarketDataState& state,
                                                       std::string_view username) {
    // One lock for all five values: choices read apart from the revision could belong to a
    // different one, and a plan made from them would pass the later check wrongly.
    return state.with_read([&](const auto& tables) {
        return ProductMarketDataSnapshot{tables.revision, choices_of(tables.products, username),
                                         choices_of(tables.adapters, username),
                                         tables.price_route.pending, tables.depth_route.pending};
    });
}

bool product_market_data_set_adapter_providers(ProductMarketDataState& state,
                                               std::string_view username, ProviderChoices adapters,
                                               const platform::shell::AppHandle& app) {
    return state.with_write([&](auto& tables) {
        auto it = tables.adapters.find(username);
        // An equal table leaves revision, routes and caches untouched, so saving the same choices
        // again disturbs no running plan. A user with no table yet counts as changed, even when
        // the new table is empty.
        if (it != tables.adapters.end() && it->second == adapters) return false;
        if (it == tables.adapters.end())
            tables.adapters.emplace(std::string(username), std::move(adapters));
        else
            it->second = std::move(adapters);
        advance_revision(tables);
        empty_indexes(tables);
        providers_changed(tables, username, app);
        return true;
    });
}

ozmira_shared::Result<ProviderChoices> product_market_data_set_provider(
    ProductMarketDataState& state, std::string_view username, std::uint64_t expected_revision,
    std::span<const ProductMarketDataProviderEdit> edits, const platform::shell::AppHandle& app) {
    if (edits.empty() || edits.size() > kMaxProviderEdits)
        return Err(product_catalog_error("invalidRequest"));
    // Each edit's `expected` is compared with the table as it was before the request, so a second
    // edit of the same product would have no clear meaning. The views point into `edits`, which
    // outlives the set.
    std::set<std::string_view> products;
    for (const auto& edit : edits)
        if (!products.insert(edit.product).second)
            return Err(product_catalog_error("invalidRequest"));
    return state.with_write([&](auto& tables) -> ozmira_shared::Result<ProviderChoices> {
        if (tables.revision != expected_revision) return Err(product_catalog_error("staleEdit"));
        // Here the expected revision equals the current one, so this guards the + 1 below against
        // wrapping to 0.
        if (expected_revision == std::numeric_limits<std::uint64_t>::max())
            return Err(product_catalog_error("unavailable"));
        auto& choices = tables.products[std::string(username)];
        // All edits are checked before the first is written, so a mismatch in the last one leaves
        // the choices as they were.
        for (const auto& edit : edits) {
            const auto current = choices.find(edit.product);
            // No `expected` means the product must have no provider now. With "A" stored, an edit
            // expecting "A" matches, while one expecting "B" or nothing is stale.
            const bool matches = current == choices.end()
                                     ? !edit.expected
                                     : edit.expected && *edit.expected == current->second;
            if (!matches) return Err(product_catalog_error("staleEdit"));
        }
        // An edit without a provider removes the choice, and the product is then absent from the
        // table rather than mapped to an empty id.
        for (const auto& edit : edits) {
            if (edit.provider)
                choices.insert_or_assign(edit.product, *edit.provider);
            else
                choices.erase(edit.product);
        }
        tables.revision = expected_revision + 1;
        empty_indexes(tables);
        providers_changed(tables, username, app);
        return choices;
    });
}

void product_market_data_clear(ProductMarketDataState& state, std::string_view username,
                               const platform::shell::AppHandle& app) {
    // The choices stay; moving the revision is what makes a plan drawn from the old catalogue fail
    // when it tries to install its route.
    state.with_write([&](auto& tables) {
        advance_revision(tables);
        empty_indexes(tables);
        providers_changed(tables, username, app);
    });
}

void product_market_data_retire_adapter(ProductMarketDataState& state,
                                        std::string_view adapter_type,
                                        std::string_view connection_id,
                                        const std::optional<std::string>& username,
                                        const platform::shell::AppHandle& app) {
    state.with_write([&](auto& tables) {
        advance_revision(tables);
        // The adapter type matches in either case, the connection id only exactly. Other
        // connections' entries stay in both indexes, so their ticks keep their routes.
        for (auto* route : {&tables.price_route, &tables.depth_route}) {
            std::erase_if(route->index, [&](const auto& entry) {
                return same_adapter_type(entry.first.adapter_type, adapter_type) &&
                       entry.first.connection_id == connection_id;
            });
            std::erase_if(route->pending, [&](const ProviderSource& source) {
                return same_adapter_type(source.adapter_type, adapter_type) &&
                       source.connection_id == connection_id;
            });
        }
        broker_state::clear_market_data_caches(app);
        // With no user there is no notice, and the queued ticks are not cleared by one either;
        // caches and published keys are renewed in both cases.
        if (username)
            note_provider_change(tables.publication, *username,
                                 app.runtime().wall_clock().now_unix_ms());
        rebuild_publication(tables);
    });
}

ozmira_shared::Result<ProviderSources> product_market_data_install_route(
    ProductMarketDataState& state, std::string_view username, std::uint64_t expected_revision,
    bool depth, ProviderRouteIndex index, const ProviderSources& sent) {
    return state.with_write([&](auto& tables) -> ozmira_shared::Result<ProviderSources> {
        // Installing does not move the revision, so the price and depth routes planned from one
        // snapshot can both go in.
        if (tables.revision != expected_revision) return Err(product_catalog_error("staleEdit"));
        auto& route = tables.route(depth);
        // Copied before `sent` joins, so the caller can tell the providers that were pending
        // earlier from those of this plan.
        ProviderSources before = route.pending;
        route.owner = std::string(username);
        route.index = std::move(index);
        // Only adds: a provider missing from the new plan stays pending until it acknowledges an
        // empty set or its connection is retired.
        route.pending.insert(sent.begin(), sent.end());
        rebuild_publication(tables);
        return before;
    });
}

UnlistedContracts product_market_data_note_unlisted(ProductMarketDataState& state, bool depth,
                                                    UnlistedContracts unlisted) {
    return state.with_write([&](auto& tables) {
        // Compared with both domains before this one's set is replaced. A contract that the depth
        // plan already left out is not news when the price plan leaves it out too, but the same
        // path under another provider is.
        UnlistedContracts news;
        for (const auto& contract : unlisted)
            if (!tables.price_route.unlisted.contains(contract) &&
                !tables.depth_route.unlisted.contains(contract))
                news.insert(contract);
        tables.route(depth).unlisted = std::move(unlisted);
        return news;
    });
}

void product_market_data_ack_reconciled(ProductMarketDataState& state,
                                        std::uint64_t expected_revision, bool depth,
                                        const ProviderSource& source) {
    state.with_write([&](auto& tables) {
        // An acknowledgement from an older revision is ignored and the provider stays pending,
        // since a later plan may have sent it symbols again.
        if (tables.revision == expected_revision) tables.route(depth).pending.erase(source);
    });
}

}  // namespace ozmira_halvo::state::metadata_state
