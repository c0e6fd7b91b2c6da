// Who wants which market-data symbols: one subscription record per domain (prices, depth, Greeks,
// implied-volatility surfaces), each the subscription engine and an owner table under one
// reader-writer lock.
//
// A source (a window panel or a task) holds its symbols in the engine under its key; its
// generation (from the engine's counter, new at every acquire) and its revision (chosen by its
// holder, rising with each request) order the requests of one source, so a late or repeated
// request never undoes a newer one: it answers false, it is not refused. The owner table says
// which window incarnation (label and window token, the generation the window registry gave the
// window) acquired each window source, so that a closed or replaced window gives back exactly
// its own sources. The engine hands the desired set (the union of all sources' symbols) to the
// domain's coordinator one action at a time.
//
// Every operation takes the lock inside and holds it for its whole run; it calls nothing outside
// the engine and the owner table meanwhile. Where locks nest, the market-data source revision
// state's comes first, then the window registry's, then this one.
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
#include <vector>

#include "ozmira_runtime_safety/error.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "ozmira_subscriptions/api/subscriptions/subscription_api.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/marketdata_state/market_data_source_id.hpp"

namespace ozmira_halvo::state::marketdata_state {

using ozmira_shared::error::ApiError;
using ozmira_subscriptions::api::subscriptions::subscription_api::SubscriptionAction;
using ozmira_subscriptions::api::subscriptions::subscription_api::SubscriptionApi;
using ozmira_subscriptions::api::subscriptions::subscription_api::SubscriptionSnapshot;
using ozmira_subscriptions::api::subscriptions::subscription_api::SymbolSet;

// The window incarnation that holds a window source; its token is never 0.
struct WindowSourceOwner {
    std::string label;
    std::uint64_t token = 0;
    friend bool operator==(const WindowSourceOwner&, const WindowSourceOwner&) = default;
};

// Who holds a source: a window incarnation, or none for a task source.
using SourceOwner = std::optional<WindowSourceOwner>;

// What the lock guards.
struct SubscriptionRecord {
    SubscriptionApi engine;
    std::map<std::string, SourceOwner, std::less<>> owners;  // by source key
};

// One domain's subscription record. The price state is registered under this type; the other
// domains' states are types of their own that hold one.
class MarketDataSubState {
public:
    MarketDataSubState() = default;
    MarketDataSubState(const MarketDataSubState&) = delete;
    MarketDataSubState& operator=(const MarketDataSubState&) = delete;

    template <class F>
    decltype(auto) with_write(F&& f) {
        std::unique_lock lock(mutex_);
        return std::forward<F>(f)(record_);
    }
    template <class F>
    decltype(auto) with_read(F&& f) const {
        std::shared_lock lock(mutex_);
        return std::forward<F>(f)(static_cast<const SubscriptionRecord&>(record_));
    }

private:
    mutable std::shared_mutex mutex_;
    SubscriptionRecord record_;
};

// A source's symbols with its generation and revision; empty and zeros for a source not held.
struct SourceSymbols {
    SymbolSet symbols;
    std::uint64_t generation = 0;
    std::uint64_t revision = 0;
    friend bool operator==(const SourceSymbols&, const SourceSymbols&) = default;
};

// The action a coordinator carries out, with a copy of its symbol list (the whole desired set,
// sorted) and of the symbols it subscribes again because their upstream state is uncertain (sorted;
// a worker may hold them already, and then has nothing new to send for them). It must go back
// through exactly one of the two completes.
struct ReconcileAction {
    std::vector<std::string> symbols;
    std::vector<std::string> resent;
    SubscriptionAction action;
};

// An engine failure (only an exhausted counter on these paths) as "MD2003" with the engine's text
// ("RTS0004: subscription counter exhausted") and the key "MD2003.sourceGenerationExhausted".
ApiError market_data_engine_error(const ozmira_runtime_safety::RuntimeSafetyError& error);

// The window-token rule: a window source needs a token that is present and not 0, a task source
// none; otherwise "MD2003" "invalid source window lifecycle token" (no key).
ozmira_shared::Result<void> check_window_token(const MarketDataSourceId& id,
                                               std::optional<std::uint64_t> window_token);

// The source's symbols trimmed, blank ones left out, in the order given.
std::vector<std::string> trimmed_symbols(std::span<const std::string> symbols);

// A fresh generation for the source (no symbols, revision 0), recorded under its owner: the
// identity's label with `window_token` for a window source, none for a task source. An earlier
// holder of the key goes stale.
ozmira_shared::Result<std::uint64_t> market_data_acquire_source(
    MarketDataSubState& state, const MarketDataSourceId& id,
    std::optional<std::uint64_t> window_token);

// The source's whole symbol set at (generation, revision). True when the desired set changed, or
// when work is pending and no action is in flight; a stale generation, a lower revision or an
// unknown source give false (the same revision: true only for the same set with work pending).
ozmira_shared::Result<bool> market_data_reconcile_symbols(MarketDataSubState& state,
                                                          const MarketDataSourceId& id,
                                                          std::uint64_t generation,
                                                          std::uint64_t revision,
                                                          std::span<const std::string> symbols);

// As `market_data_reconcile_symbols`, with the symbols the source now wants and did not before
// that the engine had already applied upstream, in order: their providers serve them already and
// send nothing new for them.
struct SourceReconcile {
    bool changed = false;
    std::vector<std::string> served_already;
};
ozmira_shared::Result<SourceReconcile> market_data_reconcile_source(
    MarketDataSubState& state, const MarketDataSourceId& id, std::uint64_t generation,
    std::uint64_t revision, std::span<const std::string> symbols);

// Ends the source at (generation, revision); its owner entry goes once the engine holds the key no
// longer. Stale tokens give false and keep source and owner.
ozmira_shared::Result<bool> market_data_release_source(MarketDataSubState& state,
                                                       const MarketDataSourceId& id,
                                                       std::uint64_t generation,
                                                       std::uint64_t revision);

ozmira_shared::Result<SourceSymbols> market_data_source_symbols(const MarketDataSubState& state,
                                                                const MarketDataSourceId& id);

// Releases every source held by exactly this window incarnation; false when it held none (the
// pending state is then not consulted), else whether work is pending. A failed release ends the
// run; the ones before it stay released.
ozmira_shared::Result<bool> market_data_release_window_sources(MarketDataSubState& state,
                                                               std::string_view label,
                                                               std::uint64_t window_token);

// The coordinator's cycle: at most one action at a time; until it is completed, begin gives none
// and nothing is pending. A complete is accepted only for the action in flight.
std::optional<ReconcileAction> market_data_begin_reconcile(MarketDataSubState& state);
bool market_data_complete_reconcile_succeeded(MarketDataSubState& state,
                                              const SubscriptionAction& action);
bool market_data_complete_reconcile_failed(MarketDataSubState& state,
                                           const SubscriptionAction& action);
bool market_data_has_pending(const MarketDataSubState& state);
SubscriptionSnapshot market_data_snapshot(const MarketDataSubState& state);

// Whether some source wants the contract key (exactly as given): the test every tick passes.
bool market_data_active_keys(const MarketDataSubState& state, std::string_view key);

// The next action sends the whole desired set again (the upstream side changed).
void market_data_invalidate(MarketDataSubState& state);

// Forgets every source and owner; the applied set stays, so the next action removes everything
// applied upstream.
void market_data_sub_state_reset(MarketDataSubState& state);

// The price command's acquire: for a window source, the window must be open (its current
// generation read first), and it is acquired under the window registry's lock only while the
// window is still open at that generation, which becomes the source's window token; otherwise
// "MD2003.sourceWindowClosed". A task source is acquired with no token.
ozmira_shared::Result<std::uint64_t> market_data_acquire_price_source(
    const platform::shell::AppHandle& app, const MarketDataSourceId& id);

}  // namespace ozmira_halvo::state::marketdata_state
