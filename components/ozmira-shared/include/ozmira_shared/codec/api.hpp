// The record codec's entry points: include this where records are read or written.
//
//     auto quote = codec::read_text<Quote>(payload);       // Result<Quote, codec::Error>
//     if (!quote) log(quote.error().text());                // "... at line 1 column 17"
//     auto body = codec::write_text(*quote);                // Result<std::string, codec::Error>
//     auto tree = codec::to_value(*quote);                  // members sorted by name
//
// A declared record's own codec is compiled once, in its module's source file (declare.hpp,
// OZMIRA_CODEC_EXTERN); this header adds only the entry points and the codecs of the types
// records are made of (builtin.hpp), so it stays light. See docs/codec.md.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ozmira_shared/codec/builtin.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/detail/core.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::codec {

namespace detail {
// The one compiled body of each entry point; the templates below only hand it the type's codec.
bool run_read_text(std::string_view text, void* out, bool (*read)(TextReader&, void*),
                   Error& error);
bool run_read_tree(TreeReader& t, const Value& value, void* out,
                   bool (*read)(TreeReader&, const Value&, void*));
// read_text_as_tree's two roads: the text read in the tree's terms (TextReader::answer_as_tree;
// false for any input it refuses), and the tree itself, which answers the rest.
bool run_read_text_as_tree(std::string_view text, void* out, bool (*read)(TextReader&, void*));
bool run_read_text_through_tree(std::string_view text, void* out,
                                bool (*read)(TreeReader&, const Value&, void*), Error& error);
bool run_write_text(std::string& out, bool pretty, const void* value,
                    void (*write)(TextWriter&, const void*), std::atomic<std::size_t>& size_hint,
                    Error& error);
bool run_write_named_text(std::string& out, const TextStamp* stamp, const void* value,
                          void (*write)(TextWriter&, const void*),
                          std::atomic<std::size_t>& size_hint, Error& error);

// The length of the last text written of each type, compact and indented: the next one is
// written into room of that size.
template <class T>
inline std::atomic<std::size_t> compact_text_size{0};
template <class T>
inline std::atomic<std::size_t> pretty_text_size{0};
template <class T>
inline std::atomic<std::size_t> named_text_size{0};

template <class T>
bool read_text_as(TextReader& r, void* out) {
    return Codec<T>::read(r, *static_cast<T*>(out));
}
template <class T>
bool read_tree_as(TreeReader& t, const Value& v, void* out) {
    return Codec<T>::read(t, v, *static_cast<T*>(out));
}
template <class T>
void write_text_as(TextWriter& w, const void* value) {
    Codec<T>::write(w, *static_cast<const T*>(value));
}

template <class T>
Result<T, Error> read_tree(TreeReader t, const Value& value) {
    Result<T, Error> out(std::in_place);
    if (!run_read_tree(t, value, &*out, &read_tree_as<T>)) out = Err(std::move(t.error));
    return out;
}
}  // namespace detail

// Reads a whole message from JSON text: the value, then only whitespace.
template <class T>
Result<T, Error> read_text(std::string_view text) {
    Result<T, Error> out(std::in_place);
    Error error;
    if (!detail::run_read_text(text, &*out, &detail::read_text_as<T>, error))
        out = Err(std::move(error));
    return out;
}

// Reads JSON text as read_value<T>(parse_value(text)) reads it: the same record, or the same
// error (the parse's, with its position, or the tree reader's, without one). For a reader that
// stands in for that pair: a repeated member keeps its later value, nesting beyond the limit is
// refused inside skipped members too, and a union's payload before its tag reads as the tree
// reads it. Read straight from the text; only what the text read refuses (a repeated member
// among them, which the tree takes) goes through the tree.
template <class T>
Result<T, Error> read_text_as_tree(std::string_view text) {
    Result<T, Error> out(std::in_place);
    if (detail::run_read_text_as_tree(text, &*out, &detail::read_text_as<T>)) return out;
    *out = T{};
    Error error;
    if (!detail::run_read_text_through_tree(text, &*out, &detail::read_tree_as<T>, error))
        out = Err(std::move(error));
    return out;
}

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

// Compact JSON text in declaration order, appended to `out`. Fails only for a value that has no
// written form (an enumeration value outside its declaration); `out` is then left as it was.
template <class T>
Result<void, Error> write_text(std::string& out, const T& value) {
    Error error;
    if (!detail::run_write_text(out, false, &value, &detail::write_text_as<T>,
                                detail::compact_text_size<T>, error))
        return Err(std::move(error));
    return {};
}

template <class T>
Result<std::string, Error> write_text(const T& value) {
    Result<std::string, Error> out(std::in_place);
    Error error;
    if (!detail::run_write_text(*out, false, &value, &detail::write_text_as<T>,
                                detail::compact_text_size<T>, error))
        out = Err(std::move(error));
    return out;
}

// A stamp for write_name_order_text: "`holder`": {..} gains "`name`": `value` where it lacks it.
using TextStamp = detail::TextStamp;

// Compact JSON text with every object's members in name order: byte for byte
// value_text(to_value(value)), written without the tree. With a stamp, every object that is the
// value of a member named `stamp->holder` (a record, union or map; not one inside a `Value`
// member) also gets the member `stamp->name` = `stamp->value` unless it has one already.
template <class T>
Result<std::string, Error> write_name_order_text(const T& value, const TextStamp* stamp = nullptr) {
    Result<std::string, Error> out(std::in_place);
    Error error;
    if (!detail::run_write_named_text(*out, stamp, &value, &detail::write_text_as<T>,
                                      detail::named_text_size<T>, error))
        out = Err(std::move(error));
    return out;
}

// The indented form of the program's files: two spaces per level, ": " after a name.
template <class T>
Result<std::string, Error> write_pretty(const T& value) {
    Result<std::string, Error> out(std::in_place);
    Error error;
    if (!detail::run_write_text(*out, true, &value, &detail::write_text_as<T>,
                                detail::pretty_text_size<T>, error))
        out = Err(std::move(error));
    return out;
}

// The value tree: every object's members sorted by name; non-finite floats become null.
template <class T>
Result<Value, Error> to_value(const T& value) {
    detail::TreeWriter w;
    Result<Value, Error> out(std::in_place, Codec<T>::to_value(w, value));
    if (w.failed) out = Err(std::move(w.error));
    return out;
}

// A value tree from JSON text (a repeated member name keeps the later value).
Result<Value, Error> parse_value(std::string_view text);
// Buffered content from JSON text (document order, repeats kept).
Result<Value, Error> parse_content(std::string_view text);
// Text of a value tree as it stands (for a tree, members in name order).
std::string value_text(const Value& value);
std::string value_pretty(const Value& value);

}  // namespace ozmira_shared::codec
