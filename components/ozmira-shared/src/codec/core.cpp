// The codec's carriers: text reading primitives, number and string text, value tree helpers.
#include "ozmira_shared/codec/detail/core.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "ozmira_shared/codec/builtin.hpp"
#include "ozmira_shared/utils/text_utf8.hpp"
#include "plain.hpp"

namespace ozmira_shared::codec {

// Turns JSON text into values and values back into JSON text, and words the errors met on the way.
// The reader walks one pointer, p_, from begin_ to end_; a step that fails stores kind, message
// and place in error_ and returns false, which its callers hand straight up. The writer puts its
// text at pos_ inside a string that it enlarges when room runs out. Both meet in the value tree,
// whose objects are member lists searched by name in sorted order, and whose plain scalars keep
// their text until typed() resolves it. Number text has one layout for output and messages, so a
// float in an error looks as it does when written.
std::string Error::text() const {
    if (line == 0) return message;
    std::string out = message;
    out += " at line ";
    out += std::to_string(line);
    out += " column ";
    out += std::to_string(column);
    return out;
}

namespace {
// Declared ahead because typed() calls it and its helpers come further down; both unnamed
// namespaces are the same one, so this is the function defined there.
Value core_schema_value(const std::string& text);
}  // namespace

// Anything but a plain scalar comes back as a copy of itself, so a caller may call this without
// checking the kind first.
Value Value::typed() const {
    if (!is_plain()) return *this;
    return core_schema_value(as_plain());
}

// Integers beyond 2^53 are rounded to the nearest double. Any other kind gives 0, and that
// includes a plain scalar whose text is a number: call typed() first to get its value.
double Value::to_double() const {
    switch (kind()) {
        case Kind::unsigned_integer:
            return static_cast<double>(as_unsigned());
        case Kind::signed_integer:
            return static_cast<double>(as_signed());
        case Kind::floating:
            return as_double();
        default:
            return 0;
    }
}

namespace {

// An empty text is refused, so that a lone "+" or "-", whose unsigned part is empty, does not
// count as an integer.
bool all_in(std::string_view s, std::string_view set) {
    return !s.empty() && s.find_first_not_of(set) == std::string_view::npos;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? without its sign.
bool core_float_digits(std::string_view s) {
    // One index moves over the whole text and each part takes what it can; the text matches if
    // nothing is left at the end. So "1.", ".5" and "1e5" pass, while ".", "1e" and "1.2.3" do
    // not.
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i - from;
    };
    const std::size_t whole = digits();
    if (i < s.size() && s[i] == '.') {
        ++i;
        // A point needs a digit on at least one side. digits() runs first in this test, so the
        // digits after the point are consumed even when there was a whole part.
        if (digits() == 0 && whole == 0) return false;
    } else if (whole == 0) {
        return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == s.size();
}

// The first rule that matches decides, from null and the booleans through integers to floats, and
// what matches none stays a string. "42" gives an unsigned integer, "-7" a signed one, "+5" the
// unsigned 5, "1.5" a float, and "1.2.3" remains text. The word lists hold exact spellings, so
// "tRUE" is a string.
Value core_schema_value(const std::string& text) {
    const std::string_view s = text;
    // The empty text must be settled here: the sign test further down reads s[0] without a length
    // check.
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value();
    if (s == "true" || s == "True" || s == "TRUE") return Value(true);
    if (s == "false" || s == "False" || s == "FALSE") return Value(false);
    // The prefix takes no sign and must be lower case: "0x1F" is 31 and "0o17" is 15, but "-0x10"
    // goes on to the later rules and ends as a string. A body with a wrong digit, or one that
    // needs more than 64 bits, stays text and is not turned into a float.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
        const bool hex = s[1] == 'x';
        const std::string_view body = s.substr(2);
        if (all_in(body, hex ? "0123456789abcdefABCDEF" : "01234567")) {
            std::uint64_t v = 0;
            auto [at, ec] =
                std::from_chars(body.data(), body.data() + body.size(), v, hex ? 16 : 8);
            if (ec == std::errc() && at == body.data() + body.size()) return Value(v);
        }
        return Value(text);
    }
    const bool negative = s[0] == '-';
    // std::from_chars accepts a leading minus but no plus, so the sign is cut off here for the
    // rules that parse the bare digits.
    const std::string_view unsigned_part = (s[0] == '-' || s[0] == '+') ? s.substr(1) : s;
    if (all_in(unsigned_part, "0123456789")) {
        // The negative case parses s with its sign, which lets the lowest value,
        // -9223372036854775808, through; its digits alone would not fit a signed integer. "-0"
        // becomes the signed integer 0 here, while the JSON reader gives a negative zero float for
        // it.
        if (negative) {
            std::int64_t v = 0;
            auto [at, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
            if (ec == std::errc() && at == s.data() + s.size()) return Value(v);
        } else {
            std::uint64_t v = 0;
            const char* end = unsigned_part.data() + unsigned_part.size();
            auto [at, ec] = std::from_chars(unsigned_part.data(), end, v);
            if (ec == std::errc() && at == end) return Value(v);
        }
        // Outside both integer ranges: a float, as the JSON reader holds it.
    }
    if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF")
        return Value(negative ? -std::numeric_limits<double>::infinity()
                              : std::numeric_limits<double>::infinity());
    // Compared with the whole text and not with the unsigned part, so "-.nan" and "+.nan" stay
    // strings although infinity takes a sign.
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return Value(std::nan(""));
    // The grammar is checked before parsing because std::from_chars also accepts words such as
    // "inf" and "nan", which without their leading point must stay strings here.
    if (core_float_digits(unsigned_part)) {
        double d = 0;
        const char* end = unsigned_part.data() + unsigned_part.size();
        auto [at, ec] = std::from_chars(unsigned_part.data(), end, d);
        if (at == end && (ec == std::errc() || ec == std::errc::result_out_of_range))
            return Value(negative ? -d : d);
    }
    return Value(text);
}

// Compares a member's name with a bare view, so a lookup builds no std::string. The order is by
// bytes, the one sort_by_name gives written objects too.
struct NameLess {
    bool operator()(const Value::Member& m, std::string_view n) const {
        return std::string_view(m.first) < n;
    }
};
}  // namespace

// A binary search, so the members must be sorted by name. The result points into the object and is
// null when the name is absent.
const Value* Value::find(std::string_view name) const {
    const auto& obj = as_object();
    auto it = std::lower_bound(obj.begin(), obj.end(), name, NameLess{});
    return it != obj.end() && it->first == name ? &it->second : nullptr;
}

Value* Value::find(std::string_view name) {
    // Dropping const is allowed because this overload is called on a value that is not const; the
    // search itself is written once, in the const version.
    return const_cast<Value*>(static_cast<const Value&>(*this).find(name));
}

// Replaces the value of an existing name, or inserts the member at the place the search found,
// which keeps the order find() relies on. An insertion may move the other members, so do not hold
// a pointer from find() or a reference returned earlier across a call.
Value& Value::set(std::string name, Value value) {
    auto& obj = as_object();
    auto it = std::lower_bound(obj.begin(), obj.end(), std::string_view(name), NameLess{});
    if (it != obj.end() && it->first == name) {
        it->second = std::move(value);
        return it->second;
    }
    return obj.emplace(it, std::move(name), std::move(value))->second;
}

}  // namespace ozmira_shared::codec

namespace ozmira_shared::codec::detail {

// The views point at string literals, so they stay valid for as long as the program runs. The last
// return serves a number that is none of the enumerators.
std::string_view syntax_text(Syntax s) {
    switch (s) {
        case Syntax::eof_list:
            return "EOF while parsing a list";
        case Syntax::eof_object:
            return "EOF while parsing an object";
        case Syntax::eof_string:
            return "EOF while parsing a string";
        case Syntax::eof_value:
            return "EOF while parsing a value";
        case Syntax::expected_colon:
            return "expected `:`";
        case Syntax::expected_list_comma_or_end:
            return "expected `,` or `]`";
        case Syntax::expected_object_comma_or_end:
            return "expected `,` or `}`";
        case Syntax::expected_ident:
            return "expected ident";
        case Syntax::expected_value:
            return "expected value";
        case Syntax::invalid_escape:
            return "invalid escape";
        case Syntax::invalid_number:
            return "invalid number";
        case Syntax::number_out_of_range:
            return "number out of range";
        case Syntax::invalid_unicode:
            return "invalid unicode code point";
        case Syntax::control_character:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case Syntax::key_must_be_string:
            return "key must be a string";
        case Syntax::lone_leading_surrogate:
            return "lone leading surrogate in hex escape";
        case Syntax::trailing_comma:
            return "trailing comma";
        case Syntax::trailing_characters:
            return "trailing characters";
        case Syntax::unexpected_end_of_hex_escape:
            return "unexpected end of hex escape";
        case Syntax::recursion_limit:
            return "recursion limit exceeded";
    }
    return "syntax error";
}

// ---- number and string text -------------------------------------------------------------------

namespace {

// The shortest round-trip digits of a finite positive value: `digits` (no trailing zeros) times
// ten to `exponent`.
struct ShortestDecimal {
    // At most 17 digits are needed for a double, well within 64 bits. The value 1500 is held as 15
    // and 2, and 0.25 as 25 and -2.
    std::uint64_t digits;
    int exponent;
};

// These powers of ten are all exact as doubles, which the argument for short_decimal depends on. A
// value with more than ten decimals finds no match and goes to scientific_decimal.
constexpr double decimal_scales[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};

// Prices and quantities have a few decimals: the smallest k for which some integer m, below 2^52,
// gives m / 10^k == d is d's shortest decimal. m and 10^k are exact, so the division is the
// correctly rounded value of the text "m e-k", which is how a reader reads it back; and below
// 2^52 d's rounding interval is narrower than 10^-k, so no other m of k digits reads back as d,
// and one of fewer digits would have been found at a smaller k. Otherwise false.
bool short_decimal(double d, ShortestDecimal& out) {
    // For 0.25, k = 0 gives m = 0 and k = 1 gives m = 2, neither of which divides back to 0.25; k
    // = 2 gives m = 25, and 25 / 100 is the value. The smallest k has to be tried first, or the
    // digits found would not be the shortest.
    for (int k = 0; k < static_cast<int>(std::size(decimal_scales)); ++k) {
        const double scaled = d * decimal_scales[k];
        // Written as a negated "less than" so that NaN would also leave here. Larger k only makes
        // the product larger, so there is no use in going on.
        if (!(scaled < 4503599627370496.0)) return false;  // 2^52
        const double m = std::nearbyint(scaled);
        if (m / decimal_scales[k] != d) continue;
        auto digits = static_cast<std::uint64_t>(m);
        int exponent = -k;
        // Moves trailing zeros into the exponent: 1500 matches at k = 0 and becomes 15 with
        // exponent 2. The loop ends because m is not zero: d is positive, and a zero m would have
        // failed the division test.
        while (digits % 10 == 0) {
            digits /= 10;
            ++exponent;
        }
        out = {digits, exponent};
        return true;
    }
    return false;
}

// std::to_chars gives the shortest round-trip digits of F in scientific form; read back into a
// digit string and an exponent.
template <class F>
ShortestDecimal scientific_decimal(F d) {
    // The text 1.25e+20 gives digits 125 and length 3; its exponent belongs to the first digit, so
    // it is lowered by the two digits after the point, giving 125 times ten to 18.
    char buf[40];
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const char* p = buf;
    const char* end = res.ptr;
    std::uint64_t digits = 0;
    int length = 0;
    while (p < end && *p != 'e') {
        if (*p != '.') {
            digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
            ++length;
        }
        ++p;
    }
    // p stands at 'e', then a sign and at least two digits.
    ++p;
    const bool negative_exp = *p == '-';
    ++p;
    int exp = 0;
    while (p < end) exp = exp * 10 + (*p++ - '0');
    if (negative_exp) exp = -exp;
    return {digits, exp - (length - 1)};
}

// The layout: digits times ten to `exponent`, written at o.
char* lay_out_decimal(char* o, ShortestDecimal v) {
    char digits[24];
    const int length =
        static_cast<int>(std::to_chars(digits, digits + sizeof digits, v.digits).ptr - digits);
    const int k = v.exponent;
    // kk is where the point falls, counted from the first digit: 1500 has 2 digits and exponent 2,
    // so kk is 4. It picks the layout: 1500.0, then 1.5 with the point among the digits, then
    // 0.00001 with zeros in front, and otherwise an exponent. The limits make 1e15 print as
    // 1000000000000000.0 but 1e16 as 1e16, and 0.00001 in full but the next smaller power as 1e-6.
    const int kk = length + k;
    // A whole number still gets ".0", so its text reads back as a float and not as an integer.
    if (0 <= k && kk <= 16) {
        std::memcpy(o, digits, static_cast<std::size_t>(length));
        o += length;
        std::memset(o, '0', static_cast<std::size_t>(k));
        o += k;
        *o++ = '.';
        *o++ = '0';
    } else if (0 < kk && kk <= 16) {
        std::memcpy(o, digits, static_cast<std::size_t>(kk));
        o += kk;
        *o++ = '.';
        std::memcpy(o, digits + kk, static_cast<std::size_t>(length - kk));
        o += length - kk;
    } else if (-5 < kk && kk <= 0) {
        *o++ = '0';
        *o++ = '.';
        std::memset(o, '0', static_cast<std::size_t>(-kk));
        o += -kk;
        std::memcpy(o, digits, static_cast<std::size_t>(length));
        o += length;
    } else {
        *o++ = digits[0];
        if (length > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, static_cast<std::size_t>(length - 1));
            o += length - 1;
        }
        *o++ = 'e';
        // The exponent is kk - 1 because one digit stands before the point. std::to_chars writes a
        // minus but no plus, so 15 with exponent 19 comes out as 1.5e20.
        o = std::to_chars(o, o + 8, kk - 1).ptr;
    }
    return o;
}

template <class F>
char* write_shortest(char* o, F d) {
    // The sign bit is tested instead of d < 0, so negative zero keeps its sign and is written as
    // -0.0. From here on the value has no sign, as both digit finders require.
    if (std::signbit(d)) {
        *o++ = '-';
        d = -d;
    }
    if (d == 0) {
        // Three characters into the output; no terminator is wanted.
        std::memcpy(o, "0.0", 3);  // NOLINT(bugprone-not-null-terminated-result)
        return o + 3;
    }
    ShortestDecimal v;
    // The proof for short_decimal rests on the precision of a double. A float goes to
    // std::to_chars in its own type, which keeps 0.1f at 0.1; widened to double first, it would
    // show many more digits.
    if constexpr (std::is_same_v<F, double>) {
        if (!short_decimal(d, v)) v = scientific_decimal(d);
    } else {
        v = scientific_decimal(d);
    }
    return lay_out_decimal(o, v);
}
}  // namespace

// Returns the end of the text and writes no terminator. The caller provides at least
// max_float_text bytes, as append_double and the writer do.
char* write_double(char* o, double d) {
    return write_shortest(o, d);
}
char* write_float(char* o, float f) {
    return write_shortest(o, f);
}

void append_double(std::string& out, double d) {
    // The text is built on the stack first because its length is not known until it is laid out;
    // the append then takes exactly the bytes written.
    char text[max_float_text];
    out.append(text, write_shortest(text, d));
}
void append_float(std::string& out, float f) {
    char text[max_float_text];
    out.append(text, write_shortest(text, f));
}

namespace {
// Bytes a JSON string must escape: the quote, the backslash and the controls below 0x20.
constexpr std::array<bool, 256> escape_table = [] {
    // Filled at compile time and indexed by the unsigned byte. Bytes from 0x80 up stay false, so
    // UTF-8 text is written as it stands.
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();
}  // namespace

std::string found_float(double d) {
    std::string out;
    append_double(out, d);
    return out;
}

// The backquoted number follows the kind the reader gave it: 5 is shown as an integer, and 5.0 as
// a floating point `5.0`.
std::string found_number(const Number& n) {
    switch (n.kind) {
        case Number::u64:
            return "integer `" + std::to_string(n.u) + "`";
        case Number::i64:
            return "integer `" + std::to_string(n.i) + "`";
        case Number::f64:
            return "floating point `" + found_float(n.f) + "`";
    }
    return {};
}

namespace {
// The length of at most quote_limit bytes of `s` that ends on a character boundary.
std::size_t quoted_length(std::string_view s) {
    // If the first byte left out is a continuation byte (10xxxxxx), the cut would split a
    // character, so it moves back until the cut falls before the byte that starts it. With a
    // two-byte character on the last allowed byte, the result is quote_limit - 1. A text of
    // nothing but continuation bytes gives 0.
    if (s.size() <= quote_limit) return s.size();
    std::size_t n = quote_limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

// The mark after a cut value: its whole length, so the reader knows what was left out.
void append_cut(std::string& out, std::size_t whole) {
    out += "... (";
    out += std::to_string(whole);
    out += " bytes)";
}
}  // namespace

// Shortens but does not escape, and adds no quotes of its own: msg_unknown puts the backquotes
// around the result, so the cut mark ends up inside them.
std::string quoted_name(std::string_view s) {
    const std::size_t n = quoted_length(s);
    std::string out(s.substr(0, n));
    if (n < s.size()) append_cut(out, s.size());
    return out;
}

std::string found_string(std::string_view whole) {
    // Quoted and escaped the way the messages users already know show a text.
    static constexpr char hex[] = "0123456789abcdef";
    // The cut is made on the raw bytes before escaping, so an escape is not split and the result
    // may be longer than quote_limit.
    const std::string_view s = whole.substr(0, quoted_length(whole));
    std::string out = "string \"";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                    out += "}";
                } else {
                    out.push_back(ch);
                }
        }
    }
    out += "\"";
    // The mark goes after the closing quote, so it cannot be taken for part of the text, and it
    // gives the length of the raw text in bytes.
    if (s.size() < whole.size()) append_cut(out, whole.size());
    return out;
}

std::string found_value(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::null:
            return "null";
        case Value::Kind::boolean:
            return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Kind::unsigned_integer:
            return "integer `" + std::to_string(v.as_unsigned()) + "`";
        case Value::Kind::signed_integer:
            return "integer `" + std::to_string(v.as_signed()) + "`";
        case Value::Kind::floating:
            return "floating point `" + found_float(v.as_double()) + "`";
        case Value::Kind::string:
            return found_string(v.as_string());
        case Value::Kind::array:
            return "sequence";
        case Value::Kind::object:
            return "map";
        case Value::Kind::plain:
            // A plain scalar is described by what it resolves to, so the plain text 42 is reported
            // as an integer and not as a string.
            return found_value(v.typed());
    }
    return {};
}

// Takes a phrase from one of the found_ functions and a description of what was wanted, as in:
// invalid type: integer `5`, expected a string.
std::string msg_invalid_type(std::string_view found, std::string_view expected) {
    std::string m = "invalid type: ";
    m += found;
    m += ", expected ";
    m += expected;
    return m;
}

std::string msg_invalid_value(std::string_view found, std::string_view expected) {
    std::string m = "invalid value: ";
    m += found;
    m += ", expected ";
    m += expected;
    return m;
}

std::string msg_invalid_length(std::size_t n, std::string_view expected) {
    std::string m = "invalid length ";
    m += std::to_string(n);
    m += ", expected ";
    m += expected;
    return m;
}

std::string msg_missing(std::string_view name) {
    std::string m = "missing field `";
    m += name;
    m += "`";
    return m;
}

std::string msg_duplicate(std::string_view name) {
    std::string m = "duplicate field `";
    m += name;
    m += "`";
    return m;
}

// The ending depends on count: with none, "there are no fields" for a `what` of "field"; with one,
// just that name; with two, "`a` or `b`"; with more, "one of `a`, `b`, `c`". The offending name
// comes from input and may be long, so it is cut by quoted_name; the expected names are put in
// whole.
std::string msg_unknown(std::string_view what, std::string_view name, const std::string_view* names,
                        std::size_t count) {
    std::string m = "unknown ";
    m += what;
    m += " `";
    m += quoted_name(name);
    m += "`, ";
    if (count == 0) {
        m += "there are no ";
        m += what;
        m += "s";
        return m;
    }
    m += "expected ";
    if (count == 2) {
        m += "`";
        m += names[0];
        m += "` or `";
        m += names[1];
        m += "`";
        return m;
    }
    if (count > 2) m += "one of ";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) m += ", ";
        m += "`";
        m += names[i];
        m += "`";
    }
    return m;
}

// ---- text writer ------------------------------------------------------------------------------

void TextWriter::grow(std::size_t n) {
    // The position is kept as an offset because resize may move the buffer; both pointers are then
    // set again. Any other pointer into the buffer is stale after this call. Doubling the size
    // keeps the copying small over many writes, and at + n covers a request larger than that.
    const auto at = static_cast<std::size_t>(pos_ - out_.data());
    out_.resize(std::max(at + n, out_.size() * 2));
    pos_ = out_.data() + at;
    end_ = out_.data() + out_.size();
}

void TextWriter::unsigned_integer(std::uint64_t v) {
    // Twenty characters hold the longest value of either integer type: 18446744073709551615, and
    // -9223372036854775808 with its sign.
    room(20);
    pos_ = std::to_chars(pos_, end_, v).ptr;
}

void TextWriter::signed_integer(std::int64_t v) {
    room(20);
    pos_ = std::to_chars(pos_, end_, v).ptr;
}

void TextWriter::floating(double d) {
    // JSON has no text for infinity or NaN, so they are written as null. The check must come
    // first, since the digit layout works on finite values.
    if (!std::isfinite(d)) {
        null();
        return;
    }
    room(max_float_text);
    pos_ = write_double(pos_, d);
}

void TextWriter::floating(float f) {
    if (!std::isfinite(f)) {
        null();
        return;
    }
    room(max_float_text);
    pos_ = write_float(pos_, f);
}

void TextWriter::string(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    // Room for the text as it is and its quotes; an escape takes its extra room when it comes.
    room(s.size() + 2);
    char* o = pos_;
    *o++ = '"';
    // Bytes from start to i need no escape and are copied as one run when an escape or the end is
    // reached. For the text a"b, the run "a" is copied at i = 1, the escape follows, start becomes
    // 2, and the last copy writes "b".
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!escape_table[c]) continue;
        std::memcpy(o, s.data() + start, i - start);
        o += i - start;
        start = i + 1;
        // Six bytes at most for this escape, and the rest of the text with its closing quote.
        pos_ = o;
        // room() works on pos_ and may move the buffer, so the local pointer is stored before the
        // call and loaded again after it. Without that, the next byte could go into memory that
        // has been released.
        room(6 + (s.size() - start) + 1);
        o = pos_;
        *o++ = '\\';
        switch (c) {
            case '"':
                *o++ = '"';
                break;
            case '\\':
                *o++ = '\\';
                break;
            case '\b':
                *o++ = 'b';
                break;
            case '\t':
                *o++ = 't';
                break;
            case '\n':
                *o++ = 'n';
                break;
            case '\f':
                *o++ = 'f';
                break;
            case '\r':
                *o++ = 'r';
                break;
            default:
                *o++ = 'u';
                *o++ = '0';
                *o++ = '0';
                *o++ = hex[c >> 4];
                *o++ = hex[c & 0xF];
        }
    }
    std::memcpy(o, s.data() + start, s.size() - start);
    o += s.size() - start;
    *o++ = '"';
    pos_ = o;
}

namespace {
// Gives the stamp the same form as other members, a function and a pointer to its value. The
// pointer leads into the stamp itself, so the stamp must last until the member has been written.
void write_stamp_value(TextWriter& w, const void* value) {
    w.unsigned_integer(*static_cast<const std::uint64_t*>(value));
}

// Stable, so that of a run of equal names the one written last is the last of the run. A record's
// members (a price tick has some thirty) are placed by binary search after any equal name: as
// few comparisons as a merge sort, and no buffer taken from the heap on every write; only a
// larger object pays for the merge sort's buffer.
void sort_by_name(OrderedMember* members, std::size_t n) {
    const auto before = [](const OrderedMember& a, const OrderedMember& b) {
        return a.name < b.name;
    };
    if (n <= 64) {
        for (std::size_t i = 1; i < n; ++i) {
            // A member already in its place costs one comparison, so a list that arrives sorted is
            // checked in a single pass and nothing moves.
            if (!before(members[i], members[i - 1])) continue;
            const OrderedMember m = members[i];
            // upper_bound gives the place after any equal names, which keeps equal names in the
            // order they were added; lower_bound would put the later one first, and named_object
            // would then write the wrong value.
            OrderedMember* at = std::upper_bound(members, members + i, m, before);
            std::move_backward(at, members + i, members + i + 1);
            *at = m;
        }
        return;
    }
    std::stable_sort(members, members + n, before);
}
}  // namespace

void TextWriter::named_object(OrderedMembers& members) {
    // The request is taken and cleared at once, so it applies to this object and not to objects
    // nested in its members.
    const bool stamped = stamp_due_;
    stamp_due_ = false;
    if (stamped) {
        bool has = false;
        // The stamp is added only if the object has no member of that name, so a value the object
        // supplies itself wins over the stamp.
        for (std::size_t i = 0; i < members.size() && !has; ++i)
            has = members.data()[i].name == stamp_->name;
        if (!has) members.add(OrderedMember{stamp_->name, &write_stamp_value, &stamp_->value});
    }
    // Read after the stamp may have been added, so that the pointer and the count include it and
    // it is sorted into place with the rest.
    OrderedMember* m = members.data();
    const std::size_t n = members.size();
    sort_by_name(m, n);
    begin_object();
    bool first = true;
    for (std::size_t i = 0; i < n; ++i) {
        // Of a run of equal names only the last is written, which after the stable sort is the one
        // added last. With a=1, b=2, a=3 the object becomes {"a":3,"b":2}.
        if (i + 1 < n && m[i + 1].name == m[i].name) continue;
        key(first, m[i].name);
        // The flag is up just while the holder's value is written, and the object written there
        // takes it up. It is cleared afterwards because a holder whose value is a number or a list
        // may leave it set, and the next object would then get the stamp.
        stamp_due_ = stamp_ != nullptr && m[i].name == stamp_->holder;
        m[i].write(*this, m[i].value);
        stamp_due_ = false;
    }
    end_object(first);
}

void TextWriter::value(const Value& v) {
    // A tree's objects are written as they stand; the stamp is not looked for inside one.
    stamp_due_ = false;
    switch (v.kind()) {
        case Value::Kind::null:
            null();
            break;
        case Value::Kind::boolean:
            boolean(v.as_bool());
            break;
        case Value::Kind::unsigned_integer:
            unsigned_integer(v.as_unsigned());
            break;
        case Value::Kind::signed_integer:
            signed_integer(v.as_signed());
            break;
        case Value::Kind::floating:
            floating(v.as_double());
            break;
        case Value::Kind::string:
            string(v.as_string());
            break;
        case Value::Kind::array: {
            begin_array();
            bool first = true;
            for (const auto& e : v.as_array()) {
                element(first);
                value(e);
            }
            end_array(first);
            break;
        }
        case Value::Kind::object: {
            begin_object();
            bool first = true;
            for (const auto& [k, e] : v.as_object()) {
                key(first, k);
                value(e);
            }
            end_object(first);
            break;
        }
        case Value::Kind::plain:
            // The text is resolved before writing, so a plain 42 goes out as a number without
            // quotes and a plain ~ as null.
            value(v.typed());
            break;
    }
}

// ---- text reader ------------------------------------------------------------------------------

void TextReader::set_error(ErrorKind kind, std::string message, const char* at_index) {
    error_.kind = kind;
    error_.message = std::move(message);
    // Line and column of the byte before `at_index`: the last byte read, or (for errors at the
    // next byte) that byte itself. Columns are 1-based and counted in bytes.
    std::uint32_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q < at_index; ++q) {
        if (*q == '\n') {
            ++line;
            line_start = q + 1;
        }
    }
    error_.line = line;
    error_.column = static_cast<std::uint32_t>(at_index - line_start);
}

bool TextReader::fail_peek(Syntax s) {
    // For an error about the byte p_ stands on, which has not been read yet: going one past it
    // makes its own column the one reported. At the end of input there is no such byte, and the
    // place is that of the last one.
    const char* at = p_ < end_ ? p_ + 1 : end_;
    set_error(s == Syntax::trailing_characters || s == Syntax::trailing_comma ? ErrorKind::trailing
                                                                              : ErrorKind::syntax,
              std::string(syntax_text(s)), at);
    return false;
}

bool TextReader::fail_here(Syntax s) {
    // For an error about a byte already consumed: p_ stands just after it, so callers step over
    // the wrong byte before they call this.
    set_error(ErrorKind::syntax, std::string(syntax_text(s)), p_);
    return false;
}

bool TextReader::fail(ErrorKind kind, std::string message) {
    set_error(kind, std::move(message), p_);
    return false;
}

bool TextReader::fail_nested(Error e) {
    // An error that already has a place keeps it, since that place is closer to the cause than
    // this reader's position. One without gets the position p_ has after settle_object().
    if (e.has_position()) {
        error_ = std::move(e);
        return false;
    }
    settle_object();
    return fail(e.kind, std::move(e.message));
}

// On success with `more` set, p_ stands on the opening quote of a name, where read_key and
// read_string expect it. Without `more` it stands on the closing brace, which the caller has to
// step over. `first` starts as true and is cleared here.
bool TextReader::next_member_slow(bool& first, bool& more) {
    skip_ws();
    if (p_ == end_) return fail_peek(Syntax::eof_object);
    char c = *p_;
    if (c == '}') {
        more = false;
        return true;
    }
    // A comma is accepted only after a first member. In "{,", the comma falls through to the last
    // line and is reported as a key that must be a string.
    if (c == ',' && !first) {
        ++p_;
        skip_ws();
        if (p_ == end_) return fail_peek(Syntax::eof_value);
        c = *p_;
    } else if (!first) {
        return fail_peek(Syntax::expected_object_comma_or_end);
    }
    first = false;
    if (c == '"') {
        more = true;
        return true;
    }
    // A closing brace can reach this point only after a comma, because the brace that properly
    // ends an object was handled above.
    return fail_peek(c == '}' ? Syntax::trailing_comma : Syntax::key_must_be_string);
}

// Follows the same contract as next_member_slow: the closing bracket is left for the caller. What
// stands at an element is not looked at, so in "[," the comma is refused by whatever reads the
// value.
bool TextReader::next_element(bool& first, bool& more) {
    skip_ws();
    if (p_ == end_) return fail_peek(Syntax::eof_list);
    char c = *p_;
    if (c == ']') {
        more = false;
        return true;
    }
    if (c == ',' && !first) {
        ++p_;
        skip_ws();
        if (p_ == end_) return fail_peek(Syntax::eof_value);
        if (*p_ == ']') return fail_peek(Syntax::trailing_comma);
    } else if (!first) {
        return fail_peek(Syntax::expected_list_comma_or_end);
    }
    first = false;
    more = true;
    return true;
}

// For a caller that has read all the elements it wants: the bracket must come next, and unlike
// next_element this steps over it. Further elements are an error, placed at the element after the
// comma, and ",]" is reported as a trailing comma.
bool TextReader::end_array() {
    skip_ws();
    if (p_ == end_) return fail_peek(Syntax::eof_list);
    if (*p_ == ']') {
        ++p_;
        return true;
    }
    if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (p_ < end_ && *p_ == ']') return fail_peek(Syntax::trailing_comma);
    }
    return fail_peek(Syntax::trailing_characters);
}

// Called after the top value: only white space may follow, so an input such as "1 2" is refused
// although its first value is good.
bool TextReader::finish() {
    skip_ws();
    if (p_ != end_) return fail_peek(Syntax::trailing_characters);
    return true;
}

bool TextReader::read_literal_slow(const char* rest, std::size_t n) {
    // Letter by letter, to stop where the literal goes wrong.
    ++p_;  // the first letter
    for (std::size_t i = 0; i < n; ++i) {
        if (p_ == end_) return fail_here(Syntax::eof_value);
        // The byte is consumed before it is compared, so for "nulx" the error names the column of
        // the x.
        if (*p_++ != rest[i]) return fail_here(Syntax::expected_ident);
    }
    return true;
}

bool TextReader::read_string(std::string& out) {
    // p_ stands on the opening quote. The scan stops at the first byte that needs care: the
    // closing quote, a backslash, a control character or a byte from 0x80 up. Text without these
    // is copied in one step; otherwise the slow path goes on from q and appends to what was
    // copied.
    const char* q = plain::scan_plain(p_ + 1, end_);
    plain::assign(out, p_ + 1, q);
    if (q < end_ && *q == '"') {
        p_ = q + 1;
        return true;
    }
    return read_string_slow(out, q);
}

bool TextReader::read_key(std::string_view& out) {
    const char* q = plain::scan_plain(p_ + 1, end_);
    if (q < end_ && *q == '"') {
        // Without escapes or multi-byte characters the name is a view straight into the input,
        // with no copy. Otherwise it is a view of scratch_, which the next such name, or an escape
        // met by skip_string, overwrites. Use or copy the name before reading or skipping further
        // text.
        out = std::string_view(p_ + 1, static_cast<std::size_t>(q - p_ - 1));
        p_ = q + 1;
        return true;
    }
    scratch_.assign(p_ + 1, q);
    if (!read_string_slow(scratch_, q)) return false;
    out = scratch_;
    return true;
}

bool TextReader::validate_utf8(const char*& q) {
    // One multi-byte sequence starting at q; advances past it.
    const std::size_t n = utils::text::utf8_char_length(reinterpret_cast<const unsigned char*>(q),
                                                        static_cast<std::size_t>(end_ - q));
    // On failure q is left where it was, and the caller decides how to go on.
    if (n == 0) return false;
    q += n;
    return true;
}

bool TextReader::parse_hex4(std::uint32_t& cp) {
    // With fewer than four bytes left the text cannot be complete, so the error is placed at the
    // end of input, whatever those bytes are.
    if (end_ - p_ < 4) {
        p_ = end_;
        return fail_here(Syntax::eof_string);
    }
    cp = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = *p_++;
        std::uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return fail_here(Syntax::invalid_escape);
        // Each digit shifts the earlier ones up by four bits: for 00e9 the value goes 0, 0, 14,
        // 233. A wrong digit was consumed before the test, so the error's column is its own.
        cp = cp * 16 + d;
    }
    return true;
}

namespace {
void append_utf8(std::string& out, std::uint32_t cp) {
    // The ranges pick one to four bytes: the first holds the length mark and the top bits, each
    // later one six bits. 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC. Surrogates must not get
    // here, as they have no UTF-8 form; read_escape joins or refuses them first.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}
}  // namespace

bool TextReader::read_escape(std::string& out) {
    // p_ stands after the backslash.
    if (p_ == end_) return fail_here(Syntax::eof_string);
    const char c = *p_++;
    switch (c) {
        case '"':
            out.push_back('"');
            return true;
        case '\\':
            out.push_back('\\');
            return true;
        case '/':
            out.push_back('/');
            return true;
        case 'b':
            out.push_back('\b');
            return true;
        case 'f':
            out.push_back('\f');
            return true;
        case 'n':
            out.push_back('\n');
            return true;
        case 'r':
            out.push_back('\r');
            return true;
        case 't':
            out.push_back('\t');
            return true;
        case 'u':
            break;
        default:
            return fail_here(Syntax::invalid_escape);
    }
    std::uint32_t cp;
    if (!parse_hex4(cp)) return false;
    // This is the second half of a pair with no first half before it; the message is the same one
    // used for a first half that stands alone.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here(Syntax::lone_leading_surrogate);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (end_ - p_ < 2) {
            p_ = end_;
            return fail_here(Syntax::eof_string);
        }
        if (p_[0] != '\\' || p_[1] != 'u') {
            p_ += 2;
            return fail_here(p_[-2] == '\\' ? Syntax::unexpected_end_of_hex_escape
                                            : Syntax::lone_leading_surrogate);
        }
        p_ += 2;
        std::uint32_t low;
        if (!parse_hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail_here(Syntax::lone_leading_surrogate);
        // Each half carries ten bits: for d83d and de00 this is 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. The range checks above keep the result at or below 0x10FFFF.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
}

const char* TextReader::scan_text(const char* q, bool& bad_utf8) {
    for (;;) {
        q = plain::scan_plain(q, end_);
        // Returns at the end of input or at an ASCII byte that is not plain, which is a quote, a
        // backslash or a control character. bad_utf8 is set here but not cleared, so the caller
        // starts it as false and can scan a text in several pieces.
        if (q == end_ || static_cast<unsigned char>(*q) < 0x80) return q;
        // A multi-byte character: checked, then the plain scan goes on after it. A byte that starts
        // no valid character is passed over; the text fails once it is closed.
        const char* after = q;
        if (validate_utf8(after)) {
            q = after;
        } else {
            bad_utf8 = true;
            ++q;
        }
    }
}

bool TextReader::read_string_slow(std::string& out, const char* start) {
    // start is where the fast scan stopped, and out must already hold the text before it; this
    // function only appends.
    p_ = start;
    bool bad_utf8 = false;
    for (;;) {
        const char* run = p_;
        p_ = scan_text(p_, bad_utf8);
        out.append(run, p_);
        if (p_ == end_) return fail_here(Syntax::eof_string);
        const char c = *p_;
        if (c == '"') {
            ++p_;
            // Reported at the closing quote, so an escape error, a control character or a missing
            // quote further on in the same text is found first. Out holds the bad bytes by now and
            // must not be used.
            if (bad_utf8) return fail_here(Syntax::invalid_unicode);
            return true;
        }
        if (c == '\\') {
            ++p_;
            if (!read_escape(out)) return false;
            continue;
        }
        ++p_;
        // A raw newline or tab inside a string ends here, as JSON wants these escaped.
        return fail_here(Syntax::control_character);
    }
}

bool TextReader::skip_string() {
    // A skipped text is checked like any other: escapes, control characters and UTF-8.
    ++p_;
    bool bad_utf8 = false;
    for (;;) {
        p_ = scan_text(p_, bad_utf8);
        if (p_ == end_) return fail_here(Syntax::eof_string);
        const char c = *p_++;
        if (c == '"') return bad_utf8 ? fail_here(Syntax::invalid_unicode) : true;
        if (c == '\\') {
            // read_escape needs somewhere to put the character. The text is thrown away, so
            // scratch_ is emptied each time and does not grow with the skipped string.
            scratch_.clear();
            if (!read_escape(scratch_)) return false;
            continue;
        }
        return fail_here(Syntax::control_character);
    }
}

namespace {
// For a number std::from_chars found out of range: whether it is too small (it then reads as a
// signed zero), rather than too large. Decided from the text alone: the decimal exponent of the
// first non-zero digit is negative exactly for magnitudes below 1.
bool below_range(const char* p, const char* end) {
    if (*p == '-') ++p;
    long long digits_before_point = 0;  // significant digits before the point
    long long leading_zeros_after_point = 0;
    bool seen_nonzero = false;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        // Leading zeros carry no weight and are not counted, so 000 before the point leaves the
        // count at 0.
        if (*p != '0') seen_nonzero = true;
        if (seen_nonzero) ++digits_before_point;
    }
    if (p < end && *p == '.') {
        for (++p; p < end && *p >= '0' && *p <= '9'; ++p) {
            if (seen_nonzero) continue;
            if (*p != '0')
                seen_nonzero = true;
            else
                ++leading_zeros_after_point;
        }
    }
    long long exponent = 0;
    bool negative_exponent = false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) negative_exponent = *p++ == '-';
        for (; p < end && *p >= '0' && *p <= '9'; ++p)
            if (exponent < 100000000) exponent = exponent * 10 + (*p - '0');
    }
    if (negative_exponent) exponent = -exponent;
    // This is the power of ten of the first non-zero digit: 0 for 1e0, -1 for 0.1 and -3 for
    // 0.00123, which has two zeros after the point. For 1e-400 it is -400, too small; for 1e400 it
    // is 400, too large.
    const long long magnitude =
        (digits_before_point > 0 ? digits_before_point - 1 : -(leading_zeros_after_point + 1)) +
        exponent;
    return magnitude < 0;
}
}  // namespace

bool TextReader::float_from_text(Number& n, const char* start) {
    // std::from_chars only: the process locale (a web view sets it from the environment) must not
    // change what a number reads as.
    n.kind = Number::f64;
    auto r = std::from_chars(start, p_, n.f);
    if (r.ec == std::errc::result_out_of_range) {
        if (!below_range(start, p_)) return fail_here(Syntax::number_out_of_range);
        n.f = *start == '-' ? -0.0 : 0.0;
        return true;
    }
    // The reader's own grammar has already found where the number ends, at p_. If std::from_chars
    // stops elsewhere, the two disagree and the text is refused.
    if (r.ec != std::errc() || r.ptr != p_) return fail_here(Syntax::invalid_number);
    return true;
}

namespace {
using plain::exact_powers_of_ten;
// Below this, ten times the digits so far plus one more digit stays within max_exact_integer.
constexpr std::uint64_t exact_before_digit = (plain::max_exact_integer - 9) / 10;
using plain::is_digit;
using plain::max_exact_integer;
}  // namespace

// Finishes a number whose whole digits are in sig. With no point or exponent it stays an integer;
// otherwise it becomes a float. start is the beginning of the text, sign included, for the cases
// where std::from_chars has to read it all again.
bool TextReader::number_tail(Number& n, bool negative, std::uint64_t sig, const char* start,
                             const char* p) {
    // The digits are walked with a local pointer, handed on by the caller: the reader's own
    // position is stored once, at the end or where an error is reported.
    const char* const end = end_;
    if (p < end && (*p == '.' || *p == 'e' || *p == 'E')) {
        // The digits are gathered into one integer while it stays exact as a double; with a power
        // of ten that is exact too, one multiplication or division gives the correctly rounded
        // value, the one std::from_chars would give, without reading the text twice.
        bool exact = sig <= max_exact_integer;
        long exponent = 0;
        if (*p == '.') {
            ++p;
            p_ = p;
            if (p == end) return fail_peek(Syntax::eof_value);
            if (!is_digit(*p)) return fail_peek(Syntax::invalid_number);
            for (; p < end && is_digit(*p); ++p) {
                if (!exact) continue;
                if (sig > exact_before_digit) {
                    // Further digits would not stay exact: the text is read the long way.
                    exact = false;
                    continue;
                }
                sig = sig * 10 + static_cast<std::uint64_t>(*p - '0');
                // Each digit after the point makes sig ten times larger, and the exponent makes up
                // for it: 12.50 ends as 1250 with exponent -2, and 1250 / 100 is 12.5.
                --exponent;
            }
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            bool negative_exponent = false;
            if (p < end && (*p == '+' || *p == '-')) negative_exponent = *p++ == '-';
            p_ = p;
            if (p == end) return fail_here(Syntax::eof_value);
            if (!is_digit(*p)) {
                ++p_;
                return fail_here(Syntax::invalid_number);
            }
            long written = 0;
            // The limit stops the exponent from overflowing a long. Any value that large is
            // outside the range of the quick way below, so the shortened number is not used; the
            // text itself is read again.
            for (; p < end && is_digit(*p); ++p)
                if (written < 100000) written = written * 10 + (*p - '0');
            exponent += negative_exponent ? -written : written;
        }
        p_ = p;
        // Powers of ten up to 10^22 are exact as doubles, so the single operation rounds once. For
        // 1.5e3, sig is 15 and the exponent is -1 + 3 = 2, giving 15 * 100. Negative powers are
        // not exact, which is why the code divides and does not multiply by one.
        if (exact && exponent >= -22 && exponent <= 22) {
            double d = static_cast<double>(sig);
            d = exponent < 0 ? d / exact_powers_of_ten[-exponent]
                             : d * exact_powers_of_ten[exponent];
            n.kind = Number::f64;
            n.f = negative ? -d : d;
            return true;
        }
        return float_from_text(n, start);
    }
    p_ = p;
    if (!negative) {
        n.kind = Number::u64;
        n.u = sig;
        return true;
    }
    if (sig == 0 || sig > (std::uint64_t{1} << 63)) {
        // "-0" and integers below the signed range read as floats.
        n.kind = Number::f64;
        n.f = -static_cast<double>(sig);
        return true;
    }
    n.kind = Number::i64;
    // The lowest signed value is given directly, because 2^63 does not fit a signed integer and
    // could not be negated as one.
    n.i = sig == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                          : -static_cast<std::int64_t>(sig);
    return true;
}

bool TextReader::read_number(Number& n) {
    const char* const start = p_;
    const char* const end = end_;
    const char* p = p_;
    bool negative = false;
    // p_ must stand on a byte of the input: the first one is read with no check for the end. The
    // callers here have already seen a minus or a digit there.
    if (*p == '-') {
        negative = true;
        p_ = ++p;
        if (p == end) return fail_here(Syntax::invalid_number);
    }
    const char c = *p++;
    p_ = p;
    if (c == '0') {
        // JSON allows no leading zeros: "01" is refused at its second digit, and "0" may be
        // followed by a point or an exponent.
        if (p < end && is_digit(*p)) return fail_peek(Syntax::invalid_number);
        return number_tail(n, negative, 0, start, p);
    }
    if (!is_digit(c)) return fail_here(Syntax::invalid_number);
    std::uint64_t sig = static_cast<std::uint64_t>(c - '0');
    // Nineteen digits always fit in 64 bits: the eighteen after the first are gathered unchecked.
    const char* const unchecked_end = end - p > 18 ? p + 18 : end;
    while (p < unchecked_end && is_digit(*p))
        sig = sig * 10 + static_cast<std::uint64_t>(*p++ - '0');
    while (p < end && is_digit(*p)) {
        const auto d = static_cast<std::uint64_t>(*p - '0');
        // Tests whether sig * 10 + d would exceed the largest value, without computing it. With
        // sig at 1844674407370955161, a next digit of 5 still fits exactly, while 6 lowers the
        // limit to ...160 and the number turns into a float.
        if (sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
            // Beyond 64 bits: the number is read as a float.
            while (p < end && is_digit(*p)) ++p;
            p_ = p;
            // (The tail then has no exact integer to build on.)
            if (p < end && (*p == '.' || *p == 'e' || *p == 'E'))
                return number_tail(n, negative, std::numeric_limits<std::uint64_t>::max(), start,
                                   p);
            return float_from_text(n, start);
        }
        sig = sig * 10 + d;
        ++p;
    }
    return number_tail(n, negative, sig, start, p);
}

bool TextReader::skip_value() {
    // Iterative, and each container opened counts against the nesting limit as read_value counts
    // it (and fails at the same place): what a reader passes over nests no deeper than what it
    // reads, so no input is taken by one reader and refused by the value tree. The containers open
    // here are the stack's: enter() would fail on the one opened with `deepest` already open.
    std::string stack;
    // A reader already inside containers has fewer levels left, so the limit covers the whole
    // input and not just the skipped value.
    const auto deepest = static_cast<std::size_t>(depth_left_ - 1);
    for (;;) {
        skip_ws();
        if (p_ == end_) return fail_peek(Syntax::eof_value);
        // Each turn of the outer loop reads the start of one value. A break from the switch means
        // the value is complete; a continue means a container was opened and its first value comes
        // next. For [1,{"a":2}] the stack goes "[", "[{", "[" and empty, where the function
        // returns.
        switch (*p_) {
            case 'n':
                if (!read_literal("ull", 3)) return false;
                break;
            case 't':
                if (!read_literal("rue", 3)) return false;
                break;
            case 'f':
                if (!read_literal("alse", 4)) return false;
                break;
            case '"':
                if (!skip_string()) return false;
                break;
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9': {
                Number n;
                if (!read_number(n)) return false;
                break;
            }
            case '[': {
                if (stack.size() >= deepest) return fail_peek(Syntax::recursion_limit);
                ++p_;
                skip_ws();
                if (p_ < end_ && *p_ == ']') {
                    ++p_;
                    // An empty container is complete at once and is not put on the stack, but it
                    // has passed the depth check like any other.
                    break;
                }
                stack.push_back('[');
                continue;
            }
            case '{': {
                if (stack.size() >= deepest) return fail_peek(Syntax::recursion_limit);
                ++p_;
                skip_ws();
                if (p_ < end_ && *p_ == '}') {
                    ++p_;
                    break;
                }
                stack.push_back('{');
                if (p_ == end_) return fail_peek(Syntax::eof_object);
                if (*p_ != '"') return fail_peek(Syntax::key_must_be_string);
                // In an object the name and its colon are passed over as soon as the brace or a
                // comma is read, so the outer loop finds a value next in both kinds of container.
                if (!skip_string() || !colon()) return false;
                continue;
            }
            default:
                return fail_peek(Syntax::expected_value);
        }
        // After a complete value: close finished containers, or move to the next element.
        for (;;) {
            if (stack.empty()) return true;
            skip_ws();
            const char open = stack.back();
            if (p_ == end_) return fail_peek(open == '[' ? Syntax::eof_list : Syntax::eof_object);
            const char c = *p_;
            if (c == (open == '[' ? ']' : '}')) {
                ++p_;
                stack.pop_back();
                // Closing a container completes a value of the one around it, so the loop looks
                // for that one's comma or closing mark in turn.
                continue;
            }
            if (c != ',')
                return fail_peek(open == '[' ? Syntax::expected_list_comma_or_end
                                             : Syntax::expected_object_comma_or_end);
            ++p_;
            skip_ws();
            if (p_ == end_) return fail_peek(Syntax::eof_value);
            if (open == '[') {
                if (*p_ == ']') return fail_peek(Syntax::trailing_comma);
            } else {
                if (*p_ == '}') return fail_peek(Syntax::trailing_comma);
                if (*p_ != '"') return fail_peek(Syntax::key_must_be_string);
                if (!skip_string() || !colon()) return false;
            }
            break;
        }
    }
}

bool TextReader::read_value(Value& out, bool content) {
    skip_ws();
    if (p_ == end_) return fail_peek(Syntax::eof_value);
    return read_value_inner(out, content);
}

bool TextReader::read_value_inner(Value& out, bool content) {
    // The caller has skipped white space and made sure a byte is there. When false is returned,
    // `out` may hold part of a value or one set before its literal was checked, and must not be
    // used.
    switch (*p_) {
        case 'n':
            out = Value();
            return read_literal("ull", 3);
        case 't':
            out = Value(true);
            return read_literal("rue", 3);
        case 'f':
            out = Value(false);
            return read_literal("alse", 4);
        case '"': {
            std::string s;
            if (!read_string(s)) return false;
            out = Value(std::move(s));
            return true;
        }
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            Number n;
            if (!read_number(n)) return false;
            if (n.kind == Number::u64)
                out = Value(static_cast<unsigned long long>(n.u));
            else if (n.kind == Number::i64)
                out = Value(static_cast<long long>(n.i));
            else
                out = Value(n.f);
            return true;
        }
        case '[': {
            // enter() takes one level of nesting and leave() gives it back at the closing bracket.
            // Failed paths return without leave(), so the depth is not right after an error and
            // the reader should not go on.
            if (!enter()) return false;
            ++p_;
            out = Value::array();
            bool first = true, more = false;
            for (;;) {
                if (!next_element(first, more)) return false;
                if (!more) break;
                Value e;
                if (!read_value(e, content)) return false;
                out.push_back(std::move(e));
            }
            // next_element leaves the closing bracket unread, so it is stepped over here; the
            // object case does the same with its brace.
            ++p_;
            leave();
            return true;
        }
        case '{': {
            if (!enter()) return false;
            ++p_;
            Value::Object members;
            // Most messages' objects are small: one allocation covers them, and a large one
            // grows from there instead of from a single member.
            members.reserve(8);
            bool first = true, more = false;
            for (;;) {
                if (!next_member(first, more)) return false;
                if (!more) break;
                std::string key;
                if (!read_string(key) || !colon()) return false;
                Value e;
                if (!read_value(e, content)) return false;
                members.emplace_back(std::move(key), std::move(e));
            }
            ++p_;
            leave();
            // A tree's object is sorted once, a repeated name keeping the later value; content
            // keeps document order and repeats.
            if (content) {
                out = Value::object();
                out.as_object() = std::move(members);
            } else {
                out = sorted_object(std::move(members));
            }
            return true;
        }
        default:
            return fail_peek(Syntax::expected_value);
    }
}

// Reports that the value at hand is not of the expected type, and returns false in each case. A
// scalar is read first, so its text can be shown and a malformed one gives its own syntax error
// instead. An array or object is named by kind and left unread, which puts the error just before
// its opening mark.
bool TextReader::invalid_type(std::string_view expected) {
    skip_ws();
    if (p_ == end_) return fail_peek(Syntax::eof_value);
    std::string found;
    switch (*p_) {
        case 'n':
            if (!read_literal("ull", 3)) return false;
            found = "null";
            break;
        case 't':
            if (!read_literal("rue", 3)) return false;
            found = "boolean `true`";
            break;
        case 'f':
            if (!read_literal("alse", 4)) return false;
            found = "boolean `false`";
            break;
        case '"': {
            std::string s;
            if (!read_string(s)) return false;
            found = found_string(s);
            break;
        }
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            Number n;
            if (!read_number(n)) return false;
            found = found_number(n);
            break;
        }
        case '[':
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default:
            return fail_peek(Syntax::expected_value);
    }
    return fail(ErrorKind::invalid_type, msg_invalid_type(found, expected));
}

}  // namespace ozmira_shared::codec::detail
