/*
 * Builds one canonical order from a back-end order update, whether an outright one or a strategy
 * parent. Each public mapper owns its update and first runs a shared template, which fills the
 * members both kinds have in common and moves most of the shared texts out of it; the mapper then
 * adds what belongs to its kind. Codes go through the session tables, and the raw numbers are
 * copied beside the canonical values. The shared step leaves `order_id` in place, because both
 * mappers still need it and move it last.
 */
#include "adapters/vkm/domain/orders/trade_order_mapping.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "adapters/vkm/domain/orders/code_mapping.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::vkm::domain::orders::trade_order_mapping {

namespace {

namespace dto = dtos::orders::trade_order_dto;
namespace cm = code_mapping;
using ozmira_shared::utils::white_space::trim_white_space;

// Only a text of length zero counts as absent here: a text of blanks is kept as it came.
std::optional<std::string> text_when_non_empty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// Stricter than the emptiness test above: white space alone counts as nothing. The strategy mapper
// uses it to choose between two reasons.
bool is_non_blank(std::string_view text) {
    return !trim_white_space(text).empty();
}

// lots − amount_filled, never below 0; none when the difference leaves the 32-bit range.
std::optional<std::int32_t> remaining_quantity(std::int32_t lots, std::int32_t filled) {
    // Widened before subtracting, because overflow of a signed 32-bit difference is undefined.
    // Lots 2147483647 with -1 filled gives 2147483648, which is out of range and so none.
    const std::int64_t difference = std::int64_t{lots} - std::int64_t{filled};
    if (difference > std::numeric_limits<std::int32_t>::max() ||
        difference < std::numeric_limits<std::int32_t>::min())
        return std::nullopt;
    // An overfilled order shows nothing remaining: lots 5 with 7 filled gives -2, hence 0. The
    // range test comes first, so a difference below the 32-bit minimum gives none, not 0.
    return difference < 1 ? 0 : static_cast<std::int32_t>(difference);
}

std::optional<std::string> related_order_of(std::string_view order_id, std::string_view related,
                                            std::string_view related_id) {
    // `related` wins whenever it is not empty, and `related_id` is read only otherwise. With order
    // id "EX|123", an empty `related` and `related_id` "456", the result is "EX|456".
    return cm::split_vkm_composite_code(order_id, related.empty() ? related_id : related);
}

// The members both kinds of update carry under the same names.
template <class Update>
payload::Order map_common_update(Update& in, const Mappings& mappings) {
    // `in` is consumed by this function, so the order of the lines matters: whatever reads a text
    // must stand before the line that moves it. The contract id just below needs three texts that
    // are moved near the end.
    payload::Order out;
    out.contract_id = cm::vkm_contract_id(in.exchange_name, in.contract_name, in.contract_date);
    out.side = cm::map_vkm_order_side(mappings, in.order_side);
    // Zero or negative lots leave `qty` empty, while the raw `lots` further down is copied
    // whatever its value.
    if (in.lots > 0) out.qty = static_cast<double>(in.lots);
    // The number and its text travel side by side: a price text that does not parse leaves `price`
    // empty but still goes out in `price1`.
    out.price = cm::parse_vkm_decimal(in.price_1);
    out.price1 = in.price_1;
    // A second price that is present but empty is treated like a missing one.
    if (in.price_2 && !in.price_2->empty()) out.price2 = std::move(in.price_2);
    std::tie(out.order_type, out.time_in_force) =
        cm::map_vkm_order_type_and_tif(mappings, in.order_type);
    // Must be set before the remaining quantity below, which tests it. An ended status gives 0;
    // any other status, or none at all, falls back to the difference, so lots 10 with 4 filled
    // gives 6.
    out.status = cm::map_vkm_order_status(mappings, in.order_status);
    out.status_code = in.order_status;
    out.order_side = in.order_side;
    out.lots = in.lots;
    out.amount_filled = in.amount_filled;
    // The back end keeps an ended order's `lots` as ordered: what it left unfilled no longer
    // works, as a cancelled order of any other broker shows.
    out.remaining_qty = out.status && vkm_order_ended(*out.status)
                            ? 0
                            : remaining_quantity(in.lots, in.amount_filled);
    out.average_price = cm::parse_vkm_decimal(in.average_price);
    out.process_status = in.process_status;
    if (!in.process_status_child_client_order_ids.empty())
        out.process_status_child_client_order_ids =
            std::move(in.process_status_child_client_order_ids);
    out.process_status_reason = text_when_non_empty(std::move(in.process_status_reason));
    out.process_status_updated_time =
        text_when_non_empty(std::move(in.process_status_updated_time));
    out.is_fixed_price = in.is_fixed_price;
    out.original_order_id = text_when_non_empty(std::move(in.original_order_id));
    out.c_book = text_when_non_empty(std::move(in.c_book));
    out.c_strategy = text_when_non_empty(std::move(in.c_strategy));
    out.remarks = text_when_non_empty(std::move(in.remarks));
    out.auto_close_price = text_when_non_empty(std::move(in.auto_close_price));
    out.auto_cancel_time = text_when_non_empty(std::move(in.auto_cancel_time));
    out.original_user_id = text_when_non_empty(std::move(in.original_user_id));
    // Works on views of the update's texts, so `order_id` must still be whole here.
    out.related_order_id = related_order_of(in.order_id, in.related_order, in.related_order_id);
    // The last update time is preferred to the submit time, and with both empty the timestamp is
    // not set. The chosen text is copied, not moved, because the two lines after this choice still
    // read both members.
    if (!in.last_updated_time.empty())
        out.timestamp = in.last_updated_time;
    else if (!in.submit_time.empty())
        out.timestamp = in.submit_time;
    out.last_updated_time = text_when_non_empty(std::move(in.last_updated_time));
    out.submit_time = text_when_non_empty(std::move(in.submit_time));
    // Moved last: the related order id above reads them.
    out.user_id = std::move(in.user_id);
    out.trader_account = std::move(in.trader_account);
    out.exchange_name = std::move(in.exchange_name);
    out.contract_name = std::move(in.contract_name);
    out.contract_date = std::move(in.contract_date);
    out.client_order_id = std::move(in.client_order_id);
    out.good_till_date = std::move(in.good_till_date);
    return out;
}

// Gives one entry per leg in the order of the codes. A code without a canonical value keeps its
// place as an empty entry, so index i still means leg i: if only the first of two codes is known,
// the result is a value followed by none.
template <class Code>
std::vector<std::optional<Code>> leg_values(const std::vector<std::int32_t>& codes,
                                            const Mappings& mappings,
                                            std::optional<Code> (*map)(const Mappings&,
                                                                       std::int32_t)) {
    std::vector<std::optional<Code>> out;
    out.reserve(codes.size());
    for (const std::int32_t code : codes) out.push_back(map(mappings, code));
    return out;
}

}  // namespace

payload::Order map_vkm_trade_order(dto::VkmTradeOrder order, const Mappings& mappings) {
    payload::Order out = map_common_update(order, mappings);
    out.api_id = std::move(order.api_id);
    out.canonical_open_close = cm::map_vkm_open_close(mappings, order.open_close);
    out.canonical_hedge_flag = cm::map_vkm_hedge_flag(mappings, order.hedge_flag);
    out.open_close = order.open_close;
    out.hedge_flag = order.hedge_flag;
    out.upstream_open_close = order.upstream_open_close;
    out.min_volume = order.min_volume;
    out.non_exec_reason = text_when_non_empty(std::move(order.non_exec_reason));
    out.idb = text_when_non_empty(std::move(order.idb));
    out.order_reference = text_when_non_empty(std::move(order.order_reference));
    out.trade_date = text_when_non_empty(std::move(order.trade_date));
    out.prev_client_order_id = text_when_non_empty(std::move(order.prev_client_order_id));
    out.broker_contract_symbol = std::move(order.broker_contract_symbol);
    out.insert_time = std::move(order.insert_time);
    // Unlike the texts around it, a time that is present but blank is kept, as an empty text after
    // trimming.
    if (order.exchange_update_time)
        out.exchange_update_time = std::string(trim_white_space(*order.exchange_update_time));
    out.scheduled_time_utc = text_when_non_empty(std::move(order.twap_start_time_utc));
    out.order_id = std::move(order.order_id);
    return out;
}

payload::Order map_vkm_strategy_trade_order(dto::VkmStrategyTradeOrder order,
                                            const Mappings& mappings) {
    payload::Order out = map_common_update(order, mappings);
    // A strategy order without a related order names itself as the related one. The id is copied
    // because `order_id` is still to be moved at the end.
    if (!out.related_order_id && !order.order_id.empty()) out.related_order_id = order.order_id;
    // The first leg stands for the whole order in the single-value members. The test is needed
    // because `front()` on an empty vector is undefined; without legs these members stay as they
    // were.
    if (!order.open_close.empty()) {
        out.canonical_open_close = cm::map_vkm_open_close(mappings, order.open_close.front());
        out.open_close = order.open_close.front();
        out.upstream_open_close = order.open_close.front();
    }
    if (!order.hedge_flag.empty()) {
        out.canonical_hedge_flag = cm::map_vkm_hedge_flag(mappings, order.hedge_flag.front());
        out.hedge_flag = order.hedge_flag.front();
    }
    out.leg_open_close = leg_values(order.open_close, mappings, &cm::map_vkm_open_close);
    out.leg_hedge_flags = leg_values(order.hedge_flag, mappings, &cm::map_vkm_hedge_flag);
    out.min_volume = order.min_vol;
    // The pause reason is a fallback for a blank non-execution reason. Blankness is only tested:
    // the chosen text goes out untrimmed, and if both are blank the member stays unset.
    if (is_non_blank(order.non_exec_reason))
        out.non_exec_reason = std::move(order.non_exec_reason);
    else if (is_non_blank(order.pause_reason))
        out.non_exec_reason = std::move(order.pause_reason);
    if (order.idb && !order.idb->empty()) out.idb = std::move(order.idb);
    out.order_reference = text_when_non_empty(std::move(order.st_group));
    out.order_id = std::move(order.order_id);
    return out;
}

// A status not listed counts as still working, and the default branch takes in any status added to
// the enum later. Such an order keeps lots minus filled as its remaining quantity until it is
// listed here.
bool vkm_order_ended(payload::CanonicalOrderStatus status) {
    switch (status) {
        case payload::CanonicalOrderStatus::filled:
        case payload::CanonicalOrderStatus::cancelled:
        case payload::CanonicalOrderStatus::expired:
        case payload::CanonicalOrderStatus::rejected:
        case payload::CanonicalOrderStatus::bal_cancelled:
            return true;
        default:
            return false;
    }
}

}  // namespace tessaro::adapters::vkm::domain::orders::trade_order_mapping
