// The payload hash of both programs: SHA-256 over the compact text of a value tree.
//
// The value tree sorts every object's members by name, so the hash depends only on the members
// and their values, never on the order a sender or a writer put them in; list order counts.
#pragma once

#include <string>
#include <string_view>

#include "ozmira_shared/codec/api.hpp"

namespace ozmira_shared::codec {

// 64 lowercase hexadecimal digits of SHA-256 over `bytes`. Fails only when OpenSSL cannot
// compute a digest at all; callers turn that into their own error (the operation builders'
// "OR0001.operationInvalid").
Result<std::string, Error> sha256_hex(std::string_view bytes);

// SHA-256 over value_text(tree), as 64 lowercase hexadecimal digits.
Result<std::string, Error> payload_hash(const Value& tree);

// The record's value tree (its own writer: absent optional members left out as it leaves them,
// non-finite floats as null), then payload_hash. Also fails for a record that cannot be written
// (an enumeration value outside its declaration).
template <class T>
Result<std::string, Error> payload_hash_of(const T& record) {
    auto tree = to_value(record);
    if (!tree) return Err(std::move(tree).error());
    return payload_hash(*tree);
}

}  // namespace ozmira_shared::codec
