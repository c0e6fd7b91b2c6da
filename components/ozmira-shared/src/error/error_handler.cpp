#include "ozmira_shared/error/error_handler.hpp"

#include <cstdint>
#include <optional>

#include "ozmira_shared/error/error_catalogue.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/text.hpp"

namespace ozmira_shared::error {

namespace {

namespace text = ozmira_shared::utils::text;

constexpr std::string_view kErrorHandlerLog = "ozmira_shared::error::error_handler";
constexpr std::string_view kUnknownError = "Unknown error";

void append_field(std::string& out, const ApiErrorField& field) {
    out += "ApiErrorField { key: ";
    text::append_debug_quoted(out, field.key);
    out += ", value: ";
    text::append_debug_quoted(out, field.value);
    out += " }";
}

void append_fields(std::string& out, const std::vector<ApiErrorField>& fields) {
    out += '[';
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) out += ", ";
        append_field(out, fields[i]);
    }
    out += ']';
}

}  // namespace

ApiError api_error_from_code(std::string_view code) {
    ApiError error;
    error.error_code.assign(code);
    if (const ErrorCatalogueEntry* entry = error_catalogue().find(code)) {
        error.error_msg = entry->message_template;
        error.error_action = entry->action;
    } else {
        error.error_msg.assign(kUnknownError);
    }
    error.error_key.emplace(code);
    return error;
}

std::string to_display_string(const ApiError& error) {
    std::string out;
    out.reserve(error.error_code.size() + error.error_msg.size() + 3);
    out.append("[").append(error.error_code).append("] ").append(error.error_msg);
    return out;
}

std::string to_debug_string(const ApiErrorField& field) {
    std::string out;
    append_field(out, field);
    return out;
}

std::string to_debug_string(const ApiError& error) {
    std::string out = "ApiError { error_code: ";
    text::append_debug_quoted(out, error.error_code);
    out += ", error_msg: ";
    text::append_debug_quoted(out, error.error_msg);
    out += ", error_action: ";
    text::append_debug_optional(out, error.error_action);
    out += ", error_key: ";
    text::append_debug_optional(out, error.error_key);
    out += ", error_fields: ";
    append_fields(out, error.error_fields);
    out += " }";
    return out;
}

void log_api_error(const ApiError& error) {
    using utils::logging::Level;
    if (!utils::logging::log_enabled(Level::Warn, kErrorHandlerLog)) return;
    std::string text = "[ApiError] code=";
    text += error.error_code;
    text += " key=";
    text::append_debug_optional(text, error.error_key);
    text += " msg=";
    text += error.error_msg;
    text += " action=";
    text::append_debug_optional(text, error.error_action);
    text += " fields=";
    append_fields(text, error.error_fields);
    utils::logging::log_event(Level::Warn, kErrorHandlerLog, text);
}

ApiError api_error_with_detail(std::string_view code, std::string_view detail) {
    ApiError error = api_error_from_code(code).with_field("detail", detail);
    log_api_error(error);
    return error;
}

}  // namespace ozmira_shared::error
