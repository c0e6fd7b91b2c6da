// The value rules every VKM record reader shares, as member codecs of the record codec
// (`.with<...>()` on a member). The strict rules are the codec's own types: a text
// (`std::string`, "a string"), an optional text, a 32- or 64-bit integer ("i32", "i64", "u64"),
// a float ("f64"), a flag ("a boolean"), a list of integers or of records ("a sequence"). What the
// back end sends loosely is read here:
// - `StringOrEmpty`: null reads as the empty text;
// - `NonEmptyText`: a text that is not blank once trimmed of Unicode white space, kept untrimmed;
// - `LenientTextList`: any value as a list of texts, never failing (texts trimmed, blanks dropped,
//   numbers as their number text, everything else dropped);
// - `LenientPrice`: null, a finite number, or a text holding a finite decimal number (trimmed;
//   blank reads as absent);
// - `NarrowedOpenInterest`: any integer, read as "i128" and kept only when it fits a u64 (a
//   negative one reads as absent).
//
// Every reader works on one value; the record readers stop at the first failure, so no partial
// record is ever returned.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace ozmira_shared::codec::detail {
class TextReader;
class TextWriter;
struct TreeReader;
struct TreeWriter;
}  // namespace ozmira_shared::codec::detail

namespace tessaro::adapters::vkm::dtos::decoders {

namespace codec = ozmira_shared::codec;
namespace cd = ozmira_shared::codec::detail;

inline constexpr std::string_view kNonEmptyStringText = "expected a non-empty string";
inline constexpr std::string_view kNumericPriceText = "expected finite numeric price";
inline constexpr std::string_view kStringPriceText = "expected finite string price";
inline constexpr std::string_view kPriceKindText = "expected numeric or string price";

using StringOrEmpty = codec::NullAsDefault<std::string>;

struct NonEmptyText {
    static std::string expecting() { return "a string"; }
    static bool read(cd::TextReader& r, std::string& out);
    static bool read(cd::TreeReader& t, const codec::Value& v, std::string& out);
    static void write(cd::TextWriter& w, const std::string& v);
    static codec::Value to_value(cd::TreeWriter& w, const std::string& v);
};

struct LenientTextList {
    static std::string expecting() { return "a sequence"; }
    static bool read(cd::TextReader& r, std::vector<std::string>& out);
    static bool read(cd::TreeReader& t, const codec::Value& v, std::vector<std::string>& out);
    static void write(cd::TextWriter& w, const std::vector<std::string>& v);
    static codec::Value to_value(cd::TreeWriter& w, const std::vector<std::string>& v);
};

struct LenientPrice {
    static constexpr bool described_nullable = true;
    static std::string expecting() { return "a price"; }
    static bool read(cd::TextReader& r, std::optional<double>& out);
    static bool read(cd::TreeReader& t, const codec::Value& v, std::optional<double>& out);
    static void write(cd::TextWriter& w, const std::optional<double>& v);
    static codec::Value to_value(cd::TreeWriter& w, const std::optional<double>& v);
};

struct NarrowedOpenInterest {
    static constexpr bool described_nullable = true;
    static std::string expecting() { return "i128"; }
    static bool read(cd::TextReader& r, std::optional<std::uint64_t>& out);
    static bool read(cd::TreeReader& t, const codec::Value& v, std::optional<std::uint64_t>& out);
    static void write(cd::TextWriter& w, const std::optional<std::uint64_t>& v);
    static codec::Value to_value(cd::TreeWriter& w, const std::optional<std::uint64_t>& v);
};

// The text of one value as the lenient list takes it: a string trimmed (none when blank), a
// number as its number text, anything else none.
std::optional<std::string> value_as_text(const codec::Value& v);

// A JSON number as text: integers as their digits, floats in the shortest form that reads back
// ("2.0", "100.0", "1e16", "1.5e-7", "0.00001", "-0.0").
std::string number_text(const codec::Value& v);

// The price a text holds, by the lenient price rule; a failure is kStringPriceText.
std::optional<double> parse_price_text(std::string_view trimmed, bool& ok);

// The position of `key` among a declared record's members (byte for byte, no aliases), or the
// member count when it names none. A view of the record's one declaration.
template <class T, std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> declared_member_names(
    std::index_sequence<I...>) {
    return {codec::field_at<I>(codec::Describe<T>::decl.fields).name...};
}

template <class T>
constexpr std::size_t declared_member_count() noexcept {
    return std::remove_cvref_t<decltype(codec::Describe<T>::decl)>::size;
}

template <class T>
std::size_t declared_member_position(std::string_view key) noexcept {
    constexpr std::size_t n = declared_member_count<T>();
    static constexpr auto names = declared_member_names<T>(std::make_index_sequence<n>{});
    for (std::size_t i = 0; i < n; ++i)
        if (names[i].size() == key.size() && names[i] == key) return i;
    return n;
}

}  // namespace tessaro::adapters::vkm::dtos::decoders
