// The chart bar as the front end receives it (chart-bar snapshots): renderer-neutral, built from
// the price cache's bar aggregator. The bar's contract and price basis do not travel.
#pragma once

#include <cstdint>
#include <optional>

#include "ozmira_options_engine_math/bars/bar_aggregator.hpp"
#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::dtos::marketdata_dtos {

using MarketDataChartBarIntervalDto = ozmira_options_engine_math::bars::bar_aggregator::BarInterval;

// A plain copy of one bar, holding no link to the aggregator: later trades do not change it, so a
// bar with `closed` false is only a snapshot.
struct MarketDataChartBarDto {
    MarketDataChartBarIntervalDto interval = MarketDataChartBarIntervalDto::OneSecond;
    std::int64_t start_timestamp = 0;        // ms since the Unix epoch
    std::int64_t last_update_timestamp = 0;  // ms since the Unix epoch
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    // None when the aggregator's bar has no volume, which is not the same as a volume of 0.
    std::optional<double> volume;
    bool closed = false;
};

inline MarketDataChartBarDto to_chart_bar_dto(
    const ozmira_options_engine_math::bars::bar_aggregator::Bar& bar) {
    // Positional, so the order must follow the struct's members. The four prices are all doubles:
    // swapping two of them, or reordering the members, still compiles and yields wrong bars.
    return {bar.interval, bar.start_ms, bar.last_update_ms, bar.open,  bar.high,
            bar.low,      bar.close,    bar.volume,         bar.closed};
}

}  // namespace ozmira_halvo::dtos::marketdata_dtos

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::marketdata_dtos::MarketDataChartBarIntervalDto> {
    using E = ozmira_halvo::dtos::marketdata_dtos::MarketDataChartBarIntervalDto;
    // The strings are the interval names the page sees, so FiveMinutes travels as "5m". An
    // interval added to the aggregator's enum needs a pair here to have a name.
    static constexpr auto decl =
        enumeration<E>("MarketDataChartBarIntervalDto", {{E::OneSecond, "1s"},
                                                         {E::OneMinute, "1m"},
                                                         {E::FiveMinutes, "5m"},
                                                         {E::TenMinutes, "10m"},
                                                         {E::FifteenMinutes, "15m"},
                                                         {E::ThirtyMinutes, "30m"}})
            .doc(" Supported runtime OHLC intervals exposed to the chart boundary.");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::marketdata_dtos::MarketDataChartBarDto> {
    using R = ozmira_halvo::dtos::marketdata_dtos::MarketDataChartBarDto;
    // `volume` has no omit_when_absent(), unlike the optional members of the panel records. Keys
    // are tied to members by pointer, so the order here need not match the positional initialiser
    // above.
    static constexpr auto decl =
        record<R>("MarketDataChartBarDto")
            .doc(" Renderer-neutral Last-trade OHLC bar returned from the shared runtime cache.")
            .members(field("interval", &R::interval), field("startTimestamp", &R::start_timestamp),
                     field("lastUpdateTimestamp", &R::last_update_timestamp),
                     field("open", &R::open), field("high", &R::high), field("low", &R::low),
                     field("close", &R::close), field("volume", &R::volume),
                     field("closed", &R::closed));
};
