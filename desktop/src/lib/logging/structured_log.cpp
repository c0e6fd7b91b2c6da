/*
 * Passes events with named fields to the shared logger once its filter admits them, and renders
 * text lists for such fields.
 */
#include "lib/logging/structured_log.hpp"

#include "ozmira_shared/utils/text.hpp"

namespace ozmira_halvo::lib::logging {

void log_fields(Level level, std::string_view target, std::string_view message,
                std::initializer_list<LogField> fields) {
    if (!ozmira_shared::utils::logging::log_enabled(level, target)) return;
    const std::vector<LogField> list(fields);
    ozmira_shared::utils::logging::log_event(level, target, message, list);
}

std::string debug_list(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The comma precedes each text but the first, so an empty list gives [].
        if (i) out += ", ";
        ozmira_shared::utils::text::append_debug_quoted(out, texts[i]);
    }
    out += "]";
    return out;
}

}  // namespace ozmira_halvo::lib::logging
