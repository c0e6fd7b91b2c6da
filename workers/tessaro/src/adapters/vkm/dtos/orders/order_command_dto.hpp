// The "data" of the order commands the worker writes on the VKM websocket: outright, TWAP and POV
// orders with their amendments and cancels, and strategy orders with their amendments. Enumerated
// values are already the back end's codes. Members are declared in ascending byte order of their
// names, the order the back end's commands list them in; optional texts and numbers are written
// as null when absent (the back end expects every key), non-finite numbers as null, and only the
// TWAP start and POV end times are left out when absent.
//
// A market order carries no prices: its outright and strategy records have no price members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace tessaro::adapters::vkm::dtos::orders::order_command_dto {

// "user:trade_order:outright:add" of every type but market, TWAP and POV.
struct VkmOutrightAddData {
    // When absent, the key is still sent, with null, because its declaration has no
    // `omit_when_absent()`. A present but empty text is a different state from an absent one.
    std::optional<std::string> c_book;
    // The underscore is byte 0x5F and sorts before the lower-case letters, so `c_strategy` comes
    // ahead of `client_order_id`. An ordering that skips underscores would swap the two.
    std::optional<std::string> c_strategy;
    // A plain text cannot say "absent": left unset, it goes out as an empty string. The amendment
    // and the cancel carry the same member, so it is what ties them to this order.
    std::string client_order_id;
    std::string contract_date;
    std::string contract_name;
    std::string exchange_name;
    // One code for the whole order. The strategy records use the same key for a list. Zero is also
    // the initial value, so a forgotten assignment looks the same as a code of zero.
    std::int32_t hedge_flag = 0;
    bool is_fixed_price = false;
    // The record does not check sign or range, so the number goes out as given, zero included.
    std::int32_t lots = 0;
    std::int32_t open_close = 0;
    // Optional here and null when absent, while `VkmTwapAddData` declares the same key as a plain
    // text.
    std::optional<std::string> order_reference;
    std::int32_t order_side = 0;
    std::int32_t order_type = 0;
    // Not optional: left unset, it is sent as the number 0, not as null. NaN or infinity is
    // written as null.
    double price1 = 0;
    // Absent and non-finite look alike in the command. With `price1` = 101.5 and no second price,
    // the members are `"price1":101.5,"price2":null`.
    std::optional<double> price2;
    std::optional<std::string> remarks;
    // A single account. The strategy records use the plural key `trader_accounts` and a list.
    std::string trader_account;
};

// "user:trade_order:outright:add" of a market order.
struct VkmOutrightMarketAddData {
    std::optional<std::string> c_book;
    std::optional<std::string> c_strategy;
    std::string client_order_id;
    std::string contract_date;
    std::string contract_name;
    std::string exchange_name;
    std::int32_t hedge_flag = 0;
    // Still part of the record although there is no price member beside it, and written as false
    // unless set.
    bool is_fixed_price = false;
    std::int32_t lots = 0;
    std::int32_t open_close = 0;
    std::optional<std::string> order_reference;
    std::int32_t order_side = 0;
    // Choosing this record does not fill in the type: the field starts at 0 like the other codes,
    // so whoever builds the command has to set the market order's code.
    std::int32_t order_type = 0;
    // Follows `order_type` directly. The price keys are missing altogether, which an optional
    // price in `VkmOutrightAddData` could not achieve, since an absent optional there still writes
    // its key with null.
    std::optional<std::string> remarks;
    std::string trader_account;
};

// "user:trade_order:outright:amend".
struct VkmOutrightAmendData {
    std::optional<std::string> c_book;
    std::optional<std::string> c_strategy;
    std::string client_order_id;
    // Optional, unlike in the add records: an amendment that gives no lots sends null and not 0.
    std::optional<std::int32_t> lots;
    std::optional<std::string> order_reference;
    // Not optional, unlike `lots` above: an amendment meant to change just the lots still carries
    // a first price, and it would be 0 if the caller did not fill it in.
    double price1 = 0;
    std::optional<double> price2;
    std::optional<std::string> remarks;
    // Contract, side and order type have no member in this record, so an amendment cannot restate
    // them.
    std::string trader_account;
};

// The cancels of outright, TWAP and POV orders.
struct VkmOrderCancelData {
    // The one member is enough for all three kinds of cancel, for example
    // `{"client_order_id":"A1"}`.
    std::string client_order_id;
};

// "user:trade_order:twap:add".
struct VkmTwapAddData {
    std::optional<std::string> c_book;
    std::optional<std::string> c_strategy;
    std::string client_order_id;
    std::string contract_date;
    std::string contract_name;
    std::string exchange_name;
    std::int32_t hedge_flag = 0;
    bool is_fixed_price = false;
    std::int32_t open_close = 0;
    // A plain text here, so a missing reference has to be given as an empty string. It cannot be
    // written as null as in the outright and POV records.
    std::string order_reference;
    std::int32_t order_side = 0;
    std::optional<std::string> remarks;
    // The presence of the optional decides whether the key is written. To leave the key out, reset
    // the member instead of assigning an empty text.
    std::optional<std::string> start_time_utc;  // left out when absent
    // Takes the place of `lots`: a TWAP command has no `lots` key. The name also moves it behind
    // `start_time_utc` in byte order.
    std::int32_t total_lots = 0;
    std::string trader_account;
    std::int32_t twap_algo_type = 0;
    bool twap_fak_fill = false;
    std::int32_t twap_fak_offset = 0;
    std::int32_t twap_fak_retry_time = 0;
    std::int32_t twap_initial_offset = 0;
    // An integer, while the members ending in `_seconds` are doubles, so a fraction cannot be
    // carried here.
    std::int32_t twap_last_slice_retry_time = 0;
    // A double, so a fraction such as 2.5 is kept. A non-finite result of an earlier calculation
    // would be sent as null.
    double twap_order_size_variation_percent = 0;
    double twap_reject_wait_time_seconds = 0;
    // The record does not compare this with `twap_total_time_seconds`; a slice longer than the
    // whole run would be written as it stands.
    double twap_slice_time_seconds = 0;
    double twap_slice_time_variation_percent = 0;
    std::int32_t twap_soft_reject_limit = 0;
    double twap_time_extension_percent = 0;
    double twap_total_time_seconds = 0;
};

// "user:trade_order:pov:add".
struct VkmPovAddData {
    std::optional<std::string> c_book;
    std::optional<std::string> c_strategy;
    // Stands between `c_strategy` and `client_order_id` because `_` sorts before `h` and `h`
    // before `l`.
    double check_interval_seconds = 0;
    std::string client_order_id;
    std::string contract_date;
    std::string contract_name;
    // POV has an optional end and no start, the reverse of TWAP. Both use the same omission, so an
    // absent time leaves no key at all instead of a null.
    std::optional<std::string> end_time_utc;  // left out when absent
    std::string exchange_name;
    std::int32_t hedge_flag = 0;
    // The key is `lots` as in the outright records, not the `total_lots` of TWAP.
    std::int32_t lots = 0;
    std::int32_t open_close = 0;
    std::optional<std::string> order_reference;
    std::int32_t order_side = 0;
    // Neither type nor declaration fixes a scale: 0.1 and 10 would both be written unchanged, so
    // the caller has to supply the scale the back end expects.
    double participation_rate = 0;
    // POV and TWAP records have no `order_type` member; this code is the POV record's own style
    // setting.
    std::int32_t pov_primary_order_style = 0;
    std::optional<std::string> remarks;
    std::string trader_account;
};

// "user:trade_order:strategy:add" of every type but market.
struct VkmStrategyAddData {
    std::optional<std::string> c_book;
    std::optional<std::string> c_strategy;
    std::string client_order_id;
    std::string contract_date;
    std::string contract_name;
    // Entries match the legs by position, as in `open_close`, so a two-leg strategy has two in
    // each list. The record does not compare the lengths, and an empty list is written as `[]`,
    // not null.
    std::vector<std::int32_t> hedge_flag;  // per leg
    // Three states reach the back end: true, false, and null when absent. The market record below
    // has a plain bool and can send just the first two.
    std::optional<bool> is_fixed_price;
    std::optional<bool> is_paused_on_order;
    std::int32_t lots = 0;
    // Absent and empty differ: no list gives null, a list without entries gives `[]`.
    std::optional<std::vector<double>> lots_multiplier;
    std::optional<std::vector<std::int32_t>> max_vol;
    // A single number, although `max_vol` beside it is a list.
    std::optional<std::int32_t> min_active_vol;
    std::vector<std::int32_t> open_close;  // per leg
    std::int32_t order_side = 0;
    std::int32_t order_type = 0;
    // Optional, unlike the outright record's `price1`, so a strategy without a first price sends
    // null and not 0.
    std::optional<double> price1;
    std::optional<double> price2;
    std::optional<std::string> remarks;
    // Plain text without omission: the key is sent on every command, with an empty string when
    // unset. That differs from the TWAP start time, whose key disappears.
    std::string scheduled_time_utc;
    // One account is still written as an array with one entry.
    std::vector<std::string> trader_accounts;
};

// "user:trade_order:strategy:add" of a market order.
struct VkmStrategyMarketAddData {
    std::optional<std::string> c_book;
    std::optional<std::string> c_strategy;
    std::string client_order_id;
    std::string contract_date;
    std::string contract_name;
    std::vector<std::int32_t> hedge_flag;
    // Not optional as it is in `VkmStrategyAddData`: an unset flag is sent as false, not as null.
    bool is_fixed_price = false;
    std::optional<bool> is_paused_on_order;
    std::int32_t lots = 0;
    std::optional<std::vector<double>> lots_multiplier;
    std::optional<std::vector<std::int32_t>> max_vol;
    std::optional<std::int32_t> min_active_vol;
    // By position per leg, in step with `hedge_flag`.
    std::vector<std::int32_t> open_close;
    std::int32_t order_side = 0;
    std::int32_t order_type = 0;
    // The price keys that would stand before this one are absent, as in the outright market
    // record.
    std::optional<std::string> remarks;
    std::string scheduled_time_utc;
    std::vector<std::string> trader_accounts;
};

// "user:trade_order:strategy:amend".
struct VkmStrategyAmendData {
    std::optional<std::string> c_book;
    std::optional<std::string> c_strategy;
    std::optional<std::int32_t> lots;
    // The order is named by `order_id`, where the outright amendment uses `client_order_id`. It is
    // the one member that is not optional, so an amendment of the lots to 5 sends `lots` as 5,
    // this id, and null under the other five keys.
    std::string order_id;
    std::optional<double> price1;
    std::optional<double> price2;
    std::optional<std::string> remarks;
};

// The record as the value tree a command carries (members in ascending byte order). These records
// hold no enumerations, so the writer has nothing it could refuse. Instantiated for the records
// above only.
template <class Data>
ozmira_shared::codec::Value command_value(const Data& data);

}  // namespace tessaro::adapters::vkm::dtos::orders::order_command_dto

// Expands to the head of a `Describe` specialization, so the braces after each use are its body
// and the semicolon after them is required. It has to be used at global scope, outside the
// `tessaro` namespaces, because it specializes a template of another namespace.
#define OZMIRA_VKM_COMMAND_DECL(Name)      \
    template <>                            \
    struct ozmira_shared::codec::Describe< \
        tessaro::adapters::vkm::dtos::orders::order_command_dto::Name>

// Each key is a text paired by hand with a member pointer. Two swapped pointers of the same type
// would compile and send values under each other's keys, so check both halves when adding a
// member, and insert it at its byte-order place here and in the struct.
OZMIRA_VKM_COMMAND_DECL(VkmOutrightAddData) {
    using T = tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmOutrightAddData;
    static constexpr auto decl =
        record<T>("VkmOutrightAddData")
            .object_only()
            .members(field("c_book", &T::c_book), field("c_strategy", &T::c_strategy),
                     field("client_order_id", &T::client_order_id),
                     field("contract_date", &T::contract_date),
                     field("contract_name", &T::contract_name),
                     field("exchange_name", &T::exchange_name), field("hedge_flag", &T::hedge_flag),
                     field("is_fixed_price", &T::is_fixed_price), field("lots", &T::lots),
                     field("open_close", &T::open_close),
                     field("order_reference", &T::order_reference),
                     field("order_side", &T::order_side), field("order_type", &T::order_type),
                     field("price1", &T::price1), field("price2", &T::price2),
                     field("remarks", &T::remarks), field("trader_account", &T::trader_account));
};

// The list of `VkmOutrightAddData` without `price1` and `price2`. A member added to one usually
// concerns the other, as both serve the same command.
OZMIRA_VKM_COMMAND_DECL(VkmOutrightMarketAddData) {
    using T = tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmOutrightMarketAddData;
    static constexpr auto decl =
        record<T>("VkmOutrightMarketAddData")
            .object_only()
            .members(field("c_book", &T::c_book), field("c_strategy", &T::c_strategy),
                     field("client_order_id", &T::client_order_id),
                     field("contract_date", &T::contract_date),
                     field("contract_name", &T::contract_name),
                     field("exchange_name", &T::exchange_name), field("hedge_flag", &T::hedge_flag),
                     field("is_fixed_price", &T::is_fixed_price), field("lots", &T::lots),
                     field("open_close", &T::open_close),
                     field("order_reference", &T::order_reference),
                     field("order_side", &T::order_side), field("order_type", &T::order_type),
                     field("remarks", &T::remarks), field("trader_account", &T::trader_account));
};

// `lots` and `price2` have no `omit_when_absent()`, so an amendment lists all nine keys whatever
// it changes.
OZMIRA_VKM_COMMAND_DECL(VkmOutrightAmendData) {
    using T = tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmOutrightAmendData;
    static constexpr auto decl =
        record<T>("VkmOutrightAmendData")
            .object_only()
            .members(field("c_book", &T::c_book), field("c_strategy", &T::c_strategy),
                     field("client_order_id", &T::client_order_id), field("lots", &T::lots),
                     field("order_reference", &T::order_reference), field("price1", &T::price1),
                     field("price2", &T::price2), field("remarks", &T::remarks),
                     field("trader_account", &T::trader_account));
};

OZMIRA_VKM_COMMAND_DECL(VkmOrderCancelData) {
    using T = tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmOrderCancelData;
    static constexpr auto decl = record<T>("VkmOrderCancelData")
                                     .object_only()
                                     .members(field("client_order_id", &T::client_order_id));
};

// `start_time_utc` is the one member with `omit_when_absent()`: a command has 28 keys with a start
// time and 27 without.
OZMIRA_VKM_COMMAND_DECL(VkmTwapAddData) {
    using T = tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmTwapAddData;
    static constexpr auto decl =
        record<T>("VkmTwapAddData")
            .object_only()
            .members(
                field("c_book", &T::c_book), field("c_strategy", &T::c_strategy),
                field("client_order_id", &T::client_order_id),
                field("contract_date", &T::contract_date),
                field("contract_name", &T::contract_name),
                field("exchange_name", &T::exchange_name), field("hedge_flag", &T::hedge_flag),
                field("is_fixed_price", &T::is_fixed_price), field("open_close", &T::open_close),
                field("order_reference", &T::order_reference), field("order_side", &T::order_side),
                field("remarks", &T::remarks),
                field("start_time_utc", &T::start_time_utc).omit_when_absent(),
                field("total_lots", &T::total_lots), field("trader_account", &T::trader_account),
                field("twap_algo_type", &T::twap_algo_type),
                field("twap_fak_fill", &T::twap_fak_fill),
                field("twap_fak_offset", &T::twap_fak_offset),
                field("twap_fak_retry_time", &T::twap_fak_retry_time),
                field("twap_initial_offset", &T::twap_initial_offset),
                field("twap_last_slice_retry_time", &T::twap_last_slice_retry_time),
                field("twap_order_size_variation_percent", &T::twap_order_size_variation_percent),
                field("twap_reject_wait_time_seconds", &T::twap_reject_wait_time_seconds),
                field("twap_slice_time_seconds", &T::twap_slice_time_seconds),
                field("twap_slice_time_variation_percent", &T::twap_slice_time_variation_percent),
                field("twap_soft_reject_limit", &T::twap_soft_reject_limit),
                field("twap_time_extension_percent", &T::twap_time_extension_percent),
                field("twap_total_time_seconds", &T::twap_total_time_seconds));
};

// The same holds for `end_time_utc` here: 17 keys with an end time, 16 without.
OZMIRA_VKM_COMMAND_DECL(VkmPovAddData) {
    using T = tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmPovAddData;
    static constexpr auto decl =
        record<T>("VkmPovAddData")
            .object_only()
            .members(field("c_book", &T::c_book), field("c_strategy", &T::c_strategy),
                     field("check_interval_seconds", &T::check_interval_seconds),
                     field("client_order_id", &T::client_order_id),
                     field("contract_date", &T::contract_date),
                     field("contract_name", &T::contract_name),
                     field("end_time_utc", &T::end_time_utc).omit_when_absent(),
                     field("exchange_name", &T::exchange_name), field("hedge_flag", &T::hedge_flag),
                     field("lots", &T::lots), field("open_close", &T::open_close),
                     field("order_reference", &T::order_reference),
                     field("order_side", &T::order_side),
                     field("participation_rate", &T::participation_rate),
                     field("pov_primary_order_style", &T::pov_primary_order_style),
                     field("remarks", &T::remarks), field("trader_account", &T::trader_account));
};

// The optional lists and flags are declared like the plain members, so they appear as null when
// absent and the set of keys stays the same for every command.
OZMIRA_VKM_COMMAND_DECL(VkmStrategyAddData) {
    using T = tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmStrategyAddData;
    static constexpr auto decl =
        record<T>("VkmStrategyAddData")
            .object_only()
            .members(field("c_book", &T::c_book), field("c_strategy", &T::c_strategy),
                     field("client_order_id", &T::client_order_id),
                     field("contract_date", &T::contract_date),
                     field("contract_name", &T::contract_name), field("hedge_flag", &T::hedge_flag),
                     field("is_fixed_price", &T::is_fixed_price),
                     field("is_paused_on_order", &T::is_paused_on_order), field("lots", &T::lots),
                     field("lots_multiplier", &T::lots_multiplier), field("max_vol", &T::max_vol),
                     field("min_active_vol", &T::min_active_vol),
                     field("open_close", &T::open_close), field("order_side", &T::order_side),
                     field("order_type", &T::order_type), field("price1", &T::price1),
                     field("price2", &T::price2), field("remarks", &T::remarks),
                     field("scheduled_time_utc", &T::scheduled_time_utc),
                     field("trader_accounts", &T::trader_accounts));
};

// Matches `VkmStrategyAddData` except for the two prices; `is_fixed_price` has the same key in
// both although its C++ type differs.
OZMIRA_VKM_COMMAND_DECL(VkmStrategyMarketAddData) {
    using T = tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmStrategyMarketAddData;
    static constexpr auto decl =
        record<T>("VkmStrategyMarketAddData")
            .object_only()
            .members(field("c_book", &T::c_book), field("c_strategy", &T::c_strategy),
                     field("client_order_id", &T::client_order_id),
                     field("contract_date", &T::contract_date),
                     field("contract_name", &T::contract_name), field("hedge_flag", &T::hedge_flag),
                     field("is_fixed_price", &T::is_fixed_price),
                     field("is_paused_on_order", &T::is_paused_on_order), field("lots", &T::lots),
                     field("lots_multiplier", &T::lots_multiplier), field("max_vol", &T::max_vol),
                     field("min_active_vol", &T::min_active_vol),
                     field("open_close", &T::open_close), field("order_side", &T::order_side),
                     field("order_type", &T::order_type), field("remarks", &T::remarks),
                     field("scheduled_time_utc", &T::scheduled_time_utc),
                     field("trader_accounts", &T::trader_accounts));
};

OZMIRA_VKM_COMMAND_DECL(VkmStrategyAmendData) {
    using T = tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmStrategyAmendData;
    static constexpr auto decl =
        record<T>("VkmStrategyAmendData")
            .object_only()
            .members(field("c_book", &T::c_book), field("c_strategy", &T::c_strategy),
                     field("lots", &T::lots), field("order_id", &T::order_id),
                     field("price1", &T::price1), field("price2", &T::price2),
                     field("remarks", &T::remarks));
};

#undef OZMIRA_VKM_COMMAND_DECL

// These follow the `Describe` specializations because a specialization has to be declared before a
// use that would instantiate it. Each line has its `OZMIRA_CODEC_INSTANTIATE` counterpart in the
// .cpp, and the two lists have to name the same records.
OZMIRA_CODEC_EXTERN(tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmOutrightAddData);
OZMIRA_CODEC_EXTERN(
    tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmOutrightMarketAddData);
OZMIRA_CODEC_EXTERN(tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmOutrightAmendData);
OZMIRA_CODEC_EXTERN(tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmOrderCancelData);
OZMIRA_CODEC_EXTERN(tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmTwapAddData);
OZMIRA_CODEC_EXTERN(tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmPovAddData);
OZMIRA_CODEC_EXTERN(tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmStrategyAddData);
OZMIRA_CODEC_EXTERN(
    tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmStrategyMarketAddData);
OZMIRA_CODEC_EXTERN(tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmStrategyAmendData);
