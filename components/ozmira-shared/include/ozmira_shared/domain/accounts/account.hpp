// The account figures a worker has learned for one trading account, as both programs exchange
// them (the worker's account snapshot) and the front end shows them.
//
// Every figure is optional: a figure the source did not supply is null, never 0. A record always
// carries the complete current state of its account; adapters merge their broker's partial updates
// before they store it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_shared::domain::accounts {

struct AccountValues {
    std::optional<double> balance;
    std::optional<double> equity;
    std::optional<double> cash;
    std::optional<double> used_margin;
    std::optional<double> position_margin;
    std::optional<double> total_margin;
    std::optional<double> purchasing_power;
    std::optional<double> cash_excess;
    std::optional<double> reported_closed_pl;
    std::optional<double> realized_pl;
    std::optional<double> unrealized_pl;
    std::optional<double> futures_ote;
    std::optional<double> options_unrealized_pl;
    std::optional<double> commission;

    friend bool operator==(const AccountValues&, const AccountValues&) = default;
};

enum class AccountDataStatus : std::uint8_t {
    waiting,
    ready,
    no_data,
    unsupported,
    disconnected,
    error
};

struct AccountRecord {
    std::string account_id;
    std::optional<std::string> currency;
    AccountValues values;
    AccountDataStatus status = AccountDataStatus::waiting;
    std::optional<double> received_at_ms;
    bool removed = false;

    friend bool operator==(const AccountRecord&, const AccountRecord&) = default;
};

}  // namespace ozmira_shared::domain::accounts

// Written with every member, an absent figure as null; read from an object (unknown members
// skipped, a missing figure is null) or from an array of all 14 figures.
template <>
struct ozmira_shared::codec::Describe<ozmira_shared::domain::accounts::AccountValues> {
    using T = ozmira_shared::domain::accounts::AccountValues;
    static constexpr auto decl =
        record<T>("AccountValues")
            .doc(" Values in the record's source currency. None means unavailable, never zero.")
            .declared_in("ozmira_shared::domain::accounts::account")
            .members(field("balance", &T::balance), field("equity", &T::equity),
                     field("cash", &T::cash), field("used_margin", &T::used_margin),
                     field("position_margin", &T::position_margin),
                     field("total_margin", &T::total_margin),
                     field("purchasing_power", &T::purchasing_power),
                     field("cash_excess", &T::cash_excess),
                     field("reported_closed_pl", &T::reported_closed_pl)
                         .doc(" Upstream closed P&L with a source-defined period (not necessarily "
                              "daily)."),
                     field("realized_pl", &T::realized_pl),
                     field("unrealized_pl", &T::unrealized_pl),
                     field("futures_ote", &T::futures_ote),
                     field("options_unrealized_pl", &T::options_unrealized_pl),
                     field("commission", &T::commission)
                         .doc(" Upstream commission with a source-defined period."));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::domain::accounts::AccountDataStatus> {
    using E = ozmira_shared::domain::accounts::AccountDataStatus;
    static constexpr auto decl =
        enumeration<E>("AccountDataStatus", {{E::waiting, "waiting"},
                                             {E::ready, "ready"},
                                             {E::no_data, "no_data"},
                                             {E::unsupported, "unsupported"},
                                             {E::disconnected, "disconnected"},
                                             {E::error, "error"}})
            .declared_in("ozmira_shared::domain::accounts::account");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::domain::accounts::AccountRecord> {
    using T = ozmira_shared::domain::accounts::AccountRecord;
    static constexpr auto decl =
        record<T>("AccountRecord")
            .doc(" A complete normalized record; adapters merge native deltas before publishing.")
            .declared_in("ozmira_shared::domain::accounts::account")
            .members(
                field("account_id", &T::account_id), field("currency", &T::currency),
                field("values", &T::values), field("status", &T::status),
                field("received_at_ms", &T::received_at_ms),
                field("removed", &T::removed)
                    .doc(" Authorization/removal tombstone; consumers must remove this account."));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::domain::accounts::AccountValues);
OZMIRA_CODEC_EXTERN(ozmira_shared::domain::accounts::AccountDataStatus);
OZMIRA_CODEC_EXTERN(ozmira_shared::domain::accounts::AccountRecord);
