/*
 * Checks that an order operation is well formed, meant for the given route and still inside its
 * time window. operation_deadline_ms computes the latest deadline that validate_operation_identity
 * accepts for a creation time. The text checks look at form alone, not at whether an id or account
 * exists.
 */
#include "ozmira_shared/domain/orders/operation_identity.hpp"

#include <limits>

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"

namespace ozmira_shared::domain::orders {

namespace {

constexpr std::size_t kMaxListEntries = 64;
constexpr std::size_t kMaxEntryBytes = 256;

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True for an empty text, so callers test the length first.
bool all_hex(std::string_view text) {
    for (char c : text)
        if (!is_hex(c)) return false;
    return true;
}

bool hex_digest(std::string_view text) {
    return text.size() == 64 && all_hex(text);
}

// Expects groups of 8, 4, 4, 4 and 12 hex digits, which puts the hyphens at positions 8, 13, 18
// and 23.
bool hyphenated_uuid(std::string_view t) {
    if (t.size() != 36) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? t[i] != '-' : !is_hex(t[i])) return false;
    }
    return true;
}

// Needs 1 to 64 entries of 1 to 256 bytes each. Duplicates pass.
bool entries_fit(const std::vector<std::string>& list) {
    if (list.empty() || list.size() > kMaxListEntries) return false;
    for (const auto& e : list)
        if (e.empty() || e.size() > kMaxEntryBytes) return false;
    return true;
}

}  // namespace

// The length picks the form: 32 plain digits, 38 with braces, 45 with the lowercase urn prefix,
// otherwise the 36-character form. Version and variant digits are not examined.
bool parses_as_uuid(std::string_view text) noexcept {
    if (text.size() == 32) return all_hex(text);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        return hyphenated_uuid(text.substr(1, 36));
    constexpr std::string_view urn = "urn:uuid:";
    if (text.size() == urn.size() + 36 && text.substr(0, urn.size()) == urn)
        return hyphenated_uuid(text.substr(urn.size()));
    return hyphenated_uuid(text);
}

std::uint64_t operation_deadline_ms(std::uint64_t created_ms) noexcept {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Compares before adding, so a creation time near the top of the range gives the maximum
    // instead of wrapping to a small number.
    return created_ms > max - kOperationWindowMs ? max : created_ms + kOperationWindowMs;
}

Result<void, error::ApiError> validate_operation_identity(const OperationIdentity& identity,
                                                          const AuthDisconnectRequest& route,
                                                          std::uint64_t now_ms) {
    // The order matters: the deadline is known to be later than the creation time before the two
    // are subtracted, so the unsigned difference cannot wrap. A current time equal to either end
    // of the window passes.
    const bool valid =
        identity.target == route && identity.target.worker_generation != 0 &&
        parses_as_uuid(identity.operation_id) && hex_digest(identity.owner_profile) &&
        entries_fit(identity.accounts) && entries_fit(identity.order_ids) &&
        hex_digest(identity.payload_hash) && identity.created_ms <= now_ms &&
        identity.deadline_ms > identity.created_ms && now_ms <= identity.deadline_ms &&
        identity.deadline_ms - identity.created_ms <= kOperationWindowMs;
    if (!valid) return Err(order_error("operationInvalid"));
    return Ok;
}

}  // namespace ozmira_shared::domain::orders

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::orders::OperationAction);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::orders::OperationIdentity);
