// The record codec's text reader on arbitrary bytes: no crash, leak or undefined behaviour, and
// whatever reads must write and read back to the same value; the plain members the record reader
// reads itself read exactly as through their codecs; a record written in name order is its
// value tree's text, byte for byte; and read_text_as_tree answers as the value tree does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../components/ozmira-shared/tests/codec/records.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "round_trip.hpp"

namespace {

namespace codec = ozmira_shared::codec;

// What one read gives: the record as compact text, or the error as users see it.
template <class T>
std::string outcome(std::string_view text) {
    auto r = codec::read_text<T>(text);
    return r ? "ok:" + *codec::write_text(*r) : r.error().text();
}

// Whatever reads, written straight in name order, is the text of its value tree.
template <class T>
void same_in_name_order(std::string_view text) {
    auto r = codec::read_text<T>(text);
    if (!r) return;
    auto named = codec::write_name_order_text(*r);
    auto tree = codec::to_value(*r);
    if (named.has_value() != tree.has_value()) std::abort();
    if (named && *named != codec::value_text(*tree)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto v = codec::parse_value(text)) {
        auto again = codec::parse_value(codec::value_text(*v));
        if (!again || !(*again == *v)) std::abort();
        // The same text read as a record from the tree must not crash either.
        (void)codec::read_value<fixture::Price>(*v);
        (void)codec::read_value<fixture::Request>(*v);
    }
    if (auto c = codec::parse_content(text)) {
        (void)codec::read_content<fixture::Price>(*c);
        (void)codec::read_content<fixture::Operand>(*c);
    }
    fuzz::round_trip<fixture::Price>(text);
    fuzz::round_trip<fixture::Request>(text);
    fuzz::round_trip<fixture::Event<fixture::Price>>(text);
    fuzz::round_trip<fixture::Guard>(text);
    fuzz::round_trip<ozmira_shared::error::ApiError>(text);
    same_in_name_order<fixture::Price>(text);
    same_in_name_order<fixture::Request>(text);
    same_in_name_order<fixture::Event<fixture::Price>>(text);
    same_in_name_order<fixture::Event<fixture::Action>>(text);
    same_in_name_order<fixture::Operand>(text);
    same_in_name_order<ozmira_shared::error::ApiError>(text);
    same_in_name_order<fixture::Scalars<true>>(text);
    // The record reader's own reading of plain members and the members' codecs agree exactly.
    fuzz::round_trip<fixture::Scalars<false>>(text);
    if (outcome<fixture::Scalars<false>>(text) != outcome<fixture::Scalars<true>>(text))
        std::abort();
    fuzz::same_as_tree<fixture::Price>(text);
    fuzz::same_as_tree<fixture::Request>(text);
    fuzz::same_as_tree<fixture::Event<fixture::Action>>(text);
    fuzz::same_as_tree<fixture::Operand>(text);
    fuzz::same_as_tree<fixture::StrictOperand>(text);
    fuzz::same_as_tree<fixture::StrictPayload>(text);
    fuzz::same_as_tree<fixture::Scalars<false>>(text);
    fuzz::same_as_tree<ozmira_shared::error::ApiError>(text);
    return 0;
}
