// The VKM back end's fill (`VkmTradeFill`, 31 members) as the worker reads it from the `result`
// of a "pbFillInfo" message, in the object or the array form of its one declaration. No text
// member takes a number and no number member a text; a member with a default takes it only when
// missing (null fails it: `c_strategy`, `commission`, ...), while null reads as absent for the
// optional ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/vkm/dtos/decoders/field_decoders.hpp"
#include "main/result.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace tessaro::adapters::vkm::dtos::trades::trade_fill_dto {

namespace decoders = tessaro::adapters::vkm::dtos::decoders;

struct VkmTradeFill {
    std::string api_id;
    std::string exchange_name;
    std::string product_name;
    std::string contract_date;
    std::string trader_account;
    std::string fill_id;
    std::string order_id;
    std::string client_order_id;
    std::optional<std::string> original_order_id;
    std::int32_t side = 0;
    std::int32_t lots = 0;
    std::string price;
    std::string filled_time;
    std::int32_t open_close = 0;
    std::optional<std::int32_t> hedge_flag;
    std::optional<std::string> broker_fill_id;
    std::optional<std::string> broker_order_id;
    std::optional<std::string> broker_contract_symbol;
    std::string c_strategy;
    double commission = 0;
    std::string trade_date;
    std::optional<std::string> currency;
    std::string user_id;
    std::optional<std::string> c_book;
    std::string order_reference;
    std::string original_user_id;
    std::optional<std::string> request_guid;
    std::optional<std::string> request_event;
    std::optional<std::string> error_code;
    std::optional<std::string> error_message;
    std::optional<std::string> action_message;

    friend bool operator==(const VkmTradeFill&, const VkmTradeFill&) = default;
};

}  // namespace tessaro::adapters::vkm::dtos::trades::trade_fill_dto

template <>
struct ozmira_shared::codec::Describe<
    tessaro::adapters::vkm::dtos::trades::trade_fill_dto::VkmTradeFill> {
    using T = tessaro::adapters::vkm::dtos::trades::trade_fill_dto::VkmTradeFill;
    static constexpr auto decl =
        record<T>("VkmTradeFill")
            .members(
                field("api_id", &T::api_id), field("exchange_name", &T::exchange_name),
                field("product_name", &T::product_name), field("contract_date", &T::contract_date),
                field("trader_account", &T::trader_account), field("fill_id", &T::fill_id),
                field("order_id", &T::order_id), field("client_order_id", &T::client_order_id),
                field("original_order_id", &T::original_order_id).defaulted(),
                field("side", &T::side), field("lots", &T::lots), field("price", &T::price),
                field("filled_time", &T::filled_time),
                field("open_close", &T::open_close).defaulted(),
                field("hedge_flag", &T::hedge_flag).defaulted(),
                field("broker_fill_id", &T::broker_fill_id).defaulted(),
                field("broker_order_id", &T::broker_order_id).defaulted(),
                field("broker_contract_symbol", &T::broker_contract_symbol).defaulted(),
                field("c_strategy", &T::c_strategy).defaulted(),
                field("commission", &T::commission).defaulted(),
                field("trade_date", &T::trade_date).defaulted(),
                field("currency", &T::currency).defaulted(),
                field("user_id", &T::user_id).defaulted(), field("c_book", &T::c_book).defaulted(),
                field("order_reference", &T::order_reference).defaulted(),
                field("original_user_id", &T::original_user_id).defaulted(),
                field("request_guid", &T::request_guid).defaulted(),
                field("request_event", &T::request_event).defaulted(),
                field("error_code", &T::error_code).defaulted(),
                field("error_message", &T::error_message).defaulted(),
                field("action_message", &T::action_message).defaulted());
};

OZMIRA_CODEC_EXTERN(tessaro::adapters::vkm::dtos::trades::trade_fill_dto::VkmTradeFill);

namespace tessaro::adapters::vkm::dtos::trades::trade_fill_dto {

// The position (0-30) of the fill member a key names; 31 when it names none.
std::uint8_t vkm_trade_fill_field_index(std::string_view key) noexcept;

}  // namespace tessaro::adapters::vkm::dtos::trades::trade_fill_dto
