/*
 * Decodes back-end fields whose JSON form is loose or needs an extra check: texts that may not be
 * blank, text lists, prices and open interest. Each decoder reads from two carriers, raw text and
 * a parsed tree, and both must accept the same input and give the same result, so a rule changed
 * in one reader has to be changed in its twin. Writing is plain and does not restore the form that
 * was read: a price read from a string goes out through the ordinary optional number codec.
 */
#include "adapters/vkm/dtos/decoders/field_decoders.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::vkm::dtos::decoders {

namespace {

using ozmira_shared::codec::ErrorKind;
using ozmira_shared::utils::white_space::trim_white_space;

// The lenient readers judge a whole value. From text, the scalars they take (null, numbers,
// strings) are read and judged in place; anything else is read whole first (checked for form and
// nesting like any value that is read), then judged as a tree would: both carriers give the same
// record and texts, and the common case builds no value.
template <class F>
bool read_whole_vkm_value(cd::TextReader& r, F&& judge) {
    codec::Value v;
    if (!r.read_value(v, false)) return false;
    cd::TreeReader t{false, {}};
    if (judge(t, v)) return true;
    // The judge reports to a tree reader local to this function, so its error kind and message are
    // carried over to the text reader, the one the caller sees fail.
    return r.fail(t.error.kind, std::move(t.error.message));
}

bool vkm_price_fail(cd::TreeReader& t, std::string_view text) {
    return t.fail(ErrorKind::custom, std::string(text));
}

bool is_digit_char(char c) {
    return c >= '0' && c <= '9';
}

// A plus sign or a point cannot begin a JSON number. Inside a quoted price both are accepted, by
// `parse_price_text`.
bool starts_number(char c) {
    return c == '-' || is_digit_char(c);
}

// A JSON number's value as Value::to_double gives it.
double number_value(const cd::Number& n) {
    switch (n.kind) {
        case cd::Number::u64:
            return static_cast<double>(n.u);
        case cd::Number::i64:
            return static_cast<double>(n.i);
        case cd::Number::f64:
            return n.f;
    }
    return 0;
}

// A JSON number as number_text writes the value it reads as.
std::string number_text_of(const cd::Number& n) {
    // Integers are written exactly and not by way of a double, which could not hold every 64-bit
    // value. The cases must match `number_text`, or the two carriers would give different texts.
    switch (n.kind) {
        case cd::Number::u64:
            return std::to_string(n.u);
        case cd::Number::i64:
            return std::to_string(n.i);
        case cd::Number::f64: {
            std::string out;
            cd::append_double(out, n.f);
            return out;
        }
    }
    return {};
}

// One scalar the lenient text list takes, read at the reader's position: the text it adds, if
// any. False on a read failure; `taken` false when what stands there is not such a scalar (unread).
bool read_list_scalar(cd::TextReader& r, std::optional<std::string>& text, bool& taken) {
    taken = false;
    text.reset();
    // The end of input is not reported here: `taken` stays false and the caller's read of a whole
    // value meets it.
    if (r.at_end()) return true;
    const char c = r.peek();
    if (c == '"') {
        std::string s;
        if (!r.read_string(s)) return false;
        taken = true;
        // The trimmed view points into `s`, so the text is copied out before `s` ends. A blank
        // string counts as taken but adds no text.
        const std::string_view trimmed = trim_white_space(s);
        if (!trimmed.empty()) text.emplace(trimmed);
        return true;
    }
    if (starts_number(c)) {
        cd::Number n;
        if (!r.read_number(n)) return false;
        taken = true;
        text = number_text_of(n);
        return true;
    }
    return true;
}

}  // namespace

// ---- texts

bool NonEmptyText::read(cd::TextReader& r, std::string& out) {
    if (!codec::Codec<std::string>::read(r, out)) return false;
    // Trimming serves only the test: " AB " is accepted and keeps its blanks.
    if (trim_white_space(out).empty())
        return r.fail(ErrorKind::custom, std::string(kNonEmptyStringText));
    return true;
}

bool NonEmptyText::read(cd::TreeReader& t, const codec::Value& v, std::string& out) {
    // The type is settled first, since the lines below read the value as a string.
    if (!v.is_string()) return t.invalid_type(v, expecting());
    if (trim_white_space(v.as_string()).empty())
        return t.fail(ErrorKind::custom, std::string(kNonEmptyStringText));
    out = v.as_string();
    return true;
}

void NonEmptyText::write(cd::TextWriter& w, const std::string& v) {
    w.string(v);
}

codec::Value NonEmptyText::to_value(cd::TreeWriter&, const std::string& v) {
    return codec::Value(v);
}

// ---- lenient text list

std::string number_text(const codec::Value& v) {
    switch (v.kind()) {
        case codec::Value::Kind::unsigned_integer:
            return std::to_string(v.as_unsigned());
        case codec::Value::Kind::signed_integer:
            return std::to_string(v.as_signed());
        case codec::Value::Kind::floating: {
            std::string out;
            cd::append_double(out, v.as_double());
            return out;
        }
        default:
            return {};
    }
}

// Strings are trimmed and numbers are written out: "  AB " gives "AB" and 12 gives "12". Blank
// strings, null, flags, lists and objects give none.
std::optional<std::string> value_as_text(const codec::Value& v) {
    if (v.is_string()) {
        const std::string_view trimmed = trim_white_space(v.as_string());
        if (trimmed.empty()) return std::nullopt;
        return std::string(trimmed);
    }
    if (v.is_number()) return number_text(v);
    return std::nullopt;
}

// Takes a list or a lone scalar, which counts as a list of one. [" A ", 7, null, "  "] gives "A"
// and "7": elements that yield no text are dropped without failing the read, so positions in the
// result need not match those in the input.
bool LenientTextList::read(cd::TextReader& r, std::vector<std::string>& out) {
    r.skip_ws();
    if (!r.at_end() && r.peek() == '[') {
        if (!r.enter()) return false;
        r.bump();
        out.clear();
        bool first = true, more = false;
        for (;;) {
            if (!r.next_element(first, more)) return false;
            if (!more) break;
            std::optional<std::string> text;
            bool taken = false;
            if (!read_list_scalar(r, text, taken)) return false;
            // A blank string is taken without a text. It must skip the read below all the same,
            // since its characters are already consumed.
            if (taken) {
                if (text) out.push_back(std::move(*text));
                continue;
            }
            codec::Value dropped;  // null, a flag, a list or an object: read, then dropped
            if (!r.read_value(dropped, false)) return false;
        }
        // The loop ends at the closing bracket, which is stepped over before the level entered
        // above is left.
        r.bump();
        r.leave();
        return true;
    }
    std::optional<std::string> text;
    bool taken = false;
    if (!read_list_scalar(r, text, taken)) return false;
    if (taken) {
        out.clear();
        if (text) out.push_back(std::move(*text));
        return true;
    }
    // What remains is null, a flag, an object or malformed input. The tree reader turns the
    // well-formed ones into an empty list, so only malformed input fails here.
    return read_whole_vkm_value(
        r, [&](cd::TreeReader& t, const codec::Value& v) { return read(t, v, out); });
}

// Accepts every value: one that yields no text gives an empty list, which is why the reader
// parameter has no name.
bool LenientTextList::read(cd::TreeReader&, const codec::Value& v, std::vector<std::string>& out) {
    out.clear();
    if (v.is_array()) {
        out.reserve(v.as_array().size());
        for (const auto& e : v.as_array())
            if (auto text = value_as_text(e)) out.push_back(std::move(*text));
        return true;
    }
    if (auto text = value_as_text(v)) out.push_back(std::move(*text));
    return true;
}

void LenientTextList::write(cd::TextWriter& w, const std::vector<std::string>& v) {
    codec::Codec<std::vector<std::string>>::write(w, v);
}

codec::Value LenientTextList::to_value(cd::TreeWriter& w, const std::vector<std::string>& v) {
    return codec::Codec<std::vector<std::string>>::to_value(w, v);
}

// ---- lenient price

std::optional<double> parse_price_text(std::string_view s, bool& ok) {
    // The sign is stripped here and put back at the end, because `std::from_chars` does not accept
    // a leading plus. The scan checks the form and also counts digits for the out-of-range case. A
    // result of none with `ok` false is the only form of failure; success carries a number.
    ok = false;
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Digits with at most one point and at least one digit, then an optional exponent. The words
    // inf, infinity and nan parse too, but are never finite, so they fail like any non-number.
    const std::size_t mantissa_at = i;
    // `int_digits` ends as the count of integer digits from the first nonzero one, and
    // `leading_zeros` as the count of zeros between the point and the first nonzero digit.
    // "0012.5" gives 2 and 0; "0.0034" gives 0 and 2.
    std::size_t digits = 0, int_digits = 0, leading_zeros = 0;
    bool point = false, seen_nonzero = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (is_digit_char(c)) {
            ++digits;
            if (!point) ++int_digits;
            if (c != '0') seen_nonzero = true;
            if (!seen_nonzero && point) ++leading_zeros;
            // Takes back the increment made above for the same digit, so the unsigned count cannot
            // drop below zero.
            if (!seen_nonzero && !point) --int_digits;  // leading zeros carry no magnitude
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Refuses texts such as "", "-" and ".".
    if (digits == 0) return std::nullopt;
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        const std::size_t exp_digits_at = i;
        // Every exponent digit is consumed, but accumulation stops once the value reaches six
        // digits. "1e9999999999" therefore yields 999999, far outside the double range yet with no
        // integer overflow.
        for (; i < s.size() && is_digit_char(s[i]); ++i)
            if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
        // An exponent mark needs at least one digit after it, so "1e" and "1e+" are refused.
        if (i == exp_digits_at) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    // Anything left over, such as the second point in "1.2.3", makes the whole text fail.
    if (i != s.size()) return std::nullopt;

    double value = 0;
    const char* first = s.data() + mantissa_at;
    const char* last = s.data() + s.size();
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // `std::from_chars` reports too large and too small alike and leaves `value` untouched, so the
    // direction has to be worked out from the digits.
    if (ec == std::errc::result_out_of_range) {
        // Beyond the double range: infinite (a failure) above, zero below. The magnitude's order
        // is the exponent plus where the first significant digit stands.
        const long long order = exponent + static_cast<long long>(int_digits) -
                                (int_digits == 0 ? static_cast<long long>(leading_zeros) : 0);
        // "1e-400" has order -400 + 1 = -399 and becomes zero, while "1e400" has order 401 and
        // fails. "0.001e400" has order 400 - 2 = 398 and fails too. The sign of the order is
        // enough, because out-of-range values lie far from 1.
        if (!seen_nonzero || order <= 0) {
            ok = true;
            return negative ? -0.0 : 0.0;
        }
        return std::nullopt;
    }
    if (ec != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
    ok = true;
    return negative ? -value : value;
}

// Null and blank strings mean no price, which is a successful read. Numbers and numeric strings
// must be finite, and each has its own error text.
bool LenientPrice::read(cd::TextReader& r, std::optional<double>& out) {
    r.skip_ws();
    if (!r.at_end()) {
        const char c = r.peek();
        if (c == 'n') {
            if (r.take_null() < 0) return false;
            out.reset();
            return true;
        }
        if (starts_number(c)) {
            cd::Number n;
            if (!r.read_number(n)) return false;
            const double d = number_value(n);
            if (!std::isfinite(d)) return r.fail(ErrorKind::custom, std::string(kNumericPriceText));
            out = d;
            return true;
        }
        if (c == '"') {
            std::string s;
            if (!r.read_string(s)) return false;
            const std::string_view trimmed = trim_white_space(s);
            // Tested before parsing, because `parse_price_text` would refuse an empty text while a
            // blank price is allowed.
            if (trimmed.empty()) {
                out.reset();
                return true;
            }
            bool ok = false;
            const auto price = parse_price_text(trimmed, ok);
            if (!ok) return r.fail(ErrorKind::custom, std::string(kStringPriceText));
            out = price;
            return true;
        }
    }
    // Flags, lists and objects arrive here. They are read whole first, so malformed input fails as
    // a read error and a well-formed value of the wrong kind gets the price-kind error from the
    // tree reader.
    return read_whole_vkm_value(
        r, [&](cd::TreeReader& t, const codec::Value& v) { return read(t, v, out); });
}

// Repeats the decisions of the text reader above, with the same error texts.
bool LenientPrice::read(cd::TreeReader& t, const codec::Value& v, std::optional<double>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    if (v.is_number()) {
        const double d = v.to_double();
        if (!std::isfinite(d)) return vkm_price_fail(t, kNumericPriceText);
        out = d;
        return true;
    }
    if (v.is_string()) {
        const std::string_view trimmed = trim_white_space(v.as_string());
        if (trimmed.empty()) {
            out.reset();
            return true;
        }
        bool ok = false;
        const auto price = parse_price_text(trimmed, ok);
        if (!ok) return vkm_price_fail(t, kStringPriceText);
        out = price;
        return true;
    }
    return vkm_price_fail(t, kPriceKindText);
}

void LenientPrice::write(cd::TextWriter& w, const std::optional<double>& v) {
    codec::Codec<std::optional<double>>::write(w, v);
}

codec::Value LenientPrice::to_value(cd::TreeWriter& w, const std::optional<double>& v) {
    return codec::Codec<std::optional<double>>::to_value(w, v);
}

// ---- open interest

namespace {
// The bounds are compared in 128 bits, before the cast could wrap. 18446744073709551615 is kept,
// while 18446744073709551616 and -1 become none instead of an error.
void narrow_open_interest(const std::optional<__int128>& wide, std::optional<std::uint64_t>& out) {
    if (wide && *wide >= 0 &&
        *wide <= static_cast<__int128>(std::numeric_limits<std::uint64_t>::max()))
        out = static_cast<std::uint64_t>(*wide);
    else
        out.reset();
}
}  // namespace

bool NarrowedOpenInterest::read(cd::TextReader& r, std::optional<std::uint64_t>& out) {
    std::optional<__int128> wide;
    // Only the range is lenient: a value the 128-bit codec refuses still fails the read.
    if (!codec::Codec<std::optional<__int128>>::read(r, wide)) return false;
    narrow_open_interest(wide, out);
    return true;
}

bool NarrowedOpenInterest::read(cd::TreeReader& t, const codec::Value& v,
                                std::optional<std::uint64_t>& out) {
    std::optional<__int128> wide;
    if (!codec::Codec<std::optional<__int128>>::read(t, v, wide)) return false;
    narrow_open_interest(wide, out);
    return true;
}

// Writes the narrowed value, so a figure dropped for its range on reading goes out as absent.
void NarrowedOpenInterest::write(cd::TextWriter& w, const std::optional<std::uint64_t>& v) {
    codec::Codec<std::optional<std::uint64_t>>::write(w, v);
}

codec::Value NarrowedOpenInterest::to_value(cd::TreeWriter& w,
                                            const std::optional<std::uint64_t>& v) {
    return codec::Codec<std::optional<std::uint64_t>>::to_value(w, v);
}

}  // namespace tessaro::adapters::vkm::dtos::decoders
