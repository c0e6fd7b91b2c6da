// The decoding runtime: a cursor over one received frame and the rules every generated decoder
// applies per field (wire type checks, varints, strings, packed and unpacked lists, nested
// messages, unknown fields skipped). The frame is read in place, one forward pass, and never
// copied as a whole; what a message keeps it copies out.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "adapters/cqg/webapi/wire/decode_error.hpp"
#include "adapters/cqg/webapi/wire/kinds.hpp"

namespace tessaro::adapters::cqg::webapi::wire {

// How many message levels the fields of a frame's root may nest below it.
inline constexpr int kRecursionLimit = 100;

class Reader {
public:
    explicit Reader(std::span<const std::byte> bytes) noexcept
        : position_(bytes.data()), end_(bytes.data() + bytes.size()), message_end_(end_) {}

    [[nodiscard]] std::size_t remaining() const noexcept {
        return static_cast<std::size_t>(end_ - position_);
    }
    [[nodiscard]] const std::byte* position() const noexcept { return position_; }

    // A varint of at most ten bytes whose tenth byte is 0 or 1; false (nothing consumed that
    // matters: the frame fails) when it is cut off, longer or too large.
    bool read_varint(std::uint64_t& out) noexcept {
        if (position_ != end_ && static_cast<std::uint8_t>(*position_) < 0x80) {
            out = static_cast<std::uint8_t>(*position_++);
            return true;
        }
        return read_varint_slow(out);
    }

    // The next n bytes, when that many remain.
    bool take(std::size_t n, const std::byte*& start) noexcept {
        if (n > remaining()) return false;
        start = position_;
        position_ += n;
        return true;
    }

    // Where the message whose fields are being read ends (the frame's end at its root).
    [[nodiscard]] const std::byte* message_end() const noexcept { return message_end_; }
    void set_message_end(const std::byte* end) noexcept { message_end_ = end; }

private:
    bool read_varint_slow(std::uint64_t& out) noexcept;

    const std::byte* position_;
    const std::byte* end_;
    const std::byte* message_end_;
};

// How many length-delimited occurrences of field `number` follow one another from the cursor (at
// the first one's length) to the end of the message being read: at least 1. Reads nothing past
// that message, so the count never exceeds what the message itself holds.
std::size_t count_field_run(const Reader& reader, std::uint32_t number) noexcept;

// The error of a key that failed read_key's checks, in their order.
Status key_error(bool read, std::uint64_t key);

// A key: field number and wire type, after the checks in their order (a malformed varint, a key
// above 32 bits, wire type 6 or 7, field number 0). Inline: every field passes here.
inline Status read_key(Reader& reader, std::uint32_t& number, WireType& type) {
    std::uint64_t key = 0;
    const bool read = reader.read_varint(key);
    if (read && key >= 8 && key <= 0xFFFFFFFFU && (key & 7U) <= 5) [[likely]] {
        number = static_cast<std::uint32_t>(key >> 3U);
        type = static_cast<WireType>(key & 7U);
        return {};
    }
    return key_error(read, key);
}

// "invalid wire type: <received> (expected <expected>)".
Status wrong_wire_type(WireType received, WireType expected);

// Consumes one field of a number the message does not know (groups with their inner fields),
// keeping nothing; fails at depth 0.
Status skip_field(WireType type, std::uint32_t number, Reader& reader, int depth);

// True when `bytes` are valid UTF-8.
bool is_utf8(std::span<const std::byte> bytes) noexcept;

// One scalar value of kind K (the wire type already checked).
template <class K>
Status read_value(Reader& reader, typename K::value_type& out) {
    if constexpr (K::wire == WireType::varint) {
        std::uint64_t v = 0;
        if (!reader.read_varint(v)) return fail("invalid varint");
        out = K::from_varint(v);
        return {};
    } else if constexpr (K::wire == WireType::sixty_four_bit) {
        const std::byte* at = nullptr;
        if (!reader.take(8, at)) return fail("buffer underflow");
        std::uint64_t bits = 0;
        std::memcpy(&bits, at, 8);
        if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
        out = std::bit_cast<double>(bits);
        return {};
    } else {
        std::uint64_t length = 0;
        if (!reader.read_varint(length)) return fail("invalid varint");
        const std::byte* at = nullptr;
        if (length > reader.remaining() || !reader.take(static_cast<std::size_t>(length), at)) {
            return fail("buffer underflow");
        }
        const std::span<const std::byte> bytes(at, static_cast<std::size_t>(length));
        if constexpr (std::is_same_v<K, String>) {
            if (!is_utf8(bytes)) {
                out.clear();
                return fail("invalid string value: data is not UTF-8 encoded");
            }
            out.assign(reinterpret_cast<const char*>(at), bytes.size());
        } else {
            out.assign(bytes.begin(), bytes.end());
        }
        return {};
    }
}

// A singular field of kind K: the last occurrence wins.
template <class K>
Status read(WireType type, Reader& reader, typename K::value_type& out) {
    if (type != K::wire) return wrong_wire_type(type, K::wire);
    return read_value<K>(reader, out);
}

// A repeated field of kind K: each occurrence appends; numbers also arrive packed (one length,
// then values until exactly that many bytes are consumed).
template <class K>
Status read_repeated(WireType type, Reader& reader, std::vector<typename K::value_type>& out) {
    constexpr bool numeric = K::wire == WireType::varint || K::wire == WireType::sixty_four_bit;
    if (numeric && type == WireType::length_delimited) {
        std::uint64_t length = 0;
        if (!reader.read_varint(length)) return fail("invalid varint");
        if (length > reader.remaining()) return fail("buffer underflow");
        const std::size_t limit = reader.remaining() - static_cast<std::size_t>(length);
        while (reader.remaining() > limit) {
            if (Status s = read_value<K>(reader, out.emplace_back()); !s.ok()) return s;
        }
        if (reader.remaining() != limit) return fail("delimited length exceeded");
        return {};
    }
    if (type != K::wire) return wrong_wire_type(type, K::wire);
    return read_value<K>(reader, out.emplace_back());
}

// Merges one length-delimited nested message into `message`; its fields are decoded one level
// deeper. The message type's merge_field (generated beside it) is found by argument lookup.
template <class M>
Status merge_nested(WireType type, M& message, Reader& reader, int depth) {
    if (type != WireType::length_delimited)
        return wrong_wire_type(type, WireType::length_delimited);
    if (depth == 0) return fail("recursion limit reached");
    std::uint64_t length = 0;
    if (!reader.read_varint(length)) return fail("invalid varint");
    if (length > reader.remaining()) return fail("buffer underflow");
    const std::size_t limit = reader.remaining() - static_cast<std::size_t>(length);
    const std::byte* outer_end = reader.message_end();
    reader.set_message_end(reader.position() + length);
    while (reader.remaining() > limit) {
        std::uint32_t number = 0;
        WireType field_type = WireType::varint;
        if (Status s = read_key(reader, number, field_type); !s.ok()) return s;
        if (Status s = merge_field(message, number, field_type, reader, depth - 1); !s.ok())
            return s;
    }
    if (reader.remaining() != limit) return fail("delimited length exceeded");
    reader.set_message_end(outer_end);
    return {};
}

// A repeated nested message (field `number`): each occurrence decodes a fresh value and appends
// it. Decoded values are large (hundreds of bytes to kilobytes), so a list that must grow makes
// room at once for the run of occurrences ahead (still at least doubling): no element is moved
// for every power of two of a list that arrives in one run, as protocol encoders write lists.
template <class M>
Status read_repeated_message(WireType type, std::uint32_t number, std::vector<M>& out,
                             Reader& reader, int depth) {
    if (type != WireType::length_delimited)
        return wrong_wire_type(type, WireType::length_delimited);
    if (out.size() == out.capacity()) {
        out.reserve(std::max(out.size() + count_field_run(reader, number), 2 * out.size()));
    }
    return merge_nested(type, out.emplace_back(), reader, depth);
}

// A whole frame as message M: its fields are decoded at depth kRecursionLimit; on the first error
// nothing of the message is kept.
template <class M>
Status decode_root(std::span<const std::byte> bytes, M& message) {
    Reader reader(bytes);
    while (reader.remaining() != 0) {
        std::uint32_t number = 0;
        WireType type = WireType::varint;
        if (Status s = read_key(reader, number, type); !s.ok()) return s;
        if (Status s = merge_field(message, number, type, reader, kRecursionLimit); !s.ok())
            return s;
    }
    return {};
}

}  // namespace tessaro::adapters::cqg::webapi::wire
