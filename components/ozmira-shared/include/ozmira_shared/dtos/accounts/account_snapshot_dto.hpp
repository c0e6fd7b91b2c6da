// A worker's answer to `account.snapshot.req`: the whole reply payload, bare (no acknowledgement,
// no envelope). It names no connection: the reply belongs to the worker the request was routed to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/domain/accounts/account.hpp"

namespace ozmira_shared::dtos::accounts {

struct AdapterAccountSnapshot {
    std::string session_id;  // changes whenever the worker starts a new account session
    std::vector<domain::accounts::AccountRecord> records;

    friend bool operator==(const AdapterAccountSnapshot&, const AdapterAccountSnapshot&) = default;
};

// One account of the account summary, with the connection it came from.
struct AccountRow {
    std::string adapter_type;  // the adapter kind of the connection
    std::string connection_id;
    std::string connection_name;  // the connection's display name
    domain::accounts::AccountRecord account;

    friend bool operator==(const AccountRow&, const AccountRow&) = default;
};

// The account summary the desktop program sends to the front end: the accounts of every
// connected worker, as the member `snapshot` of "account-summary-update" on `trade:accounts` and
// as the result of `get_account_summary`.
struct AccountSummarySnapshot {
    std::uint32_t revision = 0;  // set by the account summary service
    std::vector<AccountRow> rows;

    friend bool operator==(const AccountSummarySnapshot&, const AccountSummarySnapshot&) = default;
};

}  // namespace ozmira_shared::dtos::accounts

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::dtos::accounts::AdapterAccountSnapshot> {
    using T = ozmira_shared::dtos::accounts::AdapterAccountSnapshot;
    static constexpr auto decl =
        record<T>("AdapterAccountSnapshot")
            .doc(" Worker-local authoritative snapshot. Identity is bound by the request's route.")
            .declared_in("ozmira_shared::dtos::accounts::account_snapshot_dto")
            .members(field("session_id", &T::session_id), field("records", &T::records));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::dtos::accounts::AccountRow> {
    using T = ozmira_shared::dtos::accounts::AccountRow;
    static constexpr auto decl =
        record<T>("AccountRow")
            .declared_in("ozmira_shared::dtos::accounts::account_snapshot_dto")
            .members(field("adapter_type", &T::adapter_type),
                     field("connection_id", &T::connection_id),
                     field("connection_name", &T::connection_name), field("account", &T::account));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::dtos::accounts::AccountSummarySnapshot> {
    using T = ozmira_shared::dtos::accounts::AccountSummarySnapshot;
    static constexpr auto decl =
        record<T>("AccountSummarySnapshot")
            .declared_in("ozmira_shared::dtos::accounts::account_snapshot_dto")
            .members(field("revision", &T::revision), field("rows", &T::rows));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::dtos::accounts::AdapterAccountSnapshot);
OZMIRA_CODEC_EXTERN(ozmira_shared::dtos::accounts::AccountRow);
OZMIRA_CODEC_EXTERN(ozmira_shared::dtos::accounts::AccountSummarySnapshot);
