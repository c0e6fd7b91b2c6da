// The body of the CTP settlement request (`account.session.req`): the worker it is addressed to,
// and either nothing (show me the current settlement session) or the user's verdict on a statement.
#pragma once

#include <optional>
#include <string_view>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/dtos/accounts/settlement_dto.hpp"
#include "ozmira_shared/nats/nats_payload/route_identity.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::nats::nats_payload {

struct SettlementRequest {
    AuthDisconnectRequest target;
    std::optional<dtos::accounts::SettlementDecision>
        decision;  // written as null when the user has not decided

    friend bool operator==(const SettlementRequest&, const SettlementRequest&) = default;
};

// The whole body: the request, then only white space.
Result<SettlementRequest, codec::Error> parse_settlement_request(std::string_view body);

}  // namespace ozmira_shared::nats::nats_payload

// Strict: a member of another name fails, naming it, `target` and `decision`; absent or null
// `decision` is none; the array form holds both positions.
template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::SettlementRequest> {
    using T = ozmira_shared::nats::nats_payload::SettlementRequest;
    static constexpr auto decl =
        record<T>("SettlementRequest")
            .deny_unknown_members()
            .members(field("target", &T::target), field("decision", &T::decision));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::SettlementRequest);
