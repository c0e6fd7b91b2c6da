// A worker's answer to `account.snapshot.req`: the whole reply payload, bare (no acknowledgement,
// no envelope). It names no connection: the reply belongs to the worker the request was routed to.
#pragma once

#include <string>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/domain/accounts/account.hpp"

namespace ozmira_shared::dtos::accounts {

struct AdapterAccountSnapshot {
    std::string session_id;  // changes whenever the worker starts a new account session
    std::vector<domain::accounts::AccountRecord> records;

    friend bool operator==(const AdapterAccountSnapshot&, const AdapterAccountSnapshot&) = default;
};

}  // namespace ozmira_shared::dtos::accounts

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::dtos::accounts::AdapterAccountSnapshot> {
    using T = ozmira_shared::dtos::accounts::AdapterAccountSnapshot;
    static constexpr auto decl =
        record<T>("AdapterAccountSnapshot")
            .doc(" Worker-local authoritative snapshot. Identity is bound by the request's route.")
            .declared_at({"ozmira_shared::dtos::accounts::account_snapshot_dto",
                          "ozmira_shared/dtos/accounts/account_snapshot_dto.hpp", 14, 1})
            .members(field("session_id", &T::session_id), field("records", &T::records));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::dtos::accounts::AdapterAccountSnapshot);
