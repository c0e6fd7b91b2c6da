// What the request handler tests share: reading an enveloped acknowledgement back.
#pragma once

#include <optional>
#include <string>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace vkm_handler_test {

namespace codec = ozmira_shared::codec;
using ozmira_shared::error::ApiError;

// An answer as the desktop program reads it: `ok`, the data's text, or the error.
struct HandlerAnswer {
    bool ok = false;
    std::string data;  // compact text of `data`, "<absent>" without one
    ApiError error;
};

inline std::string error_field(const ApiError& error, std::string_view key) {
    for (const auto& field : error.error_fields)
        if (field.key == key) return field.value;
    return "<absent>";
}

// The acknowledgement inside the envelope, or nothing when the text is not one.
inline std::optional<HandlerAnswer> read_handler_answer(const std::string& text) {
    auto envelope = codec::parse_value(text);
    if (!envelope) return std::nullopt;
    const codec::Value* ack = envelope->find("payload");
    if (!ack || !envelope->find("timestamp") || !envelope->find("version")) return std::nullopt;
    HandlerAnswer answer;
    const codec::Value* ok = ack->find("ok");
    answer.ok = ok && ok->is_bool() && ok->as_bool();
    const codec::Value* data = ack->find("data");
    answer.data = data ? codec::value_text(*data) : "<absent>";
    if (const codec::Value* error = ack->find("error")) {
        auto read = codec::read_value<ApiError>(*error);
        if (!read) return std::nullopt;
        answer.error = *read;
    }
    return answer;
}

}  // namespace vkm_handler_test
