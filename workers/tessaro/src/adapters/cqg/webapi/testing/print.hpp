// The test printer's values: what a failing test shows of a message. Optional values print as
// None or Some(...), lists in brackets, strings quoted with every byte outside printable ASCII
// escaped (\xNN), so a bad byte is visible; a secret prints only whether it is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "adapters/cqg/webapi/wire/box.hpp"

namespace tessaro::adapters::cqg::webapi::wire {

// Declared together first, so each finds the others whatever it holds (an optional list, a list
// of boxes).
template <class T>
void print_value(std::ostream& out, const T& value);
template <class T>
void print_value(std::ostream& out, const std::optional<T>& value);
template <class T>
void print_value(std::ostream& out, const Box<T>& value);
template <class T>
void print_value(std::ostream& out, const std::vector<T>& values);

inline void print_text(std::ostream& out, const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out << '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (u >= 0x20 && u < 0x7F) {
            out << c;
        } else {
            out << "\\x" << kHex[u >> 4U] << kHex[u & 0xFU];
        }
    }
    out << '"';
}

template <class T>
void print_value(std::ostream& out, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        out << (value ? "true" : "false");
    } else if constexpr (std::is_same_v<T, double>) {
        const auto flags = out.flags();
        const auto precision = out.precision(17);
        out << value;
        out.precision(precision);
        out.flags(flags);
    } else if constexpr (std::is_same_v<T, std::byte>) {
        out << static_cast<unsigned>(value);
    } else if constexpr (std::is_integral_v<T>) {
        out << +value;
    } else if constexpr (std::is_same_v<T, std::string>) {
        print_text(out, value);
    } else {
        PrintTo(value, &out);  // a message: its generated printer
    }
}

template <class T>
void print_value(std::ostream& out, const std::optional<T>& value) {
    if (!value) {
        out << "None";
        return;
    }
    out << "Some(";
    print_value(out, *value);
    out << ')';
}

template <class T>
void print_value(std::ostream& out, const Box<T>& value) {
    if (!value) {
        out << "None";
        return;
    }
    out << "Some(";
    print_value(out, *value);
    out << ')';
}

template <class T>
void print_value(std::ostream& out, const std::vector<T>& values) {
    out << '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) out << ", ";
        print_value(out, values[i]);
    }
    out << ']';
}

inline void print_secret(std::ostream& out, const std::optional<std::string>& value) {
    out << (value ? "Some(<hidden>)" : "None");
}

inline void print_secret(std::ostream& out, const std::string& /*value*/) {
    out << "<hidden>";
}

}  // namespace tessaro::adapters::cqg::webapi::wire
