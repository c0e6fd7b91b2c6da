/*
 * Carries market data between the back end's types and the page's. Unsigned 64-bit numbers travel
 * as decimal strings: both DecimalU64Text readers, for JSON text and for a parsed tree, check for
 * a string and hand it to one parser, so they accept the same input. The remaining functions
 * derive surface keys and turn bars and history points into records with double timestamps.
 */
#include "dtos/marketdata_dtos/marketdata_dto.hpp"

#include <limits>

#include "ozmira_shared/codec/codec.hpp"

namespace ozmira_halvo::dtos::marketdata_dtos {

namespace codec = ozmira_shared::codec;

// Returns an empty view on success, otherwise the error text; `out` is written only on success.
// The views refer to literals, so they outlive the call.
std::string_view parse_decimal_u64(std::string_view text, std::uint64_t& out) {
    constexpr std::string_view kInvalidDigit = "invalid digit found in string";
    if (text.empty()) return "cannot parse integer from empty string";
    // One leading plus is allowed: "+5" gives 5, while "+", "++5" and "-1" are invalid digits.
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty()) return kInvalidDigit;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return kInvalidDigit;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently. At value
        // 1844674407370955161, digit 5 passes and gives the maximum, 18446744073709551615; digit 6
        // lowers the limit by one and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return "number too large to fit in target type";
        value = value * 10 + digit;
    }
    out = value;
    return {};
}

std::string DecimalU64Text::expecting() {
    return "a string";
}

bool DecimalU64Text::read(codec::detail::TextReader& r, std::uint64_t& out) {
    r.skip_ws();
    if (r.at_end()) return r.eof_value();
    // A bare number such as 5 is refused; only "5" in quotes is read.
    if (r.peek() != '"') return r.invalid_type(expecting());
    std::string text;
    if (!r.read_string(text)) return false;
    const std::string_view error = parse_decimal_u64(text, out);
    return error.empty() || r.fail(codec::ErrorKind::custom, std::string(error));
}

bool DecimalU64Text::read(codec::detail::TreeReader& t, const codec::Value& v, std::uint64_t& out) {
    if (!v.is_string()) return t.invalid_type(v, expecting());
    const std::string_view error = parse_decimal_u64(v.as_string(), out);
    return error.empty() || t.fail(codec::ErrorKind::custom, std::string(error));
}

void DecimalU64Text::write(codec::detail::TextWriter& w, const std::uint64_t& v) {
    w.string(std::to_string(v));
}

codec::Value DecimalU64Text::to_value(codec::detail::TreeWriter&, const std::uint64_t& v) {
    return codec::Value(std::to_string(v));
}

// Keeps the id through its second backslash and appends the side: A\B\C with a call gives
// A\B\call. Fewer than two backslashes give none.
std::optional<std::string> surface_key_for_contract(std::string_view contract_id, OptionKind kind) {
    const auto first = contract_id.find('\\');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = contract_id.find('\\', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    std::string key(contract_id.substr(0, second + 1));
    key += kind == OptionKind::call ? "call" : "put";
    return key;
}

MarketDataChartBarDto to_chart_bar_dto(
    const ozmira_options_engine_math::bars::bar_aggregator::Bar& bar) {
    // Doubles hold integers exactly up to 2^53, far beyond present-day millisecond timestamps.
    return {bar.interval,
            static_cast<double>(bar.start_ms),
            static_cast<double>(bar.last_update_ms),
            bar.open,
            bar.high,
            bar.low,
            bar.close,
            bar.volume,
            bar.closed};
}

MarketDataChartHistoryPointDto to_chart_history_point_dto(
    const domain::marketdata_dm::ChartHistoryPoint& point) {
    // The sequence, too, is exact only up to 2^53; neighbouring larger values may become equal.
    return {static_cast<double>(point.timestamp), static_cast<double>(point.sequence),
            point.last_price, point.bid_price, point.offer_price};
}

}  // namespace ozmira_halvo::dtos::marketdata_dtos

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::marketdata_dtos::MarketDataSourceIdDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::marketdata_dtos::MarketDataSubRequestDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::marketdata_dtos::MarketDataSourceReconcileDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::marketdata_dtos::MarketDataSourceReleaseDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::marketdata_dtos::MarketDataSurfaceSubItemDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::marketdata_dtos::MarketDataChartBarIntervalDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::marketdata_dtos::MarketDataChartBarDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::marketdata_dtos::MarketDataChartHistoryPointDto);
