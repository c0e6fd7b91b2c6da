// The order session of one CTP login: the orders this login sent, keyed by their CTP order
// reference, the order keys it already knows, and the outcomes that wait to be established or
// published. The authenticated session owns it and runs every step over it on its one task, so it
// has no lock of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "adapters/ctp/domain/orders/order_record.hpp"
#include "main/result.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"

namespace tessaro::adapters::ctp::services::orders {

namespace payload = ozmira_shared::nats::nats_payload;
using domain::orders::CtpOrderIdentity;
using domain::orders::CtpOrderInsertRecord;
using ozmira_shared::error::ApiError;

// Orders of one login that may be live at once; a new order beyond them is refused.
inline constexpr std::size_t kMaxLiveCtpOrders = 1'024;

// Orders CTP references by decimal text; they sort by their value ("9" before "10"), and texts of
// the same value (leading zeros) by their bytes.
struct CtpOrderRefLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// A new order as the order handler received it: the sender's route and the order, whose
// `client_order_id` is its order key.
struct CtpOrderRequest {
    std::optional<payload::AuthDisconnectRequest> target;
    payload::NewOutrightOrder order;

    [[nodiscard]] const std::string& order_key() const noexcept { return order.client_order_id; }
    friend bool operator==(const CtpOrderRequest&, const CtpOrderRequest&) = default;
};

// The canonical order of a request with the CTP names it is sent under.
struct CtpConvertedOrder {
    payload::Order order;
    std::string exchange_id;
    std::string instrument_id;

    friend bool operator==(const CtpConvertedOrder&, const CtpConvertedOrder&) = default;
};

// What an order does to a position, read from its open/close code.
enum class CtpOpenCloseClass : std::uint8_t { open, close, close_today };

struct CtpOrderEntry {
    CtpOrderIdentity identity;
    CtpOrderInsertRecord record{};
    payload::NewOutrightOrder request;  // the details of the request
    CtpConvertedOrder converted;
    CtpOpenCloseClass open_close = CtpOpenCloseClass::open;
    char order_status = 'a';        // CTP's "unknown" until the bridge reports the order
    char submit_status = '0';       // CTP's "insert submitted"
    std::optional<ApiError> error;  // the stored outcome error
    bool flagged = false;
    std::optional<payload::AuthDisconnectRequest> target;  // the request's route
};

// A sent order whose outcome is not known yet, with the instant it was recorded.
struct CtpAwaitingOutcome {
    CtpOrderRequest request;
    std::chrono::steady_clock::time_point recorded_at;
};

struct CtpOrderSession {
    // The connection and the worker process this session serves.
    std::string connection_id;
    std::optional<payload::AuthDisconnectRequest> worker;
    // The trading login's further value, carried for the order steps.
    std::string login_further;
    // The trading login this session sends under.
    std::string broker_id;
    std::string investor_id;
    std::string trading_day;
    std::int32_t front_id = 0;
    std::int32_t session_id = 0;
    // The last order reference used (the login's highest one at first; empty: none yet).
    std::string order_ref;

    std::map<std::string, CtpOrderEntry, CtpOrderRefLess> registry;
    std::map<std::string, std::string, std::less<>> known_keys;  // order key -> order reference
    std::map<std::string, CtpAwaitingOutcome, CtpOrderRefLess> awaiting_outcome;
    std::set<std::string, CtpOrderRefLess> outcome_queue;
    bool outcomes_queued = false;
    bool account_refresh_required = false;

    // The three order subjects: outright orders, strategy orders, amendment checks.
    std::optional<ozmira_shared::nats::nats_client::NatsSubscription> outright_orders;
    std::optional<ozmira_shared::nats::nats_client::NatsSubscription> strategy_orders;
    std::optional<ozmira_shared::nats::nats_client::NatsSubscription> amendment_checks;
};

// Marks the entry of `order_ref`; CT0001.invalidOrder when there is none.
Result<void> flag_ctp_order_entry(CtpOrderSession& session, std::string_view order_ref);

// Replaces the stored outcome error of the entry of `order_ref`; CT0001.invalidOrder when there is
// none.
Result<void> store_ctp_order_error(CtpOrderSession& session, std::string_view order_ref,
                                   ApiError error);

// The order update of `order_ref` as JSON text: its request's route first when it has one, then
// the converted order carrying the stored outcome error. CT0001.invalidOrder when there is no such
// entry, CT0001.nativeFailure when it cannot be written.
Result<std::string> ctp_order_failure_detail(const CtpOrderSession& session,
                                             std::string_view order_ref);

}  // namespace tessaro::adapters::ctp::services::orders
