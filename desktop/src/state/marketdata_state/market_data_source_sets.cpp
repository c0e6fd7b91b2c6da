#include "state/marketdata_state/market_data_source_sets.hpp"

#include <utility>

namespace ozmira_halvo::state::marketdata_state {

namespace {

using ozmira_shared::Err;
using ozmira_shared::Result;
using ozmira_subscriptions::domain::subscriptions::engine::SubscriptionEngine;

void forget_owner(SubscriptionRecord& record, std::string_view key) {
    if (auto it = record.owners.find(key); it != record.owners.end()) record.owners.erase(it);
}

SourceOwner owner_of(const MarketDataSourceId& id, std::optional<std::uint64_t> window_token) {
    if (!window_token) return std::nullopt;
    return WindowSourceOwner{id.source, *window_token};
}

}  // namespace

SourceDiff market_data_apply_local_step(SubscriptionApi& engine) {
    auto action = engine.begin();
    if (!action) return {};
    SourceDiff diff{{action->to_subscribe.begin(), action->to_subscribe.end()},
                    {action->to_unsubscribe.begin(), action->to_unsubscribe.end()}};
    engine.complete(*action, true);
    return diff;
}

ozmira_shared::Result<SourceChange> market_data_subscribe_symbols(
    MarketDataSubState& state, const MarketDataSourceId& id,
    std::optional<std::uint64_t> window_token, std::span<const std::string> symbols) {
    auto key = market_data_source_id_from_dto(id);
    if (!key) return Err(std::move(key).error());
    if (auto fits = check_window_token(id, window_token); !fits)
        return Err(std::move(fits).error());
    const SourceOwner owner = owner_of(id, window_token);
    const auto kept = trimmed_symbols(symbols);
    return state.with_write([&](SubscriptionRecord& record) -> Result<SourceChange> {
        const auto held = record.owners.find(*key);
        if (held == record.owners.end() || held->second != owner) {
            // Another owner's source is not added to: it starts over for this one.
            if (auto acquired = record.engine.acquire(*key); !acquired)
                return Err(market_data_engine_error(acquired.error()));
            record.owners.insert_or_assign(*key, owner);
        }
        if (auto added = record.engine.subscribe(*key, kept); !added)
            return Err(market_data_engine_error(added.error()));
        return SourceChange{std::move(*key), market_data_apply_local_step(record.engine)};
    });
}

ozmira_shared::Result<SourceChange> market_data_unsubscribe_symbols(
    MarketDataSubState& state, const MarketDataSourceId& id, std::span<const std::string> symbols) {
    auto key = market_data_source_id_from_dto(id);
    if (!key) return Err(std::move(key).error());
    const auto kept = trimmed_symbols(symbols);
    return state.with_write([&](SubscriptionRecord& record) -> Result<SourceChange> {
        if (auto removed = record.engine.unsubscribe(*key, kept); !removed)
            return Err(market_data_engine_error(removed.error()));
        if (record.engine.source_symbols(*key).empty()) {
            if (auto released = record.engine.release_source(*key); !released)
                return Err(market_data_engine_error(released.error()));
            forget_owner(record, *key);
        }
        return SourceChange{std::move(*key), market_data_apply_local_step(record.engine)};
    });
}

ozmira_shared::Result<SourceChange> market_data_apply_source_visibility(
    MarketDataSubState& state, const MarketDataSourceId& id, bool visible) {
    auto key = market_data_source_id_from_dto(id);
    if (!key) return Err(std::move(key).error());
    if (visible) return SourceChange{std::move(*key), {}};
    return state.with_write([&](SubscriptionRecord& record) -> Result<SourceChange> {
        if (auto released = record.engine.release_source(*key); !released)
            return Err(market_data_engine_error(released.error()));
        forget_owner(record, *key);
        return SourceChange{std::move(*key), market_data_apply_local_step(record.engine)};
    });
}

ozmira_shared::Result<WindowSourcesReleased> market_data_release_window_sources_applied(
    MarketDataSubState& state, std::string_view label, std::uint64_t window_token) {
    return state.with_write([&](SubscriptionRecord& record) -> Result<WindowSourcesReleased> {
        const SourceOwner window = WindowSourceOwner{std::string(label), window_token};
        WindowSourcesReleased released;
        for (const auto& [key, owner] : record.owners)
            if (owner == window) released.keys.push_back(key);
        if (released.keys.empty()) return released;
        for (const std::string& key : released.keys) {
            if (auto gone = record.engine.release_source(key); !gone)
                return Err(market_data_engine_error(gone.error()));
            forget_owner(record, key);
        }
        // A release never adds a symbol.
        released.removed = market_data_apply_local_step(record.engine).removed;
        return released;
    });
}

ozmira_shared::Result<SourceBatchItem> market_data_prepare_batch_item(
    const MarketDataSubRequestDto& entry, std::optional<std::uint64_t> window_token) {
    if (auto fits = check_window_token(entry.source, window_token); !fits)
        return Err(std::move(fits).error());
    auto key = market_data_source_id_from_dto(entry.source);
    if (!key) return Err(std::move(key).error());
    return SourceBatchItem{std::move(*key), owner_of(entry.source, window_token),
                           trimmed_symbols(entry.symbols)};
}

namespace {

// Every entry read and checked before the state is touched: one bad entry changes nothing.
ozmira_shared::Result<std::vector<SourceBatchItem>> prepare_batch_items(
    std::span<const MarketDataSubRequestDto> entries, std::optional<std::uint64_t> window_token) {
    std::vector<SourceBatchItem> items;
    items.reserve(entries.size());
    for (const auto& entry : entries) {
        auto item = market_data_prepare_batch_item(entry, window_token);
        if (!item) return Err(std::move(item).error());
        items.push_back(std::move(*item));
    }
    return items;
}

}  // namespace

ozmira_shared::Result<bool> market_data_apply_source_batch(
    MarketDataSubState& state, std::span<const MarketDataSubRequestDto> entries,
    std::optional<std::uint64_t> window_token) {
    auto prepared = prepare_batch_items(entries, window_token);
    if (!prepared) return Err(std::move(prepared).error());
    const std::vector<SourceBatchItem> items = std::move(*prepared);
    return state.with_write([&](SubscriptionRecord& record) -> Result<bool> {
        auto owners = record.owners;
        auto pending = record.engine.transact([&](SubscriptionEngine& engine) -> Result<bool> {
            for (const SourceBatchItem& item : items) {
                if (auto released = engine.release_source(item.key); !released)
                    return Err(market_data_engine_error(released.error()));
                if (auto it = owners.find(item.key); it != owners.end()) owners.erase(it);
                if (item.symbols.empty()) continue;
                if (auto replaced = engine.replace(item.key, item.symbols); !replaced)
                    return Err(market_data_engine_error(replaced.error()));
                owners.insert_or_assign(item.key, item.owner);
            }
            return engine.has_pending();
        });
        if (pending) record.owners = std::move(owners);
        return pending;
    });
}

ozmira_shared::Result<bool> market_data_set_source_symbols(
    MarketDataSubState& state, std::span<const MarketDataSubRequestDto> entries,
    std::optional<std::uint64_t> window_token) {
    auto prepared = prepare_batch_items(entries, window_token);
    if (!prepared) return Err(std::move(prepared).error());
    const std::vector<SourceBatchItem> items = std::move(*prepared);
    return state.with_write([&](SubscriptionRecord& record) -> Result<bool> {
        auto owners = record.owners;
        const auto desired_before = record.engine.snapshot().desired;
        auto done = record.engine.transact([&](SubscriptionEngine& engine) -> Result<void> {
            for (const SourceBatchItem& item : items) {
                const auto held = owners.find(item.key);
                const bool same_owner = held != owners.end() && held->second == item.owner;
                if (item.symbols.empty() || !same_owner) {
                    if (auto released = engine.release_source(item.key); !released)
                        return Err(market_data_engine_error(released.error()));
                    if (held != owners.end()) owners.erase(held);
                }
                if (item.symbols.empty()) continue;
                if (auto replaced = engine.replace(item.key, item.symbols); !replaced)
                    return Err(market_data_engine_error(replaced.error()));
                owners.insert_or_assign(item.key, item.owner);
            }
            return {};
        });
        if (!done) return Err(std::move(done).error());
        record.owners = std::move(owners);
        return record.engine.snapshot().desired != desired_before;
    });
}

}  // namespace ozmira_halvo::state::marketdata_state
