/*
 * Turns the two sizes of a refused encode into its error text.
 */
#include "adapters/cqg/webapi/wire/frame.hpp"

namespace tessaro::adapters::cqg::webapi::wire {

std::string EncodeError::render() const {
    // For a vector, remaining counts up to max_size(), not capacity().
    return "failed to encode Protobuf message; insufficient buffer capacity (required: " +
           std::to_string(required) + ", remaining: " + std::to_string(remaining) + ")";
}

}  // namespace tessaro::adapters::cqg::webapi::wire
