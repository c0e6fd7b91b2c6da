// The values of the JSON form (json.hpp), for the generated readers and writers of each message.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "adapters/cqg/webapi/testing/json.hpp"
#include "adapters/cqg/webapi/wire/kinds.hpp"

namespace tessaro::adapters::cqg::webapi::wire {

// Each pair of digits makes one byte, high digit first: "0aFF" gives 0x0a, 0xff. Upper case is
// accepted here although the writer emits lower case, and an empty text gives an empty list.
inline bool json_read_hex(const nlohmann::json& in, std::vector<std::byte>& out, JsonError& error) {
    if (!in.is_string()) return error.fail("expected hex text");
    const auto& text = in.get_ref<const std::string&>();
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Checked before the loop, which takes two digits per step; an odd length would leave the last
    // one without a partner.
    if (text.size() % 2 != 0) return error.fail("expected hex text of whole bytes");
    // Up to here a failure leaves `out` as it was; a bad digit further on leaves the bytes decoded
    // before it.
    out.clear();
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return error.fail("expected hex text");
        out.push_back(static_cast<std::byte>((high << 4) | low));
    }
    return true;
}

inline std::string json_hex_text(const std::vector<std::byte>& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::byte b : bytes) {
        // Unsigned, so both shift and mask give an index from 0 to 15.
        const auto u = static_cast<unsigned>(b);
        text.push_back(kHex[u >> 4U]);
        text.push_back(kHex[u & 0xFU]);
    }
    return text;
}

// One value of kind K.
template <class K>
bool json_read(const nlohmann::json& in, typename K::value_type& out, JsonError& error) {
    using T = typename K::value_type;
    // The branch follows the C++ value type, so kinds that share one are read alike. bool has to
    // come before the unsigned test, because std::is_unsigned_v<bool> is true.
    if constexpr (std::is_same_v<T, bool>) {
        if (!in.is_boolean()) return error.fail("expected true or false");
        out = in.get<bool>();
    } else if constexpr (std::is_same_v<T, double>) {
        // Integers pass as well: 3 is read as 3.0.
        if (in.is_number()) {
            out = in.get<double>();
        } else if (in == "nan") {
            out = std::numeric_limits<double>::quiet_NaN();
        } else if (in.is_string() && in.get_ref<const std::string&>().starts_with("nan:")) {
            const auto& text = in.get_ref<const std::string&>();
            std::vector<std::byte> bits;
            JsonError ignored;
            // The length test (4 for the prefix, 16 digits) guarantees exactly eight bytes for the
            // pattern below. The inner error is dropped in favour of one message covering both
            // failures.
            if (text.size() != 4 + 16 ||
                !json_read_hex(nlohmann::json(text.substr(4)), bits, ignored))
                return error.fail("expected nan: and 16 hex digits");
            // The first byte ends up most significant, so "nan:7ff0000000000001" becomes
            // 0x7ff0000000000001.
            std::uint64_t pattern = 0;
            for (const std::byte b : bits)
                pattern = (pattern << 8U) | static_cast<std::uint64_t>(b);
            out = std::bit_cast<double>(pattern);
            // Sixteen valid digits may still spell an ordinary number: 3ff0000000000000 is 1.0 and
            // is refused.
            if (!std::isnan(out)) return error.fail("expected the bits of a NaN");
        } else if (in == "inf") {
            out = std::numeric_limits<double>::infinity();
        } else if (in == "-inf") {
            out = -std::numeric_limits<double>::infinity();
        } else {
            return error.fail("expected a number");
        }
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!in.is_string()) return error.fail("expected a string");
        out = in.get<std::string>();
    } else if constexpr (std::is_same_v<T, std::vector<std::byte>>) {
        return json_read_hex(in, out, error);
    } else if constexpr (std::is_unsigned_v<T>) {
        // The parser stores an integer literal without a minus sign as unsigned, so -1 and 5.0
        // both fail the first test. The range is compared in 64 bits before narrowing: for a
        // 32-bit type 4294967295 passes and 4294967296 fails.
        if (!in.is_number_unsigned() || in.get<std::uint64_t>() > std::numeric_limits<T>::max())
            return error.fail("expected an unsigned integer of " + std::to_string(sizeof(T) * 8) +
                              " bits");
        out = static_cast<T>(in.get<std::uint64_t>());
    } else {
        // Non-negative values are compared as uint64, so one above the int64 range cannot wrap to
        // a negative and slip through; is_number_integer is true for unsigned values too, hence
        // their exclusion from the second half. For 32 bits, 2147483647 passes the first half,
        // -2147483648 the second, and 2147483648 neither.
        const bool fits = (in.is_number_unsigned() &&
                           in.get<std::uint64_t>() <=
                               static_cast<std::uint64_t>(std::numeric_limits<T>::max())) ||
                          (in.is_number_integer() && !in.is_number_unsigned() &&
                           in.get<std::int64_t>() >= std::numeric_limits<T>::min() &&
                           in.get<std::int64_t>() <= std::numeric_limits<T>::max());
        if (!fits)
            return error.fail("expected an integer of " + std::to_string(sizeof(T) * 8) + " bits");
        out = static_cast<T>(in.get<std::int64_t>());
    }
    return true;
}

template <class K>
void json_write(nlohmann::json& out, const typename K::value_type& value) {
    using T = typename K::value_type;
    // JSON has no number for NaN or infinity, and the library would dump them as null, so they are
    // written as the texts json_read accepts.
    if constexpr (std::is_same_v<T, double>) {
        if (std::isnan(value)) {
            // The quiet NaN as "nan"; any other keeps its bits, so a value reads back the same.
            const auto pattern = std::bit_cast<std::uint64_t>(value);
            // Compared by bits because a NaN is unequal even to itself.
            if (pattern == std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN())) {
                out = "nan";
            } else {
                std::vector<std::byte> bits;
                // Most significant byte first, the order json_read folds them back in. A quiet NaN
                // with its sign bit set, 0xfff8000000000000, gives "nan:fff8000000000000".
                for (int shift = 56; shift >= 0; shift -= 8)
                    bits.push_back(
                        static_cast<std::byte>((pattern >> static_cast<unsigned>(shift)) & 0xFFU));
                out = "nan:" + json_hex_text(bits);
            }
        } else if (std::isinf(value)) {
            out = value > 0 ? "inf" : "-inf";
        } else {
            out = value;
        }
    } else if constexpr (std::is_same_v<T, std::vector<std::byte>>) {
        out = json_hex_text(value);
    } else {
        out = value;
    }
}

template <class K>
bool json_read_list(const nlohmann::json& in, std::vector<typename K::value_type>& out,
                    JsonError& error) {
    if (!in.is_array()) return error.fail("expected an array");
    out.clear();
    out.reserve(in.size());
    // Stops at the first bad element, whose slot is already appended, so `out` is of no use after
    // a failure. The index wraps the error's path: a failure in the third element adds "[2]".
    for (std::size_t i = 0; i < in.size(); ++i)
        if (!json_read<K>(in[i], out.emplace_back(), error))
            return error.within("[" + std::to_string(i) + "]");
    return true;
}

template <class K>
void json_write_list(nlohmann::json& out, const std::vector<typename K::value_type>& values) {
    // Made an array before the loop, so an empty list is written as [] and not null.
    out = nlohmann::json::array();
    for (const auto& value : values) json_write<K>(out.emplace_back(), value);
}

// A list of messages; read_json and write_json of the element are found with it.
template <class M>
bool json_read_messages(const nlohmann::json& in, std::vector<M>& out, JsonError& error) {
    if (!in.is_array()) return error.fail("expected an array");
    out.clear();
    out.reserve(in.size());
    // The index goes around whatever path the element's reader recorded: with "price" already
    // there, the second element's error reads "[1].price".
    for (std::size_t i = 0; i < in.size(); ++i)
        if (!read_json(in[i], out.emplace_back(), error))
            return error.within("[" + std::to_string(i) + "]");
    return true;
}

template <class M>
void json_write_messages(nlohmann::json& out, const std::vector<M>& values, JsonWriting& writing) {
    out = nlohmann::json::array();
    // All elements share one `writing`, so a secret hidden in one of them is still flagged when
    // the list is done.
    for (const auto& value : values) write_json(value, out.emplace_back(), writing);
}

// The flag is set here and not cleared, so it tells whether anything was hidden across all writes
// made with the same `writing`. An empty value is hidden and flagged too, so the output does not
// show that it was empty.
inline void json_write_secret(nlohmann::json& out, const std::string& value, JsonWriting& writing) {
    if (writing.hide_secrets) {
        out = "<hidden>";
        writing.hid_secret = true;
    } else {
        out = value;
    }
}

}  // namespace tessaro::adapters::cqg::webapi::wire
