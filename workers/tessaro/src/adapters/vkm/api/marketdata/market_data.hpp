// The back end's prices ("MarketDataPrice") as the canonical price event on the worker's
// `mktdata.price.evt` subject: decoded, converted (the change in decimal), stamped, written and
// handed to the publisher in the order they arrived. The websocket's message router calls the
// handler once per message, on its read loop: nothing here waits.
//
// Ticks go out from the handler itself rather than from a task per tick, so they leave in the
// order the back end sent them (a depth increment that overtook its predecessor would corrupt the
// receiver's book).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/vkm/dtos/decoding/vkm_frame.hpp"
#include "adapters/vkm/dtos/marketdata/market_data_price_dto.hpp"
#include "main/result.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"

namespace tessaro::adapters::vkm::api::marketdata::market_data {

using ozmira_shared::codec::Value;
using ozmira_shared::error::ApiError;
using ozmira_shared::nats::nats_payload::MarketDataPrice;

// Hands one written event to the messaging layer without waiting for it to go out; the text of
// the failure when it cannot be handed over.
using PublishEvent =
    std::function<Result<void, std::string>(std::string_view subject, std::string_view bytes)>;

// Publishing straight on the worker's NATS client: the client queues the bytes in call order.
PublishEvent nats_event_publisher(ozmira_shared::nats::nats_client::NatsClient client);

struct VkmMarketDataContext {
    PublishEvent publish;
    std::string subject;  // the worker's mktdata.price.evt subject
};

// One "MarketDataPrice" message (the whole parsed frame). The decoder's VKM0002, NM0001 for a
// change that cannot be computed, VKM0003 for an event that cannot be written: nothing published.
// A failed hand-over is logged ("failed to publish VKM market data tick") and is not an error.
Result<void, ApiError> handle_vkm_market_data(const VkmMarketDataContext& context,
                                              const Value& message);
// The same for a websocket frame: the price the frame read from its own text when it holds one,
// with the decimal places read from that text, else the above on the frame's value tree.
Result<void, ApiError> handle_vkm_market_data(const VkmMarketDataContext& context,
                                              dtos::decoding::vkm_frame::VkmFrame& frame);

// The canonical price: `last_price` 0 and `last_price_available` false without a last trade,
// `change` = last - previous settlement in decimal (0 when either is missing), `volume` 0 and
// `volume_available` false without a volume, `instrument_status` true only for status value 0.
Result<MarketDataPrice, ApiError> map_vkm_market_data_price(
    dtos::marketdata::market_data_price_dto::VkmMarketDataPrice price);

// The decimal places the message's prices are quoted with: the largest of those of `last.p`,
// `bid.p` and `offer.p` in the message's "result" (else "data", else the message itself).
std::optional<std::uint8_t> vkm_price_decimals(const Value& message);
// The same from the text of an object "result" (as a frame holding its record has one); none
// when the text does not read as one.
std::optional<std::uint8_t> vkm_result_price_decimals(std::string_view result);

// The decimal places of one price as the back end wrote it (a text trimmed of white space, or a
// number as the JSON writer writes it): after the ".", or with an exponent the places of the value
// written ("1.5E-3" is 0.0015: 4; "1e-7": 7); none for an integer, a text that is not a finite
// number, anything but a text or a number, or more than 255 places.
std::optional<std::uint8_t> decimal_places_of_value(const Value& value);

}  // namespace tessaro::adapters::vkm::api::marketdata::market_data
