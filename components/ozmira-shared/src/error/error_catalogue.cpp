/*
 * Keeps error codes with their message templates and actions, and builds the one table that the
 * process shares. Entries sit in the order they were added, and an index maps a code to its
 * position, so the fixed order and the lookup by code rest on the same data. build_error_catalogue
 * fills a fresh catalogue from a constant table, and error_catalogue does this once, on first use.
 * api_error_from_code copies the template and action out, so filling a record's placeholders
 * leaves the catalogue unchanged.
 */
#include "ozmira_shared/error/error_catalogue.hpp"

#include <utility>

namespace ozmira_shared::error {

// Appends an entry unless its code is already present. The index keeps its own copy of the code,
// and index and entries must grow together for the stored positions to hold.
void ErrorCatalogue::add(std::string code, std::string message_template,
                         std::optional<std::string> action) {
    // The first entry for a code wins. A repeated code is skipped without any sign, so a second
    // DB0001 row would leave the first wording in place.
    if (index_.contains(code)) return;
    // The size before the push is the position the new entry will take: 0 for PC0001, 1 for
    // AM0001. This must come before the next statement, which moves the code away.
    index_.emplace(code, entries_.size());
    entries_.push_back({std::move(code), std::move(message_template), std::move(action)});
}

// Returns null for an unknown code, which api_error_from_code turns into its "Unknown error"
// message. The pointer refers to the element inside entries_, so it must not outlive the catalogue
// or be kept across a later add, which may move the entries.
const ErrorCatalogueEntry* ErrorCatalogue::find(std::string_view code) const noexcept {
    // Searches by the view itself, without building a temporary string that could fail to allocate
    // inside this noexcept method.
    const auto it = index_.find(code);
    return it == index_.end() ? nullptr : &entries_[it->second];
}

// Builds a new, independent catalogue at each call. A new row needs a code that no other row uses,
// and its place in the table decides its place in the catalogue.
ErrorCatalogue build_error_catalogue() {
    // Holds plain pointers to literals, so that the whole table can be constexpr; the owned
    // strings are made when the rows are added.
    struct Row {
        const char* code;
        // Names in braces are matched exactly by ApiError::with_field: the field worker replaces
        // {worker}. A name new to the templates must also go into is_catalogue_placeholder in the
        // error handler, or an unfilled one is shown to the reader with its braces.
        const char* message_template;
        // Empty when the entry offers no action, as for LO0001; a record made from that code then
        // has no error_action either.
        std::optional<const char*> action;
    };
    // The order is part of the catalogue: both programs add the entries in exactly this order.
    static constexpr Row rows[] = {
        {"PC0001", "Halvo contract catalog operation failed", std::nullopt},
        {"AM0001", "Adapter management operation failed", std::nullopt},
        {"AS0001", "Account settlement request failed", std::nullopt},
        {"MN0001", "Invalid monitoring rule or rule limit exceeded.", std::nullopt},
        {"MN0002", "Monitoring rules changed or the session ended. Refresh before retrying.",
         std::nullopt},
        {"MN0003", "Monitoring storage is unavailable. Restart Halvo before editing again.",
         std::nullopt},
        {"MN0004",
         "Monitoring is busy or the edit outcome is unconfirmed. Refresh before retrying.",
         std::nullopt},
        {"MN0005", "Enter alert history retention from 1 to 365 days.", std::nullopt},
        {"FL0001", "The file could not be saved. No file was saved.", "RETRY"},
        {"FL0002", "Saving could not be confirmed. The file may still be saved.",
         "CHECK_EXPORT_LOCATION"},
        {"TH0001", "Theme {theme} not allowed", "CHOOSE_LIGHT_OR_DARK"},
        {"TH0002", "Theme could not be applied", "RETRY"},
        {"US0001", "User {user_id} not found", "CONTACT_SUPPORT"},
        {"US0002", "User authentication failed", "RELOGIN"},
        {"US0003", "Failed to reach user service: {detail}", "RETRY"},
        {"US0004", "User service returned invalid response: {detail}", "CONTACT_SUPPORT"},
        {"WN0001", "Window {window_id} not found", "RETRY"},
        {"WN0002", "Failed to build window {window_id}: {detail}", "CONTACT_SUPPORT"},
        {"WN0003", "WebView window operation failed: {detail}", "RETRY"},
        {"SY0001", "System I/O error: {detail}", "RETRY"},
        {"SY0002", "Async task join failed: {detail}", "RETRY"},
        {"TA0001", "WebView error: {detail}", "CONTACT_SUPPORT"},
        {"PV0001", "Failed to serialize state file: {detail}", "RETRY"},
        {"PV0002", "Failed to create directory for state file: {detail}", "RETRY"},
        {"PV0003", "Failed to write state file: {detail}", "RETRY"},
        {"PV0004", "Failed to parse state file: {detail}", "RESET_TO_DEFAULT"},
        {"PV0005", "State file not found or unreadable: {detail}", "RESET_TO_DEFAULT"},
        {"PV0006", "Failed to create or manage backup file: {detail}", "RETRY"},
        {"DB0001", "Database error: {detail}", "CONTACT_SUPPORT"},
        {"IN0001", "Internal server error: {detail}", "CONTACT_SUPPORT"},
        {"NT0001", "Failed to prepare embedded NATS runtime: {detail}", "RETRY"},
        {"NT0002", "Failed to start embedded NATS server: {detail}", "CONTACT_SUPPORT"},
        {"NT0003", "Failed to connect to embedded NATS server: {detail}", "RETRY"},
        {"BW0001", "Failed to launch broker worker {worker}: {detail}", "CONTACT_SUPPORT"},
        {"CT0001", "CTP native runtime is unavailable or failed", "CONTACT_SUPPORT"},
        {"WS0001", "WebSocket connect error: {detail}", "RETRY"},
        {"WS0002", "WebSocket I/O error: {detail}", "RETRY"},
        {"AU0106", "Failed to serialize adapter login payload: {detail}", "RETRY"},
        {"AU0107", "Adapter login request failed: {detail}", "RETRY"},
        {"AU0108", "Adapter login response invalid: {detail}", "CONTACT_SUPPORT"},
        {"AU0109", "Adapter login response missing token", "CONTACT_SUPPORT"},
        {"AU0110", "Adapter rejected login request", "RETRY"},
        {"AU0111", "No trade endpoint configured for environment {env}", "UPDATE_NETWORK_SETTINGS"},
        {"LO0001", "Logout is already in progress.", std::nullopt},
        {"LO0002", "Logout could not complete. Halvo will close.", std::nullopt},
        {"ST0001", "Failed to fetch strategy contracts: {detail}", "RETRY"},
        {"ST0002", "Failed to create strategy contract: {detail}", "RETRY"},
        {"ST0003", "Failed to update strategy contract: {detail}", "RETRY"},
        {"ST0004", "Failed to delete strategy contract: {detail}", "RETRY"},
        {"ST0005", "Strategy Contract management requires a configured VKM adapter.",
         "CONTACT_SUPPORT"},
        {"ST0006", "Strategy Contracts changed in another window. Refresh and try again.", "RETRY"},
        {"ST0007",
         "The Strategy Contract change may have completed. Refresh the list before retrying.",
         std::nullopt},
        {"ST0008",
         "Another Strategy Contract change is in progress. Wait for it to finish and try again.",
         "RETRY"},
        {"ST0009",
         "A Strategy Contract refresh is already in progress. Wait for it to finish and try again.",
         "RETRY"},
        {"ST0010",
         "The strategy was deleted, but its monitor cleanup is still pending. Check Monitor before "
         "removing any remaining rules; do not retry strategy deletion.",
         std::nullopt},
        {"VKM0001", "VKM REST error {error_code}: {error_message} (action: {action_message})",
         "CONTACT_SUPPORT"},
        {"VKM0002", "VKM WebSocket error {error_code}: {error_message} (action: {action_message})",
         "CONTACT_SUPPORT"},
        {"VKM0003", "VKM WebSocket payload decode error: {detail}", "CONTACT_SUPPORT"},
        {"VKM0004", "VKM WebSocket telemetry serialization error: {detail}", "CONTACT_SUPPORT"},
        {"HT0001", "HTTP request send error: {detail}", "RETRY"},
        {"HT0002", "HTTP response error: {detail}", "RETRY"},
        {"HT0003", "HTTP response parse error: {detail}", "CONTACT_SUPPORT"},
        {"MD0001", "Failed to fetch metadata: {detail}", "RETRY"},
        {"MD0002", "VKM product list response missing payload: {detail}", "CONTACT_SUPPORT"},
        {"MD0003", "Invalid metadata request payload: {detail}", "RETRY"},
        {"MD0004", "Failed to parse metadata result: {detail}", "CONTACT_SUPPORT"},
        {"MD0005", "VKM enum mappings response missing payload: {detail}", "CONTACT_SUPPORT"},
        {"MD0006", "Failed to parse enum mappings result: {detail}", "CONTACT_SUPPORT"},
        {"MD0007", "Failed to read the metadata reply: {detail}", "RETRY"},
        {"NM0001", "Numeric calculation error: {detail}", "CHECK_INPUTS"},
        {"NM0002", "Failed to convert numeric value: {detail}", "CHECK_INPUTS"},
        {"TF0001", "Failed to process trade fill event: {detail}", "RETRY"},
        {"OR0001", "Failed to process order event: {detail}", "RETRY"},
        {"MD3001", "Market data source id is empty", "RETRY"},
        {"MD3002", "Invalid window market data source id: {detail}", "CONTACT_SUPPORT"},
        {"MD3003", "Invalid task market data source id: {detail}", "CONTACT_SUPPORT"},
        {"MD3004", "Unknown or malformed market data source id: {detail}", "CONTACT_SUPPORT"},
        {"MD2003", "Failed to send market data subscription request: {detail}", "RETRY"},
        {"MD2004", "Failed to decode market data subscription response: {detail}",
         "CONTACT_SUPPORT"},
        {"MD2103", "Failed to send market data DOM subscription request: {detail}", "RETRY"},
        {"MD2104", "Failed to decode market data DOM subscription response: {detail}",
         "CONTACT_SUPPORT"},
    };
    ErrorCatalogue catalogue;
    // The codes in the table all differ, so no row is skipped and a row's number equals its
    // catalogue position.
    for (const Row& row : rows) {
        // A missing action stays missing and does not become an empty string: TH0002 gets RETRY,
        // AS0001 gets none.
        catalogue.add(row.code, row.message_template,
                      row.action ? std::optional<std::string>(*row.action) : std::nullopt);
    }
    return catalogue;
}

// The catalogue is handed out as const, so after the first build callers only read it and need no
// lock. Pointers that find returns from it stay valid for the rest of the process.
const ErrorCatalogue& error_catalogue() {
    // A function-local static: the language guarantees one build, with concurrent first callers
    // waiting for it. It is never destroyed: a thread still running at exit (a file read given up
    // at its deadline, which ends on its own) may still word an error with it.
    static const ErrorCatalogue& catalogue = *new ErrorCatalogue(build_error_catalogue());
    return catalogue;
}

}  // namespace ozmira_shared::error
