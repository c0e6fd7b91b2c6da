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

#include "ozmira_shared/codec/declare.hpp"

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

    // Drops the action word, for an error whose suggested action does not apply (an outcome that
    // is unknown must not invite a retry).
    ApiError&& without_action() &&;
    ApiError& without_action() &;

    friend bool operator==(const ApiError&, const ApiError&) = default;
};

}  // namespace ozmira_shared::error

// The serialized forms, the same in both programs: camelCase members in this order; `errorAction`
// always written (null when none), `errorKey` only when set, `errorFields` always (possibly []).
// Reading: `errorCode` and `errorMsg` required; a missing or null action or key is none; a missing
// `errorFields` is empty while null there is refused; in the array form the first three elements
// are required. Unknown members are skipped.
template <>
struct ozmira_shared::codec::Describe<ozmira_shared::error::ApiErrorField> {
    using T = ozmira_shared::error::ApiErrorField;
    static constexpr auto decl = record<T>("ApiErrorField")
                                     .declared_in("ozmira_shared::error::error_handler")
                                     .members(field("key", &T::key), field("value", &T::value));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::error::ApiError> {
    using T = ozmira_shared::error::ApiError;
    static constexpr auto decl =
        record<T>("ApiError")
            .doc(" Standard API error payload")
            .declared_in("ozmira_shared::error::error_handler")
            .members(field("errorCode", &T::error_code).debug_name("error_code"),
                     field("errorMsg", &T::error_msg).debug_name("error_msg"),
                     field("errorAction", &T::error_action).debug_name("error_action"),
                     field("errorKey", &T::error_key)
                         .omit_when_absent()
                         .defaulted()
                         .debug_name("error_key"),
                     field("errorFields", &T::error_fields)
                         .defaulted()
                         .described_optional_member()
                         .debug_name("error_fields"));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::error::ApiErrorField);
OZMIRA_CODEC_EXTERN(ozmira_shared::error::ApiError);
