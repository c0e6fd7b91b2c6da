/*
 * Holds re-keyed ticks between their arrival and their publication, at most one per published key,
 * with the latest tick replacing the one that waits. `order` gives the sequence of keys and
 * `pending` the tick for each; the two are filled and emptied together. A provider change discards
 * what waits and is handed out before any later tick. The functions take no lock themselves, so
 * the caller must hold the one that guards the publication.
 */
#include "state/metadata_state/provider_publication_state.hpp"

#include <algorithm>
#include <limits>

#include "platform/shell/fatal.hpp"

namespace ozmira_halvo::state::metadata_state {

namespace {

constexpr std::uint64_t kLargestStamp = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add_one(std::uint64_t value) {
    return value == kLargestStamp ? value : value + 1;
}

void saturating_count(std::uint64_t& counter) {
    counter = saturating_add_one(counter);
}

// A stamp never falls below the last tick's and lies above the last change's, even if the clock
// steps back: with now 1000, last tick 1005 and last change 1005 it is 1006. Ticks may share a
// stamp with each other, but not with the change before them.
std::uint64_t next_publication_stamp(const ProviderPublicationState& publication,
                                     std::uint64_t now_ms) {
    return std::max(
        {now_ms, publication.last_tick_ms, saturating_add_one(publication.last_change_ms)});
}

const std::string& routed_contract_id(const RoutedTick& tick) {
    if (const auto* price = std::get_if<broker_state::PriceApplyResult>(&tick))
        return price->price.contract_id;
    return std::get<ozmira_shared::nats::nats_payload::MarketDataDomPrice>(tick).contract_id;
}

// A refused push means the queue's bound no longer covers the published keys: the publication's
// own bookkeeping is broken, and carrying on would lose ticks without a trace.
void push_or_stop(BoundedKeyQueue& queue, PublicationKey key) {
    if (push_bounded_key(queue, std::move(key)))
        platform::shell::fatal("provider publication queue refused a published key");
}

}  // namespace

// Gives the key back only when a full queue rejects; otherwise the oldest key makes room and is
// counted as dropped. With a bound of 0 there is nothing to remove, and the new key itself is the
// one dropped.
std::optional<PublicationKey> push_bounded_key(BoundedKeyQueue& queue, PublicationKey key) {
    if (queue.items.size() < queue.bound) {
        queue.items.push_back(std::move(key));
        return std::nullopt;
    }
    if (queue.reject_when_full) {
        saturating_count(queue.rejected);
        return key;
    }
    if (!queue.items.empty()) queue.items.pop_front();
    saturating_count(queue.dropped);
    if (queue.items.size() < queue.bound) queue.items.push_back(std::move(key));
    return std::nullopt;
}

std::uint64_t provider_tick_stamp(ProviderPublicationState& publication, std::uint64_t now_ms) {
    const auto stamp = next_publication_stamp(publication, now_ms);
    publication.last_tick_ms = stamp;
    return stamp;
}

// Only the newest notice is kept: a second change before the first is taken replaces it, with a
// later stamp.
void note_provider_change(ProviderPublicationState& publication, std::string username,
                          std::uint64_t now_ms) {
    publication.pending.clear();
    publication.order.items.clear();
    const auto changed_at = next_publication_stamp(publication, now_ms);
    publication.last_change_ms = changed_at;
    publication.change = ProviderChangeNotice{std::move(username), changed_at};
}

void queue_provider_publication(ProviderPublicationState& publication, bool is_depth,
                                RoutedTick tick) {
    // The key copies the contract id, because the tick it is read from is moved away further down.
    PublicationKey key{is_depth, routed_contract_id(tick)};
    if (!publication.published.contains(key)) return;
    const auto pending = publication.pending.find(key);
    if (pending != publication.pending.end()) {
        auto* older = std::get_if<broker_state::PriceApplyResult>(&pending->second);
        auto* newer = std::get_if<broker_state::PriceApplyResult>(&tick);
        // The flag must survive the replacement: if the waiting price announced new decimals and
        // the newer one does not, dropping it would hide the change from the receiver.
        if (older != nullptr && newer != nullptr)
            newer->decimals_changed = newer->decimals_changed || older->decimals_changed;
        // The key keeps its place in `order`, so a busy contract neither loses its turn nor queues
        // twice.
        pending->second = std::move(tick);
        return;
    }
    // There is room here: `order` holds only distinct published keys, and this one is not among
    // them. With 3 published keys at most 2 can be waiting.
    push_or_stop(publication.order, key);
    publication.pending.emplace(std::move(key), std::move(tick));
}

// Ticks of keys no longer published are dropped first, then the order is rebuilt from the keys
// that still have one. Survivors keep their sequence, and the bound follows the new key count, at
// least 1.
void replace_provider_publication_keys(ProviderPublicationState& publication,
                                       std::set<PublicationKey> published) {
    std::erase_if(publication.pending,
                  [&](const auto& entry) { return !published.contains(entry.first); });
    BoundedKeyQueue order;
    order.bound = std::max<std::uint64_t>(published.size(), 1);
    order.reject_when_full = true;
    for (auto& key : publication.order.items)
        if (publication.pending.contains(key)) push_or_stop(order, std::move(key));
    publication.order = std::move(order);
    publication.published = std::move(published);
}

std::optional<PublicationItem> take_provider_publication(ProviderPublicationState& publication) {
    // The change goes first, so the receiver learns of it before it gets ticks from the new
    // providers.
    if (publication.change) {
        PublicationItem item{std::move(*publication.change)};
        publication.change.reset();
        return item;
    }
    while (!publication.order.items.empty()) {
        auto key = std::move(publication.order.items.front());
        publication.order.items.pop_front();
        auto pending = publication.pending.extract(key);
        // A key without a waiting tick is skipped, and the loop goes on to the next.
        if (pending) return PublicationItem{std::move(pending.mapped())};
    }
    return std::nullopt;
}

}  // namespace ozmira_halvo::state::metadata_state
