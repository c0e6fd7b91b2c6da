// A broker connection's websocket status applied program-wide.
#pragma once

#include <optional>
#include <string_view>

#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::state::marketdata_state {
class BrokerWsStatusState;
}

namespace ozmira_halvo::services::marketdata_services {

// Whether the connection is the one the default adapter instance resolves to now, with its
// record of the same kind.
bool is_connection_current(const platform::shell::AppHandle& app, std::string_view connection_id);

// Advances the connection's route revision whatever follows, and under the same hold of the
// fence records the status in `session_status` (the status record of the session that reported
// it) when one is given; then, for a VKM connection with a
// live broker session whose record is enabled, maps the status into the record (connecting,
// connected, failed with "VKM0002", disconnected otherwise). When the connection is or was the
// current one, records the status in the program-wide status record and pushes
// "trade-ws-status"; then asks the price and the depth coordinators to reconcile, each wanted set
// planned afresh when the record went into or out of connected (`route_market_data_again`). False,
// with only the route advanced, when the record was not mapped (CQG and CTP connections among
// others). A login waits on the session's record: recorded with the advance, the status that
// answers it has advanced the route before the login commits, so the connection the login answers
// with is routable from then on and no advance of that status comes after it.
bool apply_connection_status(
    const platform::shell::AppHandle& app, std::string_view connection_id,
    ozmira_shared::nats::nats_payload::ConnectionStatus status,
    std::optional<ozmira_shared::nats::nats_payload::ConnectionReasonCode> reason,
    state::marketdata_state::BrokerWsStatusState* session_status = nullptr);

}  // namespace ozmira_halvo::services::marketdata_services
