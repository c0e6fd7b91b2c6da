// ApiError: the one error record of both programs (and of the front end's error handling).
//
// A plain value: it owns its texts, is moved through results, copied into events and records and
// handed between threads. Construction goes through `api_error_from_code` (error_handler.hpp),
// which fills the message and action from the error catalogue.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ozmira_shared::error {

// One named value of an error: a catalogue placeholder's value, or "detail" for a foreign cause.
struct ApiErrorField {
    std::string key;
    std::string value;

    friend bool operator==(const ApiErrorField&, const ApiErrorField&) = default;
};

struct ApiError {
    std::string error_code;
    std::string error_msg;
    std::optional<std::string> error_action;
    std::optional<std::string> error_key;
    std::vector<ApiErrorField> error_fields;

    // Fills the placeholder "{key}" in the message and the action, and sets the field `key`
    // (replacing an earlier value in place, else appending). Chains: returns the record.
    ApiError&& with_field(std::string_view key, std::string_view value) &&;
    ApiError& with_field(std::string_view key, std::string_view value) &;

    // Replaces the localisation key.
    ApiError&& with_key(std::string_view key) &&;
    ApiError& with_key(std::string_view key) &;

    // Replaces the message and drops the key, so the front end shows this message as it stands.
    ApiError&& with_message(std::string_view message) &&;
    ApiError& with_message(std::string_view message) &;

    friend bool operator==(const ApiError&, const ApiError&) = default;
};

}  // namespace ozmira_shared::error
