// The checks every record reader's fuzz target makes: a text either fails with a position, or
// reads to a record that writes (compact and indented) and reads back to the same record, and
// goes through a value tree unchanged; and a reader that stands in for the value tree answers as
// the tree does.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "ozmira_shared/codec/api.hpp"

namespace fuzz {

template <class T>
void round_trip(std::string_view text) {
    namespace codec = ozmira_shared::codec;
    auto first = codec::read_text<T>(text);
    if (!first) {
        if (first.error().line == 0) std::abort();  // a text error always has a position
        return;
    }
    auto compact = codec::write_text(*first);
    auto pretty = codec::write_pretty(*first);
    if (!compact || !pretty) std::abort();  // what was read can always be written
    for (const std::string& written : {*compact, *pretty}) {
        auto again = codec::read_text<T>(written);
        if (!again || !(*again == *first)) std::abort();
    }
    auto value = codec::to_value(*first);
    if (!value) std::abort();
    auto tree = codec::read_value<T>(*value);
    if (!tree || !(*tree == *first)) std::abort();
}

// read_text_as_tree gives what parse_value and read_value give: the same record (compared as its
// text, so that a float's sign counts) or the same error text.
template <class T>
void same_as_tree(std::string_view text) {
    namespace codec = ozmira_shared::codec;
    auto direct = codec::read_text_as_tree<T>(text);
    auto tree = codec::parse_value(text);
    if (!tree) {
        if (direct || direct.error().text() != tree.error().text()) std::abort();
        return;
    }
    auto read = codec::read_value<T>(*tree);
    if (direct.has_value() != read.has_value()) std::abort();
    if (!read) {
        if (direct.error().text() != read.error().text()) std::abort();
        return;
    }
    if (*codec::write_text(*direct) != *codec::write_text(*read)) std::abort();
}

}  // namespace fuzz
