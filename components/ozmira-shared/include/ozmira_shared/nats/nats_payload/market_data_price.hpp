// MarketDataPrice: the price update of one contract, and MarketDataPriceEnvelope, the same price
// with the decimal scale the broker quoted it in. Workers publish either on
// `mktdata.price.evt` (the VKM adapter the envelope, the others the bare price); the desktop
// program reads both with decode_price_message.
//
// Every member is always written, an absent one as null. On reading, `contract_id`,
// `last_price`, `change` and `volume` are required; `latency` defaults to no stamps,
// `last_price_available` to false and `volume_available` to true; the optional figures read a
// missing member as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/nats/nats_payload/latency.hpp"
#include "ozmira_shared/result.hpp"
#include "ozmira_shared/utils/decimal.hpp"

namespace ozmira_shared::nats::nats_payload {

struct MarketDataPrice {
    std::string contract_id;
    PipelineTimestamps latency;
    double last_price = 0;              // 0 when there is no last trade
    bool last_price_available = false;  // the last price came from an upstream last trade
    double change = 0;                  // last price minus previous settlement
    std::uint64_t volume = 0;
    bool volume_available = true;  // false: the adapter has no volume and `volume` is no figure
    std::optional<std::uint64_t> last_vol;
    std::optional<double> bid_price;
    std::optional<double> offer_price;
    std::optional<std::uint64_t> bid_volume;
    std::optional<std::uint64_t> offer_volume;
    std::optional<double> open;
    std::optional<double> close;
    std::optional<double> high;
    std::optional<double> low;
    std::optional<double> limit_up;
    std::optional<double> limit_down;
    std::optional<double> prev_settlement;
    std::optional<double> settlement;
    std::optional<std::uint64_t> open_interest;
    std::optional<std::string> trading_day;
    std::optional<std::string> timestamp;
    std::optional<std::int32_t> instrument_status_value;
    std::optional<bool> instrument_status;

    // Rounds the price members to `tick` in place: `last_price` and `change` keep their value
    // when they cannot be rounded, the optional prices become absent. A tick of zero or less
    // leaves the record as it is. With the last trade available and a previous settlement,
    // `change` is recomputed from the rounded prices first. Volumes, times and stamps stay.
    // `reading` is how the rounding reads the floats (utils::TickReading).
    void round_to_tick(double tick,
                       utils::TickReading reading = utils::TickReading::float_precision);

    friend bool operator==(const MarketDataPrice&, const MarketDataPrice&) = default;
};

struct MarketDataPriceEnvelope {
    MarketDataPrice price;
    std::optional<std::uint8_t> price_decimals;  // left out when absent

    friend bool operator==(const MarketDataPriceEnvelope&,
                           const MarketDataPriceEnvelope&) = default;
};

// One value rounded to a multiple of `tick` in decimal arithmetic, halfway cases away from zero:
// 1.005 to 0.01 gives 1.01, 7.3 to 0.2 gives 7.4. None when the value or the tick is not finite,
// the tick is not above zero, or the arithmetic leaves the decimal range.
std::optional<double> round_value_to_tick(double value, double tick);

// Reads one message of the price subject: a JSON object with a member `price` is an envelope,
// anything else a bare price (whose scale is then absent). The message is read as a whole into a
// value tree first, so a member repeated in the text counts with its last value.
Result<MarketDataPriceEnvelope, codec::Error> decode_price_message(std::string_view text);

}  // namespace ozmira_shared::nats::nats_payload

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::MarketDataPrice> {
    using T = ozmira_shared::nats::nats_payload::MarketDataPrice;
    static constexpr auto decl =
        record<T>("MarketDataPrice")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .doc(" Price update payload (worker → backend) for market data prices.")
            .members(
                field("contract_id", &T::contract_id)
                    .doc(" Canonical contract identifier for the price update (e.g. "
                         "\"SHFE\\\\ag\\\\202501\").\n"
                         " This should match the frontend watchlist symbol string."),
                field("latency", &T::latency).defaulted().described_optional_member(),
                field("last_price", &T::last_price),
                field("last_price_available", &T::last_price_available)
                    .defaulted()
                    .described_optional_member()
                    .doc(" Whether `last_price` came from an upstream last-trade value. A missing\n"
                         " last trade remains distinct from the numeric zero compatibility value."),
                field("change", &T::change),
                field("volume", &T::volume).described_as(PrimitiveKind::u32),
                field("volume_available", &T::volume_available)
                    .defaulted()
                    .described_optional_member(),
                field("last_vol", &T::last_vol)
                    .described_non_null()
                    .described_as(PrimitiveKind::u32)
                    .doc(" Last trade volume (from VKM `last.v`), if provided."),
                field("bid_price", &T::bid_price), field("offer_price", &T::offer_price),
                field("bid_volume", &T::bid_volume)
                    .described_non_null()
                    .described_as(PrimitiveKind::u32),
                field("offer_volume", &T::offer_volume)
                    .described_non_null()
                    .described_as(PrimitiveKind::u32),
                field("open", &T::open), field("close", &T::close), field("high", &T::high),
                field("low", &T::low), field("limit_up", &T::limit_up),
                field("limit_down", &T::limit_down), field("prev_settlement", &T::prev_settlement),
                field("settlement", &T::settlement),
                field("open_interest", &T::open_interest)
                    .described_non_null()
                    .described_as(PrimitiveKind::u32),
                field("trading_day", &T::trading_day), field("timestamp", &T::timestamp),
                field("instrument_status_value", &T::instrument_status_value)
                    .described_optional_member(),
                field("instrument_status", &T::instrument_status));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::MarketDataPriceEnvelope> {
    using T = ozmira_shared::nats::nats_payload::MarketDataPriceEnvelope;
    static constexpr auto decl =
        record<T>("MarketDataPriceEnvelope")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .serialized_name("Envelope")
            .doc(
                " Market data price event plus non-price metadata observed at the transport "
                "boundary.")
            .members(field("price", &T::price), field("price_decimals", &T::price_decimals)
                                                    .omit_when_absent()
                                                    .described_non_null()
                                                    .doc(" Decimal scale observed from the first "
                                                         "market-data price for this contract.\n"
                                                         " Consumers use this only when exchange "
                                                         "tick-size metadata is unavailable."));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::MarketDataPrice);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::MarketDataPriceEnvelope);
