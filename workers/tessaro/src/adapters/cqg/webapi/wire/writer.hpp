// The encoding runtime: lengths first, then one pass of writes into room already checked. The
// generated encoders call these per field, with each field's key as a constant.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "adapters/cqg/webapi/wire/kinds.hpp"

namespace tessaro::adapters::cqg::webapi::wire {

// The bytes a varint of `value` takes: 1 to 10.
constexpr std::size_t varint_len(std::uint64_t value) noexcept {
    return static_cast<std::size_t>(((63 - std::countl_zero(value | 1U)) * 9 + 73) / 64);
}

// Writes into a span whose size the caller computed with the encoded_len functions; it never
// checks room itself.
//
// The writes here and the field helpers below are forced inline: each is a few instructions
// around a key that is a constant at the call, and left to itself g++ keeps them out of line
// (hundreds of generated encoders call them), which turns every constant key into a loop over a
// runtime value.
class Writer {
public:
    explicit Writer(std::byte* at) noexcept : at_(at) {}

    // The position is copied into a local while the bytes go out: a store through a std::byte
    // pointer may alias the member, so writing through the member would reload it per byte.
    [[gnu::always_inline]] void varint(std::uint64_t value) noexcept {
        std::byte* p = at_;
        while (value >= 0x80) {
            *p++ = static_cast<std::byte>((value & 0x7FU) | 0x80U);
            value >>= 7U;
        }
        *p++ = static_cast<std::byte>(value);
        at_ = p;
    }
    [[gnu::always_inline]] void raw(const void* data, std::size_t size) noexcept {
        if (size != 0) std::memcpy(at_, data, size);
        at_ += size;
    }
    [[nodiscard]] std::byte* position() const noexcept { return at_; }

    // Writes what `body` writes, preceded by its length as a varint. The body goes one byte past
    // the prefix's position first and is moved up only when its length takes more than one byte,
    // so a nested message's length is never computed again below the frame's own (the frame's
    // room is exact, and the moved body ends where the final layout has it).
    template <class Body>
    [[gnu::always_inline]] void length_prefixed(Body&& body) noexcept {
        std::byte* const prefix = at_;
        at_ = prefix + 1;
        body();
        const auto size = static_cast<std::size_t>(at_ - (prefix + 1));
        if (size < 0x80) {
            *prefix = static_cast<std::byte>(size);
            return;
        }
        const std::size_t prefix_len = varint_len(size);
        std::memmove(prefix + prefix_len, prefix + 1, size);
        at_ = prefix;
        varint(size);
        at_ += size;
    }

private:
    std::byte* at_;
};

// The value of kind K without its key: its length, then its bytes.
template <class K>
[[gnu::always_inline]] inline std::size_t value_len(const typename K::value_type& value) noexcept {
    if constexpr (K::wire == WireType::varint) {
        return varint_len(K::to_varint(value));
    } else if constexpr (K::wire == WireType::sixty_four_bit) {
        return 8;
    } else {
        return varint_len(value.size()) + value.size();
    }
}

template <class K>
[[gnu::always_inline]] inline void write_value(Writer& w,
                                               const typename K::value_type& value) noexcept {
    if constexpr (K::wire == WireType::varint) {
        w.varint(K::to_varint(value));
    } else if constexpr (K::wire == WireType::sixty_four_bit) {
        auto bits = std::bit_cast<std::uint64_t>(value);
        if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
        w.raw(&bits, 8);
    } else {
        w.varint(value.size());
        w.raw(value.data(), value.size());
    }
}

// One field: key (a constant of `key_len` bytes) and value.
template <class K>
[[gnu::always_inline]] inline std::size_t field_len(std::size_t key_len,
                                                    const typename K::value_type& value) noexcept {
    return key_len + value_len<K>(value);
}
template <class K>
[[gnu::always_inline]] inline void write(Writer& w, std::uint32_t key,
                                         const typename K::value_type& value) noexcept {
    w.varint(key);
    write_value<K>(w, value);
}

// A repeated field written unpacked: one key per element.
template <class K>
[[gnu::always_inline]] inline std::size_t repeated_len(
    std::size_t key_len, const std::vector<typename K::value_type>& values) noexcept {
    std::size_t n = key_len * values.size();
    for (const auto& v : values) n += value_len<K>(v);
    return n;
}
template <class K>
[[gnu::always_inline]] inline void write_repeated(
    Writer& w, std::uint32_t key, const std::vector<typename K::value_type>& values) noexcept {
    for (const auto& v : values) write<K>(w, key, v);
}

// A repeated number written packed: one key, the run's length, the values; nothing when empty.
template <class K>
[[gnu::always_inline]] inline std::size_t packed_body_len(
    const std::vector<typename K::value_type>& values) noexcept {
    std::size_t n = 0;
    for (const auto& v : values) n += value_len<K>(v);
    return n;
}
template <class K>
[[gnu::always_inline]] inline std::size_t packed_len(
    std::size_t key_len, const std::vector<typename K::value_type>& values) noexcept {
    if (values.empty()) return 0;
    const std::size_t body = packed_body_len<K>(values);
    return key_len + varint_len(body) + body;
}
template <class K>
[[gnu::always_inline]] inline void write_packed(
    Writer& w, std::uint32_t key, const std::vector<typename K::value_type>& values) noexcept {
    if (values.empty()) return;
    w.varint(key);
    w.varint(packed_body_len<K>(values));
    for (const auto& v : values) write_value<K>(w, v);
}

// A nested message: key, the length of its encoding, its fields. The message type's encoded_len
// and encode (generated beside it) are found by argument lookup.
template <class M>
[[gnu::always_inline]] inline std::size_t message_len(std::size_t key_len,
                                                      const M& message) noexcept {
    const std::size_t body = encoded_len(message);
    return key_len + varint_len(body) + body;
}
template <class M>
[[gnu::always_inline]] inline void write_message(Writer& w, std::uint32_t key,
                                                 const M& message) noexcept {
    w.varint(key);
    w.length_prefixed([&] { encode(message, w); });
}

}  // namespace tessaro::adapters::cqg::webapi::wire
