/*
 * Converts between a UTC instant and its RFC 3339 text, and plugs that conversion into the codec
 * for both JSON text and JSON value trees. Reading goes from a codec `read` to `parse_rfc3339`,
 * which checks the fixed date and time part, then the fraction, and hands the rest to
 * `parse_offset`. Writing goes through `to_rfc3339` on both routes, so they give the same text. A
 * leap second travels as a nanosecond count of one second or more, which both directions must
 * treat alike.
 */
#include "infra/persistence/dtos/timestamps.hpp"

#include "ozmira_shared/codec/codec.hpp"

namespace ozmira_halvo::infra::persistence::dtos {

namespace {

using namespace std::chrono;

// Also the mark of a leap second: `nanos` at or above this value.
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The number in text[at, at + n) when all n characters are digits.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t n) {
    if (at + n > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (!is_digit(text[i])) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The offset east of UTC in seconds, or none when `text` is not an accepted offset.
std::optional<int> parse_offset(std::string_view text) {
    if (text == "Z" || text == "z" || equals_ignoring_case(text, "UTC")) return 0;
    // The length check comes first, so the indexes stay in range; "+0530" and "+05:30:00" are both
    // refused here.
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':')
        return std::nullopt;
    const auto hours = digits(text, 1, 2);
    const auto minutes = digits(text, 4, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    // "+05:30" gives 5 * 3600 + 30 * 60 = 19800; the caller subtracts it, since clocks east of UTC
    // run ahead.
    const int offset = *hours * 3600 + *minutes * 60;
    return text[0] == '-' ? -offset : offset;
}

// `width` is a minimum: 7 at width 2 becomes "07", while a longer number is written in full.
void append_padded(std::string& out, long long value, int width) {
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < width)
        out.append(static_cast<std::size_t>(width) - text.size(), '0');
    out += text;
}

}  // namespace

UtcDateTime UtcDateTime::now() {
    return from(system_clock::now());
}

UtcDateTime UtcDateTime::from(system_clock::time_point time) {
    const auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
    // Rounds down, not toward zero, so the remainder is not negative before 1970: -1.5 s splits
    // into -2 s and 500,000,000 ns, which fits the unsigned field.
    const auto whole = floor<seconds>(since_epoch);
    return UtcDateTime{sys_seconds(whole),
                       static_cast<std::uint32_t>((since_epoch - whole).count())};
}

std::optional<UtcDateTime> UtcDateTime::parse_rfc3339(std::string_view text) {
    // "YYYY-MM-DD?hh:mm:ss": 19 characters before the optional fraction and the offset.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
    const auto y = digits(text, 0, 4);
    const auto mo = digits(text, 5, 2);
    const auto d = digits(text, 8, 2);
    const auto h = digits(text, 11, 2);
    const auto mi = digits(text, 14, 2);
    const auto s = digits(text, 17, 2);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)),
                              day(static_cast<unsigned>(*d))};
    // `ok()` refuses dates such as 2023-02-29; second 60 passes here and becomes a leap second
    // below.
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;

    std::size_t at = 19;
    std::uint32_t nanos = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t first = at;
        // Each digit is worth a tenth of the one before: ".25" adds 2 * 100,000,000 and 5 *
        // 10,000,000, giving 250,000,000. After nine digits `scale` is 1 and further digits are
        // only stepped over.
        std::uint32_t scale = kNanosPerSecond;
        while (at < text.size() && is_digit(text[at])) {
            if (scale > 1) {
                scale /= 10;
                nanos += static_cast<std::uint32_t>(text[at] - '0') * scale;
            }
            ++at;
        }
        if (at == first) return std::nullopt;
    }
    const auto offset = parse_offset(text.substr(at));
    if (!offset) return std::nullopt;

    // A leap second stays one: second 59 of the minute, with a second's worth of nanoseconds more.
    const bool leap = *s == 60;
    // The fields are first counted as if they were UTC; taking off the offset then gives the
    // instant: 2024-05-01T00:30:00+02:00 becomes 2024-04-30T22:30:00Z.
    const auto local = sys_days(date) + hours(*h) + minutes(*mi) + seconds(leap ? 59 : *s);
    const sys_seconds utc = local - seconds(*offset);
    // The text is written back in UTC with a four-digit year: an offset that carries the instant
    // out of the years 0000 to 9999 would give a text that no later read accepts.
    const int utc_year = static_cast<int>(year_month_day{floor<days>(utc)}.year());
    if (utc_year < 0 || utc_year > 9999) return std::nullopt;
    return UtcDateTime{utc, leap ? nanos + kNanosPerSecond : nanos};
}

std::string UtcDateTime::to_rfc3339() const {
    // Rounding down to the day keeps the time of day from 0 up to 24 hours, for instants before
    // 1970 too.
    const sys_days day_start = floor<days>(utc_seconds);
    const year_month_day date{day_start};
    const hh_mm_ss<std::chrono::seconds> time{utc_seconds - day_start};
    const bool leap = nanos >= kNanosPerSecond;
    const std::uint32_t fraction = leap ? nanos - kNanosPerSecond : nanos;

    std::string out;
    // The longest form with a four-digit year: 19 characters, a point, nine digits and "Z".
    out.reserve(30);
    append_padded(out, static_cast<int>(date.year()), 4);
    out += '-';
    append_padded(out, static_cast<unsigned>(date.month()), 2);
    out += '-';
    append_padded(out, static_cast<unsigned>(date.day()), 2);
    out += 'T';
    append_padded(out, time.hours().count(), 2);
    out += ':';
    append_padded(out, time.minutes().count(), 2);
    out += ':';
    append_padded(out, leap ? 60 : time.seconds().count(), 2);
    if (fraction != 0) {
        out += '.';
        // The padding keeps zeros that carry value: 5,000,000 is written as ".005", 5,000 as
        // ".000005" and 1,500 as ".000001500".
        if (fraction % 1'000'000 == 0)
            append_padded(out, fraction / 1'000'000, 3);
        else if (fraction % 1'000 == 0)
            append_padded(out, fraction / 1'000, 6);
        else
            append_padded(out, fraction, 9);
    }
    out += 'Z';
    return out;
}

}  // namespace ozmira_halvo::infra::persistence::dtos

namespace ozmira_shared::codec {

using ozmira_halvo::infra::persistence::dtos::UtcDateTime;

std::string Codec<UtcDateTime>::expecting() {
    return "an RFC 3339 date and time";
}

bool Codec<UtcDateTime>::read(detail::TextReader& r, UtcDateTime& out) {
    r.skip_ws();
    if (r.at_end()) return r.eof_value();
    if (r.peek() != '"') return r.invalid_type(expecting());
    std::string text;
    if (!r.read_string(text)) return false;
    // Parsed into a local first, so a refused text leaves `out` as it was.
    auto parsed = UtcDateTime::parse_rfc3339(text);
    if (!parsed)
        return r.fail(ErrorKind::invalid_value,
                      detail::msg_invalid_value(detail::found_string(text), expecting()));
    out = *parsed;
    return true;
}

// The same rules for a JSON value already in memory: only a string is considered, and `out`
// changes only on success.
bool Codec<UtcDateTime>::read(detail::TreeReader& t, const Value& v, UtcDateTime& out) {
    if (!v.is_string()) return t.invalid_type(v, expecting());
    auto parsed = UtcDateTime::parse_rfc3339(v.as_string());
    if (!parsed)
        return t.fail(ErrorKind::invalid_value,
                      detail::msg_invalid_value(detail::found_string(v.as_string()), expecting()));
    out = *parsed;
    return true;
}

void Codec<UtcDateTime>::write(detail::TextWriter& w, const UtcDateTime& v) {
    w.string(v.to_rfc3339());
}

Value Codec<UtcDateTime>::to_value(detail::TreeWriter&, const UtcDateTime& v) {
    return Value(v.to_rfc3339());
}

}  // namespace ozmira_shared::codec

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::infra::persistence::dtos::Timestamps);
