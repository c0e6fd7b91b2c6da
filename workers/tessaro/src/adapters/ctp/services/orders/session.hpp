// The order session's bring-up: the order context of a login, and the three order subjects
// (outright orders, strategy orders, amendment checks) opened one after the other and proven in
// place by a round trip through the message server before the login is acknowledged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string_view>

#include "adapters/ctp/deadline.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "adapters/ctp/services/lifecycle/session_context.hpp"
#include "adapters/ctp/services/orders/order_session.hpp"
#include "main/result.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/nats/nats_client.hpp"

namespace tessaro::adapters::ctp::services::orders {

// The order context: copies of the four texts and empty registries. CT0001.accountAuthority for
// an empty connection id or account or a trading day that is not a real YYYYMMDD date of the
// years 2000 to 2100; then CT0001.invalidOrder for a highest order reference of more than 12
// characters or anything but decimal digits (an empty one passes).
Result<CtpOrderSession> ctp_account_authority_for_order(std::string_view connection_id,
                                                        std::string_view account_id,
                                                        std::string_view trading_day,
                                                        std::string_view max_order_ref);

// The login's authority over its one trading account, the three subscriptions under their stages
// (a refused one CT0001.connectionLost), the round trip (CT0001.connectionLost when it fails) and
// the order context; every failure drops the subscriptions made before it.
boost::asio::awaitable<Result<CtpOrderSession>> subscribe_ctp_order_subjects(
    const lifecycle::CtpAccountState& account_state,
    const ozmira_shared::nats::nats_client::NatsClient& client, const WorkerIdentity& identity,
    const native::CtpNativeSession& session, const WorkerRuntimeIdentity& worker,
    std::optional<deadline::CtpLogSpan> span = std::nullopt);

// The outcome sender: the order update of every queued reference on trade.order.evt, in order,
// then one flush (a refused publication or flush CT0001.connectionLost). Removes nothing.
boost::asio::awaitable<Result<void>> publish_ctp_connection_lost(
    const CtpOrderSession& session, const ozmira_shared::nats::nats_client::NatsClient& client,
    const WorkerIdentity& identity);

// The session's last word on its orders: every order still awaiting its outcome is marked
// CT0001.orderUnresolved and queued; what was queued already keeps the outcome it holds. Then the
// queue is published under "order_outcome_publication" and, on success, emptied together with
// the awaiting set, so a second run publishes nothing. A failure keeps both for a later run.
boost::asio::awaitable<Result<void>> flush_ctp_order_outcomes(
    CtpOrderSession& session, const ozmira_shared::nats::nats_client::NatsClient& client,
    const WorkerIdentity& identity, std::optional<deadline::CtpLogSpan> span = std::nullopt);

}  // namespace tessaro::adapters::ctp::services::orders
