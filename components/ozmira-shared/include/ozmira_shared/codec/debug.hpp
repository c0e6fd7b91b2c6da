// The diagnostic text form of a declared record, for log lines: the record's name and every
// member by name in declaration order, absent ones included. A member declared with
// `.debug_name(...)` shows under that name instead of its wire name, and a tagged union declared
// with `.debug_names({...})` names its variants so.
//
//     OZ_LOG_INFO(..., "Received outright order ops request: {}", codec::debug_text(request));
//     // OutrightOrderRequest { amendment: None, connection_id: Some("c1"), ..., action: cancel(
//     //     CancelOutrightOrder { client_order_id: "A1", order_type: None }) }
//
// Texts are quoted and escaped as the codec's error messages show them; numbers as the writers
// print them; enumeration values and tagged-union variants by their wire names; lists in
// brackets, maps in braces. Meant for people reading logs: no reader parses it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/detail/core.hpp"
#include "ozmira_shared/codec/patch.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace ozmira_shared::codec {

template <class T>
void append_debug(std::string& out, const T& value);

namespace detail {

template <class T>
struct debug_is_optional : std::false_type {};
template <class T>
struct debug_is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct debug_is_vector : std::false_type {};
template <class T, class A>
struct debug_is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct debug_is_map : std::false_type {};
template <class V, class C, class A>
struct debug_is_map<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct debug_is_map<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};

inline void append_debug_text(std::string& out, std::string_view text) {
    out += found_string(text).substr(7);  // without the leading "string "
}

template <class... A>
const std::variant<A...>& debug_variant(const std::variant<A...>& v) {
    return v;
}

template <class T, class D>
struct DebugOf;

template <class T, class... F>
struct DebugOf<T, RecordDecl<T, F...>> {
    static void append(std::string& out, const T& v) {
        const auto& decl = Describe<T>::decl;
        out += decl.options.name;
        out += " {";
        bool first = true;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((out += first ? " " : ", ", first = false,
              out += field_at<I>(decl.fields).debug_name_text.empty()
                         ? field_at<I>(decl.fields).name
                         : field_at<I>(decl.fields).debug_name_text,
              out += ": ", append_debug(out, v.*(field_at<I>(decl.fields).ptr))),
             ...);
        }
        (std::make_index_sequence<sizeof...(F)>{});
        out += first ? "}" : " }";
    }
};

template <class E, std::size_t N>
struct DebugOf<E, EnumDecl<E, N>> {
    static void append(std::string& out, const E& v) {
        for (const auto& e : Describe<E>::decl.values) {
            if (e.value == v) {
                out += e.name;
                return;
            }
        }
        out += "?";
    }
};

template <class T>
struct DebugOf<T, MapDecl<T>> {
    static void append(std::string& out, const T& v) {
        out += Describe<T>::decl.name;
        out += " ";
        append_debug(out, static_cast<const decltype(map_of(v))&>(v));
    }
};

template <class T, std::size_t N>
struct DebugOf<T, TaggedDecl<T, N>> {
    static void append(std::string& out, const T& v) {
        const auto& var = debug_variant(v);
        const auto& decl = Describe<T>::decl;
        out += decl.variant_debug_names[var.index()].empty()
                   ? decl.variants[var.index()]
                   : decl.variant_debug_names[var.index()];
        out += "(";
        std::visit([&](const auto& alt) { append_debug(out, alt); }, var);
        out += ")";
    }
};

}  // namespace detail

template <class T>
void append_debug(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        out += std::to_string(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        detail::append_double(out, static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, std::string>) {
        detail::append_debug_text(out, value);
    } else if constexpr (detail::debug_is_optional<T>::value) {
        if (!value) {
            out += "None";
        } else {
            out += "Some(";
            append_debug(out, *value);
            out += ")";
        }
    } else if constexpr (detail::is_patch<T>::value) {
        if (value.is_absent()) {
            out += "Absent";
        } else if (value.is_clear()) {
            out += "Clear";
        } else {
            out += "Set(";
            append_debug(out, value.value());
            out += ")";
        }
    } else if constexpr (detail::debug_is_vector<T>::value) {
        out += "[";
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i) out += ", ";
            append_debug(out, value[i]);
        }
        out += "]";
    } else if constexpr (detail::debug_is_map<T>::value) {
        out += "{";
        bool first = true;
        for (const auto& [k, v] : value) {
            if (!first) out += ", ";
            first = false;
            detail::append_debug_text(out, k);
            out += ": ";
            append_debug(out, v);
        }
        out += "}";
    } else if constexpr (std::is_same_v<T, Value>) {
        detail::TextWriter(out, false).value(value);
    } else if constexpr (std::is_same_v<T, Unit>) {
        out += "()";
    } else {
        detail::DebugOf<T, std::remove_cv_t<decltype(Describe<T>::decl)>>::append(out, value);
    }
}

// The diagnostic text of a record, enumeration value or tagged union.
template <class T>
std::string debug_text(const T& value) {
    std::string out;
    append_debug(out, value);
    return out;
}

}  // namespace ozmira_shared::codec
