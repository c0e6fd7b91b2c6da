// The value-tree reader (parse_value, parse_content) and record reading from a tree, on arbitrary
// bytes: no crash, leak or undefined behaviour; a tree writes and parses back to itself and its
// text is stable; a record read from a tree goes back to a tree that reads to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../components/ozmira-shared/tests/codec/records.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace {

namespace codec = ozmira_shared::codec;

template <class T>
void record_from_tree(const codec::Value& tree) {
    auto first = codec::read_value<T>(tree);
    if (!first) return;
    auto tree_again = codec::to_value(*first);
    if (!tree_again) std::abort();  // what was read can always be written
    auto again = codec::read_value<T>(*tree_again);
    if (!again || !(*again == *first)) std::abort();
}

void tree_round_trip(const codec::Value& tree) {
    const std::string text = codec::value_text(tree);
    auto again = codec::parse_value(text);
    if (!again || !(*again == tree)) std::abort();
    if (codec::value_text(*again) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto tree = codec::parse_value(text)) {
        tree_round_trip(*tree);
        record_from_tree<fixture::Price>(*tree);
        record_from_tree<fixture::Request>(*tree);
        record_from_tree<fixture::Guard>(*tree);
        record_from_tree<fixture::Event<fixture::Price>>(*tree);
        record_from_tree<ozmira_shared::error::ApiError>(*tree);
    } else if (tree.error().line == 0) {
        std::abort();  // a syntax error always has a position
    }
    if (auto content = codec::parse_content(text)) {
        (void)codec::read_content<fixture::Price>(*content);
        (void)codec::read_content<fixture::Operand>(*content);
        (void)codec::read_content<fixture::Request>(*content);
    }
    return 0;
}
