// Building, showing and logging ApiError records.
//
//     return Err(api_error_from_code("NT0002").with_field("detail", reason)
//                    .with_key("NT0002.portUnavailable"));
//
// Foreign failures (JSON, NATS, the shell, a closed channel) become records at the point where
// they happen, through the cause wrapper, which also logs them once:
//
//     auto sent = api_error_with_detail(client.publish(...), "NT0003");
//
// Every operation here is infallible.
#pragma once

#include <concepts>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::error {

// The record of a code: the catalogue's message template (placeholders unfilled) and action word,
// or "Unknown error" and no action for a code the catalogue lacks. The key is the code itself, the
// field list is empty. Lookup is exact and case-sensitive. Nothing is logged.
ApiError api_error_from_code(std::string_view code);

// "[CODE] message": the form that log lines and messages built from an error use.
std::string to_display_string(const ApiError& error);

// "ApiError { error_code: \"NT0002\", error_msg: ..., error_action: Some(\"RETRY\"), ... }":
// the type and every member in declaration order, texts quoted and escaped. For log lines only.
std::string to_debug_string(const ApiError& error);
std::string to_debug_string(const ApiErrorField& field);

// One warning with the target "ozmira_shared::error::error_handler":
// "[ApiError] code=<code> key=<key, debug> msg=<message> action=<action, debug> fields=<debug>".
// Formats nothing when the filter refuses warnings there.
void log_api_error(const ApiError& error);

// The record of `code` with the field "detail" set to the cause's text, logged once. The building
// block of the cause wrapper below, for call sites that catch a library's exception themselves.
ApiError api_error_with_detail(std::string_view code, std::string_view detail);

// The display text of a foreign failure: texts as they are, exceptions by what(), error codes by
// message(), records that know their text (the codec's read errors) by text(), any other type by
// a `to_display_string` found next to it.
template <class E>
std::string cause_display_text(const E& cause) {
    if constexpr (std::is_convertible_v<const E&, std::string_view>) {
        return std::string(std::string_view(cause));
    } else if constexpr (std::is_base_of_v<std::exception, E>) {
        return cause.what();
    } else if constexpr (std::is_same_v<E, std::error_code>) {
        return cause.message();
    } else if constexpr (requires {
                             { cause.text() } -> std::convertible_to<std::string>;
                         }) {
        return cause.text();
    } else {
        return to_display_string(cause);
    }
}

// The cause wrapper: a success passes through unchanged and logs nothing; a failure becomes the
// record of `code` with the cause's display text in "detail", logged once, and the cause is
// released.
template <class T, class E>
Result<T, ApiError> api_error_with_detail(Result<T, E> result, std::string_view code) {
    if (result) {
        if constexpr (std::is_void_v<T>) {
            return Ok;
        } else {
            return Result<T, ApiError>(std::in_place, std::move(result).value());
        }
    }
    ApiError error = api_error_with_detail(code, cause_display_text(result.error()));
    return Err(std::move(error));
}

}  // namespace ozmira_shared::error
