// OperationIdentity: the durable identity of one order operation (a new order, an amendment, a
// cancel, a pause or a resume): which profile sent which action for which accounts and orders to
// which worker, when, and until when it may still take effect.
//
// The desktop program builds it for every operation, journals it and sends it as `operation` in
// front of the request; the worker checks it before it admits the operation. Its reader refuses
// unknown members.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/route_identity.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::domain::orders {

using nats::nats_payload::AuthDisconnectRequest;

enum class OperationAction : std::uint8_t { submit, cancel, amend, pause, resume };

// The longest time an operation may stay admissible after it was created.
inline constexpr std::uint64_t kOperationWindowMs = 30'000;

struct OperationIdentity {
    std::string operation_id;           // a random version-4 UUID, hyphenated lower case
    std::string owner_profile;          // SHA-256 of the signed-in user name, 64 hex digits
    AuthDisconnectRequest target;       // the worker that is to carry the operation out
    std::vector<std::string> accounts;  // sorted, each once
    std::vector<std::string>
        order_ids;  // sorted, each once; an update whose ids hit one belongs here
    OperationAction action = OperationAction::submit;
    std::uint64_t created_ms = 0;   // Unix milliseconds
    std::uint64_t deadline_ms = 0;  // created + 30 000, saturating
    std::string payload_hash;       // SHA-256 of the request's value-tree text, 64 hex digits

    friend bool operator==(const OperationIdentity&, const OperationIdentity&) = default;
};

// `created_ms` plus the operation window, saturating at the largest value.
std::uint64_t operation_deadline_ms(std::uint64_t created_ms) noexcept;

// The check both programs apply (the worker against its own route and clock, the journal against
// the identity's own target and the desktop clock). The first failing rule gives
// "OR0001.operationInvalid":
// 1. the target equals `route` byte for byte, and its generation is not 0;
// 2. `operation_id` parses as a UUID;
// 3. `owner_profile` and `payload_hash` are 64 hexadecimal digits (either case);
// 4. 1 to 64 accounts and 1 to 64 order ids, each 1 to 256 bytes;
// 5. created <= now <= deadline, created < deadline, and the window is at most 30 000 ms.
// Order and duplicates of the lists are not looked at.
Result<void, error::ApiError> validate_operation_identity(const OperationIdentity& identity,
                                                          const AuthDisconnectRequest& route,
                                                          std::uint64_t now_ms);

// Whether a text is a UUID in one of the forms UUID parsers take: 32 hexadecimal digits, the
// hyphenated 8-4-4-4-12 form, that form in braces, or that form after "urn:uuid:".
bool parses_as_uuid(std::string_view text) noexcept;

}  // namespace ozmira_shared::domain::orders

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::domain::orders::OperationAction> {
    using E = ozmira_shared::domain::orders::OperationAction;
    static constexpr auto decl = enumeration<E>("OperationAction", {{E::submit, "submit"},
                                                                    {E::cancel, "cancel"},
                                                                    {E::amend, "amend"},
                                                                    {E::pause, "pause"},
                                                                    {E::resume, "resume"}});
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::domain::orders::OperationIdentity> {
    using T = ozmira_shared::domain::orders::OperationIdentity;
    static constexpr auto decl =
        record<T>("OperationIdentity")
            .deny_unknown_members()
            .members(field("operation_id", &T::operation_id),
                     field("owner_profile", &T::owner_profile), field("target", &T::target),
                     field("accounts", &T::accounts), field("order_ids", &T::order_ids),
                     field("action", &T::action), field("created_ms", &T::created_ms),
                     field("deadline_ms", &T::deadline_ms),
                     field("payload_hash", &T::payload_hash));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::domain::orders::OperationAction);
OZMIRA_CODEC_EXTERN(ozmira_shared::domain::orders::OperationIdentity);
