// One native event of the order lane applied to the login's order registry: order and trade
// records (pushed, or rows of the order and trade queries) become registry changes and pending
// fills, the broker's insert and cancel refusals stored order outcomes, instrument status changes
// remembered for the order checks; the requests in flight an answer settles leave. Nothing here
// publishes: what changed waits in `changed_orders` and `pending_fills` for the publication step.
// An event is several registry operations, each all or nothing; when a later one fails, the
// earlier ones' changes stay and the caller must reconcile before trusting the registry again.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "adapters/ctp/domain/marketdata/catalogue.hpp"
#include "adapters/ctp/domain/orders/registry.hpp"
#include "adapters/ctp/native/callback_state.hpp"
#include "main/result.hpp"

namespace tessaro::adapters::ctp::services::orders {

// Native event kinds of the order lane.
inline constexpr std::uint32_t kCtpOrderEventKind = 6;
inline constexpr std::uint32_t kCtpTradeEventKind = 7;
inline constexpr std::uint32_t kCtpInsertErrorKind = 19;
inline constexpr std::uint32_t kCtpCancelErrorKind = 20;
inline constexpr std::uint32_t kCtpOrderRowKind = 21;
inline constexpr std::uint32_t kCtpTradeRowKind = 22;
inline constexpr std::uint32_t kCtpInstrumentStatusKind = 23;

inline constexpr std::size_t kCtpOrderErrorBytes = 72;
using domain::orders::kCtpInstrumentStatusBytes;

// Applies `event` (kinds 6/21 orders, 7/22 trades, 19/20 insert and cancel refusals, 23
// instrument status; any other kind CT0001.reconciliationRequired, a payload of another size
// CT0001.nativeIncompatible). Orders and trades name a catalogue instrument
// (CT0001.reconciliationRequired otherwise) and go through their conversion and the registry's
// rules; a refusal must name this account (CT0001.accountAuthority), a request of its own sort
// and one order agreeing with it (CT0001.reconciliationRequired), carry a native error id
// (CT0001.nativeFailure), and a cancel refusal without request id while a cancel of the order is
// in flight leaves the order unresolved (CT0001.orderUnresolved, after it was stored and queued).
// An order record that leaves the order's entry as it was, and releases no fill, queues nothing;
// an order first learned from a row of the order read is queued as undated (`undated_orders`)
// until a record or a pushed trade changes it.
Result<void> handle_ctp_order_event(domain::orders::CtpOrderRegistry& registry,
                                    const native::CtpNativeEvent& event,
                                    const domain::marketdata::CtpInstrumentCatalogue& catalogue);

// Removes, in request-id order, the requests in flight for `reference` that `status` settles: an
// insert any status but submitted, a cancel only filled, cancelled or rejected; a removed cancel
// is remembered as answered.
void settle_ctp_pending_requests(domain::orders::CtpOrderRegistry& registry,
                                 std::string_view reference,
                                 ozmira_shared::nats::nats_payload::CanonicalOrderStatus status);

// `reference` waits for publication, and `fills` after the fills already waiting (`read`: rows of
// the day's trade read).
void queue_ctp_order_publication(domain::orders::CtpOrderRegistry& registry,
                                 std::string_view reference,
                                 std::vector<domain::orders::CtpTradeRecord> fills,
                                 bool read = false);

using domain::orders::store_ctp_instrument_status;

}  // namespace tessaro::adapters::ctp::services::orders
