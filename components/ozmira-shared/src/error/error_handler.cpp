#include "ozmira_shared/error/error_handler.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "ozmira_shared/error/error_catalogue.hpp"
#include "ozmira_shared/error/error_key.hpp"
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

// The placeholder names of the catalogue's templates.
bool is_catalogue_placeholder(std::string_view name) {
    static constexpr std::string_view kNames[] = {"detail",     "theme",         "user_id",
                                                  "window_id",  "worker",        "env",
                                                  "error_code", "error_message", "action_message"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// The message as a reader meets it. The record keeps the catalogue's placeholders that no field
// filled (stored and exchanged records carry them as they are), but none of the catalogue's
// names ("{detail}", "{worker}", "{theme}", ...) is ever shown: one that a field of the record
// names takes that field's value (the last such field); one that none names goes with the
// separator before it. "Failed to process order event: {detail}" reads "Failed to process order
// event", "Failed to launch broker worker {worker}: gone" reads "Failed to launch broker worker:
// gone", and a parenthesised part left with nothing after its colon ("(action: {x})") goes whole.
std::string shown_error_message(const ApiError& error) {
    const std::string_view message = error.error_msg;
    std::string out;
    out.reserve(message.size());
    std::size_t from = 0;
    while (from < message.size()) {
        const std::size_t open = message.find('{', from);
        if (open == std::string_view::npos) break;
        const std::size_t close = message.find('}', open);
        if (close == std::string_view::npos) break;
        const std::string_view name = message.substr(open + 1, close - open - 1);
        out.append(message, from, open - from);
        if (!is_catalogue_placeholder(name)) {
            // Any other brace is text; a placeholder may still start after it.
            out.push_back('{');
            from = open + 1;
            continue;
        }
        from = close + 1;
        const ApiErrorField* field = nullptr;
        for (const ApiErrorField& f : error.error_fields)
            if (f.key == name) field = &f;
        if (field != nullptr) {
            out.append(field->value);
            continue;
        }
        // Unfilled: the placeholder goes, and what only led up to it.
        const std::size_t paren = out.rfind('(');
        if (from < message.size() && message[from] == ')' && out.ends_with(": ") &&
            paren != std::string::npos && out.find(')', paren) == std::string::npos) {
            out.resize(paren > 0 && out[paren - 1] == ' ' ? paren - 1 : paren);
            ++from;
        } else if (out.ends_with(": ")) {
            out.resize(out.size() - 2);
        } else if (out.ends_with(' ')) {
            out.pop_back();
        }
    }
    out.append(message, std::min(from, message.size()));
    return out;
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

ApiError api_error_with_key(ApiError error, std::string_view key) {
    return std::move(error).with_key(key);
}

std::string to_display_string(const ApiError& error) {
    const std::string message = shown_error_message(error);
    std::string out;
    out.reserve(error.error_code.size() + message.size() + 3);
    out.append("[").append(error.error_code).append("] ").append(message);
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
