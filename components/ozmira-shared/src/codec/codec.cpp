// Value-tree entry points of the codec: parsing and writing trees as they stand.
#include "ozmira_shared/codec/api.hpp"

namespace ozmira_shared::codec {

namespace detail {

// Copies a tree recursively, giving each plain scalar its type and passing each object through
// sorted_object, so of equal names the last one stays. The argument is left unchanged.
Value to_tree(const Value& content) {
    switch (content.kind()) {
        case Value::Kind::array: {
            Value::Array arr;
            arr.reserve(content.as_array().size());
            for (const auto& e : content.as_array()) arr.push_back(to_tree(e));
            return Value(std::move(arr));
        }
        case Value::Kind::object: {
            Value::Object members;
            members.reserve(content.as_object().size());
            for (const auto& [k, e] : content.as_object()) members.emplace_back(k, to_tree(e));
            // Children are converted first, so nested objects are already sorted when their parent
            // is.
            return sorted_object(std::move(members));
        }
        case Value::Kind::plain:
            return content.typed();
        default:
            return content;
    }
}

}  // namespace detail

namespace {
// `content` is handed to the reader and is the only difference between the two public parsers. The
// tree is returned only if the reader also accepts the end of the text.
Result<Value, Error> parse(std::string_view text, bool content) {
    detail::TextReader r(text);
    Value out;
    if (!r.read_value(out, content) || !r.finish()) return Err(r.take_error());
    return out;
}
}  // namespace

Result<Value, Error> parse_value(std::string_view text) {
    return parse(text, false);
}
Result<Value, Error> parse_content(std::string_view text) {
    return parse(text, true);
}

std::string value_text(const Value& value) {
    std::string out;
    detail::TextWriter w(out, false);
    w.value(value);
    // The writer is finished before `out` is returned, the same order run_writer keeps before it
    // measures the text.
    w.finish();
    return out;
}

std::string value_pretty(const Value& value) {
    std::string out;
    detail::TextWriter w(out, true);
    w.value(value);
    w.finish();
    return out;
}

}  // namespace ozmira_shared::codec
