// The market side's one handler of native events, and the pump that feeds it. Depth records of
// subscribed contracts go out as a price message and then a depth message, in native order, from
// the session's own task; trade-control events of the order side wait in the outlet's deferred
// list, and while any waits no depth record is taken, so a price never overtakes the order event
// that came before it; a front disconnection, heartbeat warning or stray error answer ends the
// session, whose state can no longer be vouched for. Every wait for a native answer of its own
// (the catalogue query, the subscription reconcile) hands the events that are not its own here.
//
// Nothing here waits: a message goes into the client's outgoing buffer on the session's task, with
// no timer, thread hop or flush per tick, so the catalogue query's synchronous route of other
// owners' events can be this same handler.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/services/marketdata/session.hpp"
#include "main/result.hpp"

namespace tessaro::adapters::ctp::services::marketdata {

// Events one pump run routes at most, and order-side events the deferred list holds at most.
inline constexpr std::size_t kCtpPumpBatch = 1'024;
inline constexpr std::size_t kCtpDeferredEventLimit = 1'024;

// Routes one event: kinds 2, 3, 4 CT0001.reconciliationRequired; 6, 7, 19, 20, 23 into the
// deferred list (a full one CT0001.callbackOverflow); 5 published when its contract is in the
// catalogue and subscribed and its time not older than the last published one; the rest dropped.
// A depth payload of another size is CT0001.nativeIncompatible, an unreadable text
// CT0001.nativeFailure; a refused publication CT0001.nativeFailure (a refused price message sends
// no depth message).
Result<void> route_ctp_native_event(native::CtpNativeEvent event, CtpMarketState& market,
                                    CtpMarketOutlet& outlet);

// Takes and routes up to 1,024 events, trade-control first, depth only while nothing is deferred,
// and none once 1,024 wait in `deferred_events` for the order session; Ok when the lanes ran dry,
// the batch is full or the deferred events are, else the first error (a faulted callback state
// fails before any queued event is delivered).
Result<void> drain_ctp_native_events(CtpMarketState& market, native::CtpCallbackState& callbacks,
                                     CtpMarketOutlet& outlet);

// Deferral lanes for a wait of the session's own task (an order check's reads, an account read, a
// settlement confirmation): while nothing waits before it, in these lanes or in `deferred_events`,
// a market-data snapshot is routed at once by `route_ctp_native_event`, so that prices keep
// flowing however long the wait; every other event is set aside as in plain lanes. The lanes must
// not outlive the four they are made with.
native::CtpEventLanes new_ctp_publishing_lanes(
    CtpMarketState& market, std::vector<native::CtpNativeEvent>& deferred_events,
    const ozmira_shared::nats::nats_client::NatsClient& client, const WorkerIdentity& identity);

// The keys of a subscription set as a sorted copy.
std::vector<std::string> collect_subscription_keys(const std::set<std::string, std::less<>>& keys);

}  // namespace tessaro::adapters::ctp::services::marketdata
