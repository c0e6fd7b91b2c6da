/*
 * Rounds market prices to a tick size and decodes price messages that arrive either bare or inside
 * an envelope.
 */
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/utils/decimal.hpp"

namespace ozmira_shared::nats::nats_payload {

// Empty when the rounding did not take place, so the caller decides what to do with the raw value.
std::optional<double> round_value_to_tick(double value, double tick) {
    const utils::TickRounding r = utils::round_to_tick(value, tick);
    if (!r.rounded) return std::nullopt;
    return r.value;
}

// A price that cannot be rounded is treated in two ways: last_price keeps its old value, while an
// optional price is cleared. A tick of zero or below changes nothing at all.
void MarketDataPrice::round_to_tick(double tick, utils::TickReading reading) {
    if (tick <= 0) return;  // NaN goes on, and then rounds nothing
    const utils::TickRounder rounder(tick, reading);
    const auto rounded = [&](double value) -> std::optional<double> {
        const utils::TickRounding r = rounder.round(value);
        if (!r.rounded) return std::nullopt;
        return r.value;
    };
    if (auto r = rounded(last_price)) last_price = *r;
    bool prev_settlement_rounded = false;
    for (std::optional<double>* member : {&bid_price, &offer_price, &open, &close, &high, &low,
                                          &limit_up, &limit_down, &prev_settlement, &settlement}) {
        if (!*member) continue;
        *member = rounded(**member);
        if (member == &prev_settlement) prev_settlement_rounded = prev_settlement.has_value();
    }
    // The change is taken from the rounded prices so that it agrees with them: a last price of 101
    // and a previous settlement of 99.5 give 1.5, whatever change held before. Without both prices
    // the received change is rounded instead, and kept as it is if that fails.
    const double base =
        last_price_available && prev_settlement_rounded ? last_price - *prev_settlement : change;
    change = rounded(base).value_or(base);
}

Result<MarketDataPriceEnvelope, codec::Error> decode_price_message(std::string_view text) {
    auto tree = codec::parse_value(text);
    if (!tree) return Err(std::move(tree).error());
    // The presence of "price" alone selects the envelope, so a malformed price inside it gives an
    // error and is not tried again as a bare one.
    if (tree->is_object() && tree->find("price") != nullptr)
        return codec::read_value<MarketDataPriceEnvelope>(*tree);
    auto bare = codec::read_value<MarketDataPrice>(*tree);
    if (!bare) return Err(std::move(bare).error());
    return MarketDataPriceEnvelope{std::move(*bare), std::nullopt};
}

}  // namespace ozmira_shared::nats::nats_payload

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::MarketDataPrice);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::MarketDataPriceEnvelope);
