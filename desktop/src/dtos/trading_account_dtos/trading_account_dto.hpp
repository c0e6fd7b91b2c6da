// The trading account registry as the front end sees it: the answer of `list_trading_accounts`
// and the account summary's view of which accounts each connection serves.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::dtos::trading_account_dtos {

struct TradingAccountSnapshotDto {
    // The registry revision when the snapshot was taken.
    std::uint64_t revision = 0;
    // Every account id of every owner, each once, in ascending byte order.
    std::vector<std::string> merged_accounts;
    // Connection id, then broker user name, to that user's account ids in stored order; keys of
    // both levels ascending.
    std::map<std::string, std::map<std::string, std::vector<std::string>>> accounts_by_connection;

    friend bool operator==(const TradingAccountSnapshotDto&,
                           const TradingAccountSnapshotDto&) = default;
};

}  // namespace ozmira_halvo::dtos::trading_account_dtos

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::trading_account_dtos::TradingAccountSnapshotDto> {
    using T = ozmira_halvo::dtos::trading_account_dtos::TradingAccountSnapshotDto;
    static constexpr auto decl =
        record<T>("TradingAccountSnapshotDto")
            .declared_in("ozmira_halvo::dtos::trading_account_dtos::trading_account_dto")
            .doc(
                " The trading account registry: its revision, every account once, and each\n"
                " connection's accounts by broker user name.")
            .members(field("revision", &T::revision), field("merged_accounts", &T::merged_accounts),
                     field("accounts_by_connection", &T::accounts_by_connection));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::trading_account_dtos::TradingAccountSnapshotDto);
