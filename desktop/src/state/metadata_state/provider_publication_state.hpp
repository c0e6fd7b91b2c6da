// What stands between the routing of provider ticks and the windows: the latest unsent tick per
// own-catalogue contract and kind (price or depth), the order in which contracts first became
// due, and the notice that the providers changed, which must reach the windows before any tick
// routed after it.
//
// Every function here runs under the exclusive lock of `ProductMarketDataState`, which holds the
// publication; the drain that empties it (`publish_market_data_providers`) takes that lock once
// per item and emits with it released.
//
// Stamps: every routed tick and every notice gets a stamp from one rule, so that stamps never go
// down (also when the wall clock is set back) and a tick stamped after a notice is always above
// the notice's stamp. The windows drop a tick whose stamp is not above the newest notice.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "state/broker_state/market_data_price_cache.hpp"

namespace ozmira_halvo::state::metadata_state {

// A contract id and its kind; price keys order before depth keys, then bytewise by contract id.
struct PublicationKey {
    bool is_depth = false;
    std::string contract_id;
    friend auto operator<=>(const PublicationKey&, const PublicationKey&) = default;
};

// A FIFO of keys that never holds more than `bound` items: when full it either refuses the new
// key (`reject_when_full`) or removes the oldest one. Counters saturate.
struct BoundedKeyQueue {
    std::deque<PublicationKey> items;
    std::uint64_t bound = 1;
    std::uint64_t dropped = 0;
    std::uint64_t rejected = 0;
    bool reject_when_full = true;
};

// Accepted (none), or the key handed back when the full queue refuses it.
std::optional<PublicationKey> push_bounded_key(BoundedKeyQueue& queue, PublicationKey key);

// A re-keyed price (after the price cache step, with its decimals and metadata-changed flag) or a
// depth record as its book returned it.
using RoutedTick = std::variant<broker_state::PriceApplyResult,
                                ozmira_shared::nats::nats_payload::MarketDataDomPrice>;

struct ProviderChangeNotice {
    std::string username;
    std::uint64_t changed_at_ms = 0;
    friend bool operator==(const ProviderChangeNotice&, const ProviderChangeNotice&) = default;
};

struct ProviderPublicationState {
    BoundedKeyQueue order;                       // keys with a pending tick, oldest first
    std::optional<ProviderChangeNotice> change;  // not yet emitted
    std::set<PublicationKey> published;          // keys the current routes can produce
    std::map<PublicationKey, RoutedTick> pending;
    std::uint64_t last_change_ms = 0;
    std::uint64_t last_tick_ms = 0;
};

// The stamp of one incoming tick: the largest of `now_ms`, the last tick stamp and the last
// notice stamp + 1; becomes the last tick stamp.
std::uint64_t provider_tick_stamp(ProviderPublicationState& publication, std::uint64_t now_ms);

// Drops every pending tick and records the notice for `username`, stamped by the same rule as a
// tick; an earlier notice not yet emitted is replaced.
void note_provider_change(ProviderPublicationState& publication, std::string username,
                          std::uint64_t now_ms);

// Keeps the tick as its contract's latest of its kind; a tick for a key no route produces is
// dropped. A replaced price keeps the metadata-changed flag of the one it replaces.
void queue_provider_publication(ProviderPublicationState& publication, bool is_depth,
                                RoutedTick tick);

// The published keys from the contract ids of both route indexes (`Index`: any map whose values
// are sets of contract ids); pending ticks of keys no longer published are dropped, the rest keep
// their order in a queue bounded by the new key count (at least 1).
template <class Index>
void rebuild_provider_publication(ProviderPublicationState& publication, const Index& price_index,
                                  const Index& depth_index);

// One item the drain takes out: the notice first, else the oldest pending tick.
struct PublicationItem {
    std::variant<ProviderChangeNotice, RoutedTick> item;
};
std::optional<PublicationItem> take_provider_publication(ProviderPublicationState& publication);

// Internal to the rebuild template.
void replace_provider_publication_keys(ProviderPublicationState& publication,
                                       std::set<PublicationKey> published);

template <class Index>
void rebuild_provider_publication(ProviderPublicationState& publication, const Index& price_index,
                                  const Index& depth_index) {
    std::set<PublicationKey> published;
    for (const auto& [source, contracts] : price_index)
        for (const auto& id : contracts) published.insert(PublicationKey{false, id});
    for (const auto& [source, contracts] : depth_index)
        for (const auto& id : contracts) published.insert(PublicationKey{true, id});
    replace_provider_publication_keys(publication, std::move(published));
}

}  // namespace ozmira_halvo::state::metadata_state
