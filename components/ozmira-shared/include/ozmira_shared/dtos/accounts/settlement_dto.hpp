// The user's verdict on one settlement statement of a CTP session: the desktop program carries it,
// from the front end's `settlement_session` command, to the worker in the settlement request.
#pragma once

#include <string>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_shared::dtos::accounts {

struct SettlementDecision {
    std::string session_id;    // the session of the snapshot that was shown
    std::string statement_id;  // the statement that was shown
    bool accepted = false;     // whether the user acknowledges it

    friend bool operator==(const SettlementDecision&, const SettlementDecision&) = default;
};

}  // namespace ozmira_shared::dtos::accounts

// Strict: a member of another name fails at once, naming it and the three members; `accepted`
// is a boolean only; the array form holds exactly three elements.
template <>
struct ozmira_shared::codec::Describe<ozmira_shared::dtos::accounts::SettlementDecision> {
    using T = ozmira_shared::dtos::accounts::SettlementDecision;
    static constexpr auto decl =
        record<T>("SettlementDecision")
            .doc(" Explicit user decision for the exact session and statement that were displayed.")
            .declared_at({"ozmira_shared::dtos::accounts::settlement_dto", "ozmira_shared/dtos/accounts/settlement_dto.hpp",
                          12, 1})
            .deny_unknown_members()
            .members(field("session_id", &T::session_id), field("statement_id", &T::statement_id),
                     field("accepted", &T::accepted));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::dtos::accounts::SettlementDecision);
