// The codecs of the types every record is made of: flags, integers, floats, texts, `Unit`, any
// JSON value (`Value`), optional values, lists, ordered sets and text-keyed maps, and the member
// codec `NullAsDefault`. Included through api.hpp.
//
// Each is a thin layer over code compiled once in the codec library (builtin.cpp): a list of
// some record type costs its users the loop's few lines, not a reader of its own.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/detail/core.hpp"
#include "ozmira_shared/codec/patch.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace ozmira_shared::codec {

namespace detail {

// Integers are read as 64-bit values and checked against the member's own range; `name` is the
// range's name in errors ("i32", "u64").
bool read_signed(TextReader& r, std::int64_t& out, std::int64_t min, std::int64_t max,
                 std::string_view name);
bool read_unsigned(TextReader& r, std::uint64_t& out, std::uint64_t max, std::string_view name);
bool read_signed(TreeReader& t, const Value& v, std::int64_t& out, std::int64_t min,
                 std::int64_t max, std::string_view name);
bool read_unsigned(TreeReader& t, const Value& v, std::uint64_t& out, std::uint64_t max,
                   std::string_view name);

// By width and sign, so `long long` and `std::int64_t` (distinct types here) read alike.
template <class I>
constexpr std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<I>;
    if constexpr (sizeof(I) == 1)
        return s ? "i8" : "u8";
    else if constexpr (sizeof(I) == 2)
        return s ? "i16" : "u16";
    else if constexpr (sizeof(I) == 4)
        return s ? "i32" : "u32";
    else
        return s ? "i64" : "u64";
}

// A JSON array, element by element: `element` appends one element to `list` and reads it.
bool read_list(TextReader& r, void* list, bool (*element)(TextReader&, void*));
// A JSON array of a tree: `reserve` readies `list` for n elements, `element` appends and reads one.
bool read_list(TreeReader& t, const Value& v, void* list, void (*reserve)(void*, std::size_t),
               bool (*element)(TreeReader&, const Value&, void*));

// A JSON object as a map keyed by text: `entry` reads the value and stores it under the key (a
// key given twice keeps the later value).
bool read_map(TextReader& r, void* map, bool (*entry)(TextReader&, void*, std::string&&));
bool read_map(TreeReader& t, const Value& v, void* map,
              bool (*entry)(TreeReader&, const Value&, void*, const std::string&));

// A value tree object from members in any order: sorted once, a repeated name keeping the later
// value.
Value sorted_object(Value::Object members);
// A value tree from buffered content: objects sorted, a repeated name keeping the later value.
Value to_tree(const Value& content);

bool is_finite(double d);

}  // namespace detail

// ---- scalars ----------------------------------------------------------------------------------

template <>
struct Codec<bool> {
    static std::string expecting() { return "a boolean"; }
    static bool read(detail::TextReader& r, bool& out);
    static bool read(detail::TreeReader& t, const Value& v, bool& out);
    static void write(detail::TextWriter& w, bool v) { w.boolean(v); }
    static Value to_value(detail::TreeWriter&, bool v) { return Value(v); }
};

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char> &&
         !std::is_same_v<I, __int128>) struct Codec<I> {
    static std::string expecting() { return std::string(detail::integer_name<I>()); }
    static bool read(detail::TextReader& r, I& out) {
        if constexpr (std::is_signed_v<I>) {
            std::int64_t v = 0;
            if (!detail::read_signed(r, v, std::numeric_limits<I>::min(),
                                     std::numeric_limits<I>::max(), detail::integer_name<I>()))
                return false;
            out = static_cast<I>(v);
        } else {
            std::uint64_t v = 0;
            if (!detail::read_unsigned(r, v, std::numeric_limits<I>::max(),
                                       detail::integer_name<I>()))
                return false;
            out = static_cast<I>(v);
        }
        return true;
    }
    static bool read(detail::TreeReader& t, const Value& v, I& out) {
        if constexpr (std::is_signed_v<I>) {
            std::int64_t x = 0;
            if (!detail::read_signed(t, v, x, std::numeric_limits<I>::min(),
                                     std::numeric_limits<I>::max(), detail::integer_name<I>()))
                return false;
            out = static_cast<I>(x);
        } else {
            std::uint64_t x = 0;
            if (!detail::read_unsigned(t, v, x, std::numeric_limits<I>::max(),
                                       detail::integer_name<I>()))
                return false;
            out = static_cast<I>(x);
        }
        return true;
    }
    static void write(detail::TextWriter& w, I v) {
        if constexpr (std::is_signed_v<I>)
            w.signed_integer(v);
        else
            w.unsigned_integer(v);
    }
    static Value to_value(detail::TreeWriter&, I v) {
        if constexpr (std::is_signed_v<I>)
            return Value(static_cast<long long>(v));
        else
            return Value(static_cast<unsigned long long>(v));
    }
};

// Any JSON number; integers are converted to the nearest float. Non-finite floats are written as
// null.
template <>
struct Codec<double> {
    static std::string expecting() { return "f64"; }
    static bool read(detail::TextReader& r, double& out);
    static bool read(detail::TreeReader& t, const Value& v, double& out);
    static void write(detail::TextWriter& w, double v) { w.floating(v); }
    static Value to_value(detail::TreeWriter&, double v) {
        return detail::is_finite(v) ? Value(v) : Value();
    }
};

// As double, written with a 32-bit float's own shortest digits (0.1f stays 0.1).
template <>
struct Codec<float> {
    static std::string expecting() { return "f32"; }
    static bool read(detail::TextReader& r, float& out);
    static bool read(detail::TreeReader& t, const Value& v, float& out);
    static void write(detail::TextWriter& w, float v) { w.floating(v); }
    // The tree holds what the text writer would print.
    static Value to_value(detail::TreeWriter&, float v);
};

template <>
struct Codec<std::string> {
    static std::string expecting() { return "a string"; }
    static bool read(detail::TextReader& r, std::string& out);
    static bool read(detail::TreeReader& t, const Value& v, std::string& out);
    static void write(detail::TextWriter& w, const std::string& v) { w.string(v); }
    static Value to_value(detail::TreeWriter&, const std::string& v) { return Value(v); }
};

// Exactly null (a data member that carries nothing).
template <>
struct Codec<Unit> {
    static std::string expecting() { return "unit"; }
    static bool read(detail::TextReader& r, Unit&);
    static bool read(detail::TreeReader& t, const Value& v, Unit&);
    static void write(detail::TextWriter& w, const Unit&) { w.null(); }
    static Value to_value(detail::TreeWriter&, const Unit&) { return Value(); }
};

// Any JSON value (a value tree: objects sorted by name).
template <>
struct Codec<Value> {
    static std::string expecting() { return "any valid JSON value"; }
    static bool read(detail::TextReader& r, Value& out);
    static bool read(detail::TreeReader& t, const Value& v, Value& out);
    static void write(detail::TextWriter& w, const Value& v) { w.value(v); }
    static Value to_value(detail::TreeWriter&, const Value& v) { return v; }
};

// A 128-bit signed integer ("i128"): any JSON integer, widened with its sign. An integer beyond
// both 64-bit ranges reaches the reader as a float, so it is refused like any fraction. Written
// as its digits; into a value tree only when it fits a 64-bit integer (else a write error).
template <>
struct Codec<__int128> {
    static std::string expecting() { return "i128"; }
    static bool read(detail::TextReader& r, __int128& out);
    static bool read(detail::TreeReader& t, const Value& v, __int128& out);
    static void write(detail::TextWriter& w, __int128 v);
    static Value to_value(detail::TreeWriter& w, __int128 v);
};

namespace detail {
// A fixed-size tuple is a JSON array of exactly its elements, each by its own codec ("a tuple of
// size N"): fewer elements fail with the count read, a further element as trailing characters
// (in a value tree: "fewer elements in array").
bool tuple_open(TextReader& r, std::string_view expecting);
bool tuple_element(TextReader& r, bool& first, std::size_t index, std::string_view expecting);
bool tuple_short(TreeReader& t, const Value& v, std::size_t size, std::string_view expecting);
}  // namespace detail

template <class... T>
struct Codec<std::tuple<T...>> {
    static std::string expecting() { return "a tuple of size " + std::to_string(sizeof...(T)); }
    static bool read(detail::TextReader& r, std::tuple<T...>& out) {
        const std::string what = expecting();
        if (!detail::tuple_open(r, what)) return false;
        bool first = true;
        const bool ok = read_elements(r, out, first, what, std::index_sequence_for<T...>{});
        if (!ok) return false;
        if (!r.end_array()) return false;
        r.leave();
        return true;
    }
    static bool read(detail::TreeReader& t, const Value& v, std::tuple<T...>& out) {
        if (!detail::tuple_short(t, v, sizeof...(T), expecting())) return false;
        const auto& arr = v.as_array();
        return read_tree_elements(t, arr, out, std::index_sequence_for<T...>{});
    }
    static void write(detail::TextWriter& w, const std::tuple<T...>& v) {
        w.begin_array();
        bool first = true;
        std::apply(
            [&](const auto&... e) {
                ((w.element(first), Codec<std::remove_cvref_t<decltype(e)>>::write(w, e)), ...);
            },
            v);
        w.end_array(first);
    }
    static Value to_value(detail::TreeWriter& w, const std::tuple<T...>& v) {
        Value::Array arr;
        arr.reserve(sizeof...(T));
        std::apply(
            [&](const auto&... e) {
                (arr.push_back(Codec<std::remove_cvref_t<decltype(e)>>::to_value(w, e)), ...);
            },
            v);
        return Value(std::move(arr));
    }

private:
    template <std::size_t... I>
    static bool read_elements(detail::TextReader& r, std::tuple<T...>& out, bool& first,
                              const std::string& what, std::index_sequence<I...>) {
        return ((detail::tuple_element(r, first, I, what) &&
                 Codec<std::tuple_element_t<I, std::tuple<T...>>>::read(r, std::get<I>(out))) &&
                ...);
    }
    template <std::size_t... I>
    static bool read_tree_elements(detail::TreeReader& t, const Value::Array& arr,
                                   std::tuple<T...>& out, std::index_sequence<I...>) {
        const auto one = [&](std::size_t i, auto& slot) {
            using E = std::remove_cvref_t<decltype(slot)>;
            t.enter_index(i);
            if (!Codec<E>::read(t, arr[i], slot)) return false;
            t.leave();
            return true;
        };
        return (one(I, std::get<I>(out)) && ...);
    }
};

// A member codec: null reads as the type's empty value (an empty text, zero, an empty list);
// anything else is read as the type itself. Written as the type.
template <class T>
struct NullAsDefault {
    static std::string expecting() { return Codec<T>::expecting(); }
    static bool read(detail::TextReader& r, T& out) {
        const int null = r.take_null();
        if (null < 0) return false;
        if (null > 0) {
            out = T{};
            return true;
        }
        return Codec<T>::read(r, out);
    }
    static bool read(detail::TreeReader& t, const Value& v, T& out) {
        if (v.reads_as_null()) {
            out = T{};
            return true;
        }
        return Codec<T>::read(t, v, out);
    }
    static void write(detail::TextWriter& w, const T& v) { Codec<T>::write(w, v); }
    static Value to_value(detail::TreeWriter& w, const T& v) { return Codec<T>::to_value(w, v); }
};

// ---- optional, lists, maps --------------------------------------------------------------------

// A missing member and null both read as absent; absent is written as null (or left out, see
// `omit_when_absent`).
template <class T>
struct Codec<std::optional<T>> {
    static std::string expecting() { return Codec<T>::expecting(); }
    static bool read(detail::TextReader& r, std::optional<T>& out) {
        const int null = r.take_null();
        if (null < 0) return false;
        if (null > 0) {
            out.reset();
            return true;
        }
        return Codec<T>::read(r, out.emplace());
    }
    static bool read(detail::TreeReader& t, const Value& v, std::optional<T>& out) {
        if (v.reads_as_null()) {
            out.reset();
            return true;
        }
        return Codec<T>::read(t, v, out.emplace());
    }
    static void write(detail::TextWriter& w, const std::optional<T>& v) {
        if (v)
            Codec<T>::write(w, *v);
        else
            w.null();
    }
    static Value to_value(detail::TreeWriter& w, const std::optional<T>& v) {
        return v ? Codec<T>::to_value(w, *v) : Value();
    }
};

// A partial update's member (patch.hpp): null reads as clear, a value as set; a missing key stays
// absent (the record leaves such a member out when absent). Clear is written as null.
template <class T>
struct Codec<Patch<T>> {
    static std::string expecting() { return Codec<T>::expecting(); }
    static bool read(detail::TextReader& r, Patch<T>& out) {
        const int null = r.take_null();
        if (null < 0) return false;
        if (null > 0) {
            out.make_clear();
            return true;
        }
        return Codec<T>::read(r, out.emplace());
    }
    static bool read(detail::TreeReader& t, const Value& v, Patch<T>& out) {
        if (v.reads_as_null()) {
            out.make_clear();
            return true;
        }
        return Codec<T>::read(t, v, out.emplace());
    }
    static void write(detail::TextWriter& w, const Patch<T>& v) {
        if (v.is_set())
            Codec<T>::write(w, v.value());
        else
            w.null();
    }
    static Value to_value(detail::TreeWriter& w, const Patch<T>& v) {
        return v.is_set() ? Codec<T>::to_value(w, v.value()) : Value();
    }
};

namespace detail {
// Lists and ordered sets: JSON arrays. A list keeps every element in order; a set keeps a value
// given twice once and writes its values ascending.
template <class C>
struct SequenceCodec {
    using T = typename C::value_type;
    static constexpr bool is_list = requires(C & c) { c.emplace_back(); };

    static std::string expecting() { return "a sequence"; }
    static bool read_element(TextReader& r, void* out) {
        auto& c = *static_cast<C*>(out);
        if constexpr (is_list) {
            return Codec<T>::read(r, c.emplace_back());
        } else {
            T value{};
            if (!Codec<T>::read(r, value)) return false;
            c.insert(std::move(value));
            return true;
        }
    }
    static bool read_element(TreeReader& t, const Value& v, void* out) {
        auto& c = *static_cast<C*>(out);
        if constexpr (is_list) {
            return Codec<T>::read(t, v, c.emplace_back());
        } else {
            T value{};
            if (!Codec<T>::read(t, v, value)) return false;
            c.insert(std::move(value));
            return true;
        }
    }
    static void reset(void* out, std::size_t n) {
        auto& c = *static_cast<C*>(out);
        c.clear();
        if constexpr (is_list) c.reserve(n);
    }
    static bool read(TextReader& r, C& out) {
        out.clear();
        return read_list(r, &out, static_cast<bool (*)(TextReader&, void*)>(&read_element));
    }
    static bool read(TreeReader& t, const Value& v, C& out) {
        return read_list(t, v, &out, &reset,
                         static_cast<bool (*)(TreeReader&, const Value&, void*)>(&read_element));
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
    static Value to_value(TreeWriter& w, const C& v) {
        Value::Array arr;
        arr.reserve(v.size());
        for (const auto& e : v) arr.push_back(Codec<T>::to_value(w, e));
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
        out.clear();
        return read_map(r, &out, [](TextReader& r, void* map, std::string&& key) {
            V value{};
            if (!Codec<V>::read(r, value)) return false;
            static_cast<M*>(map)->insert_or_assign(std::move(key), std::move(value));
            return true;
        });
    }
    static bool read(TreeReader& t, const Value& v, M& out) {
        out.clear();
        return read_map(t, v, &out,
                        [](TreeReader& t, const Value& e, void* map, const std::string& key) {
                            V value{};
                            if (!Codec<V>::read(t, e, value)) return false;
                            static_cast<M*>(map)->insert_or_assign(key, std::move(value));
                            return true;
                        });
    }
    static void write_entry(TextWriter& w, const void* e) {
        Codec<V>::write(w, *static_cast<const V*>(e));
    }
    static void write(TextWriter& w, const M& m) {
        if (w.name_order()) {
            OrderedMembers members;
            for (const auto& [k, e] : m) members.add(OrderedMember{k, &write_entry, &e});
            w.named_object(members);
            return;
        }
        w.begin_object();
        bool first = true;
        for (const auto& [k, e] : m) {
            w.key(first, k);
            Codec<V>::write(w, e);
        }
        w.end_object(first);
    }
    static Value to_value(TreeWriter& w, const M& m) {
        Value::Object members;
        members.reserve(m.size());
        for (const auto& [k, e] : m) members.emplace_back(k, Codec<V>::to_value(w, e));
        return sorted_object(std::move(members));
    }
};
}  // namespace detail

template <class V, class C, class A>
struct Codec<std::map<std::string, V, C, A>> : detail::MapCodec<std::map<std::string, V, C, A>> {};
template <class V, class H, class E, class A>
struct Codec<std::unordered_map<std::string, V, H, E, A>>
    : detail::MapCodec<std::unordered_map<std::string, V, H, E, A>> {};

}  // namespace ozmira_shared::codec
