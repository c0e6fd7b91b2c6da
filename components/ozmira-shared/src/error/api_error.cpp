/*
 * Implements the chainable modifiers of ApiError and instantiates the codec for it and its fields.
 * Each modifier changes the record in place and returns it, with one overload for named records
 * and one for temporaries. Filling a field both rewrites the placeholders in the texts and stores
 * the key and value.
 */
#include "ozmira_shared/error/api_error.hpp"

#include <algorithm>
#include <string>

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::error::ApiErrorField);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::error::ApiError);

namespace ozmira_shared::error {

namespace {

// Left to right, without overlap; the inserted value is not scanned again.
void replace_all(std::string& text, std::string_view pattern, std::string_view value) {
    std::string::size_type pos = text.find(pattern);
    if (pos == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    std::string::size_type from = 0;
    while (pos != std::string::npos) {
        out.append(text, from, pos - from);
        out.append(value);
        // The pattern is a key in braces, so at least two characters long, and the search always
        // moves forward.
        from = pos + pattern.size();
        pos = text.find(pattern, from);
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

}  // namespace

ApiError& ApiError::with_field(std::string_view key, std::string_view value_in) & {
    // The value may view one of this record's own texts, which the replacements below rewrite.
    const std::string value(value_in);
    // With key detail and value timeout, "Database error: {detail}" becomes "Database error:
    // timeout".
    std::string placeholder;
    placeholder.reserve(key.size() + 2);
    placeholder.append("{").append(key).append("}");
    replace_all(error_msg, placeholder, value);
    if (error_action) replace_all(*error_action, placeholder, value);

    const auto existing = std::find_if(error_fields.begin(), error_fields.end(),
                                       [&](const ApiErrorField& f) { return f.key == key; });
    // A repeated key overwrites the stored value and adds no second field. A placeholder that an
    // earlier call filled is no longer in the text, so the message keeps the earlier value.
    if (existing != error_fields.end()) {
        existing->value.assign(value);
    } else {
        error_fields.push_back({std::string(key), std::string(value)});
    }
    return *this;
}

ApiError&& ApiError::with_field(std::string_view key, std::string_view value) && {
    // Inside this overload the object is an lvalue, so the call picks the & version and does not
    // recurse. The result refers to the same object; a temporary must be moved from before its
    // full expression ends.
    return std::move(with_field(key, value));
}

ApiError& ApiError::with_key(std::string_view key) & {
    // Assigned from a copy: the key may view the current key.
    error_key = std::string(key);
    return *this;
}

ApiError&& ApiError::with_key(std::string_view key) && {
    return std::move(with_key(key));
}

ApiError& ApiError::with_message(std::string_view message) & {
    error_msg.assign(message);
    // A new message drops the key, so a caller that wants both must set the message first.
    error_key.reset();
    return *this;
}

ApiError&& ApiError::with_message(std::string_view message) && {
    return std::move(with_message(message));
}

ApiError& ApiError::without_action() & {
    error_action.reset();
    return *this;
}

ApiError&& ApiError::without_action() && {
    return std::move(without_action());
}

}  // namespace ozmira_shared::error
