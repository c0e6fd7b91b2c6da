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

// The lenient readers judge a whole value; from text they read it first (checked for form like
// any value), then judge it as a tree would, so both carriers give the same record and texts.
template <class F>
bool read_whole_vkm_value(cd::TextReader& r, F&& judge) {
    codec::Value v;
    if (!r.read_value(v, false)) return false;
    cd::TreeReader t{false, {}};
    if (judge(t, v)) return true;
    return r.fail(t.error.kind, std::move(t.error.message));
}

bool vkm_price_fail(cd::TreeReader& t, std::string_view text) {
    return t.fail(ErrorKind::custom, std::string(text));
}

bool is_digit_char(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// ---- texts

bool NonEmptyText::read(cd::TextReader& r, std::string& out) {
    if (!codec::Codec<std::string>::read(r, out)) return false;
    if (trim_white_space(out).empty())
        return r.fail(ErrorKind::custom, std::string(kNonEmptyStringText));
    return true;
}

bool NonEmptyText::read(cd::TreeReader& t, const codec::Value& v, std::string& out) {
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

std::optional<std::string> value_as_text(const codec::Value& v) {
    if (v.is_string()) {
        const std::string_view trimmed = trim_white_space(v.as_string());
        if (trimmed.empty()) return std::nullopt;
        return std::string(trimmed);
    }
    if (v.is_number()) return number_text(v);
    return std::nullopt;
}

bool LenientTextList::read(cd::TextReader& r, std::vector<std::string>& out) {
    return read_whole_vkm_value(
        r, [&](cd::TreeReader& t, const codec::Value& v) { return read(t, v, out); });
}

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
    ok = false;
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Digits with at most one point and at least one digit, then an optional exponent. The words
    // inf, infinity and nan parse too, but are never finite, so they fail like any non-number.
    const std::size_t mantissa_at = i;
    std::size_t digits = 0, int_digits = 0, leading_zeros = 0;
    bool point = false, seen_nonzero = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (is_digit_char(c)) {
            ++digits;
            if (!point) ++int_digits;
            if (c != '0') seen_nonzero = true;
            if (!seen_nonzero && point) ++leading_zeros;
            if (!seen_nonzero && !point) --int_digits;  // leading zeros carry no magnitude
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) return std::nullopt;
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        const std::size_t exp_digits_at = i;
        for (; i < s.size() && is_digit_char(s[i]); ++i)
            if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
        if (i == exp_digits_at) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    if (i != s.size()) return std::nullopt;

    double value = 0;
    const char* first = s.data() + mantissa_at;
    const char* last = s.data() + s.size();
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Beyond the double range: infinite (a failure) above, zero below. The magnitude's order
        // is the exponent plus where the first significant digit stands.
        const long long order = exponent + static_cast<long long>(int_digits) -
                                (int_digits == 0 ? static_cast<long long>(leading_zeros) : 0);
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

bool LenientPrice::read(cd::TextReader& r, std::optional<double>& out) {
    return read_whole_vkm_value(
        r, [&](cd::TreeReader& t, const codec::Value& v) { return read(t, v, out); });
}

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

void NarrowedOpenInterest::write(cd::TextWriter& w, const std::optional<std::uint64_t>& v) {
    codec::Codec<std::optional<std::uint64_t>>::write(w, v);
}

codec::Value NarrowedOpenInterest::to_value(cd::TreeWriter& w,
                                            const std::optional<std::uint64_t>& v) {
    return codec::Codec<std::optional<std::uint64_t>>::to_value(w, v);
}

}  // namespace tessaro::adapters::vkm::dtos::decoders
