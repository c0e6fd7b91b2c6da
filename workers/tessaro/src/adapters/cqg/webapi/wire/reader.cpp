#include "adapters/cqg/webapi/wire/reader.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "ozmira_shared/utils/text_utf8.hpp"

namespace tessaro::adapters::cqg::webapi::wire {

namespace {

// The wire types' names as errors show them, by number.
constexpr std::array<std::string_view, 6> kWireTypeNames = {
    "Varint", "SixtyFourBit", "LengthDelimited", "StartGroup", "EndGroup", "ThirtyTwoBit"};

std::string_view wire_type_name(WireType type) {
    return kWireTypeNames[static_cast<std::size_t>(type)];
}

}  // namespace

bool Reader::read_varint_slow(std::uint64_t& out) noexcept {
    if (remaining() >= 10) {
        // Every byte a varint may take is there: no bounds check per byte. Each step adds the
        // byte and takes back the continuation bit of the step before (times and ids are 5 to 7
        // bytes long, and this runs for every one of them).
        const auto* p = reinterpret_cast<const std::uint8_t*>(position_);
        std::uint64_t value = p[0];  // the fast path saw its continuation bit set
        for (unsigned i = 1; i < 9; ++i) {
            const std::uint64_t b = p[i];
            value += (b - 1U) << (7 * i);  // - 1 << 7i drops the previous byte's 0x80
            if (b < 0x80) {
                out = value;
                position_ += i + 1;
                return true;
            }
        }
        const std::uint64_t last = p[9];
        if (last > 1) return false;  // more than 64 bits, or an eleventh byte
        out = value + ((last - 1U) << 63U);
        position_ += 10;
        return true;
    }
    std::uint64_t value = 0;
    const std::byte* p = position_;
    for (unsigned i = 0; i < 10; ++i) {
        if (p == end_) return false;
        const auto b = static_cast<std::uint8_t>(*p++);
        if (i == 9 && b > 1) return false;  // more than 64 bits, or an eleventh byte
        value |= static_cast<std::uint64_t>(b & 0x7FU) << (7 * i);
        if (b < 0x80) {
            out = value;
            position_ = p;
            return true;
        }
    }
    return false;
}

std::size_t count_field_run(const Reader& reader, std::uint32_t number) noexcept {
    const std::uint64_t key = (static_cast<std::uint64_t>(number) << 3U) |
                              static_cast<std::uint64_t>(WireType::length_delimited);
    const std::byte* const end = reader.message_end();
    Reader cursor = reader;
    std::size_t count = 0;
    for (;;) {
        std::uint64_t length = 0;
        const std::byte* skipped = nullptr;
        if (!cursor.read_varint(length) || cursor.position() > end ||
            length > static_cast<std::size_t>(end - cursor.position()) ||
            !cursor.take(static_cast<std::size_t>(length), skipped)) {
            break;
        }
        ++count;
        std::uint64_t next = 0;
        if (cursor.position() == end || !cursor.read_varint(next) || next != key ||
            cursor.position() > end) {
            break;
        }
    }
    return std::max<std::size_t>(count, 1);
}

Status key_error(bool read, std::uint64_t key) {
    if (!read) return fail("invalid varint");
    if (key > std::numeric_limits<std::uint32_t>::max()) {
        return fail("invalid key value: " + std::to_string(key));
    }
    const auto wire = static_cast<unsigned>(key & 7U);
    if (wire > 5) return fail("invalid wire type value: " + std::to_string(wire));
    return fail("invalid tag value: 0");
}

Status wrong_wire_type(WireType received, WireType expected) {
    std::string text = "invalid wire type: ";
    text.append(wire_type_name(received));
    text.append(" (expected ");
    text.append(wire_type_name(expected));
    text.push_back(')');
    return fail(text);
}

Status skip_field(WireType type, std::uint32_t number, Reader& reader, int depth) {
    if (depth == 0) return fail("recursion limit reached");
    std::uint64_t length = 0;
    switch (type) {
        case WireType::varint:
            if (!reader.read_varint(length)) return fail("invalid varint");
            return {};
        case WireType::sixty_four_bit:
            length = 8;
            break;
        case WireType::thirty_two_bit:
            length = 4;
            break;
        case WireType::length_delimited:
            if (!reader.read_varint(length)) return fail("invalid varint");
            break;
        case WireType::start_group:
            for (;;) {
                std::uint32_t inner_number = 0;
                WireType inner_type = WireType::varint;
                if (Status s = read_key(reader, inner_number, inner_type); !s.ok()) return s;
                if (inner_type == WireType::end_group) {
                    if (inner_number != number) return fail("unexpected end group tag");
                    return {};
                }
                if (Status s = skip_field(inner_type, inner_number, reader, depth - 1); !s.ok()) {
                    return s;
                }
            }
        case WireType::end_group:
            return fail("unexpected end group tag");
    }
    const std::byte* skipped = nullptr;
    if (length > reader.remaining() || !reader.take(static_cast<std::size_t>(length), skipped)) {
        return fail("buffer underflow");
    }
    return {};
}

bool is_utf8(std::span<const std::byte> bytes) noexcept {
    // Broker texts (ids, symbols, names) are ASCII almost always: eight bytes at a time while none
    // has its high bit set. An ASCII byte is a whole character, so the rest starts on one.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t ascii = 0;
    while (bytes.size() - ascii >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p + ascii, sizeof word);
        if ((word & 0x8080808080808080U) != 0) break;
        ascii += 8;
    }
    return ozmira_shared::utils::text::is_valid_utf8(p + ascii, bytes.size() - ascii);
}

}  // namespace tessaro::adapters::cqg::webapi::wire
