#include "state/marketdata_state/market_data_state.hpp"

#include <algorithm>
#include <iterator>

#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "state/app_runtime.hpp"
#include "state/marketdata_state/market_data_source_lifecycle.hpp"

namespace ozmira_halvo::state::marketdata_state {

namespace {

using ozmira_shared::Err;
using ozmira_shared::Result;

constexpr std::string_view kMarketDataStateLog =
    "ozmira_halvo::state::marketdata_state::market_data_state";

// An engine that refuses to raise its desired revision leaves its part of the record as it was;
// nobody waits for an answer (cache resets and logout), so the refusal is only logged, after the
// lock is released.
void log_revision_exhausted(const ozmira_runtime_safety::RuntimeSafetyError& error) {
    lib::logging::log_fields(lib::logging::Level::Error, kMarketDataStateLog,
                             "subscription revision exhausted",
                             {{"error", ozmira_runtime_safety::error::to_string(error)}});
}

template <class T>
Result<T> mapped(ozmira_subscriptions::domain::subscriptions::engine::EngineResult<T> result) {
    if (!result) return Err(market_data_engine_error(result.error()));
    return std::move(*result);
}

}  // namespace

ApiError market_data_engine_error(const ozmira_runtime_safety::RuntimeSafetyError& error) {
    return ozmira_shared::error::api_error_from_code("MD2003")
        .with_message(ozmira_runtime_safety::error::to_string(error))
        .with_key("MD2003.sourceGenerationExhausted");
}

ozmira_shared::Result<void> check_window_token(const MarketDataSourceId& id,
                                               std::optional<std::uint64_t> window_token) {
    const bool fits = id.kind == MarketDataSourceType::window ? window_token && *window_token != 0
                                                              : !window_token;
    if (fits) return {};
    return Err(ozmira_shared::error::api_error_from_code("MD2003").with_message(
        "invalid source window lifecycle token"));
}

std::vector<std::string> trimmed_symbols(std::span<const std::string> symbols) {
    std::vector<std::string> kept;
    kept.reserve(symbols.size());
    for (const std::string& symbol : symbols) {
        const auto trimmed = ozmira_shared::utils::white_space::trim_white_space(symbol);
        if (!trimmed.empty()) kept.emplace_back(trimmed);
    }
    return kept;
}

ozmira_shared::Result<std::uint64_t> market_data_acquire_source(
    MarketDataSubState& state, const MarketDataSourceId& id,
    std::optional<std::uint64_t> window_token) {
    auto key = market_data_source_id_from_dto(id);
    if (!key) return Err(std::move(key).error());
    if (auto fits = check_window_token(id, window_token); !fits)
        return Err(std::move(fits).error());
    SourceOwner owner;
    if (window_token) owner = WindowSourceOwner{id.source, *window_token};
    return state.with_write([&](SubscriptionRecord& record) -> Result<std::uint64_t> {
        auto generation = mapped(record.engine.acquire(*key));
        if (!generation) return generation;
        record.owners.insert_or_assign(std::move(*key), std::move(owner));
        return generation;
    });
}

ozmira_shared::Result<bool> market_data_reconcile_symbols(MarketDataSubState& state,
                                                          const MarketDataSourceId& id,
                                                          std::uint64_t generation,
                                                          std::uint64_t revision,
                                                          std::span<const std::string> symbols) {
    auto reconciled = market_data_reconcile_source(state, id, generation, revision, symbols);
    if (!reconciled) return Err(std::move(reconciled).error());
    return reconciled->changed;
}

ozmira_shared::Result<SourceReconcile> market_data_reconcile_source(
    MarketDataSubState& state, const MarketDataSourceId& id, std::uint64_t generation,
    std::uint64_t revision, std::span<const std::string> symbols) {
    auto key = market_data_source_id_from_dto(id);
    if (!key) return Err(std::move(key).error());
    const auto kept = trimmed_symbols(symbols);
    return state.with_write([&](SubscriptionRecord& record) -> Result<SourceReconcile> {
        const auto before = record.engine.source_symbols(*key);
        auto changed = mapped(record.engine.set_contracts(*key, generation, revision, kept));
        if (!changed) return Err(std::move(changed).error());
        SourceReconcile reconciled{*changed, {}};
        const auto after = record.engine.source_symbols(*key);
        std::vector<std::string> added;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::back_inserter(added));
        if (added.empty()) return reconciled;
        const auto applied = record.engine.snapshot().applied;
        for (auto& symbol : added)
            if (applied.contains(symbol)) reconciled.served_already.push_back(std::move(symbol));
        return reconciled;
    });
}

ozmira_shared::Result<bool> market_data_release_source(MarketDataSubState& state,
                                                       const MarketDataSourceId& id,
                                                       std::uint64_t generation,
                                                       std::uint64_t revision) {
    auto key = market_data_source_id_from_dto(id);
    if (!key) return Err(std::move(key).error());
    return state.with_write([&](SubscriptionRecord& record) -> Result<bool> {
        auto released = mapped(record.engine.release(*key, generation, revision));
        // Released now or gone before: a leftover owner entry goes either way.
        if (released && !record.engine.has_source(*key)) {
            if (auto it = record.owners.find(*key); it != record.owners.end())
                record.owners.erase(it);
        }
        return released;
    });
}

ozmira_shared::Result<SourceSymbols> market_data_source_symbols(const MarketDataSubState& state,
                                                                const MarketDataSourceId& id) {
    auto key = market_data_source_id_from_dto(id);
    if (!key) return Err(std::move(key).error());
    return state.with_read([&](const SubscriptionRecord& record) {
        return SourceSymbols{record.engine.source_symbols(*key),
                             record.engine.source_generation(*key).value_or(0),
                             record.engine.source_revision(*key).value_or(0)};
    });
}

ozmira_shared::Result<bool> market_data_release_window_sources(MarketDataSubState& state,
                                                               std::string_view label,
                                                               std::uint64_t window_token) {
    return state.with_write([&](SubscriptionRecord& record) -> Result<bool> {
        const WindowSourceOwner window{std::string(label), window_token};
        std::vector<std::string> keys;
        for (const auto& [key, owner] : record.owners)
            if (owner == window) keys.push_back(key);
        if (keys.empty()) return false;
        for (const std::string& key : keys) {
            if (auto released = record.engine.release_source(key); !released)
                return Err(market_data_engine_error(released.error()));
            record.owners.erase(record.owners.find(key));
        }
        return record.engine.has_pending();
    });
}

std::optional<ReconcileAction> market_data_begin_reconcile(MarketDataSubState& state) {
    return state.with_write([](SubscriptionRecord& record) -> std::optional<ReconcileAction> {
        auto action = record.engine.begin();
        if (!action) return std::nullopt;
        auto symbols = action->symbols;
        std::vector<std::string> resent;
        for (const auto& symbol : action->to_subscribe)
            if (record.engine.is_resent(symbol)) resent.push_back(symbol);
        return ReconcileAction{std::move(symbols), std::move(resent), std::move(*action)};
    });
}

bool market_data_complete_reconcile_succeeded(MarketDataSubState& state,
                                              const SubscriptionAction& action) {
    return state.with_write(
        [&](SubscriptionRecord& record) { return record.engine.complete(action, true); });
}

bool market_data_complete_reconcile_failed(MarketDataSubState& state,
                                           const SubscriptionAction& action) {
    return state.with_write(
        [&](SubscriptionRecord& record) { return record.engine.complete(action, false); });
}

bool market_data_has_pending(const MarketDataSubState& state) {
    return state.with_read(
        [](const SubscriptionRecord& record) { return record.engine.has_pending(); });
}

SubscriptionSnapshot market_data_snapshot(const MarketDataSubState& state) {
    return state.with_read(
        [](const SubscriptionRecord& record) { return record.engine.snapshot(); });
}

bool market_data_active_keys(const MarketDataSubState& state, std::string_view key) {
    return state.with_read(
        [key](const SubscriptionRecord& record) { return record.engine.is_desired(key); });
}

void market_data_invalidate(MarketDataSubState& state) {
    auto done =
        state.with_write([](SubscriptionRecord& record) { return record.engine.invalidate(); });
    if (!done) log_revision_exhausted(done.error());
}

void market_data_sub_state_reset(MarketDataSubState& state) {
    auto done = state.with_write([](SubscriptionRecord& record) {
        record.owners.clear();
        return record.engine.clear();
    });
    if (!done) log_revision_exhausted(done.error());
}

ozmira_shared::Result<std::uint64_t> market_data_acquire_price_source(
    const platform::shell::AppHandle& app, const MarketDataSourceId& id) {
    const auto runtime = app.state<AppRuntime>();
    auto token = check_source_owner(*runtime, id);
    if (!token) return Err(std::move(token).error());
    const auto prices = app.state<MarketDataSubState>();
    // The window may close between the two looks: the acquire itself runs under the registry's
    // lock, and only while the window is still open at the generation read first.
    return check_source_lifecycle(*runtime, id, *token,
                                  [&](std::optional<std::uint64_t> window_token) {
                                      return market_data_acquire_source(*prices, id, window_token);
                                  });
}

}  // namespace ozmira_halvo::state::marketdata_state
