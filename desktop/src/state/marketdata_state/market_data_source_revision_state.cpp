/*
 * Takes revisions for market-data sources and runs subscription changes only under a lease that is
 * still current. A command first obtains a lease from market_data_source_revision, then passes it
 * to one of the guarded functions, which funnel into run_with_source_revision. That helper
 * compares the lease with the shared revision registry, lets the window check follow, and runs the
 * change while the registry's write lock is still held. The guarded functions differ in the
 * subscription record they touch and in what they read back from it inside the same step.
 */
#include "state/marketdata_state/market_data_source_revision_state.hpp"

#include <fmt/format.h>

#include <vector>

#include "ozmira_shared/error/error_handler.hpp"
#include "state/app_runtime.hpp"
#include "state/marketdata_state/market_data_greeks_state.hpp"
#include "state/marketdata_state/market_data_source_lifecycle.hpp"
#include "state/marketdata_state/market_data_source_sets.hpp"
#include "state/marketdata_state/market_data_surface_state.hpp"

namespace ozmira_halvo::state::marketdata_state {

namespace {

using ozmira_shared::Err;
using ozmira_shared::Result;

// The message names only the source's label or task name, not its full key, so two panels of one
// window produce the same text.
ApiError operation_superseded(std::string_view source) {
    return ozmira_shared::error::api_error_from_code("MD2003")
        .with_message(fmt::format("market-data source operation for '{}' was superseded", source))
        .with_key("MD2003.sourceOperationSuperseded");
}

// Runs `op(window_token)` while the lease is the source's current revision, holding the revision
// state's write lock to its end; the window registry checks the window inside.
template <class Op>
auto run_with_source_revision(const platform::shell::AppHandle& app, const MarketDataSourceId& id,
                              const SourceRevisionLease& lease, Op&& op)
    -> std::invoke_result_t<Op, std::optional<std::uint64_t>> {
    using R = std::invoke_result_t<Op, std::optional<std::uint64_t>>;
    const auto revisions = app.state<MarketDataSourceRevisionState>();
    // The key is built before the lock is taken, so an incomplete identity returns its own MD3002
    // or MD3003 error without waiting for a running operation.
    auto key = market_data_source_id_from_dto(id);
    if (!key) return R(Err(std::move(key).error()));
    const auto runtime = app.state<AppRuntime>();
    // The mutex is not recursive. An `op` must therefore not take a revision or call another
    // guarded function, since both would lock it again on the same thread.
    return revisions->with_write([&](SourceRevisions& current) -> R {
        // All three tests are needed: the source must still have an owner, that owner must have
        // the lease's window token, and the revision must be the latest. If a command holds
        // revision 7 and a newer one takes 8 for the same key, the first fails the last test
        // although the window is unchanged.
        const auto owner = current.owners.find(*key);
        if (owner == current.owners.end() || owner->second.window_token != lease.window_token ||
            !current.scopes.scope_token_matches(*key, lease.revision))
            return R(Err(operation_superseded(id.source)));
        // The registry only shows which window was recorded; this call checks that the window is
        // still open at that generation. `op` then runs inside both checks, so neither answer can
        // go stale before it finishes.
        return check_source_lifecycle(*runtime, id, lease.window_token, std::forward<Op>(op));
    });
}

// Drops the success value for callers that only report whether the change worked, and passes the
// error on unchanged.
template <class T>
Result<void> discard_value(Result<T> done) {
    if (!done) return Err(std::move(done).error());
    return {};
}

}  // namespace

void MarketDataSourceRevisionState::release_window_source_revisions(std::string_view label,
                                                                    std::uint64_t window_token) {
    std::unique_lock lock(mutex_);
    // The keys are copied out first because erasing from the map inside the range-for would
    // invalidate the iterator it stands on.
    std::vector<std::string> keys;
    for (const auto& [key, owner] : revisions_.owners)
        if (owner.window_label == label && owner.window_token == window_token) keys.push_back(key);
    for (const std::string& key : keys) {
        revisions_.owners.erase(key);
        (void)revisions_.scopes.release_scope(key);
    }
}

void MarketDataSourceRevisionState::source_revisions_clear() {
    // Both halves are emptied under one lock, so no guarded operation can see an owner without its
    // revision. Every lease handed out before this fails at the owner lookup until its source is
    // registered again.
    std::unique_lock lock(mutex_);
    revisions_.scopes.clear_scopes();
    revisions_.owners.clear();
}

// Each successful call replaces the source's current revision, so merely taking a lease already
// supersedes earlier leases for the same key. Call it once per command and pass the same lease to
// all of that command's steps.
ozmira_shared::Result<SourceRevisionLease> market_data_source_revision(
    const platform::shell::AppHandle& app, const MarketDataSourceId& id) {
    const auto revisions = app.state<MarketDataSourceRevisionState>();
    auto key = market_data_source_id_from_dto(id);
    if (!key) return Err(std::move(key).error());
    if (id.kind == MarketDataSourceType::task) {
        // A task has no window to check, so the window registry is not consulted and both the
        // owner and the lease carry an empty token.
        return revisions->with_write([&](SourceRevisions& current) -> Result<SourceRevisionLease> {
            auto revision = register_source_revision(current, id, std::move(*key), std::nullopt);
            if (!revision) return Err(std::move(revision).error());
            return SourceRevisionLease{std::nullopt, *revision};
        });
    }
    const auto runtime = app.state<AppRuntime>();
    return revisions->with_write([&](SourceRevisions& current) -> Result<SourceRevisionLease> {
        // The key is moved into the registration below, so a copy is kept for finding the owner
        // record afterwards.
        const std::string recorded = *key;
        auto revision =
            register_revision_if_live(*runtime, id.source, current, std::move(*key), id);
        // Two failures are told apart here: an empty outer optional means the window has no live
        // generation, and an error inside it means the registry refused the key.
        if (!revision) return Err(source_window_closed_error(id.source));
        if (!*revision) return Err(std::move(*revision).error());
        // The generation was visible only inside the registration callback, so it is read back
        // from the owner just stored. The write lock is still held, so the record must be there
        // and at() cannot miss.
        return SourceRevisionLease{current.owners.at(recorded).window_token, **revision};
    });
}

ozmira_shared::Result<void> guarded_surface_visibility(const platform::shell::AppHandle& app,
                                                       const MarketDataSourceId& id,
                                                       const SourceRevisionLease& lease,
                                                       bool visible) {
    const auto surfaces = app.state<MarketDataSurfaceSubState>();
    return run_with_source_revision(app, id, lease, [&](std::optional<std::uint64_t>) {
        return discard_value(market_data_apply_source_visibility(*surfaces, id, visible));
    });
}

ozmira_shared::Result<SourceSymbols> guarded_greeks_visibility(
    const platform::shell::AppHandle& app, const MarketDataSourceId& id,
    const SourceRevisionLease& lease, bool visible) {
    const auto greeks = app.state<MarketDataGreeksSubState>();
    return run_with_source_revision(
        app, id, lease, [&](std::optional<std::uint64_t>) -> Result<SourceSymbols> {
            auto applied =
                market_data_apply_source_visibility(greeks->subscriptions(), id, visible);
            if (!applied) return Err(std::move(applied).error());
            // The list is read inside the guarded step, so no other guarded operation can alter
            // the source between the change and the answer.
            return market_data_source_symbols(greeks->subscriptions(), id);
        });
}

ozmira_shared::Result<void> guarded_subscribe_symbols(const platform::shell::AppHandle& app,
                                                      MarketDataSubState& target,
                                                      const MarketDataSourceId& id,
                                                      const SourceRevisionLease& lease,
                                                      std::span<const std::string> symbols) {
    // The window token is handed on to the subscribe call, whereas the visibility and unsubscribe
    // operations take none and ignore the callback's argument.
    return run_with_source_revision(app, id, lease, [&](std::optional<std::uint64_t> token) {
        return discard_value(market_data_subscribe_symbols(target, id, token, symbols));
    });
}

ozmira_shared::Result<void> guarded_surface_subscribe_symbols(
    const platform::shell::AppHandle& app, const MarketDataSourceId& id,
    const SourceRevisionLease& lease, std::span<const std::string> symbols) {
    return guarded_subscribe_symbols(app, *app.state<MarketDataSurfaceSubState>(), id, lease,
                                     symbols);
}

ozmira_shared::Result<bool> guarded_surface_add_key(const platform::shell::AppHandle& app,
                                                    const MarketDataSourceId& id,
                                                    const SourceRevisionLease& lease,
                                                    const std::string& key) {
    const auto surfaces = app.state<MarketDataSurfaceSubState>();
    return run_with_source_revision(
        app, id, lease, [&](std::optional<std::uint64_t> token) -> Result<bool> {
            // The set must be read before subscribing, since afterwards the key would be found in
            // it either way. Both happen under the same lock, so a source holding {a} answers true
            // for b and false for a.
            auto before = market_data_source_symbols(*surfaces, id);
            if (!before) return Err(std::move(before).error());
            const std::string one[] = {key};
            auto added = market_data_subscribe_symbols(*surfaces, id, token, one);
            if (!added) return Err(std::move(added).error());
            return !before->symbols.contains(key);
        });
}

ozmira_shared::Result<void> guarded_unsubscribe_symbol(const platform::shell::AppHandle& app,
                                                       MarketDataSubState& target,
                                                       const MarketDataSourceId& id,
                                                       const SourceRevisionLease& lease,
                                                       std::string_view symbol) {
    // The array owns the text that the span refers to and outlives the call, which finishes its
    // work before returning.
    const std::string one[] = {std::string(symbol)};
    return guarded_unsubscribe_symbols(app, target, id, lease, one);
}

ozmira_shared::Result<void> guarded_unsubscribe_symbols(const platform::shell::AppHandle& app,
                                                        MarketDataSubState& target,
                                                        const MarketDataSourceId& id,
                                                        const SourceRevisionLease& lease,
                                                        std::span<const std::string> symbols) {
    return run_with_source_revision(app, id, lease, [&](std::optional<std::uint64_t>) {
        return discard_value(market_data_unsubscribe_symbols(target, id, symbols));
    });
}

ozmira_shared::Result<SourceSymbols> guarded_unsubscribe_and_list(
    const platform::shell::AppHandle& app, MarketDataSubState& target, const MarketDataSourceId& id,
    const SourceRevisionLease& lease, std::span<const std::string> symbols) {
    return run_with_source_revision(
        app, id, lease, [&](std::optional<std::uint64_t>) -> Result<SourceSymbols> {
            // A failed removal returns before the listing, so a returned set always reflects a
            // removal that succeeded.
            auto removed = market_data_unsubscribe_symbols(target, id, symbols);
            if (!removed) return Err(std::move(removed).error());
            return market_data_source_symbols(target, id);
        });
}

namespace {

// Runs `change` (a change of the Greeks record answering its SourceChange) under the lease and
// reads the source's set before and after it in the same guarded step.
template <class Change>
Result<GreeksSourceChange> guarded_greeks_change(const platform::shell::AppHandle& app,
                                                 const MarketDataSourceId& id,
                                                 const SourceRevisionLease& lease,
                                                 Change&& change) {
    const auto greeks = app.state<MarketDataGreeksSubState>();
    return run_with_source_revision(
        app, id, lease, [&](std::optional<std::uint64_t> token) -> Result<GreeksSourceChange> {
            // The earlier set has to be captured before `change` runs, because the record's own
            // diff covers all sources and cannot tell what this one source gained.
            auto before = market_data_source_symbols(greeks->subscriptions(), id);
            if (!before) return Err(std::move(before).error());
            // `change` receives the token as well, though only the subscribe caller uses it. Its
            // result must offer `diff.removed`, which is read further down.
            auto changed = change(greeks->subscriptions(), token);
            if (!changed) return Err(std::move(changed).error());
            auto after = market_data_source_symbols(greeks->subscriptions(), id);
            if (!after) return Err(std::move(after).error());
            GreeksSourceChange done;
            // Gained is the later set minus the earlier one: a source holding {a, b} that
            // subscribes to {b, c} ends with {a, b, c} and gains only {c}. Symbols it already held
            // are not reported again.
            for (const auto& symbol : after->symbols)
                if (!before->symbols.contains(symbol)) done.gained.insert(symbol);
            // This comes from the record's diff and not from comparing the two sets: a symbol this
            // source drops while another source still holds it leaves `held` but does not appear
            // here.
            done.unwanted = std::move(changed->diff.removed);
            // The later set is moved out only now because the loop above still reads it.
            done.held = std::move(after->symbols);
            return done;
        });
}

}  // namespace

ozmira_shared::Result<GreeksSourceChange> guarded_greeks_subscribe(
    const platform::shell::AppHandle& app, const MarketDataSourceId& id,
    const SourceRevisionLease& lease, std::span<const std::string> symbols) {
    // The lambda captures by reference, which is sound because the guarded step runs it before
    // this call returns.
    return guarded_greeks_change(
        app, id, lease, [&](MarketDataSubState& record, std::optional<std::uint64_t> token) {
            return market_data_subscribe_symbols(record, id, token, symbols);
        });
}

ozmira_shared::Result<GreeksSourceChange> guarded_greeks_unsubscribe(
    const platform::shell::AppHandle& app, const MarketDataSourceId& id,
    const SourceRevisionLease& lease, std::span<const std::string> symbols) {
    return guarded_greeks_change(app, id, lease,
                                 [&](MarketDataSubState& record, std::optional<std::uint64_t>) {
                                     return market_data_unsubscribe_symbols(record, id, symbols);
                                 });
}

ozmira_shared::Result<GreeksSourceChange> guarded_greeks_set_visibility(
    const platform::shell::AppHandle& app, const MarketDataSourceId& id,
    const SourceRevisionLease& lease, bool visible) {
    // Hiding can only shrink the source's set, so `gained` stays empty, and `unwanted` lists the
    // symbols that lost their last holder.
    return guarded_greeks_change(
        app, id, lease, [&](MarketDataSubState& record, std::optional<std::uint64_t>) {
            return market_data_apply_source_visibility(record, id, visible);
        });
}

ozmira_shared::Result<bool> guarded_source_symbols(
    const platform::shell::AppHandle& app, const MarketDataSourceId& id,
    const SourceRevisionLease& lease,
    std::span<const dtos::marketdata_dtos::MarketDataSubRequestDto> entries) {
    // This is the price record registered with the app under the base type, separate from the
    // record held inside the Greeks state.
    const auto prices = app.state<MarketDataSubState>();
    return run_with_source_revision(app, id, lease, [&](std::optional<std::uint64_t> token) {
        // `id` serves only the lease and window checks; the price record receives just the entries
        // and the token. The caller must therefore pass entries that belong to the same source as
        // `id`.
        return market_data_set_source_symbols(*prices, entries, token);
    });
}

ozmira_shared::Result<bool> guarded_source_batch(
    const platform::shell::AppHandle& app, const MarketDataSourceId& id,
    const SourceRevisionLease& lease,
    std::span<const dtos::marketdata_dtos::MarketDataSubRequestDto> entries) {
    const auto prices = app.state<MarketDataSubState>();
    // The guard is the same as for guarded_source_symbols, and so is the duty to keep `id` and the
    // entries in agreement; only the operation applied to the price record differs.
    return run_with_source_revision(app, id, lease, [&](std::optional<std::uint64_t> token) {
        return market_data_apply_source_batch(*prices, entries, token);
    });
}

}  // namespace ozmira_halvo::state::marketdata_state
