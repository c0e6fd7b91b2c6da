// The revisions of the Greeks and surface sources: the last request per source wins. Their
// commands carry no generation or revision from the page, and several may run at once for one
// panel; each takes a new revision for its source first (a lease), then runs its subscription
// changes only while that revision is still the source's current one and the window that owns the
// source is unchanged. A command overtaken by a newer one fails "superseded" instead of undoing
// the newer one's work.
//
// Each source key has a current revision token (one counter for all keys, never going back) and
// the owner recorded with it. Taking a revision and every guarded operation hold the write lock
// from the check to the end of the operation, so no two guarded operations run at once and a newer
// command waits until the running one has finished. Lock order: this state, then the window
// registry, then the subscription record the operation changes.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "ozmira_runtime_safety/scope_registry.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/marketdata_state/market_data_source_id.hpp"
#include "state/marketdata_state/market_data_state.hpp"

namespace ozmira_halvo::state::marketdata_state {

// The owner recorded with a source's current revision: both set for a window source (the
// window's generation and label), both absent for a task source.
struct RevisionOwner {
    std::optional<std::uint64_t> window_token;
    std::optional<std::string> window_label;
    friend bool operator==(const RevisionOwner&, const RevisionOwner&) = default;
};

struct SourceRevisions {
    ozmira_runtime_safety::ScopeRegistry scopes;
    std::map<std::string, RevisionOwner> owners;
};

// What a command holds between taking its revision and using it.
struct SourceRevisionLease {
    std::optional<std::uint64_t> window_token;
    std::uint64_t revision = 0;
    friend bool operator==(const SourceRevisionLease&, const SourceRevisionLease&) = default;
};

class MarketDataSourceRevisionState {
public:
    // Runs `f(revisions)` under the write lock; the window checks that register a revision run
    // inside it (this lock comes before the window registry's).
    template <class F>
    decltype(auto) with_write(F&& f) {
        std::unique_lock lock(mutex_);
        return std::forward<F>(f)(revisions_);
    }
    template <class F>
    decltype(auto) with_read(F&& f) const {
        std::shared_lock lock(mutex_);
        return std::forward<F>(f)(static_cast<const SourceRevisions&>(revisions_));
    }

    // A window incarnation's clean-up: every source recorded for exactly this label and token
    // loses its revision, so its leftover leases are superseded.
    void release_window_source_revisions(std::string_view label, std::uint64_t window_token);

    // Logout: every revision and owner goes; the counter stays, so revisions handed out later are
    // larger than every earlier one.
    void source_revisions_clear();

private:
    mutable std::shared_mutex mutex_;
    SourceRevisions revisions_;
};

// A new revision for the source, recorded with its owner: for a window source only while its
// window is open (its generation becomes the lease's token), else
// "MD2003.sourceWindowClosed" and nothing is recorded.
ozmira_shared::Result<SourceRevisionLease> market_data_source_revision(
    const platform::shell::AppHandle& app, const MarketDataSourceId& id);

// The guarded operations: each runs its subscription operation only while the lease is current
// (the source's recorded owner has the lease's window token and its revision is the lease's),
// under the window registry's check that the window is still open at that token; otherwise
// "MD2003.sourceOperationSuperseded" (or "MD2003.sourceWindowClosed") and nothing runs. The
// operation's own error comes back unchanged.

// Surface panel shown or hidden (the surface record).
ozmira_shared::Result<void> guarded_surface_visibility(const platform::shell::AppHandle& app,
                                                       const MarketDataSourceId& id,
                                                       const SourceRevisionLease& lease,
                                                       bool visible);
// Greeks panel shown or hidden (the Greeks record); the source's symbols after it.
ozmira_shared::Result<SourceSymbols> guarded_greeks_visibility(
    const platform::shell::AppHandle& app, const MarketDataSourceId& id,
    const SourceRevisionLease& lease, bool visible);
// Adds symbols to the source in `target` (the Greeks or the surface record).
ozmira_shared::Result<void> guarded_subscribe_symbols(const platform::shell::AppHandle& app,
                                                      MarketDataSubState& target,
                                                      const MarketDataSourceId& id,
                                                      const SourceRevisionLease& lease,
                                                      std::span<const std::string> symbols);
// Adds surface keys to the source in the surface record.
ozmira_shared::Result<void> guarded_surface_subscribe_symbols(const platform::shell::AppHandle& app,
                                                              const MarketDataSourceId& id,
                                                              const SourceRevisionLease& lease,
                                                              std::span<const std::string> symbols);
// Adds one surface key to the source in the surface record: true when the source did not hold
// it before, so that an undo takes back only a key this change brought.
ozmira_shared::Result<bool> guarded_surface_add_key(const platform::shell::AppHandle& app,
                                                    const MarketDataSourceId& id,
                                                    const SourceRevisionLease& lease,
                                                    const std::string& key);
// Removes one symbol, or several, from the source in `target`.
ozmira_shared::Result<void> guarded_unsubscribe_symbol(const platform::shell::AppHandle& app,
                                                       MarketDataSubState& target,
                                                       const MarketDataSourceId& id,
                                                       const SourceRevisionLease& lease,
                                                       std::string_view symbol);
ozmira_shared::Result<void> guarded_unsubscribe_symbols(const platform::shell::AppHandle& app,
                                                        MarketDataSubState& target,
                                                        const MarketDataSourceId& id,
                                                        const SourceRevisionLease& lease,
                                                        std::span<const std::string> symbols);
// Removes symbols from the source in `target`; the source's symbols after it.
ozmira_shared::Result<SourceSymbols> guarded_unsubscribe_and_list(
    const platform::shell::AppHandle& app, MarketDataSubState& target, const MarketDataSourceId& id,
    const SourceRevisionLease& lease, std::span<const std::string> symbols);
// What one guarded change of a Greeks source did: the symbols the source gained (held by it now,
// not before), those no source of the record holds any more (the record's diff), and the source's
// whole set after it.
struct GreeksSourceChange {
    SymbolSet gained;
    SymbolSet unwanted;
    SymbolSet held;
    friend bool operator==(const GreeksSourceChange&, const GreeksSourceChange&) = default;
};

// Adds symbols to the Greeks source.
ozmira_shared::Result<GreeksSourceChange> guarded_greeks_subscribe(
    const platform::shell::AppHandle& app, const MarketDataSourceId& id,
    const SourceRevisionLease& lease, std::span<const std::string> symbols);
// Removes symbols from the Greeks source.
ozmira_shared::Result<GreeksSourceChange> guarded_greeks_unsubscribe(
    const platform::shell::AppHandle& app, const MarketDataSourceId& id,
    const SourceRevisionLease& lease, std::span<const std::string> symbols);
// Shows (nothing changes) or hides (the source and its symbols released) the Greeks source.
ozmira_shared::Result<GreeksSourceChange> guarded_greeks_set_visibility(
    const platform::shell::AppHandle& app, const MarketDataSourceId& id,
    const SourceRevisionLease& lease, bool visible);

// `market_data_set_source_symbols` on the price record under the lease's window token: a Greeks
// source's price mirrors. True when the desired price set changed.
ozmira_shared::Result<bool> guarded_source_symbols(
    const platform::shell::AppHandle& app, const MarketDataSourceId& id,
    const SourceRevisionLease& lease,
    std::span<const dtos::marketdata_dtos::MarketDataSubRequestDto> entries);

// A source batch on the price record under the lease's window token; whether work is pending.
ozmira_shared::Result<bool> guarded_source_batch(
    const platform::shell::AppHandle& app, const MarketDataSourceId& id,
    const SourceRevisionLease& lease,
    std::span<const dtos::marketdata_dtos::MarketDataSubRequestDto> entries);

}  // namespace ozmira_halvo::state::marketdata_state
