// The codec's entry points, declared without the reader and writer templates behind them.
//
// A record module can keep those templates out of the files that use it: its header declares
// OZMIRA_CODEC_EXTERN(Record) after the record's `Describe`, and one source file includes
// codec.hpp and states OZMIRA_CODEC_INSTANTIATE(Record). Callers then include only the record's
// header (and this one). Without that, including codec.hpp works everywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::codec {

namespace detail {
struct PathSegment;
}

// Reads a whole message from JSON text: the value, then only whitespace.
template <class T>
Result<T, Error> read_text(std::string_view text);
// Reads from a value tree (objects sorted by name, as the front end's arguments arrive).
template <class T>
Result<T, Error> read_value(const Value& value);
// As read_value; on failure `path` holds the keys and indexes down to what failed.
template <class T>
Result<T, Error> read_value_tracked(const Value& value, std::vector<detail::PathSegment>& path);
// Reads from buffered content (objects in document order, repeats kept).
template <class T>
Result<T, Error> read_content(const Value& content);
// Compact JSON text in declaration order, appended to `out`.
template <class T>
void write_text(std::string& out, const T& value);
template <class T>
std::string write_text(const T& value);
// The indented form of the program's files: two spaces per level, ": " after a name.
template <class T>
std::string write_pretty(const T& value);
// The value tree: every object's members sorted by name; non-finite floats become null.
template <class T>
Value to_value(const T& value);

// A value tree from JSON text (a repeated member name keeps the later value).
Result<Value, Error> parse_value(std::string_view text);
// Buffered content from JSON text (document order, repeats kept).
Result<Value, Error> parse_content(std::string_view text);
// Text of a value tree as it stands (for a tree, members in name order).
std::string value_text(const Value& value);
std::string value_pretty(const Value& value);

}  // namespace ozmira_shared::codec

// Declares (in a record's header) that the entry points for T are instantiated in one source file.
#define OZMIRA_CODEC_EXTERN(T)                                                                                   \
    extern template ::ozmira_shared::Result<T, ::ozmira_shared::codec::Error> ozmira_shared::codec::read_text<T>( \
        std::string_view);                                                                                       \
    extern template ::ozmira_shared::Result<T, ::ozmira_shared::codec::Error>                                    \
    ozmira_shared::codec::read_value<T>(const ::ozmira_shared::codec::Value&);                                 \
    extern template ::ozmira_shared::Result<T, ::ozmira_shared::codec::Error>                                    \
    ozmira_shared::codec::read_content<T>(const ::ozmira_shared::codec::Value&);                               \
    extern template void ozmira_shared::codec::write_text<T>(std::string&, const T&);                          \
    extern template std::string ozmira_shared::codec::write_text<T>(const T&);                                 \
    extern template std::string ozmira_shared::codec::write_pretty<T>(const T&);                               \
    extern template ::ozmira_shared::codec::Value ozmira_shared::codec::to_value<T>(const T&)

// In the one source file (which includes codec.hpp): the instantiations OZMIRA_CODEC_EXTERN promised.
#define OZMIRA_CODEC_INSTANTIATE(T)                                                                       \
    template ::ozmira_shared::Result<T, ::ozmira_shared::codec::Error> ozmira_shared::codec::read_text<T>( \
        std::string_view);                                                                                \
    template ::ozmira_shared::Result<T, ::ozmira_shared::codec::Error>                                    \
    ozmira_shared::codec::read_value<T>(const ::ozmira_shared::codec::Value&);                          \
    template ::ozmira_shared::Result<T, ::ozmira_shared::codec::Error>                                    \
    ozmira_shared::codec::read_content<T>(const ::ozmira_shared::codec::Value&);                        \
    template void ozmira_shared::codec::write_text<T>(std::string&, const T&);                          \
    template std::string ozmira_shared::codec::write_text<T>(const T&);                                 \
    template std::string ozmira_shared::codec::write_pretty<T>(const T&);                              \
    template ::ozmira_shared::codec::Value ozmira_shared::codec::to_value<T>(const T&)
