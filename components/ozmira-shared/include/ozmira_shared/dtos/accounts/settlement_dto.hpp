// The settlement exchange of a CTP session: the worker's snapshot of its authenticated session
// (`SettlementSession`, the data of its reply to the settlement request) and the user's verdict on
// the statement that was shown (`SettlementDecision`), which the desktop program carries from the
// front end's `settlement_session` command to the worker in the settlement request.
//
// A snapshot is read leniently (unknown members skipped, a missing optional text is none, and
// `statement_day` may even be cut off in the array form); every written snapshot has all ten
// members, an absent text as null. `statement` is the broker's own text, shown to the user
// verbatim and always as text, never as markup.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/dtos/accounts/trading_readiness.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"

namespace ozmira_shared::dtos::accounts {

struct SettlementSession {
    std::string session_id;  // the authenticated session that owns the snapshot
    std::uint32_t revision = 0;
    std::string trading_day;  // YYYYMMDD, as the session reports it; not checked
    TradingReadiness readiness = TradingReadiness::authenticated;
    std::optional<std::string>
        error_key;  // an error catalogue key: why settlement information is missing
    std::optional<std::string> statement;
    std::optional<std::string> statement_day;  // YYYYMMDD; not checked
    std::optional<std::string> statement_id;   // a decision must repeat it
    std::vector<std::string> accounts;
    std::vector<nats::nats_payload::TraderAccountPositionsPacket> positions;

    friend bool operator==(const SettlementSession&, const SettlementSession&) = default;
};

struct SettlementDecision {
    std::string session_id;    // the session of the snapshot that was shown
    std::string statement_id;  // the statement that was shown
    bool accepted = false;     // whether the user acknowledges it

    friend bool operator==(const SettlementDecision&, const SettlementDecision&) = default;
};

// The adapter kinds whose connections have a settlement session. The front end's generated
// definitions carry it as SETTLEMENT_SESSION_ADAPTER_TYPES.
inline constexpr std::array<std::string_view, 1> settlement_session_adapter_types{"ctp"};

}  // namespace ozmira_shared::dtos::accounts

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::dtos::accounts::SettlementSession> {
    using T = ozmira_shared::dtos::accounts::SettlementSession;
    static constexpr auto decl =
        record<T>("SettlementSession")
            .doc(
                " Complete settlement/readiness snapshot owned by one authenticated adapter "
                "session.")
            .declared_in("ozmira_shared::dtos::accounts::settlement_dto")
            .members(
                field("session_id", &T::session_id), field("revision", &T::revision),
                field("trading_day", &T::trading_day), field("readiness", &T::readiness),
                field("error_key", &T::error_key), field("statement", &T::statement),
                field("statement_day", &T::statement_day).defaulted().described_optional_member(),
                field("statement_id", &T::statement_id), field("accounts", &T::accounts),
                field("positions", &T::positions));
};

// Strict: a member of another name fails at once, naming it and the three members; `accepted`
// is a boolean only; the array form holds exactly three elements.
template <>
struct ozmira_shared::codec::Describe<ozmira_shared::dtos::accounts::SettlementDecision> {
    using T = ozmira_shared::dtos::accounts::SettlementDecision;
    static constexpr auto decl =
        record<T>("SettlementDecision")
            .doc(" Explicit user decision for the exact session and statement that were displayed.")
            .declared_in("ozmira_shared::dtos::accounts::settlement_dto")
            .deny_unknown_members()
            .members(field("session_id", &T::session_id), field("statement_id", &T::statement_id),
                     field("accepted", &T::accepted));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::dtos::accounts::SettlementSession);
OZMIRA_CODEC_EXTERN(ozmira_shared::dtos::accounts::SettlementDecision);
