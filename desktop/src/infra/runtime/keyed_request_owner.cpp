/*
 * Decides whether two requests may overlap and writes the two error events of the keyed owner,
 * whose template in the header calls these plain functions. The conflict test keeps no state; the
 * owner applies it to the running requests and to those waiting earlier.
 */
#include "infra/runtime/keyed_request_owner.hpp"

#include <array>

#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::infra::runtime {

namespace logging = ozmira_shared::utils::logging;

namespace {
constexpr std::string_view kKeyedRequestOwnerLog =
    "ozmira_halvo::infra::runtime::bounded_request_queue";
}

bool request_keys_conflict(const RequestKeys& a, const RequestKeys& b) {
    // Must come first, since the search below dereferences both lists. Two empty lists give false,
    // as there is nothing to match; {a, b} against {b, c} conflicts through b.
    if (!a || !b) return true;
    return std::any_of(a->begin(), a->end(), [&](const std::string& key) {
        return std::find(b->begin(), b->end(), key) != b->end();
    });
}

namespace detail {
void log_keyed_handler_failed(std::string_view queue, std::string_view error) {
    // Tested before the fields are built, so a disabled level costs no string copies.
    if (!logging::log_enabled(logging::Level::Error, kKeyedRequestOwnerLog)) return;
    const std::array<logging::LogField, 2> fields = {
        logging::LogField{"queue", std::string(queue)},
        logging::LogField{"error", std::string(error)}};
    logging::log_event(logging::Level::Error, kKeyedRequestOwnerLog,
                       "Request queue handler failed; outcome unknown", fields);
}

void log_keyed_capacity_zero(std::string_view queue) {
    if (!logging::log_enabled(logging::Level::Error, kKeyedRequestOwnerLog)) return;
    const std::array<logging::LogField, 1> fields = {
        logging::LogField{"queue", std::string(queue)}};
    logging::log_event(logging::Level::Error, kKeyedRequestOwnerLog,
                       "assertion failed: capacity > 0", fields);
}
}  // namespace detail

}  // namespace ozmira_halvo::infra::runtime
