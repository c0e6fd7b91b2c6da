// The VKM back end's outright order (`VkmTradeOrder`, 47 members) and strategy order
// (`VkmStrategyTradeOrder`, 43 members) as the worker reads them, from the `result` of a
// "pbOrderInfo" / "pbStrategyOrderInfo" message or of an order response. One declaration per
// record gives both forms: the object (keys matched byte for byte, unknown keys skipped, the
// first missing required member in declaration order failing after the last member) and the
// array (members by position; a required position the array does not reach fails with its
// position, a longer array with its length).
//
// Codes stay the back end's integers and prices its texts; the mapping to canonical records is
// the callers'. Only read, never written back. The one difference between the two forms of the
// outright order: `broker_contract_symbol`, `exchange_update_time` and `insert_time` may be left
// out of the object but their array slots must be there (null reads as absent).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/vkm/dtos/decoders/field_decoders.hpp"
#include "main/result.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace tessaro::adapters::vkm::dtos::orders::trade_order_dto {

namespace decoders = tessaro::adapters::vkm::dtos::decoders;

struct VkmTradeOrder {
    std::string api_id;
    std::string user_id;
    std::string trader_account;
    std::string exchange_name;
    std::string contract_name;
    std::string contract_date;
    std::string order_id;
    std::int32_t order_status = 0;
    std::int32_t order_type = 0;
    std::int32_t order_side = 0;
    std::int32_t lots = 0;
    std::int32_t amount_filled = 0;
    std::string price_1;
    std::optional<std::string> price_2;
    std::string average_price;
    std::string non_exec_reason;
    std::optional<std::int32_t> process_status;
    std::vector<std::string> process_status_child_client_order_ids;
    std::string process_status_reason;
    std::string process_status_updated_time;
    std::string last_updated_time;
    std::string submit_time;
    std::string client_order_id;
    std::string original_order_id;
    std::string good_till_date;
    std::int32_t open_close = 0;
    std::int32_t hedge_flag = 0;
    std::string idb;
    std::string c_book;
    std::string c_strategy;
    std::optional<std::string> fok_fak;
    std::int32_t min_volume = 0;
    std::string trade_date;
    bool is_fixed_price = false;
    std::string remarks;
    std::string order_reference;
    std::optional<std::string> broker_contract_symbol;
    std::optional<std::string> exchange_update_time;
    std::optional<std::string> insert_time;
    std::string related_order;
    std::string related_order_id;
    std::string auto_close_price;
    std::string auto_cancel_time;
    std::int32_t upstream_open_close = 0;
    std::string original_user_id;
    std::string prev_client_order_id;
    std::string twap_start_time_utc;

    friend bool operator==(const VkmTradeOrder&, const VkmTradeOrder&) = default;
};

struct VkmStrategyTradeOrder {
    std::string st_group;
    std::string user_id;
    std::string trader_account;
    std::string exchange_name;
    std::string contract_name;
    std::string contract_date;
    std::string order_id;
    std::int32_t order_status = 0;
    std::int32_t order_type = 0;
    std::int32_t order_side = 0;
    std::int32_t lots = 0;
    std::int32_t amount_filled = 0;
    std::string price_1;
    std::optional<std::string> price_2;
    std::string average_price;
    std::string non_exec_reason;
    std::string last_updated_time;
    std::string submit_time;
    std::string good_till_date;
    std::string client_order_id;
    std::string original_order_id;
    std::optional<std::string> idb;
    std::string auto_close_price;
    std::string auto_cancel_time;
    std::string c_book;
    std::string c_strategy;
    std::string remarks;
    std::optional<std::int32_t> time_in_force;
    std::int32_t min_vol = 0;
    bool is_fixed_price = false;
    std::int32_t order_host_state = 0;
    std::string pause_reason;
    std::optional<std::int32_t> process_status;
    std::vector<std::string> process_status_child_client_order_ids;
    std::string process_status_reason;
    std::string process_status_updated_time;
    std::vector<std::int32_t> open_close;
    std::vector<std::int32_t> hedge_flag;
    std::int32_t condition_type = 0;
    std::string condition;
    std::string original_user_id;
    std::string related_order;
    std::string related_order_id;

    friend bool operator==(const VkmStrategyTradeOrder&, const VkmStrategyTradeOrder&) = default;
};

}  // namespace tessaro::adapters::vkm::dtos::orders::trade_order_dto

template <>
struct ozmira_shared::codec::Describe<
    tessaro::adapters::vkm::dtos::orders::trade_order_dto::VkmTradeOrder> {
    using T = tessaro::adapters::vkm::dtos::orders::trade_order_dto::VkmTradeOrder;
    static constexpr auto decl =
        record<T>("VkmTradeOrder")
            .members(field("api_id", &T::api_id)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("user_id", &T::user_id)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("trader_account", &T::trader_account)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("exchange_name", &T::exchange_name),
                     field("contract_name", &T::contract_name),
                     field("contract_date", &T::contract_date), field("order_id", &T::order_id),
                     field("order_status", &T::order_status), field("order_type", &T::order_type),
                     field("order_side", &T::order_side), field("lots", &T::lots),
                     field("amount_filled", &T::amount_filled).defaulted(),
                     field("price_1", &T::price_1)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("price_2", &T::price_2).defaulted(),
                     field("average_price", &T::average_price)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("non_exec_reason", &T::non_exec_reason)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("process_status", &T::process_status).defaulted(),
                     field("process_status_child_client_order_ids",
                           &T::process_status_child_client_order_ids)
                         .with<tessaro::adapters::vkm::dtos::decoders::LenientTextList>()
                         .defaulted(),
                     field("process_status_reason", &T::process_status_reason)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("process_status_updated_time", &T::process_status_updated_time)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("last_updated_time", &T::last_updated_time)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("submit_time", &T::submit_time)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("client_order_id", &T::client_order_id)
                         .with<tessaro::adapters::vkm::dtos::decoders::NonEmptyText>(),
                     field("original_order_id", &T::original_order_id)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("good_till_date", &T::good_till_date)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("open_close", &T::open_close).defaulted(),
                     field("hedge_flag", &T::hedge_flag).defaulted(),
                     field("idb", &T::idb)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("c_book", &T::c_book)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("c_strategy", &T::c_strategy)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("fok_fak", &T::fok_fak).defaulted(),
                     field("min_volume", &T::min_volume).defaulted(),
                     field("trade_date", &T::trade_date)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("is_fixed_price", &T::is_fixed_price).defaulted(),
                     field("remarks", &T::remarks)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("order_reference", &T::order_reference)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("broker_contract_symbol", &T::broker_contract_symbol),
                     field("exchange_update_time", &T::exchange_update_time),
                     field("insert_time", &T::insert_time),
                     field("related_order", &T::related_order)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("related_order_id", &T::related_order_id)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("auto_close_price", &T::auto_close_price)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("auto_cancel_time", &T::auto_cancel_time)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("upstream_open_close", &T::upstream_open_close).defaulted(),
                     field("original_user_id", &T::original_user_id)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("prev_client_order_id", &T::prev_client_order_id)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("twap_start_time_utc", &T::twap_start_time_utc)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted());
};

template <>
struct ozmira_shared::codec::Describe<
    tessaro::adapters::vkm::dtos::orders::trade_order_dto::VkmStrategyTradeOrder> {
    using T = tessaro::adapters::vkm::dtos::orders::trade_order_dto::VkmStrategyTradeOrder;
    static constexpr auto decl =
        record<T>("VkmStrategyTradeOrder")
            .members(field("st_group", &T::st_group)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("user_id", &T::user_id)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("trader_account", &T::trader_account)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("exchange_name", &T::exchange_name),
                     field("contract_name", &T::contract_name),
                     field("contract_date", &T::contract_date), field("order_id", &T::order_id),
                     field("order_status", &T::order_status), field("order_type", &T::order_type),
                     field("order_side", &T::order_side), field("lots", &T::lots),
                     field("amount_filled", &T::amount_filled).defaulted(),
                     field("price_1", &T::price_1)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("price_2", &T::price_2).defaulted(),
                     field("average_price", &T::average_price)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("non_exec_reason", &T::non_exec_reason)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("last_updated_time", &T::last_updated_time)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("submit_time", &T::submit_time)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("good_till_date", &T::good_till_date)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("client_order_id", &T::client_order_id)
                         .with<tessaro::adapters::vkm::dtos::decoders::NonEmptyText>(),
                     field("original_order_id", &T::original_order_id)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("idb", &T::idb).defaulted(),
                     field("auto_close_price", &T::auto_close_price)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("auto_cancel_time", &T::auto_cancel_time)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("c_book", &T::c_book)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("c_strategy", &T::c_strategy)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("remarks", &T::remarks)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("time_in_force", &T::time_in_force).defaulted(),
                     field("min_vol", &T::min_vol).defaulted(),
                     field("is_fixed_price", &T::is_fixed_price).defaulted(),
                     field("order_host_state", &T::order_host_state).defaulted(),
                     field("pause_reason", &T::pause_reason)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("process_status", &T::process_status).defaulted(),
                     field("process_status_child_client_order_ids",
                           &T::process_status_child_client_order_ids)
                         .with<tessaro::adapters::vkm::dtos::decoders::LenientTextList>()
                         .defaulted(),
                     field("process_status_reason", &T::process_status_reason)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("process_status_updated_time", &T::process_status_updated_time)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("open_close", &T::open_close).defaulted(),
                     field("hedge_flag", &T::hedge_flag).defaulted(),
                     field("condition_type", &T::condition_type).defaulted(),
                     field("condition", &T::condition)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("original_user_id", &T::original_user_id)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("related_order", &T::related_order)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted(),
                     field("related_order_id", &T::related_order_id)
                         .with<tessaro::adapters::vkm::dtos::decoders::StringOrEmpty>()
                         .defaulted());
};

OZMIRA_CODEC_EXTERN(tessaro::adapters::vkm::dtos::orders::trade_order_dto::VkmTradeOrder);
OZMIRA_CODEC_EXTERN(tessaro::adapters::vkm::dtos::orders::trade_order_dto::VkmStrategyTradeOrder);

namespace tessaro::adapters::vkm::dtos::orders::trade_order_dto {

// The position (0-46) of the outright order member a key names, or none.
std::optional<std::size_t> vkm_trade_order_field_index(std::string_view key) noexcept;
// The position (0-42) of the strategy order member a key names; 43 when it names none.
std::uint8_t vkm_strategy_trade_order_field_index(std::string_view key) noexcept;

// An outright order without a field path (the order-response handling): an array in the array
// form, an object in the object form.
Result<VkmTradeOrder, ozmira_shared::codec::Error> read_vkm_trade_order_array(
    const ozmira_shared::codec::Value& array);
Result<VkmTradeOrder, ozmira_shared::codec::Error> read_vkm_trade_order_object(
    const ozmira_shared::codec::Value& object);
// A strategy order without a field path, in either form.
Result<VkmStrategyTradeOrder, ozmira_shared::codec::Error> read_vkm_strategy_trade_order(
    const ozmira_shared::codec::Value& value);

}  // namespace tessaro::adapters::vkm::dtos::orders::trade_order_dto
