// CQG's real-time market data as the system's canonical records: every RealTimeMarketData merged
// into the cached price record of its contract, in place; depth records with incremental price
// ids; CQG decimals and trade dates; and the CQG symbols to try for a canonical contract code.
// Pure and non-blocking: no I/O, no log, no allocation per update beyond the record's texts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "adapters/cqg/domain/metadata/contract_cache.hpp"
#include "adapters/cqg/webapi/messages/market_data.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"

namespace tessaro::adapters::cqg::domain::marketdata {

using ozmira_shared::nats::nats_payload::MarketDataDomPrice;
using ozmira_shared::nats::nats_payload::MarketDataPrice;

// Applies one message to its contract's price record: a snapshot clears the book first; prices are
// scaled by the message's correct_price_scale when it has one, else by `price_scale`; quote times
// are read against the session's `base_time_ms` when there is one; the record ends snapped to
// `tick_size`.
void map_cqg_real_time_market_data(MarketDataPrice& price,
                                   const webapi::RealTimeMarketData& message, double price_scale,
                                   double tick_size, std::optional<std::int64_t> base_time_ms);

// What a depth subscription supplies: the key it was made under (the canonical contract id the
// desktop subscribed with, which also names the depth records) and its contract's scale and tick.
struct CqgDepthSubscription {
    std::string_view key;
    double price_scale = 0.0;
    double tick_size = 0.0;
};

// The last incremental price id issued per subscription key (0 when none yet).
using CqgIncrementalPriceIds =
    std::unordered_map<std::string, std::uint64_t, metadata::CqgSymbolKeyHash, std::equal_to<>>;

// The depth record of one message, numbered one past the key's last id (held at the maximum); a
// snapshot follows id 0. None, and no id used, when the message holds no depth level and is no
// snapshot.
std::optional<MarketDataDomPrice> build_cqg_dom_price(const CqgDepthSubscription& subscription,
                                                      const webapi::RealTimeMarketData& message,
                                                      CqgIncrementalPriceIds& last_ids);

// The depth levels of the quotes, then the corrections, in input order, as one record; none when
// there is no level and the message is no snapshot.
std::optional<MarketDataDomPrice> map_cqg_dom_quotes(std::string_view key,
                                                     const webapi::RealTimeMarketData& message,
                                                     double price_scale, double tick_size,
                                                     std::uint64_t last_id, std::uint64_t new_id);

enum class CqgDomSide : std::uint8_t { bid, ask };

struct CqgDomQuote {
    CqgDomSide side = CqgDomSide::bid;
    std::uint64_t volume = 0;
    double price = 0.0;

    friend bool operator==(const CqgDomQuote&, const CqgDomQuote&) = default;
};

// A bid (type 3) or ask (type 4) depth level: volume 0 when indicator 8 is set, else the quote's
// volume (none without one); the price scaled and snapped to the tick.
std::optional<CqgDomQuote> map_cqg_dom_quote(const webapi::Quote& quote, double price_scale,
                                             double tick_size);

// significand x 10^exponent as a whole quantity: none when negative or beyond 64 bits; a negative
// exponent rounds half away from zero.
std::optional<std::uint64_t> cqg_decimal_to_u64(const webapi::Decimal& decimal);

// A trade date of 1 or more as its decimal text; none otherwise.
std::optional<std::string> cqg_trade_date_text(std::int64_t trade_date);

// The CQG symbols to try for a canonical contract code exchange\product\contract (trimmed, upper
// case): product and contract joined, with the year shortened, with the exchange, the month code
// forms and the "F.US." forms; sorted by bytes, distinct. Empty for an empty code.
std::vector<std::string> build_cqg_symbol_candidates(std::string_view canonical_code);

}  // namespace tessaro::adapters::cqg::domain::marketdata
