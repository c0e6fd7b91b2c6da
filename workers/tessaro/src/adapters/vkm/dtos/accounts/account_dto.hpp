// The VKM back end's money figures of one trader account (`VkmAccount`, the `result` of a
// "pbAccountInfo" message). PascalCase keys matched exactly; only `TraderAccount` is required.
// A missing or null figure is not available, never zero; every array slot must be there.
#pragma once

#include <optional>
#include <string>

#include "ozmira_shared/codec/declare.hpp"

namespace tessaro::adapters::vkm::dtos::accounts::account_dto {

// NOLINTBEGIN(readability-identifier-naming): the members are the back end's keys.
struct VkmAccount {
    std::string TraderAccount;
    std::optional<std::string> Currency;
    std::optional<double> Balance;
    std::optional<double> Equity;
    std::optional<double> Cash;
    std::optional<double> UsedMargin;
    std::optional<double> ClosedPL;
    std::optional<double> UnPL;
    std::optional<double> Commission;

    friend bool operator==(const VkmAccount&, const VkmAccount&) = default;
};
// NOLINTEND(readability-identifier-naming)

}  // namespace tessaro::adapters::vkm::dtos::accounts::account_dto

template <>
struct ozmira_shared::codec::Describe<
    tessaro::adapters::vkm::dtos::accounts::account_dto::VkmAccount> {
    using T = tessaro::adapters::vkm::dtos::accounts::account_dto::VkmAccount;
    static constexpr auto decl =
        record<T>("VkmAccount")
            .members(field("TraderAccount", &T::TraderAccount), field("Currency", &T::Currency),
                     field("Balance", &T::Balance), field("Equity", &T::Equity),
                     field("Cash", &T::Cash), field("UsedMargin", &T::UsedMargin),
                     field("ClosedPL", &T::ClosedPL), field("UnPL", &T::UnPL),
                     field("Commission", &T::Commission));
};
OZMIRA_CODEC_EXTERN(tessaro::adapters::vkm::dtos::accounts::account_dto::VkmAccount);
