// CQG values as the system's canonical texts, shared by the order, fill and market-data mappings:
// the canonical contract id of a CQG contract and its parts, a contract's CQG symbol, and the text
// of a protobuf timestamp; and CQG order statuses as canonical orders. Pure; the contract cache
// and the account directory are only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/cqg/domain/accounts/account_directory.hpp"
#include "adapters/cqg/domain/metadata/contract_cache.hpp"
#include "adapters/cqg/webapi/messages/common.hpp"
#include "adapters/cqg/webapi/messages/contract_metadata.hpp"
#include "adapters/cqg/webapi/messages/order_status.hpp"
#include "adapters/cqg/webapi/messages/strategy_definition.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"

namespace tessaro::adapters::cqg::domain::orders {

// The canonical contract id (exchange\name\YYYYMM) of a CQG contract: the cached one; else one
// derived from the metadata's symbol (a YYYYMM or month-code suffix after the root) with the
// exchange most cached contracts of that root carry (a "cqg" one last, then the instrument group
// name); else "CQG\<id>".
std::string canonical_cqg_contract_id(std::uint32_t contract_id,
                                      const metadata::CqgContractsById& contracts_by_id,
                                      const webapi::ContractMetadata* metadata);

// The three backslash-separated parts of a canonical contract id; a missing or empty part is
// absent and further parts are ignored. (The two-piece split_canonical_symbol of the contract
// cache trims its pieces and is another rule.)
struct CanonicalContractIdParts {
    std::optional<std::string> exchange;
    std::optional<std::string> contract_name;
    std::optional<std::string> contract_date;

    friend bool operator==(const CanonicalContractIdParts&,
                           const CanonicalContractIdParts&) = default;
};

CanonicalContractIdParts split_canonical_contract_id(std::string_view canonical_contract_id);

// The contract symbol when present and not empty, else the dialect symbol when not empty.
std::optional<std::string> cqg_contract_symbol(const webapi::ContractMetadata& metadata);

// RFC 3339 in UTC with "Z", the fraction of the second only when not zero and without trailing
// zeros ("2025-03-14T09:30:05.25Z"); nanoseconds out of range are carried into the seconds. None
// for an absent timestamp and for instants outside the years -9999 to 9999.
std::optional<std::string> cqg_timestamp_text(const webapi::Timestamp* timestamp);

// The same text of an instant given as seconds and nanoseconds 0 to 999,999,999 (no range check),
// appended to `out` (whose room a caller rewriting one text per update keeps).
void append_utc_instant_text(std::string& out, std::int64_t seconds, std::int32_t nanos);
std::string utc_instant_text(std::int64_t seconds, std::int32_t nanos);

// The UTC calendar date "YYYY-MM-DD" of an instant in whole seconds (any sign; a year before 0 is
// written "-YYYY").
std::string utc_date_text(std::int64_t seconds);

// significand x 10^exponent as a double (a missing member counts as 0); a negative exponent
// divides, so 15e-1 is exactly the double nearest 1.5.
double cqg_decimal_value(const webapi::Decimal& decimal);

// The decimal as a whole number in signed 32-bit range, exactly; none for a fraction or a value
// out of range.
std::optional<std::int32_t> cqg_decimal_whole_i32(const webapi::Decimal& decimal);

// CQG's open/close (1 open, 2 and 3 close) and speculation codes (1 speculate, 2 arbitrage,
// 3 hedge) of orders and trades; other codes and none give none.
std::optional<ozmira_shared::nats::nats_payload::CanonicalOpenClose> cqg_open_close_of(
    std::optional<std::uint32_t> code);
std::optional<ozmira_shared::nats::nats_payload::CanonicalHedgeFlag> cqg_hedge_flag_of(
    std::optional<std::uint32_t> code);

// One order status as the canonical order, with the identity the session keeps for cancels and
// modifies. The order owns all its parts.
struct CqgMappedOrderStatus {
    ozmira_shared::nats::nats_payload::Order order;
    std::string stable_client_order_id;
    std::string cqg_client_order_id;  // the CQG order's cl_order_id of this status; may be empty
    std::string cqg_order_id;         // the status's order_id
    double price_scale = 0.0;         // what the status's prices were scaled by
    std::int32_t account_id = 0;
    double tick_size = 0.0;  // what they were rounded to (the scale when no tick is known)

    friend bool operator==(const CqgMappedOrderStatus&, const CqgMappedOrderStatus&) = default;
};

// None for a status without order_id or CQG order, or an empty stable id. The price scale and tick
// come from the cache, else from the status's own metadata of the order's contract, else 1 and the
// scale. A stop-limit order's price1 is its stop price and price2 its limit, as the order requests
// carry them; price is the limit (a stop order's: the stop). Never throws, never logs.
std::optional<CqgMappedOrderStatus> map_cqg_order_status(
    const webapi::OrderStatus& status, const metadata::CqgContractsById& contracts_by_id,
    const accounts::CqgAccountDirectory& accounts, std::string_view stable_client_order_id);

// The user attributes of an outgoing order carrying `remark` ("comment"); empty without one. A
// status of that order gives the remark back as `remarks`.
std::vector<webapi::UserAttribute> build_cqg_order_comment(
    const std::optional<std::string>& remark);

}  // namespace tessaro::adapters::cqg::domain::orders
