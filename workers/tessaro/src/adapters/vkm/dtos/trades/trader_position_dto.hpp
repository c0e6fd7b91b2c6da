// The VKM back end's open positions of one trader account (`VkmTraderAccountPositionsPacket`,
// the `result` of a "pbTraderAccountPositionPacket" message): the account and its rows
// (`VkmTraderAccountPosition`). The packet's keys are PascalCase, the rows' snake_case, both
// matched exactly. No lenient conversion: numbers must be numbers and texts texts; only
// `last_price` may be null or missing, though its slot in the array form must be there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"

namespace tessaro::adapters::vkm::dtos::trades::trader_position_dto {

struct VkmTraderAccountPosition {
    std::string exchange_name;
    std::string contract_name;
    std::string contract_date;
    std::int64_t buys = 0;
    std::int64_t sells = 0;
    double buy_avg_price = 0;
    double sell_avg_price = 0;
    std::optional<std::string> last_price;
    double un_pl = 0;
    double closed_pl = 0;
    double commission = 0;
    double used_margin = 0;
    std::string trader_account;
    std::int32_t hedge_flag = 0;
    std::string trade_day;
    double total_closed_pl = 0;
    double settle_used_margin = 0;
    double buy_avg_price_settle = 0;
    double sell_avg_price_settle = 0;
    double position_profit = 0;
    double settle_unpl = 0;
    double defer_fee = 0;
    double buy_unpl_ratio = 0;
    double sell_unpl_ratio = 0;

    friend bool operator==(const VkmTraderAccountPosition&,
                           const VkmTraderAccountPosition&) = default;
};

struct VkmTraderAccountPositionsPacket {
    std::string TraderAccount;  // NOLINT(readability-identifier-naming): the back end's key
    std::vector<VkmTraderAccountPosition> TraderAccountPositions;  // NOLINT

    friend bool operator==(const VkmTraderAccountPositionsPacket&,
                           const VkmTraderAccountPositionsPacket&) = default;
};

}  // namespace tessaro::adapters::vkm::dtos::trades::trader_position_dto

template <>
struct ozmira_shared::codec::Describe<
    tessaro::adapters::vkm::dtos::trades::trader_position_dto::VkmTraderAccountPosition> {
    using T = tessaro::adapters::vkm::dtos::trades::trader_position_dto::VkmTraderAccountPosition;
    static constexpr auto decl =
        record<T>("VkmTraderAccountPosition")
            .members(
                field("exchange_name", &T::exchange_name),
                field("contract_name", &T::contract_name),
                field("contract_date", &T::contract_date), field("buys", &T::buys),
                field("sells", &T::sells), field("buy_avg_price", &T::buy_avg_price),
                field("sell_avg_price", &T::sell_avg_price), field("last_price", &T::last_price),
                field("un_pl", &T::un_pl), field("closed_pl", &T::closed_pl),
                field("commission", &T::commission), field("used_margin", &T::used_margin),
                field("trader_account", &T::trader_account), field("hedge_flag", &T::hedge_flag),
                field("trade_day", &T::trade_day), field("total_closed_pl", &T::total_closed_pl),
                field("settle_used_margin", &T::settle_used_margin),
                field("buy_avg_price_settle", &T::buy_avg_price_settle),
                field("sell_avg_price_settle", &T::sell_avg_price_settle),
                field("position_profit", &T::position_profit),
                field("settle_unpl", &T::settle_unpl), field("defer_fee", &T::defer_fee),
                field("buy_unpl_ratio", &T::buy_unpl_ratio),
                field("sell_unpl_ratio", &T::sell_unpl_ratio));
};
OZMIRA_CODEC_EXTERN(
    tessaro::adapters::vkm::dtos::trades::trader_position_dto::VkmTraderAccountPosition);

template <>
struct ozmira_shared::codec::Describe<
    tessaro::adapters::vkm::dtos::trades::trader_position_dto::VkmTraderAccountPositionsPacket> {
    using T =
        tessaro::adapters::vkm::dtos::trades::trader_position_dto::VkmTraderAccountPositionsPacket;
    static constexpr auto decl =
        record<T>("VkmTraderAccountPositionsPacket")
            .members(field("TraderAccount", &T::TraderAccount),
                     field("TraderAccountPositions", &T::TraderAccountPositions));
};
OZMIRA_CODEC_EXTERN(
    tessaro::adapters::vkm::dtos::trades::trader_position_dto::VkmTraderAccountPositionsPacket);
