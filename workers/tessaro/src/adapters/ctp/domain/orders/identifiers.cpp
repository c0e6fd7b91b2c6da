/*
 * Reads and writes the texts that identify orders and fills, and formats exchange times. An
 * order's identity first passes the rule check, which relies on the readers for the trading day
 * and the order reference; then one of two identifier forms is chosen and written as a compact
 * array. Fill identifiers go through the same writer but get no check. The timestamp functions all
 * end in one formatter that expects a day and the time within it. No state is kept between calls.
 */
#include "adapters/ctp/domain/orders/identifiers.hpp"

#include <array>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "adapters/ctp/errors.hpp"
#include "ozmira_shared/codec/detail/core.hpp"

namespace tessaro::adapters::ctp::domain::orders {

namespace {

// Twelve digits stay far below the limit of 64 bits, so the reader can multiply and add without
// testing for overflow.
constexpr std::size_t kCtpOrderRefDigits = 12;

// One element of an identifier's array: a JSON string with the standard escapes, or a number.
struct IdElement {
    std::string_view text;
    // When set, the number is written and the text is ignored.
    std::optional<std::int32_t> number;
};

// Builds, for example, ctp:["c1","a1","20261230",1,7,"42"]. Identifiers are compared as whole
// texts, as in the re-submission guard, so changing the order, the spacing or the number form
// would stop existing ones from matching.
std::string ctp_identifier(std::string_view prefix, std::initializer_list<IdElement> elements) {
    std::string id;
    {
        // One writer for the whole array: the codec's own string escapes, no text per element.
        ozmira_shared::codec::detail::TextWriter writer(id, false, 96);
        writer.raw(prefix);
        writer.raw('[');
        bool first = true;
        for (const IdElement& element : elements) {
            if (!first) writer.raw(',');
            first = false;
            if (element.number)
                writer.signed_integer(*element.number);
            else
                writer.string(element.text);
        }
        writer.raw(']');
    }
    // The writer's block has ended, so nothing still works on the text when it is returned.
    return id;
}

}  // namespace

std::optional<std::chrono::year_month_day> parse_ctp_trading_day(std::string_view text) {
    // An exact length makes the fixed digit positions below valid; a shorter or longer text is
    // refused, not trimmed.
    if (text.size() != 8) return std::nullopt;
    int digits[8];
    for (std::size_t i = 0; i < 8; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        digits[i] = text[i] - '0';
    }
    const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    const int month = digits[4] * 10 + digits[5];
    const int day = digits[6] * 10 + digits[7];
    if (year < 2000 || year > 2100) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    // The calendar type accepts impossible dates until it is asked. This turns away month 13, day
    // 00 and 20230229, while 20240229 passes.
    if (!date.ok()) return std::nullopt;
    return date;
}

std::string ctp_trading_day_display(const std::chrono::year_month_day& day) {
    // Written digit by digit: every order update and fill shows its day. A year outside 0 to
    // 9999 (never a trading day's) keeps the formatter's form.
    const int year = static_cast<int>(day.year());
    const auto month = static_cast<unsigned>(day.month());
    const auto date = static_cast<unsigned>(day.day());
    // The digit arithmetic below has room for exactly four, two and two digits; a larger or
    // negative number would produce characters that are no digits.
    if (year < 0 || year > 9999 || month > 99 || date > 99) {
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", year, month, date);
        return text;
    }
    // Starting from ten dashes leaves the separators at positions 4 and 7 already in place, so
    // only the digits are written.
    std::string text(10, '-');
    const auto y = static_cast<unsigned>(year);
    text[0] = static_cast<char>('0' + y / 1000);
    text[1] = static_cast<char>('0' + y / 100 % 10);
    text[2] = static_cast<char>('0' + y / 10 % 10);
    text[3] = static_cast<char>('0' + y % 10);
    text[5] = static_cast<char>('0' + month / 10);
    text[6] = static_cast<char>('0' + month % 10);
    text[8] = static_cast<char>('0' + date / 10);
    text[9] = static_cast<char>('0' + date % 10);
    return text;
}

std::string ctp_timestamp_text(const std::chrono::year_month_day& day,
                               std::chrono::milliseconds time_of_day) {
    const auto ms = time_of_day.count();
    // For 34,200,500 ms this gives 34,200 seconds and a fraction of 500, printed as 09:30:00 and
    // then ".5". Hours are not wrapped, so a full 24 hours would print as 24:00:00.
    const auto seconds = ms / 1000;
    const auto fraction = ms % 1000;
    std::array<char, 40> out{};
    int written = std::snprintf(
        out.data(), out.size(), "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(day.year()),
        static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
        static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
        static_cast<long long>(seconds % 60));
    std::string text(out.data(), static_cast<std::size_t>(written));
    if (fraction != 0) {
        std::array<char, 4> digits{};
        std::snprintf(digits.data(), digits.size(), "%03lld", static_cast<long long>(fraction));
        // Padding to three digits comes before the trimming, or 5 ms would read as half a second:
        // 5 gives "005" and stays, 120 gives "120" and becomes "12". The loop cannot empty the
        // text, because a fraction other than 0 has a digit other than 0.
        std::string_view kept(digits.data(), 3);
        while (kept.back() == '0') kept.remove_suffix(1);
        text += '.';
        text += kept;
    }
    text += "+08:00";
    return text;
}

std::string ctp_timestamp_text_at(std::uint64_t unix_ms) {
    // The exchanges' clock runs eight hours ahead of UTC, all year.
    const std::chrono::sys_time<std::chrono::milliseconds> local{
        std::chrono::milliseconds{static_cast<std::int64_t>(unix_ms)} + std::chrono::hours(8)};
    // Rounding down to the day leaves a remainder of at least 0 and under 24 hours, which is what
    // the formatter expects. An instant of 0 gives 1970-01-01T08:00:00+08:00, and one at 16:00 UTC
    // already falls on the next day.
    const auto day = std::chrono::floor<std::chrono::days>(local);
    return ctp_timestamp_text(std::chrono::year_month_day{day},
                              std::chrono::duration_cast<std::chrono::milliseconds>(local - day));
}

Result<std::uint64_t> parse_ctp_order_ref(std::string_view text) {
    // The length is judged before the value, so leading zeros count towards the twelve:
    // "000000000012" reads as 12, and one more zero in front makes it invalid.
    if (text.size() > kCtpOrderRefDigits) return Err(ctp_error("invalidOrder"));
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return Err(ctp_error("invalidOrder"));
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

Result<std::string> increment_ctp_order_ref(std::string_view text) {
    auto value = parse_ctp_order_ref(text);
    if (!value) return Err(std::move(value).error());
    // The number after twelve nines has thirteen digits, which the reader above would refuse.
    if (*value >= kLargestCtpOrderRef) return Err(ctp_error("invalidOrder"));
    // The width is not kept: "000000000009" gives "10".
    return std::to_string(*value + 1);
}

Result<void> check_ctp_order_identity(const CtpOrderIdentity& identity, std::string_view read_day) {
    // The views borrow from the identity for the length of this call, so both overloads share one
    // set of rules.
    return check_ctp_order_identity(
        CtpOrderIdentityView{identity.trading_day, identity.order_ref, identity.exchange_id,
                             identity.order_sys_id, identity.front_id, identity.session_id},
        read_day);
}

Result<void> check_ctp_order_identity(const CtpOrderIdentityView& identity,
                                      std::string_view read_day) {
    // An empty read day means that the caller has read none. Without that test, an empty trading
    // day would equal the default argument and skip the date check.
    const bool day_read = !read_day.empty() && identity.trading_day == read_day;
    // The order reference is tested for being empty separately, because its reader takes the empty
    // text as 0. The exchange's order number may be empty (its length starts at 0): that is an
    // order not yet numbered, which gets the native form of identifier.
    const bool valid = (day_read || parse_ctp_trading_day(identity.trading_day)) &&
                       identity.front_id >= 0 && identity.session_id >= 0 &&
                       !identity.order_ref.empty() && parse_ctp_order_ref(identity.order_ref) &&
                       is_ctp_ascii_text(identity.exchange_id, 1, 8, 0x21) &&
                       is_ctp_ascii_text(identity.order_sys_id, 0, 20, 0x20);
    if (!valid) return Err(ctp_error("invalidOrder"));
    return Ok;
}

Result<std::string> format_ctp_order_id(const CtpOrderIdentity& identity,
                                        std::string_view connection_id,
                                        std::string_view trader_account,
                                        std::string_view read_day) {
    if (auto checked = check_ctp_order_identity(identity, read_day); !checked)
        return Err(std::move(checked).error());
    // The form follows the exchange number, so the same order has one identifier before it is
    // numbered and another afterwards. The two cannot coincide: one has five elements, the other
    // six, two of them bare numbers.
    if (!identity.order_sys_id.empty())
        return ctp_identifier(kCtpOrderIdPrefix, {{connection_id, {}},
                                                  {trader_account, {}},
                                                  {identity.trading_day, {}},
                                                  {identity.exchange_id, {}},
                                                  {identity.order_sys_id, {}}});
    return ctp_identifier(kCtpOrderIdPrefix, {{connection_id, {}},
                                              {trader_account, {}},
                                              {identity.trading_day, {}},
                                              {{}, identity.front_id},
                                              {{}, identity.session_id},
                                              {identity.order_ref, {}}});
}

std::string format_ctp_fill_id(std::string_view connection_id, std::string_view trader_account,
                               std::string_view trading_day, std::string_view exchange_id,
                               std::string_view trade_id, std::string_view side) {
    // Nothing is validated and no error can be returned, so the texts must have been checked
    // before. The side is part of the identifier, which keeps the buy and the sell apart when both
    // carry the same trade number.
    return ctp_identifier(kCtpFillIdPrefix, {{connection_id, {}},
                                             {trader_account, {}},
                                             {trading_day, {}},
                                             {exchange_id, {}},
                                             {trade_id, {}},
                                             {side, {}}});
}

}  // namespace tessaro::adapters::ctp::domain::orders
