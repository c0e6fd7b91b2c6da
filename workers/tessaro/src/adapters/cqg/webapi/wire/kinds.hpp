// The wire types, and the kinds of field value: how each schema type is held, which wire type it
// travels as and how its varint converts. The generated decoders and encoders name a kind per
// field, so every conversion is written once here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaro::adapters::cqg::webapi::wire {

enum class WireType : std::uint8_t {
    varint = 0,
    sixty_four_bit = 1,
    length_delimited = 2,
    start_group = 3,
    end_group = 4,
    thirty_two_bit = 5,
};

// int32 and 32-bit codes: the low 32 bits; written sign-extended (a negative value takes ten
// bytes).
struct Int32 {
    using value_type = std::int32_t;
    static constexpr WireType wire = WireType::varint;
    static value_type from_varint(std::uint64_t v) noexcept {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    }
    static std::uint64_t to_varint(value_type v) noexcept {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    }
};

// uint32 and 32-bit codes: the low 32 bits; written zero-extended.
struct Uint32 {
    using value_type = std::uint32_t;
    static constexpr WireType wire = WireType::varint;
    static value_type from_varint(std::uint64_t v) noexcept {
        return static_cast<std::uint32_t>(v);
    }
    static std::uint64_t to_varint(value_type v) noexcept { return v; }
};

struct Int64 {
    using value_type = std::int64_t;
    static constexpr WireType wire = WireType::varint;
    static value_type from_varint(std::uint64_t v) noexcept { return static_cast<std::int64_t>(v); }
    static std::uint64_t to_varint(value_type v) noexcept { return static_cast<std::uint64_t>(v); }
};

struct Uint64 {
    using value_type = std::uint64_t;
    static constexpr WireType wire = WireType::varint;
    static value_type from_varint(std::uint64_t v) noexcept { return v; }
    static std::uint64_t to_varint(value_type v) noexcept { return v; }
};

// Zigzag: 0, -1, 1, -2 ... travel as 0, 1, 2, 3 ...; sint32 takes the low 32 bits of the varint.
struct Sint32 {
    using value_type = std::int32_t;
    static constexpr WireType wire = WireType::varint;
    static value_type from_varint(std::uint64_t v) noexcept {
        const auto n = static_cast<std::uint32_t>(v);
        return static_cast<std::int32_t>((n >> 1U) ^ (~(n & 1U) + 1U));
    }
    static std::uint64_t to_varint(value_type v) noexcept {
        const auto n = static_cast<std::uint32_t>(v);
        return (n << 1U) ^ static_cast<std::uint32_t>(v >> 31);
    }
};

struct Sint64 {
    using value_type = std::int64_t;
    static constexpr WireType wire = WireType::varint;
    static value_type from_varint(std::uint64_t v) noexcept {
        return static_cast<std::int64_t>((v >> 1U) ^ (~(v & 1U) + 1U));
    }
    static std::uint64_t to_varint(value_type v) noexcept {
        return (static_cast<std::uint64_t>(v) << 1U) ^ static_cast<std::uint64_t>(v >> 63);
    }
};

// True when the varint is not 0; written as 0 or 1.
struct Bool {
    using value_type = bool;
    static constexpr WireType wire = WireType::varint;
    static value_type from_varint(std::uint64_t v) noexcept { return v != 0; }
    static std::uint64_t to_varint(value_type v) noexcept { return v ? 1 : 0; }
};

// Eight bytes, little-endian IEEE 754.
struct Double {
    using value_type = double;
    static constexpr WireType wire = WireType::sixty_four_bit;
};

// UTF-8 text, checked on decode (not on encode: the worker's strings are checked where they enter).
struct String {
    using value_type = std::string;
    static constexpr WireType wire = WireType::length_delimited;
};

// Raw bytes, never checked.
struct Bytes {
    using value_type = std::vector<std::byte>;
    static constexpr WireType wire = WireType::length_delimited;
};

}  // namespace tessaro::adapters::cqg::webapi::wire
