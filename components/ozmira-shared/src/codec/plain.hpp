// Values in the plain form compact text gives them, read from a position the caller holds (in a
// register, not in the reader): a text without escapes, controls or non-ASCII bytes, a
// non-negative integer, a decimal without an exponent, true, false, null. The record reader tries
// these first for the common member types, so a member's key and its value are read without the
// position going through memory in between; the string scan serves the general reader too.
//
// Each reader takes `p` at the value's first byte and returns the position after the value, or
// nullptr when the value is not in the plain form it reads; it then writes nothing, and the caller
// reads the value the general way (TextReader), which also reports any error with its position.
// Internal to the codec library.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ozmira_shared::codec::detail::plain {

inline bool is_digit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

// Integers up to this are exact as doubles; so are these powers of ten.
inline constexpr std::uint64_t max_exact_integer = std::uint64_t{1} << 53;
inline constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The first byte from `q` on that a string's fast scan must stop at (a quote, a backslash, a
// control character or a non-ASCII byte), or `end`: sixteen bytes at a time while they are plain,
// then eight, then one.
inline const char* scan_plain(const char* q, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - q >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        // Signed: bytes of 0x80 and above compare below the space, with the controls.
        const __m128i stop =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                         _mm_cmplt_epi8(v, space));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (mask != 0) return q + std::countr_zero(mask);
        q += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        while (end - q >= 8) {
            std::uint64_t v;
            std::memcpy(&v, q, 8);
            const std::uint64_t quote_bytes = v ^ (ones * '"');
            const std::uint64_t backslash_bytes = v ^ (ones * '\\');
            // A zero byte in `quote_bytes` or `backslash_bytes`, a byte below 0x20, or a byte with
            // its high bit set. A borrow only runs upwards from a byte that stops the scan, so the
            // lowest marked byte is the first one that does.
            const std::uint64_t stop =
                (((quote_bytes - ones) & ~quote_bytes) |
                 ((backslash_bytes - ones) & ~backslash_bytes) | (v - ones * 0x20) | v) &
                highs;
            if (stop != 0) return q + std::countr_zero(stop) / 8;
            q += 8;
        }
    }
    while (q < end) {
        const auto c = static_cast<unsigned char>(*q);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++q;
    }
    return q;
}

// `out` becomes [from, to): cleared and appended rather than assigned, since the input never
// overlaps `out` and appending skips an assignment's overlap checks.
inline void assign(std::string& out, const char* from, const char* to) {
    out.clear();
    out.append(from, static_cast<std::size_t>(to - from));
}

inline const char* text(const char* p, const char* end, std::string& out) {
    if (p == end || *p != '"') return nullptr;
    const char* q = scan_plain(p + 1, end);
    if (q == end || *q != '"') return nullptr;
    assign(out, p + 1, q);
    return q + 1;
}

// `word` (a literal's letters) when it stands at p.
template <std::size_t N>
const char* literal(const char* p, const char* end, const char (&word)[N]) {
    constexpr std::size_t n = N - 1;
    if (static_cast<std::size_t>(end - p) < n || std::memcmp(p, word, n) != 0) return nullptr;
    return p + n;
}

inline const char* boolean(const char* p, const char* end, bool& out) {
    if (const char* q = literal(p, end, "true")) return out = true, q;
    if (const char* q = literal(p, end, "false")) return out = false, q;
    return nullptr;
}

// A non-negative integer of at most nineteen digits (so it fits without a check), not followed
// by a fraction or an exponent.
inline const char* digits(const char* p, const char* end, std::uint64_t& out) {
    if (p == end || !is_digit(*p)) return nullptr;
    std::uint64_t v = static_cast<std::uint64_t>(*p++ - '0');
    if (v != 0) {
        const char* const stop = end - p > 18 ? p + 18 : end;
        while (p < stop && is_digit(*p)) v = v * 10 + static_cast<std::uint64_t>(*p++ - '0');
    }
    // A further digit (a twentieth, or one after a leading zero), a fraction or an exponent: not
    // plain.
    if (p < end && (is_digit(*p) || *p == '.' || *p == 'e' || *p == 'E')) return nullptr;
    out = v;
    return p;
}

// A decimal without an exponent whose digits make an integer exact as a double: one division by
// an exact power of ten gives the correctly rounded value.
inline const char* decimal(const char* p, const char* end, double& out) {
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    if (p == end || !is_digit(*p)) return nullptr;
    const char* const first = p;
    std::uint64_t sig = static_cast<std::uint64_t>(*p++ - '0');
    if (sig != 0)
        while (p < end && is_digit(*p)) sig = sig * 10 + static_cast<std::uint64_t>(*p++ - '0');
    std::size_t count = static_cast<std::size_t>(p - first);
    std::size_t fraction = 0;
    if (p < end && *p == '.') {
        const char* const point = ++p;
        while (p < end && is_digit(*p)) sig = sig * 10 + static_cast<std::uint64_t>(*p++ - '0');
        fraction = static_cast<std::size_t>(p - point);
        if (fraction == 0) return nullptr;
        count += fraction;
    }
    // Past nineteen digits the integer may have wrapped; past 2^53 it is not exact.
    if (count > 19 || sig > max_exact_integer || fraction > 22) return nullptr;
    if (p < end && (is_digit(*p) || *p == '.' || *p == 'e' || *p == 'E')) return nullptr;
    const double d = static_cast<double>(sig) / exact_powers_of_ten[fraction];
    out = negative ? -d : d;
    return p;
}

}  // namespace ozmira_shared::codec::detail::plain
