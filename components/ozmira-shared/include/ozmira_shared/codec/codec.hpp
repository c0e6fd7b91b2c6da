// The record codec: readers and writers for every declared record, enumeration and tagged union.
//
// Include this header where records are read or written (it holds the reader and writer
// templates); record headers need only declare.hpp. See docs/codec.md.
//
//     auto quote = codec::read_text<Quote>(payload);       // Result<Quote, codec::Error>
//     if (!quote) log(quote.error().text());                // "... at line 1 column 17"
//     std::string body = codec::write_text(*quote);         // compact, declaration order
//     codec::Value tree = codec::to_value(*quote);          // members sorted by name
#pragma once

#include <array>
#include <bitset>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/detail/core.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::codec {

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// "Absent" for a member left out when absent: no value, or an empty list, map or text.
template <class T>
bool is_absent(const T& v) {
    if constexpr (is_optional<T>::value) return !v.has_value();
    else if constexpr (requires { v.empty(); }) return v.empty();
    else return false;
}

// Name lookup for member and variant names: length first, then the bytes, starting from where
// the previous match left off (members mostly arrive in declaration order).
template <std::size_t N>
inline int match_name(const std::array<std::string_view, N>& names, std::string_view key, std::size_t& hint) {
    for (std::size_t k = 0; k < N; ++k) {
        std::size_t j = hint + k;
        if (j >= N) j -= N;
        const auto& n = names[j];
        if (n.size() == key.size() && std::char_traits<char>::compare(n.data(), key.data(), n.size()) == 0) {
            hint = j + 1;
            return static_cast<int>(j);
        }
    }
    return -1;
}

template <std::size_t N>
inline int match_name(const std::array<std::string_view, N>& names, std::string_view key) {
    std::size_t hint = 0;
    return match_name(names, key, hint);
}

inline std::string struct_text(std::string_view name) {
    std::string s = "struct ";
    s += name;
    return s;
}

inline std::string struct_len_text(std::string_view name, std::size_t n) {
    std::string s = "struct ";
    s += name;
    s += " with ";
    s += std::to_string(n);
    s += n == 1 ? " element" : " elements";
    return s;
}

inline std::string in_sequence_text(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

// Reads a unit variant name (a string, or an object whose one member is the name with null)
// from text. `unit_expected` names what a non-null member value should have been.
template <std::size_t N>
bool read_variant_name_text(TextReader& r, const std::array<std::string_view, N>& names, int& index,
                            std::string_view unit_expected) {
    r.skip_ws();
    if (r.at_end()) return r.eof_value();
    const char c = r.peek();
    std::string_view key;
    if (c == '"') {
        if (!r.read_key(key)) return false;
        index = match_name(names, key);
        if (index < 0) return r.fail(ErrorKind::unknown_variant, msg_unknown("variant", key, names.data(), N));
        return true;
    }
    if (c != '{') return r.fail_peek(Syntax::expected_value);
    if (!r.enter()) return false;
    r.bump();
    r.skip_ws();
    if (r.at_end()) return r.eof_value();
    if (r.peek() != '"') return r.invalid_type("variant identifier");
    if (!r.read_key(key)) return false;
    index = match_name(names, key);
    if (index < 0) return r.fail(ErrorKind::unknown_variant, msg_unknown("variant", key, names.data(), N));
    if (!r.colon()) return false;
    r.skip_ws();
    if (r.at_end()) return r.eof_value();
    if (r.peek() == 'n') {
        if (!r.read_literal("ull", 3)) return false;
    } else {
        return r.invalid_type(unit_expected);
    }
    r.skip_ws();
    if (r.at_end()) return r.fail_here(Syntax::eof_object);
    if (r.peek() != '}') return r.fail_here(Syntax::expected_value);
    r.bump();
    r.leave();
    return true;
}

template <std::size_t N>
bool read_variant_name_tree(TreeReader& t, const Value& v, const std::array<std::string_view, N>& names, int& index,
                            std::string_view unit_expected) {
    const Value* inner = nullptr;
    std::string_view key;
    if (v.is_string()) {
        key = v.as_string();
    } else if (v.is_object()) {
        const auto& obj = v.as_object();
        if (obj.size() != 1) return t.fail(ErrorKind::invalid_value, msg_invalid_value("map", "map with a single key"));
        key = obj.front().first;
        inner = &obj.front().second;
    } else {
        return t.invalid_type(v, "string or map");
    }
    index = match_name(names, key);
    if (index < 0) return t.fail(ErrorKind::unknown_variant, msg_unknown("variant", key, names.data(), N));
    if (inner && !inner->is_null()) {
        // Buffered content also takes an empty object for a unit.
        const bool empty_object = t.content && inner->is_object() && inner->as_object().empty();
        if (!empty_object) return t.invalid_type(*inner, unit_expected);
    }
    return true;
}

// A value tree from buffered content: objects sorted, a repeated name keeping the later value.
Value to_tree(const Value& content);

}  // namespace detail

// ---- scalars ----------------------------------------------------------------------------------

template <>
struct Codec<bool> {
    static std::string expecting() { return "a boolean"; }
    static bool read(detail::TextReader& r, bool& out) {
        r.skip_ws();
        if (r.at_end()) return r.eof_value();
        const char c = r.peek();
        if (c == 't') {
            out = true;
            return r.read_literal("rue", 3);
        }
        if (c == 'f') {
            out = false;
            return r.read_literal("alse", 4);
        }
        return r.invalid_type(expecting());
    }
    static bool read(detail::TreeReader& t, const Value& v, bool& out) {
        if (!v.is_bool()) return t.invalid_type(v, expecting());
        out = v.as_bool();
        return true;
    }
    static void write(detail::TextWriter& w, bool v) { w.boolean(v); }
    static Value to_value(bool v) { return Value(v); }
};

namespace detail {
// By width and sign, so `long long` and `std::int64_t` (distinct types here) read alike.
template <class I>
constexpr std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<I>;
    if constexpr (sizeof(I) == 1) return s ? "i8" : "u8";
    else if constexpr (sizeof(I) == 2) return s ? "i16" : "u16";
    else if constexpr (sizeof(I) == 4) return s ? "i32" : "u32";
    else return s ? "i64" : "u64";
}

template <class I>
bool integer_from(const Number& n, I& out) {
    if (n.kind == Number::u64) {
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return false;
        out = static_cast<I>(n.u);
        return true;
    }
    if constexpr (std::is_unsigned_v<I>) {
        return false;
    } else {
        if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) return false;
        out = static_cast<I>(n.i);
        return true;
    }
}
}  // namespace detail

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>>> {
    static std::string expecting() { return std::string(detail::integer_name<I>()); }
    static bool read(detail::TextReader& r, I& out) {
        r.skip_ws();
        if (r.at_end()) return r.eof_value();
        const char c = r.peek();
        if (c != '-' && (c < '0' || c > '9')) return r.invalid_type(expecting());
        detail::Number n;
        if (!r.read_number(n)) return false;
        if (n.kind == detail::Number::f64)
            return r.fail(ErrorKind::invalid_type, detail::msg_invalid_type(detail::found_number(n), expecting()));
        if (!detail::integer_from(n, out))
            return r.fail(ErrorKind::invalid_value, detail::msg_invalid_value(detail::found_number(n), expecting()));
        return true;
    }
    static bool read(detail::TreeReader& t, const Value& v, I& out) {
        detail::Number n;
        if (v.kind() == Value::Kind::unsigned_integer) {
            n.u = v.as_unsigned();
        } else if (v.kind() == Value::Kind::signed_integer) {
            n.kind = detail::Number::i64;
            n.i = v.as_signed();
        } else {
            return t.invalid_type(v, expecting());
        }
        if (!detail::integer_from(n, out))
            return t.fail(ErrorKind::invalid_value, detail::msg_invalid_value(detail::found_number(n), expecting()));
        return true;
    }
    static void write(detail::TextWriter& w, I v) {
        if constexpr (std::is_signed_v<I>) w.signed_integer(v);
        else w.unsigned_integer(v);
    }
    static Value to_value(I v) {
        if constexpr (std::is_signed_v<I>) return Value(static_cast<long long>(v));
        else return Value(static_cast<unsigned long long>(v));
    }
};

template <class F>
struct Codec<F, std::enable_if_t<std::is_floating_point_v<F>>> {
    static std::string expecting() { return sizeof(F) == 4 ? "f32" : "f64"; }
    static bool read(detail::TextReader& r, F& out) {
        r.skip_ws();
        if (r.at_end()) return r.eof_value();
        const char c = r.peek();
        if (c != '-' && (c < '0' || c > '9')) return r.invalid_type(expecting());
        detail::Number n;
        if (!r.read_number(n)) return false;
        switch (n.kind) {
            case detail::Number::u64: out = static_cast<F>(n.u); break;
            case detail::Number::i64: out = static_cast<F>(n.i); break;
            case detail::Number::f64: out = static_cast<F>(n.f); break;
        }
        return true;
    }
    static bool read(detail::TreeReader& t, const Value& v, F& out) {
        if (!v.is_number()) return t.invalid_type(v, expecting());
        out = static_cast<F>(v.to_double());
        return true;
    }
    static void write(detail::TextWriter& w, F v) {
        if constexpr (sizeof(F) == 4) w.floating(v);
        else w.floating(static_cast<double>(v));
    }
    static Value to_value(F v) {
        // The tree holds what the text writer would print: a non-finite float becomes null, and
        // a 32-bit float its shortest 32-bit digits (0.1f stays 0.1).
        double d = static_cast<double>(v);
        if constexpr (sizeof(F) == 4) {
            std::string digits;
            detail::append_float(digits, v);
            if (d == d && d != std::numeric_limits<double>::infinity() && d != -std::numeric_limits<double>::infinity())
                d = std::strtod(digits.c_str(), nullptr);
        }
        if (d != d || d == std::numeric_limits<double>::infinity() || d == -std::numeric_limits<double>::infinity())
            return Value();
        return Value(d);
    }
};

template <>
struct Codec<std::string> {
    static std::string expecting() { return "a string"; }
    static bool read(detail::TextReader& r, std::string& out) {
        r.skip_ws();
        if (r.at_end()) return r.eof_value();
        if (r.peek() != '"') return r.invalid_type(expecting());
        return r.read_string(out);
    }
    static bool read(detail::TreeReader& t, const Value& v, std::string& out) {
        if (!v.is_string()) return t.invalid_type(v, expecting());
        out = v.as_string();
        return true;
    }
    static void write(detail::TextWriter& w, const std::string& v) { w.string(v); }
    static Value to_value(const std::string& v) { return Value(v); }
};

// Exactly null (a data member that carries nothing).
template <>
struct Codec<Unit> {
    static std::string expecting() { return "unit"; }
    static bool read(detail::TextReader& r, Unit&) {
        r.skip_ws();
        if (r.at_end()) return r.eof_value();
        if (r.peek() != 'n') return r.invalid_type(expecting());
        return r.read_literal("ull", 3);
    }
    static bool read(detail::TreeReader& t, const Value& v, Unit&) {
        if (!v.is_null()) return t.invalid_type(v, expecting());
        return true;
    }
    static void write(detail::TextWriter& w, const Unit&) { w.null(); }
    static Value to_value(const Unit&) { return Value(); }
};

// Any JSON value (a value tree: objects sorted by name).
template <>
struct Codec<Value> {
    static std::string expecting() { return "any valid JSON value"; }
    static bool read(detail::TextReader& r, Value& out) { return r.read_value(out, false); }
    static bool read(detail::TreeReader& t, const Value& v, Value& out) {
        out = t.content ? detail::to_tree(v) : v;
        return true;
    }
    static void write(detail::TextWriter& w, const Value& v) { w.value(v); }
    static Value to_value(const Value& v) { return v; }
};

// A member codec: null reads as the type's empty value (an empty text, zero, an empty list);
// anything else is read as the type itself. Written as the type.
template <class T>
struct NullAsDefault {
    static std::string expecting() { return Codec<T>::expecting(); }
    static bool read(detail::TextReader& r, T& out) {
        r.skip_ws();
        if (!r.at_end() && r.peek() == 'n') {
            out = T{};
            return r.read_literal("ull", 3);
        }
        return Codec<T>::read(r, out);
    }
    static bool read(detail::TreeReader& t, const Value& v, T& out) {
        if (v.is_null()) {
            out = T{};
            return true;
        }
        return Codec<T>::read(t, v, out);
    }
    static void write(detail::TextWriter& w, const T& v) { Codec<T>::write(w, v); }
    static Value to_value(const T& v) { return Codec<T>::to_value(v); }
};

// ---- optional, lists, maps --------------------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
    static std::string expecting() { return Codec<T>::expecting(); }
    static bool read(detail::TextReader& r, std::optional<T>& out) {
        r.skip_ws();
        if (!r.at_end() && r.peek() == 'n') {
            out.reset();
            return r.read_literal("ull", 3);
        }
        return Codec<T>::read(r, out.emplace());
    }
    static bool read(detail::TreeReader& t, const Value& v, std::optional<T>& out) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        return Codec<T>::read(t, v, out.emplace());
    }
    static void write(detail::TextWriter& w, const std::optional<T>& v) {
        if (v) Codec<T>::write(w, *v);
        else w.null();
    }
    static Value to_value(const std::optional<T>& v) { return v ? Codec<T>::to_value(*v) : Value(); }
};

namespace detail {
// Lists and ordered sets: JSON arrays. A list keeps every element in order; a set keeps a value
// given twice once and writes its values ascending.
template <class C>
struct SequenceCodec {
    using T = typename C::value_type;
    static constexpr bool is_list = requires(C& c) { c.emplace_back(); };

    static std::string expecting() { return "a sequence"; }
    static bool read_element(TextReader& r, C& out) {
        if constexpr (is_list) {
            return Codec<T>::read(r, out.emplace_back());
        } else {
            T value{};
            if (!Codec<T>::read(r, value)) return false;
            out.insert(std::move(value));
            return true;
        }
    }
    static bool read_element(TreeReader& t, const Value& v, C& out) {
        if constexpr (is_list) {
            return Codec<T>::read(t, v, out.emplace_back());
        } else {
            T value{};
            if (!Codec<T>::read(t, v, value)) return false;
            out.insert(std::move(value));
            return true;
        }
    }
    static bool read(TextReader& r, C& out) {
        r.skip_ws();
        if (r.at_end()) return r.eof_value();
        if (r.peek() != '[') return r.invalid_type(expecting());
        if (!r.enter()) return false;
        r.bump();
        out.clear();
        bool first = true, more = false;
        for (;;) {
            if (!r.next_element(first, more)) return false;
            if (!more) break;
            if (!read_element(r, out)) return false;
        }
        r.bump();
        r.leave();
        return true;
    }
    static bool read(TreeReader& t, const Value& v, C& out) {
        if (!v.is_array()) return t.invalid_type(v, expecting());
        const auto& arr = v.as_array();
        out.clear();
        if constexpr (is_list) out.reserve(arr.size());
        for (std::size_t i = 0; i < arr.size(); ++i) {
            t.enter_index(i);
            if (!read_element(t, arr[i], out)) return false;
            t.leave();
        }
        return true;
    }
    static void write(TextWriter& w, const C& v) {
        w.begin_array();
        bool first = true;
        for (const auto& e : v) {
            w.element(first);
            Codec<T>::write(w, e);
        }
        w.end_array(first);
    }
    static Value to_value(const C& v) {
        Value::Array arr;
        arr.reserve(v.size());
        for (const auto& e : v) arr.push_back(Codec<T>::to_value(e));
        return Value(std::move(arr));
    }
};
}  // namespace detail

template <class T, class A>
struct Codec<std::vector<T, A>> : detail::SequenceCodec<std::vector<T, A>> {};
template <class T, class C, class A>
struct Codec<std::set<T, C, A>> : detail::SequenceCodec<std::set<T, C, A>> {};

namespace detail {
// Maps keyed by text. A name given twice keeps the later value.
template <class M>
struct MapCodec {
    using V = typename M::mapped_type;
    static std::string expecting() { return "a map"; }
    static bool read(TextReader& r, M& out) {
        r.skip_ws();
        if (r.at_end()) return r.eof_value();
        if (r.peek() != '{') return r.invalid_type(expecting());
        if (!r.enter()) return false;
        r.bump();
        out.clear();
        bool first = true, more = false;
        std::string key;
        for (;;) {
            if (!r.next_member(first, more)) return false;
            if (!more) break;
            if (!r.read_string(key) || !r.colon()) return false;
            V value{};
            if (!Codec<V>::read(r, value)) return false;
            out.insert_or_assign(key, std::move(value));
        }
        r.bump();
        r.leave();
        return true;
    }
    static bool read(TreeReader& t, const Value& v, M& out) {
        if (!v.is_object()) return t.invalid_type(v, expecting());
        out.clear();
        for (const auto& [k, e] : v.as_object()) {
            V value{};
            t.enter_key(k);
            if (!Codec<V>::read(t, e, value)) return false;
            t.leave();
            out.insert_or_assign(k, std::move(value));
        }
        return true;
    }
    static void write(TextWriter& w, const M& m) {
        w.begin_object();
        bool first = true;
        for (const auto& [k, e] : m) {
            w.key(first, k);
            Codec<V>::write(w, e);
        }
        w.end_object(first);
    }
    static Value to_value(const M& m) {
        Value o = Value::object();
        for (const auto& [k, e] : m) o.set(k, Codec<V>::to_value(e));
        return o;
    }
};
}  // namespace detail

template <class V, class C, class A>
struct Codec<std::map<std::string, V, C, A>> : detail::MapCodec<std::map<std::string, V, C, A>> {};
template <class V, class H, class E, class A>
struct Codec<std::unordered_map<std::string, V, H, E, A>> : detail::MapCodec<std::unordered_map<std::string, V, H, E, A>> {};

// ---- declared types ---------------------------------------------------------------------------

template <class T, class D>
struct DescribedCodec;

template <class T>
struct Codec<T, std::enable_if_t<requires { Describe<T>::decl; }>> : DescribedCodec<T, std::remove_cv_t<decltype(Describe<T>::decl)>> {};

// Records.
template <class T, class... F>
struct DescribedCodec<T, RecordDecl<T, F...>> {
    static constexpr const auto& decl = Describe<T>::decl;
    static constexpr std::size_t N = sizeof...(F);
    using Seq = std::make_index_sequence<N>;

    template <std::size_t I>
    using FieldAt = std::tuple_element_t<I, std::tuple<F...>>;

    static constexpr std::array<std::string_view, N> names = std::apply(
        [](const auto&... f) { return std::array<std::string_view, N>{f.name...}; }, decl.fields);
    static constexpr std::array<std::string_view, N> aliases = std::apply(
        [](const auto&... f) { return std::array<std::string_view, N>{f.alias_name...}; }, decl.fields);
    static constexpr std::array<bool, N> flat = std::apply(
        [](const auto&... f) { return std::array<bool, N>{f.flat...}; }, decl.fields);
    static constexpr std::array<bool, N> has_default = std::apply(
        [](const auto&... f) { return std::array<bool, N>{f.has_default...}; }, decl.fields);
    // Missing from the object form fails: neither optional, defaulted nor flattened.
    static constexpr std::array<bool, N> required = std::apply(
        [](const auto&... f) {
            return std::array<bool, N>{
                (!f.has_default && !f.flat &&
                 !detail::is_optional<typename std::remove_cvref_t<decltype(f)>::value_type>::value)...};
        },
        decl.fields);
    static constexpr bool any_flat = [] {
        for (bool b : flat)
            if (b) return true;
        return false;
    }();
    static constexpr bool any_alias = [] {
        for (auto a : aliases)
            if (!a.empty()) return true;
        return false;
    }();
    // The names an unknown-member error lists: the record's own members, flattened ones excluded.
    static constexpr std::size_t named_count = [] {
        std::size_t n = 0;
        for (bool b : flat) n += b ? 0 : 1;
        return n;
    }();
    static constexpr std::array<std::string_view, named_count> listed_names = [] {
        std::array<std::string_view, named_count> a{};
        std::size_t k = 0;
        for (std::size_t i = 0; i < N; ++i)
            if (!flat[i]) a[k++] = names[i];
        return a;
    }();

    static_assert([] {
        for (auto n : names)
            for (char c : n)
                if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return false;
        return true;
    }(), "member names are written without escaping");

    static std::string expecting() { return detail::struct_text(decl.options.wire_name); }
    static std::string expecting_len() { return detail::struct_len_text(decl.options.wire_name, N); }

    static int find(std::string_view key, std::size_t& hint) {
        int i = detail::match_name(names, key, hint);
        if (i >= 0 && flat[static_cast<std::size_t>(i)]) i = -1;
        if (i < 0 && any_alias) {
            for (std::size_t j = 0; j < N; ++j)
                if (!aliases[j].empty() && aliases[j] == key) return static_cast<int>(j);
        }
        return i;
    }

    // ---- text
    template <std::size_t I>
    static bool read_field_text(detail::TextReader& r, T& out) {
        constexpr const auto& f = std::get<I>(decl.fields);
        return FieldAt<I>::codec_type::read(r, out.*(f.ptr));
    }
    template <std::size_t... I>
    static constexpr std::array<bool (*)(detail::TextReader&, T&), N> text_table(std::index_sequence<I...>) {
        return {&read_field_text<I>...};
    }
    static constexpr auto text_readers = text_table(Seq{});

    static bool read(detail::TextReader& r, T& out) {
        r.skip_ws();
        if (r.at_end()) return r.eof_value();
        const char c = r.peek();
        if (c == '{') return any_flat ? read_object_flat(r, out) : read_object(r, out);
        if (c == '[' && !decl.options.object_only && !any_flat) return read_array(r, out);
        return r.invalid_type(expecting());
    }

    static bool read_object(detail::TextReader& r, T& out) {
        if (!r.enter()) return false;
        r.bump();
        std::bitset<N> seen;
        std::size_t hint = 0;
        bool first = true, more = false;
        for (;;) {
            if (!r.next_member(first, more)) return false;
            if (!more) break;
            std::string_view key;
            if (!r.read_key(key)) return false;
            const int idx = find(key, hint);
            if (idx < 0) {
                if (decl.options.deny_unknown)
                    return r.fail(ErrorKind::unknown_field,
                                  detail::msg_unknown("field", key, listed_names.data(), named_count));
                if (!r.colon() || !r.skip_value()) return false;
                continue;
            }
            const auto i = static_cast<std::size_t>(idx);
            if (seen[i]) return r.fail(ErrorKind::duplicate_field, detail::msg_duplicate(names[i]));
            seen[i] = true;
            if (!r.colon() || !text_readers[i](r, out)) return false;
        }
        r.bump();
        r.leave();
        for (std::size_t i = 0; i < N; ++i)
            if (required[i] && !seen[i]) return r.fail(ErrorKind::missing_field, detail::msg_missing(names[i]));
        return true;
    }

    static bool read_array(detail::TextReader& r, T& out) {
        if (!r.enter()) return false;
        r.bump();
        bool first = true, ended = false;
        for (std::size_t i = 0; i < N; ++i) {
            if (!ended) {
                bool more = false;
                if (!r.next_element(first, more)) return false;
                if (more) {
                    if (!text_readers[i](r, out)) return false;
                    continue;
                }
                ended = true;
            }
            if (!has_default[i]) {
                r.bump();  // the closing bracket
                return r.fail(ErrorKind::invalid_length, detail::msg_invalid_length(i, expecting_len()));
            }
        }
        if (!r.end_array()) return false;
        r.leave();
        return true;
    }

    // With a flattened member: the record's own members are read as they come, every other member
    // is held as buffered content and the flattened record is read from that afterwards.
    static bool read_object_flat(detail::TextReader& r, T& out) {
        if (!r.enter()) return false;
        r.bump();
        std::bitset<N> seen;
        std::size_t hint = 0;
        bool first = true, more = false;
        Value rest = Value::object();
        for (;;) {
            if (!r.next_member(first, more)) return false;
            if (!more) break;
            std::string_view key;
            if (!r.read_key(key)) return false;
            const int idx = find(key, hint);
            if (idx < 0) {
                std::string name(key);
                Value v;
                if (!r.colon() || !r.read_value(v, true)) return false;
                rest.push_member(std::move(name), std::move(v));
                continue;
            }
            const auto i = static_cast<std::size_t>(idx);
            if (seen[i]) return r.fail(ErrorKind::duplicate_field, detail::msg_duplicate(names[i]));
            seen[i] = true;
            if (!r.colon() || !text_readers[i](r, out)) return false;
        }
        r.bump();
        r.leave();
        detail::TreeReader t{true, {}};
        if (!finish_members(t, rest, seen, out, Seq{})) return r.fail_nested(std::move(t.error));
        return true;
    }

    // In declaration order: a missing required member fails; a flattened member is read from the
    // held-back members.
    template <std::size_t... I>
    static bool finish_members(detail::TreeReader& t, const Value& rest, const std::bitset<N>& seen, T& out,
                               std::index_sequence<I...>) {
        bool ok = true;
        ((ok = ok && finish_member<I>(t, rest, seen, out)), ...);
        return ok;
    }
    template <std::size_t I>
    static bool finish_member(detail::TreeReader& t, const Value& rest, const std::bitset<N>& seen, T& out) {
        constexpr const auto& f = std::get<I>(decl.fields);
        if constexpr (f.flat) {
            using R = typename FieldAt<I>::value_type;
            return Codec<R>::read_members(t, rest.as_object(), out.*(f.ptr), true);
        } else {
            if (required[I] && !seen[I]) return t.fail(ErrorKind::missing_field, detail::msg_missing(names[I]));
            return true;
        }
    }

    // ---- value tree and buffered content
    template <std::size_t I>
    static bool read_field_tree(detail::TreeReader& t, const Value& v, T& out) {
        constexpr const auto& f = std::get<I>(decl.fields);
        return FieldAt<I>::codec_type::read(t, v, out.*(f.ptr));
    }
    template <std::size_t... I>
    static constexpr std::array<bool (*)(detail::TreeReader&, const Value&, T&), N> tree_table(std::index_sequence<I...>) {
        return {&read_field_tree<I>...};
    }
    static constexpr auto tree_readers = tree_table(Seq{});

    static bool read(detail::TreeReader& t, const Value& v, T& out) {
        if (v.is_object()) return read_members(t, v.as_object(), out, false);
        if (v.is_array() && !decl.options.object_only && !any_flat) return read_array_tree(t, v.as_array(), out);
        return t.invalid_type(v, expecting());
    }

    // `flattened`: read from the members an enclosing record held back; others are skipped.
    static bool read_members(detail::TreeReader& t, const Value::Object& obj, T& out, bool flattened) {
        std::bitset<N> seen;
        std::size_t hint = 0;
        Value rest;
        if constexpr (any_flat) rest = Value::object();
        for (const auto& [key, v] : obj) {
            const int idx = find(key, hint);
            if (idx < 0) {
                if constexpr (any_flat) {
                    rest.push_member(key, v);
                    continue;
                }
                if (decl.options.deny_unknown && !flattened)
                    return t.fail(ErrorKind::unknown_field, detail::msg_unknown("field", key, listed_names.data(), named_count));
                continue;
            }
            const auto i = static_cast<std::size_t>(idx);
            if (seen[i]) return t.fail(ErrorKind::duplicate_field, detail::msg_duplicate(names[i]));
            seen[i] = true;
            t.enter_key(key);
            if (!tree_readers[i](t, v, out)) return false;
            t.leave();
        }
        if constexpr (any_flat) {
            const bool was_content = t.content;
            t.content = true;
            const bool ok = finish_members(t, rest, seen, out, Seq{});
            t.content = was_content;
            return ok;
        }
        for (std::size_t i = 0; i < N; ++i)
            if (required[i] && !seen[i]) return t.fail(ErrorKind::missing_field, detail::msg_missing(names[i]));
        return true;
    }

    static bool read_array_tree(detail::TreeReader& t, const Value::Array& arr, T& out) {
        for (std::size_t i = 0; i < N; ++i) {
            if (i < arr.size()) {
                t.enter_index(i);
                if (!tree_readers[i](t, arr[i], out)) return false;
                t.leave();
            } else if (!has_default[i]) {
                return t.fail(ErrorKind::invalid_length, detail::msg_invalid_length(i, expecting_len()));
            }
        }
        if (arr.size() > N)
            return t.fail(ErrorKind::invalid_length,
                          detail::msg_invalid_length(arr.size(), t.content ? detail::in_sequence_text(N) : "fewer elements in array"));
        return true;
    }

    // ---- writers
    static void write(detail::TextWriter& w, const T& v) {
        w.begin_object();
        bool first = true;
        write_members(w, first, v);
        w.end_object(first);
    }
    static void write_members(detail::TextWriter& w, bool& first, const T& v) {
        std::apply([&](const auto&... f) { (write_field(w, first, v, f), ...); }, decl.fields);
    }
    template <class Fd>
    static void write_field(detail::TextWriter& w, bool& first, const T& v, const Fd& f) {
        const auto& x = v.*(f.ptr);
        if (f.flat) {
            if constexpr (requires { Codec<typename Fd::value_type>::write_members(w, first, x); })
                Codec<typename Fd::value_type>::write_members(w, first, x);
            return;
        }
        if (f.omit && detail::is_absent(x)) return;
        w.plain_key(first, f.name);
        Fd::codec_type::write(w, x);
    }
    static Value to_value(const T& v) {
        Value o = Value::object();
        add_members(o, v);
        return o;
    }
    static void add_members(Value& o, const T& v) {
        std::apply([&](const auto&... f) { (add_field(o, v, f), ...); }, decl.fields);
    }
    template <class Fd>
    static void add_field(Value& o, const T& v, const Fd& f) {
        const auto& x = v.*(f.ptr);
        if (f.flat) {
            if constexpr (requires { Codec<typename Fd::value_type>::add_members(o, x); })
                Codec<typename Fd::value_type>::add_members(o, x);
            return;
        }
        if (f.omit && detail::is_absent(x)) return;
        o.set(std::string(f.name), Fd::codec_type::to_value(x));
    }
};

// Unit enumerations: written as the wire name; read from the name or {"<name>": null}.
template <class E, std::size_t N>
struct DescribedCodec<E, EnumDecl<E, N>> {
    static constexpr const auto& decl = Describe<E>::decl;
    static constexpr std::array<std::string_view, N> names = [] {
        std::array<std::string_view, N> a{};
        for (std::size_t i = 0; i < N; ++i) a[i] = decl.values[i].name;
        return a;
    }();

    static std::string expecting() { return "enum " + std::string(decl.name); }
    static std::string_view name_of(E v) {
        for (const auto& e : decl.values)
            if (e.value == v) return e.name;
        return {};
    }
    static bool read(detail::TextReader& r, E& out) {
        int i = -1;
        if (!detail::read_variant_name_text(r, names, i, "unit")) return false;
        out = decl.values[static_cast<std::size_t>(i)].value;
        return true;
    }
    static bool read(detail::TreeReader& t, const Value& v, E& out) {
        int i = -1;
        if (!detail::read_variant_name_tree(t, v, names, i, "unit")) return false;
        out = decl.values[static_cast<std::size_t>(i)].value;
        return true;
    }
    static void write(detail::TextWriter& w, E v) { w.string(name_of(v)); }
    static Value to_value(E v) { return Value(name_of(v)); }
};

// Tagged unions over a std::variant (or a type derived from one).
namespace detail {
template <class... A>
std::variant<A...>& as_variant(std::variant<A...>& v) { return v; }
template <class... A>
const std::variant<A...>& as_variant(const std::variant<A...>& v) { return v; }
}  // namespace detail

template <class T, std::size_t N>
struct DescribedCodec<T, TaggedDecl<T, N>> {
    static constexpr const auto& decl = Describe<T>::decl;
    using V = std::remove_cvref_t<decltype(detail::as_variant(std::declval<T&>()))>;
    static_assert(std::variant_size_v<V> == N, "one wire name per alternative");
    using Seq = std::make_index_sequence<N>;
    template <std::size_t I>
    using Alt = std::variant_alternative_t<I, V>;

    static std::string expecting() {
        return (decl.style == TagStyle::adjacent ? "adjacently tagged enum " : "internally tagged enum ") + std::string(decl.name);
    }
    static constexpr std::array<std::string_view, 2> tag_names = {decl.tag, decl.content};

    template <std::size_t I>
    static bool read_alt_text(detail::TextReader& r, T& out) {
        return Codec<Alt<I>>::read(r, detail::as_variant(out).template emplace<I>());
    }
    template <std::size_t I>
    static bool read_alt_tree(detail::TreeReader& t, const Value& v, T& out) {
        return Codec<Alt<I>>::read(t, v, detail::as_variant(out).template emplace<I>());
    }
    template <std::size_t I>
    static bool read_alt_members(detail::TreeReader& t, const Value::Object& obj, T& out) {
        return Codec<Alt<I>>::read_members(t, obj, detail::as_variant(out).template emplace<I>(), true);
    }
    template <std::size_t... I>
    static constexpr auto tables(std::index_sequence<I...>) {
        struct Tables {
            std::array<bool (*)(detail::TextReader&, T&), N> text;
            std::array<bool (*)(detail::TreeReader&, const Value&, T&), N> tree;
        };
        return Tables{{&read_alt_text<I>...}, {&read_alt_tree<I>...}};
    }
    static constexpr auto readers = tables(Seq{});

    // ---- text
    static bool read(detail::TextReader& r, T& out) {
        if (decl.style == TagStyle::internal) return read_internal_text(r, out);
        r.skip_ws();
        if (r.at_end()) return r.eof_value();
        const char c = r.peek();
        if (c == '{') return read_object(r, out);
        if (c == '[') return read_pair(r, out);
        return r.invalid_type(expecting());
    }

    static bool read_object(detail::TextReader& r, T& out) {
        if (!r.enter()) return false;
        r.bump();
        int tag = -1;
        bool payload = false;
        Value held;
        bool holding = false;
        bool first = true, more = false;
        for (;;) {
            if (!r.next_member(first, more)) return false;
            if (!more) break;
            std::string_view key;
            if (!r.read_key(key)) return false;
            const int which = detail::match_name(tag_names, key);
            if (which == 0) {
                if (tag >= 0) return r.fail(ErrorKind::duplicate_field, detail::msg_duplicate(decl.tag));
                if (!r.colon() || !detail::read_variant_name_text(r, decl.variants, tag, "unit variant")) return false;
                if (holding) {
                    detail::TreeReader t{true, {}};
                    if (!readers.tree[static_cast<std::size_t>(tag)](t, held, out)) return r.fail_nested(std::move(t.error));
                    payload = true;
                    holding = false;
                }
            } else if (which == 1) {
                if (payload || holding) return r.fail(ErrorKind::duplicate_field, detail::msg_duplicate(decl.content));
                if (!r.colon()) return false;
                if (tag >= 0) {
                    if (!readers.text[static_cast<std::size_t>(tag)](r, out)) return false;
                    payload = true;
                } else {
                    if (!r.read_value(held, true)) return false;
                    holding = true;
                }
            } else {
                if (!r.colon() || !r.skip_value()) return false;
            }
        }
        r.bump();
        r.leave();
        if (tag < 0) return r.fail(ErrorKind::missing_field, detail::msg_missing(decl.tag));
        if (!payload) return r.fail(ErrorKind::missing_field, detail::msg_missing(decl.content));
        return true;
    }

    static bool read_pair(detail::TextReader& r, T& out) {
        if (!r.enter()) return false;
        r.bump();
        bool first = true, more = false;
        if (!r.next_element(first, more)) return false;
        if (!more) {
            r.bump();
            return r.fail(ErrorKind::invalid_length, detail::msg_invalid_length(0, expecting()));
        }
        int tag = -1;
        if (!detail::read_variant_name_text(r, decl.variants, tag, "unit variant")) return false;
        if (!r.next_element(first, more)) return false;
        if (!more) {
            r.bump();
            return r.fail(ErrorKind::invalid_length, detail::msg_invalid_length(1, expecting()));
        }
        if (!readers.text[static_cast<std::size_t>(tag)](r, out)) return false;
        if (!r.end_array()) return false;
        r.leave();
        return true;
    }

    static bool read_internal_text(detail::TextReader& r, T& out) {
        r.skip_ws();
        if (r.at_end()) return r.eof_value();
        const char c = r.peek();
        if (c != '{' && c != '[') return r.invalid_type(expecting());
        Value content;
        if (!r.read_value(content, true)) return false;
        detail::TreeReader t{true, {}};
        if (!read(t, content, out)) return r.fail_nested(std::move(t.error));
        return true;
    }

    // ---- value tree and buffered content
    static bool read(detail::TreeReader& t, const Value& v, T& out) {
        if (decl.style == TagStyle::internal) return read_internal_tree(t, v, out);
        if (v.is_object()) {
            int tag = -1;
            bool payload = false;
            const Value* held = nullptr;
            for (const auto& [key, e] : v.as_object()) {
                const int which = detail::match_name(tag_names, key);
                if (which == 0) {
                    if (tag >= 0) return t.fail(ErrorKind::duplicate_field, detail::msg_duplicate(decl.tag));
                    if (!detail::read_variant_name_tree(t, e, decl.variants, tag, "unit variant")) return false;
                    if (held) {
                        const bool was = t.content;
                        t.content = true;
                        const bool ok = readers.tree[static_cast<std::size_t>(tag)](t, *held, out);
                        t.content = was;
                        if (!ok) return false;
                        payload = true;
                        held = nullptr;
                    }
                } else if (which == 1) {
                    if (payload || held) return t.fail(ErrorKind::duplicate_field, detail::msg_duplicate(decl.content));
                    if (tag >= 0) {
                        if (!readers.tree[static_cast<std::size_t>(tag)](t, e, out)) return false;
                        payload = true;
                    } else {
                        held = &e;
                    }
                }
            }
            if (tag < 0) return t.fail(ErrorKind::missing_field, detail::msg_missing(decl.tag));
            if (!payload) return t.fail(ErrorKind::missing_field, detail::msg_missing(decl.content));
            return true;
        }
        if (v.is_array()) {
            const auto& arr = v.as_array();
            if (arr.size() < 2) return t.fail(ErrorKind::invalid_length, detail::msg_invalid_length(arr.size(), expecting()));
            int tag = -1;
            if (!detail::read_variant_name_tree(t, arr[0], decl.variants, tag, "unit variant")) return false;
            if (!readers.tree[static_cast<std::size_t>(tag)](t, arr[1], out)) return false;
            if (arr.size() > 2)
                return t.fail(ErrorKind::invalid_length,
                              detail::msg_invalid_length(arr.size(), t.content ? detail::in_sequence_text(2) : "fewer elements in array"));
            return true;
        }
        return t.invalid_type(v, expecting());
    }

    // The tag among the variant's own members: a name, or a non-negative integer giving the
    // variant's position.
    static bool read_internal_tag(detail::TreeReader& t, const Value& v, int& tag) {
        if (v.is_string()) {
            tag = detail::match_name(decl.variants, v.as_string());
            if (tag < 0)
                return t.fail(ErrorKind::unknown_variant, detail::msg_unknown("variant", v.as_string(), decl.variants.data(), N));
            return true;
        }
        if (v.kind() == Value::Kind::unsigned_integer) {
            if (v.as_unsigned() >= N)
                return t.fail(ErrorKind::invalid_value,
                              detail::msg_invalid_value("integer `" + std::to_string(v.as_unsigned()) + "`",
                                                        "variant index 0 <= i < " + std::to_string(N)));
            tag = static_cast<int>(v.as_unsigned());
            return true;
        }
        return t.invalid_type(v, "variant identifier");
    }

    static bool read_internal_tree(detail::TreeReader& t, const Value& v, T& out) {
        int tag = -1;
        if (v.is_object()) {
            Value::Object rest;
            for (const auto& m : v.as_object()) {
                if (m.first == decl.tag) {
                    if (tag >= 0) return t.fail(ErrorKind::duplicate_field, detail::msg_duplicate(decl.tag));
                    if (!read_internal_tag(t, m.second, tag)) return false;
                } else {
                    rest.push_back(m);
                }
            }
            if (tag < 0) return t.fail(ErrorKind::missing_field, detail::msg_missing(decl.tag));
            return read_members_at(t, static_cast<std::size_t>(tag), rest, out, Seq{});
        }
        if (v.is_array()) {
            const auto& arr = v.as_array();
            if (arr.empty()) return t.fail(ErrorKind::missing_field, detail::msg_missing(decl.tag));
            if (!read_internal_tag(t, arr[0], tag)) return false;
            Value rest(Value::Array(arr.begin() + 1, arr.end()));
            return readers.tree[static_cast<std::size_t>(tag)](t, rest, out);
        }
        return t.invalid_type(v, expecting());
    }
    template <std::size_t... I>
    static bool read_members_at(detail::TreeReader& t, std::size_t tag, const Value::Object& rest, T& out,
                                std::index_sequence<I...>) {
        bool ok = false;
        (void)((I == tag && (ok = read_alt_members<I>(t, rest, out), true)) || ...);
        return ok;
    }

    // ---- writers
    static void write(detail::TextWriter& w, const T& v) {
        const auto& var = detail::as_variant(v);
        const auto index = var.index();
        w.begin_object();
        bool first = true;
        w.key(first, decl.tag);
        w.string(decl.variants[index]);
        std::visit(
            [&](const auto& alt) {
                using A = std::remove_cvref_t<decltype(alt)>;
                if (decl.style == TagStyle::adjacent) {
                    w.key(first, decl.content);
                    Codec<A>::write(w, alt);
                } else if constexpr (requires { Codec<A>::write_members(w, first, alt); }) {
                    Codec<A>::write_members(w, first, alt);
                }
            },
            var);
        w.end_object(first);
    }
    static Value to_value(const T& v) {
        const auto& var = detail::as_variant(v);
        Value o = Value::object();
        o.set(std::string(decl.tag), Value(decl.variants[var.index()]));
        std::visit(
            [&](const auto& alt) {
                using A = std::remove_cvref_t<decltype(alt)>;
                if (decl.style == TagStyle::adjacent) {
                    o.set(std::string(decl.content), Codec<A>::to_value(alt));
                } else if constexpr (requires { Codec<A>::add_members(o, alt); }) {
                    Codec<A>::add_members(o, alt);
                }
            },
            var);
        return o;
    }
};

// ---- entry points -----------------------------------------------------------------------------

// Reads a whole message from JSON text: the value, then only whitespace.
template <class T>
Result<T, Error> read_text(std::string_view text) {
    detail::TextReader r(text);
    T out{};
    if (!Codec<T>::read(r, out) || !r.finish()) return Err(r.take_error());
    return out;
}

namespace detail {
template <class T>
Result<T, Error> read_tree(TreeReader t, const Value& value) {
    T out{};
    if (!Codec<T>::read(t, value, out)) return Err(std::move(t.error));
    return out;
}
}  // namespace detail

// Reads from a value tree (objects sorted by name, as the front end's arguments arrive).
template <class T>
Result<T, Error> read_value(const Value& value) {
    return detail::read_tree<T>(detail::TreeReader{false, {}}, value);
}

// As read_value; on failure `path` holds the keys and indexes from the top of the tree down to
// the value (or the record) that failed.
template <class T>
Result<T, Error> read_value_tracked(const Value& value, std::vector<detail::PathSegment>& path) {
    path.clear();
    return detail::read_tree<T>(detail::TreeReader{false, {}, &path}, value);
}

// Reads from buffered content (objects in document order, repeats kept).
template <class T>
Result<T, Error> read_content(const Value& content) {
    return detail::read_tree<T>(detail::TreeReader{true, {}}, content);
}

// Compact JSON text in declaration order, appended to `out`.
template <class T>
void write_text(std::string& out, const T& value) {
    detail::TextWriter w(out, false);
    Codec<T>::write(w, value);
}

template <class T>
std::string write_text(const T& value) {
    std::string out;
    out.reserve(256);
    write_text(out, value);
    return out;
}

// The indented form of the program's files: two spaces per level, ": " after a name.
template <class T>
std::string write_pretty(const T& value) {
    std::string out;
    out.reserve(512);
    detail::TextWriter w(out, true);
    Codec<T>::write(w, value);
    return out;
}

// The value tree: every object's members sorted by name; non-finite floats become null.
template <class T>
Value to_value(const T& value) {
    return Codec<T>::to_value(value);
}

}  // namespace ozmira_shared::codec
