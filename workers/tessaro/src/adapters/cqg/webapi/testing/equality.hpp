// Equality of message values for the test-only side: doubles compare by their bits, so a value
// holding a NaN equals its own round trip; everything else compares as its type does. The
// generated operator== of each message compares its members with `same`.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "adapters/cqg/webapi/wire/box.hpp"

namespace tessaro::adapters::cqg::webapi::wire {

template <class T>
bool same(const T& a, const T& b);

inline bool same_double(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

template <class T>
bool same_optional(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || same(*a, *b);
}

template <class T>
bool same_box(const Box<T>& a, const Box<T>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || *a == *b;
}

template <class T>
bool same_list(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}

template <class T>
struct SameTraits {
    static bool equal(const T& a, const T& b) { return a == b; }
};
template <>
struct SameTraits<double> {
    static bool equal(double a, double b) { return same_double(a, b); }
};
template <class T>
struct SameTraits<std::optional<T>> {
    static bool equal(const std::optional<T>& a, const std::optional<T>& b) {
        return same_optional(a, b);
    }
};
template <class T>
struct SameTraits<Box<T>> {
    static bool equal(const Box<T>& a, const Box<T>& b) { return same_box(a, b); }
};
template <class T>
struct SameTraits<std::vector<T>> {
    static bool equal(const std::vector<T>& a, const std::vector<T>& b) { return same_list(a, b); }
};

template <class T>
bool same(const T& a, const T& b) {
    return SameTraits<T>::equal(a, b);
}

}  // namespace tessaro::adapters::cqg::webapi::wire
