/*
 * Creates a decode error, extends its path as the status travels outward, and renders it as text.
 */
#include "adapters/cqg/webapi/wire/decode_error.hpp"

namespace tessaro::adapters::cqg::webapi::wire {

std::string DecodeError::render() const {
    std::string out = "failed to decode Protobuf message: ";
    // Pairs print in insertion order: {B, y} then {A, x} gives "B.y: A.x: ".
    for (const ContextPair& pair : context) {
        out.append(pair.message);
        out.push_back('.');
        out.append(pair.field);
        out.append(": ");
    }
    out.append(description);
    return out;
}

void Status::add_context(std::string_view message, std::string_view field) {
    // Needs a failed status: error_ is null on success, which context() checks first.
    error_->context.push_back({message, field});
}

Status fail(std::string_view description) {
    Status status;
    status.error_ = std::make_unique<DecodeError>(DecodeError{std::string(description), {}});
    return status;
}

}  // namespace tessaro::adapters::cqg::webapi::wire
