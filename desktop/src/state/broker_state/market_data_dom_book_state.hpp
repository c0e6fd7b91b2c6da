// The market depth of every contract whose depth is subscribed: one book per contract, its bid
// and offer levels, applied tick by tick and handed out whole (the page never sees increments).
//
// A tick whose first id (`last_incremental_price_id`) is 0 is a whole book and replaces both sides;
// any other tick changes only the levels it names (volume 0 removes a level). The ids are stored,
// not compared: ticks apply in the order they arrive.
//
// A book lives only while its contract is wanted: a tick for a contract nobody wants removes that
// contract's book, and the depth coordinator retains only the books of the symbols it has asked
// the workers for. A book kept after its subscription ended would miss every update until the
// contract was wanted again, then be served as if it were current.
//
// One reader-writer lock guards every book; each update holds it across the change and the
// building of its result, so every book handed out is the picture after exactly one tick.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::state::broker_state {

using ozmira_shared::nats::nats_payload::MarketDataDomPrice;

// Prices in numeric order, with -0.0 and 0.0 one level and a not-a-number price after every
// number (all of them one level), so that no price can break the map's order.
struct DomPriceOrder {
    bool operator()(double a, double b) const noexcept;
};

using DomSide = std::map<double, std::uint64_t, DomPriceOrder>;  // price -> volume, never 0

struct DomBook {
    ozmira_shared::nats::nats_payload::PipelineTimestamps latency;  // of the last applied tick
    DomSide bids;
    DomSide offers;
    std::uint64_t last_incremental_price_id = 0;
    std::uint64_t incremental_price_id = 0;
};

class MarketDataDomBookState {
public:
    // Applies the tick to its contract's book (made empty first when there is none) and returns
    // the whole book: bids highest price first, offers lowest first.
    MarketDataDomPrice dom_book_apply(const MarketDataDomPrice& tick);

    // `dom_book_apply` while `wanted(contract_id)` holds; otherwise removes the contract's book
    // and returns none. `wanted` is asked under this state's write lock, so no book of a contract
    // that stopped being wanted can be recreated by a tick that was checked before, after the
    // coordinator retained the books it wants.
    template <class Wanted>
    std::optional<MarketDataDomPrice> dom_book_apply_if_wanted(const MarketDataDomPrice& tick,
                                                               Wanted&& wanted) {
        std::unique_lock lock(mutex_);
        if (!std::forward<Wanted>(wanted)(std::string_view(tick.contract_id))) {
            if (auto it = books_.find(std::string_view(tick.contract_id)); it != books_.end())
                books_.erase(it);
            return std::nullopt;
        }
        return apply_locked(tick);
    }

    // The contract's book (the id used exactly as given), or none.
    std::optional<MarketDataDomPrice> dom_book_snapshot(std::string_view contract_id) const;

    // Removes every book.
    void dom_book_clear();

    // Removes every book whose contract is not one of `contract_ids`.
    void dom_book_retain(std::span<const std::string> contract_ids);

private:
    struct ContractHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const noexcept {
            return std::hash<std::string_view>{}(id);
        }
    };

    MarketDataDomPrice apply_locked(const MarketDataDomPrice& tick);

    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, DomBook, ContractHash, std::equal_to<>> books_;
};

// The desired revision of the price (depth false) or depth (true) subscriptions as (generation,
// desired revision), or none while the generation is 0: the coordinator compares such pairs to
// tell whether a scheduled reconcile is behind.
std::optional<std::pair<std::uint64_t, std::uint64_t>> market_data_desired_revision(
    const platform::shell::AppHandle& app, bool depth);

}  // namespace ozmira_halvo::state::broker_state
