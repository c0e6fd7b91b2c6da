// Changes of a source's symbol set that take effect at once, and batches of sources that take
// effect whole or not at all.
//
// The Greeks and surface subscriptions have no worker that must acknowledge them: each change
// ends with a local apply step (the engine's next action taken and completed as successful), and
// the symbols that became wanted or unwanted by it come back as a diff, so the caller can start
// or stop its computation. The Greeks service keeps the price subscriptions of the contracts it
// prices through a batch on the price record, which leaves the sending to the price coordinator.
//
// Each operation holds the record's write lock from its first engine call to the end of its local
// apply step, so the diff it returns is its own change only. A failed engine call (an exhausted
// counter) is "MD2003.sourceGenerationExhausted"; a single operation keeps what it did before it,
// a batch changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "ozmira_shared/result.hpp"
#include "state/marketdata_state/market_data_state.hpp"

namespace ozmira_halvo::state::marketdata_state {

using dtos::marketdata_dtos::MarketDataSubRequestDto;

// The symbols one applied step made wanted and unwanted; both empty when nothing was due.
struct SourceDiff {
    SymbolSet added;
    SymbolSet removed;
    friend bool operator==(const SourceDiff&, const SourceDiff&) = default;
};

// A source's key and what its change did to the wanted set.
struct SourceChange {
    std::string key;
    SourceDiff diff;
    friend bool operator==(const SourceChange&, const SourceChange&) = default;
};

// One source of a batch, checked and ready to apply.
struct SourceBatchItem {
    std::string key;
    SourceOwner owner;
    std::vector<std::string> symbols;  // trimmed, blank ones left out
    friend bool operator==(const SourceBatchItem&, const SourceBatchItem&) = default;
};

// What a window's clean-up released: the keys in release order and the symbols no longer wanted.
struct WindowSourcesReleased {
    std::vector<std::string> keys;
    SymbolSet removed;
    friend bool operator==(const WindowSourcesReleased&, const WindowSourcesReleased&) = default;
};

// The local apply step, under the caller's write lock.
SourceDiff market_data_apply_local_step(SubscriptionApi& engine);

// Adds the symbols to the source. A key held by another owner (another window token, a window
// owner where a task now asks, or the reverse) is taken over: acquired afresh, without its old
// symbols, before the new ones are added. The window-token rule applies.
ozmira_shared::Result<SourceChange> market_data_subscribe_symbols(
    MarketDataSubState& state, const MarketDataSourceId& id,
    std::optional<std::uint64_t> window_token, std::span<const std::string> symbols);

// Removes the symbols from the source; a source left with none (or never held) is released with
// its owner entry. An unknown source is no error.
ozmira_shared::Result<SourceChange> market_data_unsubscribe_symbols(
    MarketDataSubState& state, const MarketDataSourceId& id, std::span<const std::string> symbols);

// A hidden source is released with its owner entry; a visible one changes nothing (the lock is
// not taken: the caller reads the source's symbols when it needs them).
ozmira_shared::Result<SourceChange> market_data_apply_source_visibility(
    MarketDataSubState& state, const MarketDataSourceId& id, bool visible);

// Releases every source held by exactly this window incarnation, then applies. Nothing held: no
// keys, no symbols, no apply step.
ozmira_shared::Result<WindowSourcesReleased> market_data_release_window_sources_applied(
    MarketDataSubState& state, std::string_view label, std::uint64_t window_token);

// One entry of a batch: the window-token rule with the batch's token, the key, the owner (the
// entry's label with the batch's token, none without a token), the symbols trimmed.
ozmira_shared::Result<SourceBatchItem> market_data_prepare_batch_item(
    const MarketDataSubRequestDto& entry, std::optional<std::uint64_t> window_token);

// Every entry, in order: its source released, then, when it has symbols, acquired afresh with
// exactly those at revision 1 under its owner. All entries are checked before anything changes,
// and the record takes the result only when every engine call succeeded. Whether work is pending
// for the coordinator.
ozmira_shared::Result<bool> market_data_apply_source_batch(
    MarketDataSubState& state, std::span<const MarketDataSubRequestDto> entries,
    std::optional<std::uint64_t> window_token);

// Every entry's source comes to hold exactly its symbols under its owner: kept and changed in
// place when the owner is the same, started afresh when another owner held the key, released with
// its owner entry when the entry has no symbols. All entries are checked first and the record
// takes the result only when every engine call succeeded. True when the desired set changed (a
// source re-set to what it held changes nothing).
ozmira_shared::Result<bool> market_data_set_source_symbols(
    MarketDataSubState& state, std::span<const MarketDataSubRequestDto> entries,
    std::optional<std::uint64_t> window_token);

}  // namespace ozmira_halvo::state::marketdata_state
