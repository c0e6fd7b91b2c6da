// The market-data records the front end exchanges with the program's market-data commands.
//
// Arguments (read only, as the argument "dto"): who asks (`MarketDataSourceIdDto`), which symbols
// or volatility surfaces, and at which generation and revision of the source's subscription. Each
// reads from an object (members by name, a member of another name skipped) or from an array of
// exactly its members in declaration order; `primaryId` and `subId` alone may be missing or null.
// Nothing else is checked here: the commands check the identity when they use it.
//
// Replies of the chart commands (written only): the live bars and the price history of a
// contract, every member always present, a value that is none or not finite written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/marketdata_dm/marketdata_dm.hpp"
#include "ozmira_options_engine_math/bars/bar_aggregator.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/nats/nats_payload/option_kind.hpp"

namespace ozmira_halvo::dtos::marketdata_dtos {

using domain::marketdata_dm::MarketDataSourceType;
using ozmira_shared::nats::nats_payload::OptionKind;

// The member codec of a source's generation and revision: an unsigned 64-bit number carried as a
// decimal string, since the page's numbers cannot hold every such value exactly. Read from a JSON
// string only: an optional "+", then one or more digits and nothing else (leading zeros allowed),
// at most 18446744073709551615; the failures are "cannot parse integer from empty string",
// "invalid digit found in string" and "number too large to fit in target type". Written as its
// plain digits.
// Reads `text` as such a number into `out`: empty on success, else the failure's text (nothing
// written to `out`). Also how a dock layout save reads its token.
std::string_view parse_decimal_u64(std::string_view text, std::uint64_t& out);

struct DecimalU64Text {
    static std::string expecting();
    static bool read(ozmira_shared::codec::detail::TextReader& r, std::uint64_t& out);
    static bool read(ozmira_shared::codec::detail::TreeReader& t,
                     const ozmira_shared::codec::Value& v, std::uint64_t& out);
    static void write(ozmira_shared::codec::detail::TextWriter& w, const std::uint64_t& v);
    static ozmira_shared::codec::Value to_value(ozmira_shared::codec::detail::TreeWriter& w,
                                                const std::uint64_t& v);
};

struct MarketDataSourceIdDto {
    MarketDataSourceType kind = MarketDataSourceType::window;
    std::string source;                     // the window's label, or the task's name
    std::optional<std::string> primary_id;  // dockview key, or the task id
    std::optional<std::string> sub_id;      // panel id (window sources)

    friend bool operator==(const MarketDataSourceIdDto&, const MarketDataSourceIdDto&) = default;
};

// A batch of symbols for one source (the Greeks subscriptions).
struct MarketDataSubRequestDto {
    MarketDataSourceIdDto source;
    std::vector<std::string> symbols;  // contract ids, in the order given, repeats kept

    friend bool operator==(const MarketDataSubRequestDto&,
                           const MarketDataSubRequestDto&) = default;
};

// The whole wanted symbol set of one source at one revision (price and depth subscriptions).
struct MarketDataSourceReconcileDto {
    MarketDataSourceIdDto source;
    std::uint64_t generation = 0;  // as the acquire command returned it
    std::uint64_t revision = 0;    // of the source's wanted set
    std::vector<std::string> symbols;

    friend bool operator==(const MarketDataSourceReconcileDto&,
                           const MarketDataSourceReconcileDto&) = default;
};

// The end of one source's subscription at one revision.
struct MarketDataSourceReleaseDto {
    MarketDataSourceIdDto source;
    std::uint64_t generation = 0;
    std::uint64_t revision = 0;

    friend bool operator==(const MarketDataSourceReleaseDto&,
                           const MarketDataSourceReleaseDto&) = default;
};

// One implied-volatility surface: its key is exchange, product and option kind joined by "\".
struct MarketDataSurfaceSubItemDto {
    std::string exchange;
    std::string product;
    OptionKind option_kind = OptionKind::call;

    friend bool operator==(const MarketDataSurfaceSubItemDto&,
                           const MarketDataSurfaceSubItemDto&) = default;
};

// A batch of surfaces for one source (the surface subscriptions).
struct MarketDataSurfaceSubRequestDto {
    MarketDataSourceIdDto source;
    std::vector<MarketDataSurfaceSubItemDto> items;

    friend bool operator==(const MarketDataSurfaceSubRequestDto&,
                           const MarketDataSurfaceSubRequestDto&) = default;
};

// The surface an option contract belongs to: the first two parts of its identifier (exchange and
// product of "exchange\product\date") and the kind's spelling, joined by "\" ("SHFE\ag\call" for
// SHFE\ag\202501). None when the identifier has fewer than three parts.
std::optional<std::string> surface_key_for_contract(std::string_view contract_id, OptionKind kind);

// The six bar intervals, the bar aggregator's own, in its order: bars are keyed by position.
using MarketDataChartBarIntervalDto = ozmira_options_engine_math::bars::bar_aggregator::BarInterval;

// The interval the chart panel starts with.
inline constexpr MarketDataChartBarIntervalDto kDefaultChartBarInterval =
    MarketDataChartBarIntervalDto::OneSecond;

// One last-trade bar. The bar's contract and price basis do not travel.
struct MarketDataChartBarDto {
    MarketDataChartBarIntervalDto interval = MarketDataChartBarIntervalDto::OneSecond;
    double start_timestamp = 0.0;        // whole ms since the Unix epoch
    double last_update_timestamp = 0.0;  // whole ms since the Unix epoch
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    std::optional<double> volume;  // none while no tick of the bar carried one
    bool closed = false;           // a later bar of the same interval has started

    friend bool operator==(const MarketDataChartBarDto&, const MarketDataChartBarDto&) = default;
};

// One point of a contract's price history.
struct MarketDataChartHistoryPointDto {
    double timestamp = 0.0;  // the tick's chart time, whole ms since the Unix epoch
    double sequence = 0.0;   // the tick's chart sequence
    std::optional<double> last_price;
    std::optional<double> bid_price;
    std::optional<double> offer_price;

    friend bool operator==(const MarketDataChartHistoryPointDto&,
                           const MarketDataChartHistoryPointDto&) = default;
};

// The integer times and the sequence become the nearest 64-bit float (exact below 2^53).
MarketDataChartBarDto to_chart_bar_dto(
    const ozmira_options_engine_math::bars::bar_aggregator::Bar& bar);
MarketDataChartHistoryPointDto to_chart_history_point_dto(
    const domain::marketdata_dm::ChartHistoryPoint& point);

}  // namespace ozmira_halvo::dtos::marketdata_dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::marketdata_dtos::MarketDataSourceIdDto> {
    using T = ozmira_halvo::dtos::marketdata_dtos::MarketDataSourceIdDto;
    static constexpr auto decl =
        record<T>("MarketDataSourceIdDto")
            .doc(
                " DTO representation of a logical market data source identifier.\n"
                "\n"
                " This mirrors the domain `MarketDataSourceId` so that it can be exposed to the\n"
                " front end's generated type definitions without leaking domain types.")
            .declared_in("ozmira_halvo::dtos::marketdata_dtos::marketdata_dto")
            .members(field("kind", &T::kind), field("source", &T::source),
                     field("primaryId", &T::primary_id).described_optional_member(),
                     field("subId", &T::sub_id).described_optional_member());
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::marketdata_dtos::MarketDataSubRequestDto> {
    using T = ozmira_halvo::dtos::marketdata_dtos::MarketDataSubRequestDto;
    static constexpr auto decl =
        record<T>("MarketDataSubRequestDto")
            .doc(" DTO used by market data subscription APIs (subscribe / unsubscribe).")
            .declared_in("ozmira_halvo::dtos::marketdata_dtos::marketdata_dto")
            .members(field("source", &T::source), field("symbols", &T::symbols));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::marketdata_dtos::MarketDataSourceReconcileDto> {
    using T = ozmira_halvo::dtos::marketdata_dtos::MarketDataSourceReconcileDto;
    using Token = ozmira_halvo::dtos::marketdata_dtos::DecimalU64Text;
    static constexpr auto decl =
        record<T>("MarketDataSourceReconcileDto")
            .declared_in("ozmira_halvo::dtos::marketdata_dtos::marketdata_dto")
            .members(
                field("source", &T::source),
                field("generation", &T::generation).described_as(PrimitiveKind::text).with<Token>(),
                field("revision", &T::revision).described_as(PrimitiveKind::text).with<Token>(),
                field("symbols", &T::symbols));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::marketdata_dtos::MarketDataSourceReleaseDto> {
    using T = ozmira_halvo::dtos::marketdata_dtos::MarketDataSourceReleaseDto;
    using Token = ozmira_halvo::dtos::marketdata_dtos::DecimalU64Text;
    static constexpr auto decl =
        record<T>("MarketDataSourceReleaseDto")
            .declared_in("ozmira_halvo::dtos::marketdata_dtos::marketdata_dto")
            .members(
                field("source", &T::source),
                field("generation", &T::generation).described_as(PrimitiveKind::text).with<Token>(),
                field("revision", &T::revision).described_as(PrimitiveKind::text).with<Token>());
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::marketdata_dtos::MarketDataSurfaceSubItemDto> {
    using T = ozmira_halvo::dtos::marketdata_dtos::MarketDataSurfaceSubItemDto;
    static constexpr auto decl =
        record<T>("MarketDataSurfaceSubItemDto")
            .doc(" Surface subscription item (exchange/product/kind).")
            .declared_in("ozmira_halvo::dtos::marketdata_dtos::marketdata_dto")
            .members(field("exchange", &T::exchange), field("product", &T::product),
                     field("optionKind", &T::option_kind));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto> {
    using T = ozmira_halvo::dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto;
    static constexpr auto decl =
        record<T>("MarketDataSurfaceSubRequestDto")
            .doc(" DTO used by IV surface subscription APIs (subscribe / unsubscribe).")
            .declared_in("ozmira_halvo::dtos::marketdata_dtos::marketdata_dto")
            .members(field("source", &T::source), field("items", &T::items));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::marketdata_dtos::MarketDataChartBarIntervalDto> {
    using E = ozmira_halvo::dtos::marketdata_dtos::MarketDataChartBarIntervalDto;
    static constexpr auto decl =
        enumeration<E>("MarketDataChartBarIntervalDto", {{E::OneSecond, "1s"},
                                                         {E::OneMinute, "1m"},
                                                         {E::FiveMinutes, "5m"},
                                                         {E::TenMinutes, "10m"},
                                                         {E::FifteenMinutes, "15m"},
                                                         {E::ThirtyMinutes, "30m"}})
            .doc(" Supported runtime OHLC intervals exposed to the chart boundary.")
            .declared_in("ozmira_halvo::dtos::marketdata_dtos::marketdata_dto");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::marketdata_dtos::MarketDataChartBarDto> {
    using T = ozmira_halvo::dtos::marketdata_dtos::MarketDataChartBarDto;
    static constexpr auto decl =
        record<T>("MarketDataChartBarDto")
            .doc(" Renderer-neutral Last-trade OHLC bar returned from the shared runtime cache.")
            .declared_in("ozmira_halvo::dtos::marketdata_dtos::marketdata_dto")
            .members(field("interval", &T::interval), field("startTimestamp", &T::start_timestamp),
                     field("lastUpdateTimestamp", &T::last_update_timestamp),
                     field("open", &T::open), field("high", &T::high), field("low", &T::low),
                     field("close", &T::close), field("volume", &T::volume),
                     field("closed", &T::closed));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::marketdata_dtos::MarketDataChartHistoryPointDto> {
    using T = ozmira_halvo::dtos::marketdata_dtos::MarketDataChartHistoryPointDto;
    static constexpr auto decl =
        record<T>("MarketDataChartHistoryPointDto")
            .doc(
                " Shared chart point returned from the backend cache with its raw event timestamp.")
            .declared_in("ozmira_halvo::dtos::marketdata_dtos::marketdata_dto")
            .members(field("timestamp", &T::timestamp), field("sequence", &T::sequence),
                     field("lastPrice", &T::last_price), field("bidPrice", &T::bid_price),
                     field("offerPrice", &T::offer_price));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::marketdata_dtos::MarketDataSourceIdDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::marketdata_dtos::MarketDataSubRequestDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::marketdata_dtos::MarketDataSourceReconcileDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::marketdata_dtos::MarketDataSourceReleaseDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::marketdata_dtos::MarketDataSurfaceSubItemDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::marketdata_dtos::MarketDataChartBarIntervalDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::marketdata_dtos::MarketDataChartBarDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::marketdata_dtos::MarketDataChartHistoryPointDto);
