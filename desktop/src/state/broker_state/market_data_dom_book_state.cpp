/*
 * Keeps depth books by merging each tick's levels into ordered price maps and rebuilding a full
 * message from them. An update finds or creates the contract's book, clears it if the tick is a
 * whole one, merges both sides and returns the resulting picture. Updates, clearing and pruning
 * take the lock exclusively, while snapshots share it. The last function is apart from the books:
 * it reads the revision of a subscription state.
 */
#include "state/broker_state/market_data_dom_book_state.hpp"

#include <cmath>
#include <unordered_set>
#include <vector>

#include "state/marketdata_state/market_data_dom_state.hpp"
#include "state/marketdata_state/market_data_state.hpp"

namespace ozmira_halvo::state::broker_state {

namespace {

using ozmira_shared::nats::nats_payload::MarketDataDomLevel;

void apply_levels(DomSide& side, const std::vector<MarketDataDomLevel>& levels) {
    for (const MarketDataDomLevel& level : levels) {
        // Erasing a price that is not in the book changes nothing. Levels apply in list order, so
        // if one tick names a price twice, the later entry decides.
        if (level.v == 0)
            side.erase(level.p);
        else
            side.insert_or_assign(level.p, level.v);
    }
}

template <class It>
std::vector<MarketDataDomLevel> levels_of(It first, It last, std::size_t count) {
    std::vector<MarketDataDomLevel> levels;
    levels.reserve(count);
    // A level is built volume first, then price, while the map holds price as key and volume as
    // value; hence the swapped order.
    for (; first != last; ++first) levels.push_back({first->second, first->first});
    return levels;
}

MarketDataDomPrice book_picture(std::string contract_id, const DomBook& book) {
    return {std::move(contract_id),
            book.latency,
            levels_of(book.bids.rbegin(), book.bids.rend(), book.bids.size()),
            levels_of(book.offers.begin(), book.offers.end(), book.offers.size()),
            book.last_incremental_price_id,
            book.incremental_price_id};
}

}  // namespace

// Plain < would make a not-a-number price equivalent to every number, which breaks the ordering
// std::map requires. Here 5 sorts before NaN, NaN never sorts before 5, and two NaNs are
// equivalent.
bool DomPriceOrder::operator()(double a, double b) const noexcept {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

MarketDataDomPrice MarketDataDomBookState::dom_book_apply(const MarketDataDomPrice& tick) {
    std::unique_lock lock(mutex_);
    return apply_locked(tick);
}

// The caller must already hold the write lock; taking it again here would deadlock, since the
// mutex is not recursive.
MarketDataDomPrice MarketDataDomBookState::apply_locked(const MarketDataDomPrice& tick) {
    auto it = books_.find(std::string_view(tick.contract_id));
    if (it == books_.end()) it = books_.emplace(tick.contract_id, DomBook{}).first;
    DomBook& book = it->second;
    book.latency = tick.latency;
    // With bids {100: 3} stored, a tick bidding 101 for 2 leaves {101: 2} when its first id is 0,
    // and {100: 3, 101: 2} otherwise.
    if (tick.last_incremental_price_id == 0) {
        book.bids.clear();
        book.offers.clear();
    }
    apply_levels(book.bids, tick.bid_dom);
    apply_levels(book.offers, tick.offer_dom);
    book.last_incremental_price_id = tick.last_incremental_price_id;
    book.incremental_price_id = tick.incremental_price_id;
    return book_picture(tick.contract_id, book);
}

std::optional<MarketDataDomPrice> MarketDataDomBookState::dom_book_snapshot(
    std::string_view contract_id) const {
    std::shared_lock lock(mutex_);
    const auto it = books_.find(contract_id);
    if (it == books_.end()) return std::nullopt;
    return book_picture(std::string(contract_id), it->second);
}

void MarketDataDomBookState::dom_book_clear() {
    std::unique_lock lock(mutex_);
    books_.clear();
}

void MarketDataDomBookState::dom_book_retain(std::span<const std::string> contract_ids) {
    // The set holds views into the caller's strings, which must stay unchanged during the call. It
    // is built before locking to keep the exclusive section short. An empty list removes every
    // book.
    const std::unordered_set<std::string_view> kept(contract_ids.begin(), contract_ids.end());
    std::unique_lock lock(mutex_);
    std::erase_if(books_, [&](const auto& entry) { return !kept.contains(entry.first); });
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> market_data_desired_revision(
    const platform::shell::AppHandle& app, bool depth) {
    const auto snapshot = depth ? marketdata_state::market_data_snapshot(
                                      *app.state<marketdata_state::MarketDataDomSubState>())
                                : marketdata_state::market_data_snapshot(
                                      *app.state<marketdata_state::MarketDataSubState>());
    if (snapshot.generation == 0) return std::nullopt;
    return std::pair{snapshot.generation, snapshot.desired_revision};
}

}  // namespace ozmira_halvo::state::broker_state
