// Seeded random message values for the test-only side: the generated fill_random of each message
// draws its fields from here, so a failing seed gives the same value again. Numbers favour the
// edges (0, one-byte and ten-byte varints, the extremes of each type); texts are valid UTF-8 of
// one to four bytes a character; doubles are any bit pattern but a signalling NaN.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "adapters/cqg/webapi/wire/kinds.hpp"

namespace tessaro::adapters::cqg::webapi::wire {

class RandomSource {
public:
    explicit RandomSource(std::uint64_t seed) : engine_(seed) {}

    std::uint64_t next() { return engine_(); }
    bool coin() { return (next() & 1U) != 0; }
    // 0 to n - 1.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

    // A 64-bit pattern: 0, a small number, an extreme or anything, about equally often.
    std::uint64_t edgy() {
        switch (below(5)) {
            case 0:
                return 0;
            case 1:
                return below(300);
            case 2:
                return std::numeric_limits<std::uint64_t>::max() - below(3);
            case 3:
                return std::uint64_t{1} << below(64);
            default:
                return next();
        }
    }

private:
    std::mt19937_64 engine_;
};

inline std::string random_text(RandomSource& random) {
    std::string out;
    const std::size_t characters = random.below(3) == 0 ? 0 : random.below(12);
    for (std::size_t i = 0; i < characters; ++i) {
        std::uint32_t cp = 0;
        switch (random.below(4)) {
            case 0:
                cp = static_cast<std::uint32_t>(random.below(0x80));
                break;
            case 1:
                cp = 0x80 + static_cast<std::uint32_t>(random.below(0x800 - 0x80));
                break;
            case 2:
                cp = 0x800 + static_cast<std::uint32_t>(random.below(0x10000 - 0x800));
                if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xE000;  // no surrogates
                break;
            default:
                cp = 0x10000 + static_cast<std::uint32_t>(random.below(0x110000 - 0x10000));
                break;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6U)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3FU)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12U)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6U) & 0x3FU)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3FU)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18U)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12U) & 0x3FU)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6U) & 0x3FU)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3FU)));
        }
    }
    return out;
}

// One value of kind K.
template <class K>
typename K::value_type random_value(RandomSource& random) {
    if constexpr (std::is_same_v<K, Bool>) {
        return random.coin();
    } else if constexpr (std::is_same_v<K, Double>) {
        std::uint64_t bits =
            random.below(4) == 0
                ? std::bit_cast<std::uint64_t>(static_cast<double>(random.below(1000)) / 8)
                : random.next();
        // A signalling NaN may come back quieted from a floating-point register; keep NaNs quiet.
        if ((bits & 0x7FF0000000000000U) == 0x7FF0000000000000U &&
            (bits & 0x000FFFFFFFFFFFFFU) != 0) {
            bits |= 0x0008000000000000U;
        }
        return std::bit_cast<double>(bits);
    } else if constexpr (std::is_same_v<K, String>) {
        return random_text(random);
    } else if constexpr (std::is_same_v<K, Bytes>) {
        std::vector<std::byte> out(random.below(8));
        for (std::byte& b : out) b = static_cast<std::byte>(random.next());
        return out;
    } else {
        return static_cast<typename K::value_type>(random.edgy());
    }
}

// A list of up to three values of kind K.
template <class K>
std::vector<typename K::value_type> random_list(RandomSource& random) {
    std::vector<typename K::value_type> out(random.below(4));
    for (auto& v : out) v = random_value<K>(random);
    return out;
}

}  // namespace tessaro::adapters::cqg::webapi::wire
