// The canonical forms a CTP order and fill reach the desktop program in: an order of the registry
// as an `Order` update and an applied fill as a `TradeFill`, each written with the session's route
// as its leading "target". Pure: nothing here publishes or changes the registry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "adapters/ctp/domain/orders/registry.hpp"
#include "main/result.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"

namespace tessaro::adapters::ctp::domain::orders {

// The shortest decimal text that reads back as `value`, never with an exponent ("4150", "0.1",
// "0.0000001", "1000000000000000000000"); none for a value that is not finite.
std::optional<std::string> ctp_price_text(double value);

// The order update of the order held under `reference`: its record's texts and terms, the
// progress's status and volumes (`amount_filled` the larger of the reported and the filled
// volume, `remaining_qty` 0 once ended), the average fill price when present. The exchange-form
// "ctp:" id and the exchange order id appear only once the exchange numbered the order; the
// native-form one (front, session, reference) is `related_order_id` from the start; the
// trading day only in its "YYYY-MM-DD" form when it is a real one. No `error`.
ozmira_shared::nats::nats_payload::Order build_ctp_order_update(
    std::string_view connection_id, std::string_view trader_account, std::string_view reference,
    const CtpOrderRecord& record, const CtpOrderProgress& progress,
    std::optional<double> average_fill_price);

// The fill event of `fill` of the order under `reference` on the session's `trading_day`: its
// "ctp-fill:" id (the side as "buy" or "sell"), its order's "ctp:" id (the native form with front
// and session 0 while the exchange order id is empty). CT0001.reconciliationRequired for a trading
// day that is not a real one or a volume below 1, CT0001.invalidOrder for an order id that cannot
// be formed.
Result<ozmira_shared::nats::nats_payload::TradeFill> build_ctp_fill_event(
    std::string_view connection_id, std::string_view trader_account, std::string_view reference,
    const CtpTradeRecord& fill, std::string_view trading_day);

// The update of `reference` with the entry's last error, as the JSON text trade.order.evt carries
// (the registry's target first), its `last_updated_time` `published_at` when given: the front's
// order records carry no time of their own, so a change is dated when it is published, which is as
// soon as the worker has applied it. An order of `undated_orders` has seen no change since the
// day's order read first named it: it goes without a time rather than with the read's.
// CT0001.invalidOrder for an order the registry does not hold, CT0001.nativeFailure when it
// cannot be written.
Result<std::string> serialize_ctp_order_update(const CtpOrderRegistry& registry,
                                               std::string_view reference,
                                               std::optional<std::string> published_at);

// The fill event of `pending` as the JSON text trade.fill.evt carries (the registry's target
// first), its `timestamp` `published_at` (the trade records carry no time either), none for a fill
// of the day's trade read, whose trade was not seen as it happened; the builder's errors,
// CT0001.nativeFailure when it cannot be written.
Result<std::string> serialize_ctp_fill_event(const CtpOrderRegistry& registry,
                                             const CtpPendingFill& pending,
                                             std::string published_at);

}  // namespace tessaro::adapters::ctp::domain::orders
