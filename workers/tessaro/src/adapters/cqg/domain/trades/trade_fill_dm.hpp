// One CQG trade (inside a transaction of an order status) as the canonical fill. Pure: the contract
// cache and the account directory are only read; nothing throws or logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/cqg/domain/accounts/account_directory.hpp"
#include "adapters/cqg/domain/metadata/contract_cache.hpp"
#include "adapters/cqg/webapi/messages/order_status.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"
#include "ozmira_shared/result.hpp"

namespace tessaro::adapters::cqg::domain::trades {

using ozmira_shared::nats::nats_payload::TradeFill;

// Why a trade gives no fill. The caller logs the second (with the raw decimal) and remembers
// nothing, so a corrected report of the same trade is still taken.
enum class CqgFillRefusal : std::uint8_t {
    no_fill_id,         // neither a match id nor a leg execution id, or the chosen one empty
    unusable_quantity,  // no whole quantity from 1 to 2,147,483,647
};

// The session's base time, when the logon gave one: Unix epoch milliseconds.
using CqgBaseTime = std::optional<std::int64_t>;

// The CQG contract a trade is mapped under: the CQG order's contract id when it is not 0, else the
// trade's specific contract id, else its contract id. The fill cache stores it beside the fill.
std::uint32_t cqg_trade_contract_id(const webapi::OrderStatus& status, const webapi::Trade& trade);

// The fill of one trade: its id the trade match id, else the leg execution id; the contract from
// the cache or the status's metadata; the price rounded to the contract's tick (or scale); the
// quantity only when whole and from 1 to 2^31 - 1 (anything else is a quantity nobody traded).
ozmira_shared::Result<TradeFill, CqgFillRefusal> map_cqg_trade_fill(
    const webapi::OrderStatus& status, const webapi::TransactionStatus& transaction,
    const webapi::Trade& trade, CqgBaseTime base_time,
    const std::optional<std::string>& stable_client_order_id,
    const metadata::CqgContractsById& contracts_by_id,
    const accounts::CqgAccountDirectory& accounts);

// A trade date as "YYYY-MM-DD": a date YYYYMMDD from 19000000 to 21001231 with a month and day in
// range; else milliseconds after the base time; without a base time, Unix epoch milliseconds from
// 100000000000 to the end of 9999. None for 0 or less and whatever gives no date up to 9999.
std::optional<std::string> cqg_fill_trade_date_text(std::int64_t trade_date, CqgBaseTime base_time);

// The text when it is not empty.
std::optional<std::string> non_empty_text(std::string_view text);

}  // namespace tessaro::adapters::cqg::domain::trades
