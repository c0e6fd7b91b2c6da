/*
 * Turns the time texts of an order into epoch milliseconds and picks the latest of them. A cursor
 * reads the text from left to right, the calendar fields are checked against their ranges, and the
 * date is converted by integer arithmetic alone, without the system's time zone or locale. A text
 * is tried first with an offset and then, from its beginning again, without one. A text that fails
 * both readings yields no value and simply drops out of the comparison.
 */
#include "state/orders_state/order_time.hpp"

#include <algorithm>
#include <array>

#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::state::orders_state {

namespace {

// A cursor over the text; each read either consumes what it names or fails.
struct OrderTimeReader {
    std::string_view text;
    std::size_t at = 0;

    bool done() const { return at == text.size(); }
    bool digits(std::size_t count, int& out) {
        // `at` never passes the end, so this subtraction cannot wrap. A failed read leaves both
        // `at` and `out` as they were, because they are assigned only after the last digit has
        // been accepted.
        if (text.size() - at < count) return false;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text[at + i];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        at += count;
        out = value;
        return true;
    }
    bool literal(char c) {
        if (done() || text[at] != c) return false;
        ++at;
        return true;
    }
    // An optional '.' and one or more digits: the nanoseconds of the first nine.
    bool fraction(std::int64_t& nanos) {
        nanos = 0;
        if (!literal('.')) return true;
        std::size_t count = 0;
        while (!done() && text[at] >= '0' && text[at] <= '9') {
            // Digits past the ninth are consumed but not added, which keeps `nanos` below one
            // second however long the fraction is. For ".5", `nanos` is 5 after one digit and the
            // eight multiplications below make it 500000000. A '.' with no digit after it fails.
            if (count < 9) nanos = nanos * 10 + (text[at] - '0');
            ++count;
            ++at;
        }
        for (std::size_t i = count; i < 9; ++i) nanos *= 10;
        return count > 0;
    }
};

bool leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must already be within 1..12, since it indexes the table directly.
int days_in_month(int year, int month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t days_from_civil(int year, int month, int day) {
    // Years are counted from March, so a leap day falls at the end of its year and the month
    // lengths follow one formula. For 2026-03-17: `era` 5, `yoe` 26, `mp` 0, `doy` 16, `doe` 9512,
    // giving 730485 + 9512 - 719468 = 20529 days. January and February belong to the year before,
    // so year 0 can give -1; the `y - 399` makes the division round down there.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (month + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct OrderTimeParts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::int64_t nanos = 0;
    char separator = 0;
};

// "YYYY-MM-DD", one separator, "HH:MM:SS" and an optional fraction, each in range.
bool read_date_time(OrderTimeReader& in, OrderTimeParts& p) {
    if (!in.digits(4, p.year) || !in.literal('-') || !in.digits(2, p.month) || !in.literal('-') ||
        !in.digits(2, p.day))
        return false;
    // The separator is taken as it comes and judged by the caller, but it must exist before it is
    // indexed.
    if (in.done()) return false;
    p.separator = in.text[in.at++];
    if (!in.digits(2, p.hour) || !in.literal(':') || !in.digits(2, p.minute) || !in.literal(':') ||
        !in.digits(2, p.second) || !in.fraction(p.nanos))
        return false;
    // The month test has to come before `days_in_month`, which the short-circuit then calls only
    // with a valid month. A leap second written as 60 is refused.
    return p.month >= 1 && p.month <= 12 && p.day >= 1 && p.day <= days_in_month(p.year, p.month) &&
           p.hour <= 23 && p.minute <= 59 && p.second <= 59;
}

// "Z" or "+hh:mm" / "-hh:mm" within 23:59, ending the text; the offset east of UTC in seconds.
bool read_offset(OrderTimeReader& in, std::int64_t& seconds) {
    if (in.literal('Z') || in.literal('z')) {
        seconds = 0;
        return in.done();
    }
    int sign = 0;
    if (in.literal('+'))
        sign = 1;
    else if (in.literal('-'))
        sign = -1;
    else
        return false;
    int hours = 0;
    int minutes = 0;
    if (!in.digits(2, hours) || !in.literal(':') || !in.digits(2, minutes) || !in.done())
        return false;
    if (hours > 23 || minutes > 59) return false;
    seconds = std::int64_t{sign} * (std::int64_t{hours} * 3600 + std::int64_t{minutes} * 60);
    return true;
}

std::int64_t epoch_ms(const OrderTimeParts& p, std::int64_t offset_seconds) {
    // An offset east of UTC is subtracted: 2026-03-17 09:30 at +08:00 is 20529 * 86400 + 34200 -
    // 28800 = 1773711000 seconds. The fraction is added forwards even before 1970, so half a
    // second before the epoch is -1000 + 500 = -500.
    const std::int64_t seconds = days_from_civil(p.year, p.month, p.day) * 86400 +
                                 std::int64_t{p.hour} * 3600 + std::int64_t{p.minute} * 60 +
                                 p.second - offset_seconds;
    return seconds * 1000 + p.nanos / 1000000;
}

}  // namespace

std::optional<std::int64_t> parse_order_timestamp(std::string_view text) {
    text = ozmira_shared::utils::white_space::trim_white_space(text);
    if (text.empty()) return std::nullopt;
    OrderTimeParts parts;
    {
        OrderTimeReader in{text};
        std::int64_t offset = 0;
        if (read_date_time(in, parts) &&
            (parts.separator == 'T' || parts.separator == 't' || parts.separator == ' ') &&
            read_offset(in, offset))
            return epoch_ms(parts, offset);
    }
    // A fresh reader starts over at the first character, and a successful read overwrites every
    // field of `parts`, so nothing remains from the first attempt. Only an upper-case 'T' or a
    // space is accepted here; the lower-case 't' needs an offset.
    OrderTimeReader in{text};
    if (read_date_time(in, parts) && (parts.separator == ' ' || parts.separator == 'T') &&
        in.done())
        return epoch_ms(parts, 0);
    return std::nullopt;
}

std::optional<std::int64_t> order_effective_time_ms(
    const ozmira_shared::nats::nats_payload::Order& order) {
    std::optional<std::int64_t> latest;
    auto consider = [&](std::string_view text) {
        // Compares instants, not texts: 17:29+08:00 loses to 09:30Z on the same day, being 09:29
        // in UTC. `latest` changes only for a text that parses, so an unreadable member cannot
        // displace a good one.
        if (auto ms = parse_order_timestamp(text); ms && (!latest || *ms > *latest)) latest = ms;
    };
    consider(order.exchange_update_time);
    for (const auto* member :
         {&order.last_updated_time, &order.submit_time, &order.insert_time, &order.timestamp})
        if (*member) consider(**member);
    return latest;
}

}  // namespace ozmira_halvo::state::orders_state
