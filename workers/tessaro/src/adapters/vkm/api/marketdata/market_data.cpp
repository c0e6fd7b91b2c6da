#include "adapters/vkm/api/marketdata/market_data.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <span>
#include <vector>

#include "adapters/vkm/dtos/decoding/payload_decoding.hpp"
#include "api/events/event_writers.hpp"
#include "infra/numeric/decimal_operation.hpp"
#include "infra/time/unix_time.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::vkm::api::marketdata::market_data {

namespace {

namespace codec = ozmira_shared::codec;
namespace logging = ozmira_shared::utils::logging;
using dtos::marketdata::market_data_price_dto::VkmMarketDataPrice;
using ozmira_shared::nats::nats_payload::MarketDataPriceEnvelope;

constexpr std::string_view kMarketDataLog = "tessaro::adapters::vkm::api::marketdata::market_data";
constexpr std::size_t kMostPriceDecimals = 255;

// Whether `text` is a decimal number as a float parser takes it: a sign, digits with at most one
// ".", at least one digit, and an optional exponent with digits.
bool is_price_number_text(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return i == text.size();
}

// Whether the number's value is finite (a value too small for a float counts as finite: zero).
bool is_finite_price_text(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (parsed.ec == std::errc::result_out_of_range) {
        // Too large (infinite) or too small (zero, finite) for a float: strtod tells which. The
        // text is plain digits, sign, "." and exponent by now, which every locale reads alike
        // but for the "." itself, and from_chars has already taken that "." as the separator.
        const std::string copy(text);
        return !std::isinf(std::strtod(copy.c_str(), nullptr));
    }
    return parsed.ec == std::errc() && std::isfinite(value);
}

// The digits after the "." of a mantissa ("1.50": 2; "15": 0).
std::int64_t price_fraction_digits(std::string_view mantissa) {
    const auto dot = mantissa.find('.');
    return dot == std::string_view::npos ? 0 : static_cast<std::int64_t>(mantissa.size() - dot - 1);
}

// The text of a number as the JSON writer writes it, into `room`: digits for an integer, the
// writer's float layout for a finite float; none for a float that is not finite (the writer's
// "null"). Written in place because this runs for every price of every tick.
std::optional<std::string_view> price_number_text(
    const Value& value, std::span<char, codec::detail::max_float_text> room) {
    char* const begin = room.data();
    char* const end = begin + room.size();
    switch (value.kind()) {
        case Value::Kind::unsigned_integer:
            return std::string_view(begin, std::to_chars(begin, end, value.as_unsigned()).ptr);
        case Value::Kind::signed_integer:
            return std::string_view(begin, std::to_chars(begin, end, value.as_signed()).ptr);
        case Value::Kind::floating:
            if (!std::isfinite(value.as_double())) return std::nullopt;
            return std::string_view(begin, codec::detail::write_double(begin, value.as_double()));
        default:
            return std::nullopt;
    }
}

ApiError unwritable_price_event(const codec::Error& error) {
    return ozmira_shared::error::api_error_from_code("VKM0003").with_message(error.text());
}

// Converts, stamps, writes and hands over one decoded price.
Result<void, ApiError> publish_vkm_market_data(const VkmMarketDataContext& context,
                                               VkmMarketDataPrice decoded,
                                               std::optional<std::uint8_t> decimals) {
    auto price = map_vkm_market_data_price(std::move(decoded));
    if (!price) return Err(std::move(price).error());
    if (!price->latency.vkm_received_ms)
        price->latency.vkm_received_ms = ::tessaro::infra::time::now_unix_ms();
    price->latency.sent_to_nats_ms = ::tessaro::infra::time::now_unix_ms();
    const MarketDataPriceEnvelope envelope{std::move(*price), decimals};
    auto written = ::tessaro::api::events::event_writers::serialize_price_envelope(envelope);
    if (!written) return Err(unwritable_price_event(written.error()));
    if (auto published = context.publish(context.subject, *written); !published) {
        if (logging::log_enabled(logging::Level::Warn, kMarketDataLog)) {
            const std::vector<logging::LogField> fields{{"error", published.error()}};
            logging::log_event(logging::Level::Warn, kMarketDataLog,
                               "failed to publish VKM market data tick", fields);
        }
    }
    return Ok;
}

// The largest places of `p` among the levels; each level's last "p" counts.
std::optional<std::uint8_t> most_places(const std::optional<Value> (&prices)[3]) {
    std::optional<std::uint8_t> most;
    for (const auto& price : prices) {
        if (!price) continue;
        if (const auto places = decimal_places_of_value(*price);
            places && (!most || *places > *most))
            most = places;
    }
    return most;
}

// The "p" of one level object (the reader at its opening brace): the last one, if any.
bool read_level_price(codec::detail::TextReader& r, std::optional<Value>& price) {
    r.bump();
    bool first = true, more = false;
    for (;;) {
        if (!r.next_member(first, more)) return false;
        if (!more) break;
        std::string_view key;
        if (!r.read_key(key)) return false;
        const bool is_price = key == "p";
        if (!r.colon()) return false;
        if (is_price) {
            Value v;
            if (!r.read_value(v, false)) return false;
            price = std::move(v);
        } else if (!r.skip_value()) {
            return false;
        }
    }
    r.bump();
    return true;
}

// vkm_result_price_decimals, or false when the text does not read.
bool read_result_price_decimals(std::string_view result, std::optional<std::uint8_t>& out) {
    static constexpr std::string_view kLevels[] = {"last", "bid", "offer"};
    codec::detail::TextReader r(result);
    r.skip_ws();
    if (r.at_end() || r.peek() != '{') return false;
    r.bump();
    std::optional<Value> prices[3];
    bool first = true, more = false;
    for (;;) {
        if (!r.next_member(first, more)) return false;
        if (!more) break;
        std::string_view key;
        if (!r.read_key(key)) return false;
        std::size_t level = 0;
        while (level < 3 && kLevels[level] != key) ++level;
        if (!r.colon()) return false;
        if (level == 3) {
            if (!r.skip_value()) return false;
            continue;
        }
        // A repeated level replaces the earlier one whole, as in the value tree.
        prices[level].reset();
        r.skip_ws();
        if (r.at_end()) return false;
        if (r.peek() != '{') {
            if (!r.skip_value()) return false;
            continue;
        }
        if (!read_level_price(r, prices[level])) return false;
    }
    out = most_places(prices);
    return true;
}

}  // namespace

PublishEvent nats_event_publisher(ozmira_shared::nats::nats_client::NatsClient client) {
    return [client = std::move(client)](std::string_view subject,
                                        std::string_view bytes) -> Result<void, std::string> {
        auto published = client.publish(subject, bytes);
        if (published) return Ok;
        return Err(published.error().text);
    };
}

std::optional<std::uint8_t> decimal_places_of_value(const Value& value) {
    std::array<char, codec::detail::max_float_text> number{};
    std::string_view text;
    if (value.is_string()) {
        text = ozmira_shared::utils::white_space::trim_white_space(value.as_string());
    } else if (value.is_number()) {
        const auto written = price_number_text(value, number);
        if (!written) return std::nullopt;
        text = *written;
    } else {
        return std::nullopt;
    }
    if (text.empty() || !is_price_number_text(text) || !is_finite_price_text(text))
        return std::nullopt;
    // A price text holds at most one exponent mark, in either case.
    if (const auto e = text.find_first_of("eE"); e != std::string_view::npos) {
        // The places of the value written: the mantissa's places less the exponent. "1.5e-3" is
        // 0.0015 (4), "2.50e-3" 0.00250 (5), "1.5e3" 1500 (none).
        std::string_view exponent_text = text.substr(e + 1);
        const bool negative = !exponent_text.empty() && exponent_text.front() == '-';
        if (!exponent_text.empty() &&
            (exponent_text.front() == '-' || exponent_text.front() == '+'))
            exponent_text.remove_prefix(1);
        std::int64_t exponent = 0;
        for (const char c : exponent_text) {
            exponent = exponent * 10 + (c - '0');
            if (exponent > 100000) return std::nullopt;  // far beyond any number of places
        }
        if (negative) exponent = -exponent;
        const std::int64_t places = price_fraction_digits(text.substr(0, e)) - exponent;
        if (places <= 0 || places > static_cast<std::int64_t>(kMostPriceDecimals))
            return std::nullopt;
        return static_cast<std::uint8_t>(places);
    }
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return static_cast<std::uint8_t>(std::min(text.size() - dot - 1, kMostPriceDecimals));
}

std::optional<std::uint8_t> vkm_price_decimals(const Value& message) {
    const Value* payload = &message;
    if (message.is_object()) {
        if (const Value* result = message.find("result"))
            payload = result;
        else if (const Value* data = message.find("data"))
            payload = data;
    }
    if (!payload->is_object()) return std::nullopt;
    std::optional<std::uint8_t> most;
    for (const char* key : {"last", "bid", "offer"}) {
        const Value* level = payload->find(key);
        if (!level || !level->is_object()) continue;
        const Value* price = level->find("p");
        if (!price) continue;
        if (const auto places = decimal_places_of_value(*price);
            places && (!most || *places > *most))
            most = places;
    }
    return most;
}

Result<MarketDataPrice, ApiError> map_vkm_market_data_price(VkmMarketDataPrice price) {
    MarketDataPrice out;
    out.contract_id = std::move(price.contract_id);
    const std::optional<double> last = price.last ? price.last->p : std::nullopt;
    out.last_price = last.value_or(0.0);
    out.last_price_available = last.has_value();
    if (last && price.prev_sett) {
        auto change = ::tessaro::infra::numeric::decimal_operation(
            *last, *price.prev_sett, ::tessaro::infra::numeric::DecimalOperation::Subtract, 0.0);
        if (!change) return Err(std::move(change).error());
        out.change = *change;
    }
    out.volume = price.vol.value_or(0);
    out.volume_available = price.vol.has_value();
    out.last_vol = price.last ? price.last->v : std::nullopt;
    out.bid_price = price.bid ? price.bid->p : std::nullopt;
    out.offer_price = price.offer ? price.offer->p : std::nullopt;
    out.bid_volume = price.bid ? price.bid->v : std::nullopt;
    out.offer_volume = price.offer ? price.offer->v : std::nullopt;
    out.open = price.o;
    out.close = price.c;
    out.high = price.h;
    out.low = price.l;
    out.limit_up = price.limit_up;
    out.limit_down = price.limit_down;
    out.prev_settlement = price.prev_sett;
    out.settlement = price.sett;
    out.open_interest = price.open_interest;
    out.trading_day = std::move(price.tradeday);
    out.timestamp = std::move(price.timestamp);
    out.instrument_status_value = price.instrument_status_value;
    if (price.instrument_status_value == 0) out.instrument_status = true;
    return out;
}

std::optional<std::uint8_t> vkm_result_price_decimals(std::string_view result) {
    std::optional<std::uint8_t> out;
    if (!read_result_price_decimals(result, out)) return std::nullopt;
    return out;
}

Result<void, ApiError> handle_vkm_market_data(const VkmMarketDataContext& context,
                                              const Value& message) {
    const std::optional<std::uint8_t> decimals = vkm_price_decimals(message);
    auto decoded =
        dtos::decoding::payload_decoding::decode_vkm_market_data_price(message, "VKM0002");
    if (!decoded) return Err(std::move(decoded).error());
    return publish_vkm_market_data(context, std::move(*decoded), decimals);
}

Result<void, ApiError> handle_vkm_market_data(const VkmMarketDataContext& context,
                                              dtos::decoding::vkm_frame::VkmFrame& frame) {
    if (auto price = frame.take_record<VkmMarketDataPrice>()) {
        std::optional<std::uint8_t> decimals;
        if (read_result_price_decimals(frame.result_text(), decimals))
            return publish_vkm_market_data(context, std::move(*price), decimals);
    }
    return handle_vkm_market_data(context, frame.message());
}

}  // namespace tessaro::adapters::vkm::api::marketdata::market_data
