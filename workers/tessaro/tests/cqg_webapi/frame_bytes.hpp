// Byte fixtures of the codec's tests: frames written as byte lists, and the error texts read back.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/cqg/webapi/wire/frame.hpp"

namespace tessaro::adapters::cqg::webapi::test_frames {

using Bytes = std::vector<std::byte>;

// Bytes from a list of byte values and texts, in order: frame({0x0A, 0x01}, "a").
struct Piece {
    Piece(int byte) : bytes{static_cast<std::byte>(byte)} {}  // NOLINT(google-explicit-constructor)
    Piece(const char* text) {                                 // NOLINT(google-explicit-constructor)
        for (const char c : std::string_view(text)) bytes.push_back(static_cast<std::byte>(c));
    }
    Piece(const Bytes& more) : bytes(more) {}  // NOLINT(google-explicit-constructor)
    Bytes bytes;
};

inline Bytes frame(std::initializer_list<Piece> pieces) {
    Bytes out;
    for (const Piece& p : pieces) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    return out;
}

// `count` copies of one byte.
inline Bytes repeat(int byte, std::size_t count) {
    return Bytes(count, static_cast<std::byte>(byte));
}

// The length of `body` as a varint, then body.
inline void append_delimited(Bytes& out, const Bytes& body) {
    std::size_t n = body.size();
    while (n >= 0x80) {
        out.push_back(static_cast<std::byte>((n & 0x7FU) | 0x80U));
        n >>= 7U;
    }
    out.push_back(static_cast<std::byte>(n));
    out.insert(out.end(), body.begin(), body.end());
}

// A length-delimited field: key bytes, the length of `body`, then body.
inline Bytes delimited(std::initializer_list<int> key, const Bytes& body) {
    Bytes out;
    for (const int k : key) out.push_back(static_cast<std::byte>(k));
    append_delimited(out, body);
    return out;
}

// A key of any field number and wire type, as its varint bytes.
inline Bytes wire_key(std::uint32_t number, unsigned wire) {
    Bytes out;
    std::uint64_t v = (std::uint64_t{number} << 3U) | wire;
    while (v >= 0x80) {
        out.push_back(static_cast<std::byte>((v & 0x7FU) | 0x80U));
        v >>= 7U;
    }
    out.push_back(static_cast<std::byte>(v));
    return out;
}

// A length-delimited field of any number.
inline Bytes length_field(std::uint32_t number, const Bytes& body) {
    Bytes out = wire_key(number, 2);
    append_delimited(out, body);
    return out;
}

inline std::string hex(std::span<const std::byte> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const std::byte b : bytes) {
        if (!out.empty()) out.push_back(' ');
        const auto u = static_cast<unsigned>(b);
        out.push_back(kDigits[u >> 4U]);
        out.push_back(kDigits[u & 0xFU]);
    }
    return out;
}

// `bytes` decoded as a message of their own, for the rules of one body; a failure is reported
// with the bytes and gives the default value.
template <class M>
M decoded_as(const Bytes& bytes) {
    auto m = wire::decode_frame<M>(bytes);
    EXPECT_TRUE(m) << hex(bytes) << ": " << m.error().render();
    return m ? std::move(*m) : M{};
}

}  // namespace tessaro::adapters::cqg::webapi::test_frames
