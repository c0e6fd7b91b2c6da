// The order session of one CTP login: the login's order registry (every order, key, fill, request
// in flight and update waiting for publication lives there and nowhere else), the native session
// numbers new orders are sent under, and the three order subscriptions. The authenticated session
// owns it and runs every step over it on its one task, so it has no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/ctp/domain/orders/order_record.hpp"
#include "adapters/ctp/domain/orders/registry.hpp"
#include "main/result.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "ozmira_shared/nats/nats_payload/route_identity.hpp"

namespace tessaro::adapters::ctp::services::orders {

namespace payload = ozmira_shared::nats::nats_payload;
using domain::orders::CtpOrderEntry;
using domain::orders::CtpOrderIdentity;
using domain::orders::CtpOrderInsertRecord;
using domain::orders::CtpOrderRegistry;
using domain::orders::flag_ctp_order_entry;
using domain::orders::store_ctp_order_error;
using ozmira_shared::error::ApiError;

// Orders of one login that may be live at once; a new order beyond them is refused.
inline constexpr std::size_t kMaxLiveCtpOrders = 1'024;

// A new order as the order handler received it: the sender's route and the order, whose
// `client_order_id` is its order reference in the registry.
struct CtpOrderRequest {
    std::optional<payload::AuthDisconnectRequest> target;
    payload::NewOutrightOrder order;

    [[nodiscard]] const std::string& order_key() const noexcept { return order.client_order_id; }
    friend bool operator==(const CtpOrderRequest&, const CtpOrderRequest&) = default;
};

struct CtpOrderSession {
    // The connection, account, trading day, last order reference, broker and investor ids and the
    // worker's route are the registry's.
    CtpOrderRegistry registry;
    // The trading login's further value, carried for the order steps.
    std::string login_further;
    // The native session new orders go out under.
    std::int32_t front_id = 0;
    std::int32_t session_id = 0;
    bool outcomes_queued = false;
    // Identities the amendment check reserved for replacements: client order id -> the identity
    // and the payload hash of the order it was reserved for. The order sent under that id takes
    // its identity and the reservation leaves when it is registered, whichever path sends it.
    domain::orders::CtpReservations reservations;

    // The three order subjects: outright orders, strategy orders, amendment checks.
    std::optional<ozmira_shared::nats::nats_client::NatsSubscription> outright_orders;
    std::optional<ozmira_shared::nats::nats_client::NatsSubscription> strategy_orders;
    std::optional<ozmira_shared::nats::nats_client::NatsSubscription> amendment_checks;
};

// The order update of `reference` as JSON text: the worker's route first, then the order carrying
// its stored error. CT0001.invalidOrder when the registry has no such order, CT0001.nativeFailure
// when it cannot be written.
Result<std::string> ctp_order_failure_detail(const CtpOrderSession& session,
                                             std::string_view reference);

}  // namespace tessaro::adapters::ctp::services::orders
