// The desktop program's market-data vocabulary: the kinds of source that hold subscriptions, and a
// point of a contract's chart history as the price cache keeps it.
#pragma once

#include <cstdint>
#include <optional>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::domain::marketdata_dm {

// Who holds a subscription: a window of the front end (optionally one panel of it) or a background
// task. The shared payload component has an enumeration of the same name and spellings for the
// workers' side; this is the program's own.
enum class MarketDataSourceType : std::uint8_t { window, task };

// One point of a contract's chart history: the prices of one tick (each none when the tick had
// none) at the tick's chart time and chart sequence.
struct ChartHistoryPoint {
    std::optional<double> last_price;
    std::optional<double> bid_price;
    std::optional<double> offer_price;
    std::int64_t timestamp = 0;  // chart time, ms since the Unix epoch
    std::uint64_t sequence = 0;  // chart sequence of the tick

    friend bool operator==(const ChartHistoryPoint&, const ChartHistoryPoint&) = default;
};

}  // namespace ozmira_halvo::domain::marketdata_dm

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::marketdata_dm::MarketDataSourceType> {
    using E = ozmira_halvo::domain::marketdata_dm::MarketDataSourceType;
    static constexpr auto decl =
        enumeration<E>("MarketDataSourceType", {{E::window, "window"}, {E::task, "task"}})
            .doc(" Logical kind of market data source (window, task, etc.).")
            .declared_in("ozmira_halvo::domain::marketdata_dm::marketdata_dm");
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::marketdata_dm::MarketDataSourceType);
