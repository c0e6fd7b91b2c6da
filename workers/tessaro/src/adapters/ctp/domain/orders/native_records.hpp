// The front's order and trade records (224 and 208 bytes) held to the logged-in account, the
// session's trading day and the instrument catalogue, and converted with the canonical
// enumerations into the records the order registry applies; the order a native error record
// names; the guard of a re-submission that replaces cancelled orders. (The
// broker's refusal numbers become the worker's keys in `ctp_order_reject_error`.) Pure: nothing
// here changes the registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/ctp/domain/marketdata/catalogue.hpp"
#include "adapters/ctp/domain/orders/registry.hpp"
#include "main/result.hpp"
#include "ozmira_shared/dtos/orders/amendment_dto.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"

namespace tessaro::adapters::ctp::domain::orders {

inline constexpr std::size_t kCtpOrderPayloadBytes = 224;
inline constexpr std::size_t kCtpTradePayloadBytes = 208;

// The record's broker id, investor id and trading day, in that order, are the session's:
// CT0001.accountAuthority at the first that is not, CT0001.nativeFailure for an unreadable one.
Result<void> check_ctp_record_authority(std::span<const std::uint8_t> record,
                                        std::string_view broker_id, std::string_view investor_id,
                                        std::string_view trading_day);

// An order record (kinds 6 and 21) as the registry's record: its instrument the catalogue
// entry's, its volumes, price, identity, statuses and codes within their rules. `trading_day` is
// the session's, a day its registry has read as a date.
Result<CtpOrderRecord> convert_ctp_order_record(std::span<const std::uint8_t> record,
                                                const marketdata::CtpCatalogueEntry& instrument,
                                                std::string_view broker_id,
                                                std::string_view investor_id,
                                                std::string_view trading_day);

// A trade record (kinds 7 and 22) as the registry's fill.
Result<CtpTradeRecord> convert_ctp_trade_record(std::span<const std::uint8_t> record,
                                                const marketdata::CtpCatalogueEntry& instrument,
                                                std::string_view broker_id,
                                                std::string_view investor_id,
                                                std::string_view trading_day);

// The codes of a record: "0" buy, "1" sell; "0" open, "1" and "4" close, "3" close today; "1"
// speculation, "3" hedge, "2" arbitrage. Any other code: CT0001.reconciliationRequired.
Result<order_enums::CanonicalOrderSide> map_ctp_direction(std::int32_t code);
Result<order_enums::CanonicalOpenClose> map_ctp_offset_flag(std::int32_t code);
Result<order_enums::CanonicalHedgeFlag> map_ctp_hedge_flag(std::int32_t code);

// The order a native error record names: the order of the pending request its request id matched
// when that request gives one, else the order the record's own order reference, exchange id and
// exchange order id name in the registry; none when neither finds one or the record cannot be
// read.
std::optional<std::string> resolve_ctp_error_order_reference(
    const std::optional<std::string>& pending_reference, std::span<const std::uint8_t> error_record,
    const CtpOrderRegistry& registry);

// A re-submission that replaces cancelled orders: an add (CT0001.unsupportedOrder), whose
// reservation resolves (CT0001.invalidOrder) unless the reservation held for its client order id
// in `reservations`, or an order this session submitted under it, has the identity the guard
// names and its payload hash (a changed price or lot count is another order); whose guard names
// 1 to 64 distinct ids of distinct settled orders (CT0001.invalidOrder,
// CT0001.reconciliationRequired for one the registry cannot settle), all cancelled with their
// fills known; and whose lots are what the desired total leaves after those fills, more than none,
// on the last order's account, contract, side, open/close and hedge
// (CT0001.reconciliationRequired).
Result<void> check_ctp_resubmit_guard(
    const CtpOrderRegistry& registry, const CtpReservations& reservations,
    const ozmira_shared::dtos::orders::AmendmentGuard& guard,
    const ozmira_shared::nats::nats_payload::OutrightOrderAction& action);

}  // namespace tessaro::adapters::ctp::domain::orders
