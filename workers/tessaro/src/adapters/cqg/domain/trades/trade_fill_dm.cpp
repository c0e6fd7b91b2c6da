/*
 * Maps one trade of an order status to the canonical fill. map_cqg_trade_fill first refuses a
 * trade without an id or a usable quantity, then settles the contract id, and with it looks up two
 * sources of contract details: the cache and the metadata sent with the status. The canonical
 * contract id, price step and broker symbol draw on these, while the remaining fields come from
 * the status, the transaction and the trade. The small text helpers turn empty strings into absent
 * values, so an optional text field taken through them is either filled or missing.
 */
#include "adapters/cqg/domain/trades/trade_fill_dm.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "adapters/cqg/domain/orders/order_dm.hpp"
#include "ozmira_shared/utils/decimal.hpp"

namespace tessaro::adapters::cqg::domain::trades {

namespace {

namespace payload = ozmira_shared::nats::nats_payload;

constexpr std::int64_t kMillisPerSecond = 1'000;
// 10000-01-01T00:00:00Z: the first second no four-digit year holds.
constexpr std::int64_t kEndDateSeconds = 253'402'300'800;
// As epoch milliseconds this is 1973-03-03T09:46:40Z. The floor keeps small numbers from becoming
// dates near 1970: 20241301, whose month 13 fails the YYYYMMDD reading, gives no date instead of
// 1970-01-01.
constexpr std::int64_t kEarliestEpochMillis = 100'000'000'000;

// Two passes, so that an entry for the mapped contract wins over one for the trade's own contract
// wherever each stands in the list. The pointer leads into status and is valid only as long as it;
// null when neither id is listed.
const webapi::ContractMetadata* trade_metadata(const webapi::OrderStatus& status,
                                               std::uint32_t contract_id,
                                               std::uint32_t own_contract_id) {
    for (const webapi::ContractMetadata& m : status.contract_metadata) {
        if (m.contract_id == contract_id) return &m;
    }
    for (const webapi::ContractMetadata& m : status.contract_metadata) {
        if (m.contract_id == own_contract_id) return &m;
    }
    return nullptr;
}

std::optional<std::string> fill_text_of(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return *text;
}

// A specific contract id that is present wins even when it is 0; only an absent one gives way to
// contract_id.
std::uint32_t own_contract_id(const webapi::Trade& trade) {
    return trade.specific_contract_id.value_or(trade.contract_id);
}

// The whole date of milliseconds rounded down to seconds; none past 9999.
std::optional<std::string> date_of_millis(std::int64_t millis) {
    std::int64_t seconds = millis / kMillisPerSecond;
    // Division truncates towards zero, so a negative remainder needs one second less: -1 ms gives
    // 0 with remainder -1, hence second -1, which is on 1969-12-31 and not on 1970-01-01.
    if (millis % kMillisPerSecond < 0) --seconds;
    if (seconds >= kEndDateSeconds) return std::nullopt;
    return orders::utc_date_text(seconds);
}

}  // namespace

std::optional<std::string> non_empty_text(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::uint32_t cqg_trade_contract_id(const webapi::OrderStatus& status, const webapi::Trade& trade) {
    // An id of 0 counts as not given, and the trade's own contract is used.
    if (status.order && status.order->contract_id != 0) return status.order->contract_id;
    return own_contract_id(trade);
}

std::optional<std::string> cqg_fill_trade_date_text(std::int64_t trade_date,
                                                    CqgBaseTime base_time) {
    if (trade_date <= 0) return std::nullopt;
    // The calendar reading is tried first, even when there is a base time: 20240315 splits into
    // 2024, 3 and 15 and gives 2024-03-15, not the moment about five and a half hours after the
    // base. A number in this range with an impossible month or day goes on to the readings below.
    if (trade_date >= 19'000'000 && trade_date <= 21'001'231) {
        const std::int64_t month = trade_date / 100 % 100;
        const std::int64_t day = trade_date % 100;
        if (month >= 1 && month <= 12 && day >= 1 && day <= 31) {
            return fmt::format("{:04}-{:02}-{:02}", trade_date / 10'000, month, day);
        }
    }
    if (base_time) {
        std::int64_t millis = 0;
        // Signed overflow is undefined in C++, so the sum is checked; one that does not fit in 64
        // bits gives no date.
        if (__builtin_add_overflow(*base_time, trade_date, &millis)) return std::nullopt;
        return date_of_millis(millis);
    }
    if (trade_date >= kEarliestEpochMillis) return date_of_millis(trade_date);
    return std::nullopt;
}

ozmira_shared::Result<TradeFill, CqgFillRefusal> map_cqg_trade_fill(
    const webapi::OrderStatus& status, const webapi::TransactionStatus& transaction,
    const webapi::Trade& trade, CqgBaseTime base_time,
    const std::optional<std::string>& stable_client_order_id,
    const metadata::CqgContractsById& contracts_by_id,
    const accounts::CqgAccountDirectory& accounts) {
    // The choice goes by presence, not content: a match id that is present but empty is refused
    // below, without trying the leg execution id.
    const std::optional<std::string>& fill_id =
        trade.trade_match_id ? trade.trade_match_id : trade.leg_execution_id;
    if (!fill_id || fill_id->empty()) return ozmira_shared::Err(CqgFillRefusal::no_fill_id);
    const std::optional<std::int32_t> qty =
        trade.qty ? orders::cqg_decimal_whole_i32(*trade.qty) : std::nullopt;
    // An absent quantity, one the conversion rejects, and zero or less all end here. The lower
    // bound also keeps the later cast to an unsigned type from wrapping.
    if (!qty || *qty < 1) return ozmira_shared::Err(CqgFillRefusal::unusable_quantity);

    const std::uint32_t contract_id = cqg_trade_contract_id(status, trade);
    const webapi::ContractMetadata* metadata =
        trade_metadata(status, contract_id, own_contract_id(trade));
    const auto cached = contracts_by_id.find(contract_id);
    // Null when the contract is not cached. Both this pointer and metadata may be null, so each
    // use below tests them, the cache first.
    const metadata::CqgResolvedContract* contract =
        cached != contracts_by_id.end() ? &cached->second : nullptr;

    TradeFill fill;
    fill.fill_id = *fill_id;
    fill.contract_id = orders::canonical_cqg_contract_id(contract_id, contracts_by_id, metadata);
    // Exchange, product and date are cut from the canonical id just built, so the four fields
    // cannot disagree.
    orders::CanonicalContractIdParts parts = orders::split_canonical_contract_id(fill.contract_id);
    fill.exchange_name = std::move(parts.exchange);
    fill.product_name = std::move(parts.contract_name);
    fill.contract_date = std::move(parts.contract_date);
    fill.client_order_id = stable_client_order_id;
    fill.user_id = non_empty_text(status.entered_by_user);
    // An account missing from the directory does not refuse the fill; trader_account just keeps
    // its initial value, as side does below for a code other than 1 or 2.
    if (const auto account = accounts.find(status.account_id); account != accounts.end())
        fill.trader_account = account->second;
    if (trade.side == 1) fill.side = payload::CanonicalOrderSide::buy;
    if (trade.side == 2) fill.side = payload::CanonicalOrderSide::sell;
    fill.qty = static_cast<std::uint64_t>(*qty);

    // A price of exactly 0 leaves fill.price at its initial value; negative prices are rounded
    // like positive ones.
    if (trade.price_correct != 0.0) {
        std::optional<double> step;
        if (contract != nullptr) {
            // The tick size counts only when positive: a tick of 0 with a scale of 0.01 gives a
            // step of 0.01. A cached contract decides alone, and the metadata is not asked even
            // when the cached tick is 0.
            step = contract->tick_size > 0 ? contract->tick_size : contract->correct_price_scale;
        } else if (metadata != nullptr) {
            step = metadata->tick_size > 0 ? metadata->tick_size : metadata->correct_price_scale;
        }
        // round_to_tick leaves the value as it is for a step of 0 or below.
        fill.price = step ? ozmira_shared::utils::round_to_tick(trade.price_correct, *step).value
                          : trade.price_correct;
    }
    fill.order_id = fill_text_of(status.exec_order_id);
    fill.broker_order_id = non_empty_text(status.order_id);
    fill.broker_fill_id = non_empty_text(trade.trade_id);
    fill.open_close = orders::cqg_open_close_of(trade.open_close_effect);
    fill.hedge_flag = orders::cqg_hedge_flag_of(trade.speculation_type);
    // Unlike the price step, an empty cached symbol does fall through to the metadata.
    if (contract != nullptr && !contract->cqg_symbol.empty()) {
        fill.broker_contract_symbol = contract->cqg_symbol;
    } else if (metadata != nullptr) {
        fill.broker_contract_symbol = orders::cqg_contract_symbol(*metadata);
    }
    if (status.order) fill.c_strategy = fill_text_of(status.order->algo_strategy);
    if (transaction.fill_commission) {
        fill.commission = transaction.fill_commission->commission;
        fill.currency = non_empty_text(transaction.fill_commission->commission_currency);
    }
    fill.trade_date = cqg_fill_trade_date_text(trade.trade_date, base_time);
    fill.order_reference = non_empty_text(status.chain_order_id);
    // The chain order id has precedence; the transaction's routing id only fills the gap.
    if (!fill.order_reference) fill.order_reference = fill_text_of(transaction.route_cl_order_id);
    fill.original_user_id = fill_text_of(transaction.username);
    fill.timestamp = orders::cqg_timestamp_text(&trade.trade_utc_timestamp);
    // The trade's own time is preferred, and the transaction's stands in when that gives no text.
    if (!fill.timestamp)
        fill.timestamp = orders::cqg_timestamp_text(&transaction.trans_utc_timestamp);
    return fill;
}

}  // namespace tessaro::adapters::cqg::domain::trades
