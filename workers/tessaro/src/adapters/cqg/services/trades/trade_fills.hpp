// The fill path of a CQG session: every trade of a fill transaction (statuses 11 and 13) in a
// server message becomes one canonical fill, completed from the order snapshot the order events
// cached, admitted once per session under its fill_event_id ("<account>:fill:<trimmed fill id>",
// the last 20,000 ids remembered), stamped, kept in the fill cache for the contract path and
// published on trade.fill.evt. A fill whose publication fails stays cached and due, and goes out
// before the next message's own fills, so a passing failure loses no fill. Runs on the task that
// reads the session's socket, which owns the cache: no lock, never waits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/cqg/domain/accounts/account_directory.hpp"
#include "adapters/cqg/domain/metadata/contract_cache.hpp"
#include "adapters/cqg/services/session/event_publication.hpp"
#include "adapters/cqg/state/orders/order_fill_cache.hpp"
#include "adapters/cqg/webapi/messages/order_status.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"

namespace tessaro::adapters::cqg::services::trades {

inline constexpr std::string_view kCqgTradeFillsTarget =
    "tessaro::adapters::cqg::services::trades::trade_fills";

// What one call borrows of the session; a client or subject that is absent publishes nothing.
struct CqgTradeFillInputs {
    std::optional<std::int64_t> base_time_ms;
    std::string_view broker_instance;
    const domain::metadata::CqgContractsById& contracts;
    const domain::accounts::CqgAccountDirectory& accounts;
    const ozmira_shared::async::WallClock& clock;
    const ozmira_shared::nats::nats_client::NatsClient* nats = nullptr;
    std::optional<std::string_view> fill_subject;
};

// The fills of one message. First the cached fills still due from an earlier failed publication
// (oldest first), then, for each order status (its stable client order id resolved even without
// fills), each trade of each transaction of status 11 or 13, in message order: mapped (a trade
// without a whole quantity from 1 lot is refused with a WARN and not admitted, so a corrected
// report is still taken), completed from the cached order snapshot (a member the snapshot lacks
// keeps the mapping's value, and a snapshot's placeholder contract id never replaces a canonical
// one), admitted, stamped, cached, published.
void publish_cqg_trade_fills(const CqgTradeFillInputs& inputs,
                             state::orders::CqgOrderFillCache& cache,
                             const std::vector<webapi::OrderStatus>& order_statuses);

// Publishes one fill as it is (the contract path's republications go through here too); nothing
// without a client or subject. Failures are logged, and returned.
session::CqgEventOutcome publish_cqg_trade_fill(
    std::string_view broker_instance, const ozmira_shared::nats::nats_client::NatsClient* nats,
    std::optional<std::string_view> fill_subject,
    const ozmira_shared::nats::nats_payload::TradeFill& fill);

// True when the fill_event_id (trimmed) is new, which records it, dropping the oldest past 20,000;
// false when it is recorded already or blank.
bool admit_cqg_fill_event_id(state::orders::CqgOrderFillCache& cache,
                             std::string_view fill_event_id);

// "<account id>:fill:<fill id trimmed>".
std::string cqg_fill_event_id(std::int32_t account_id, std::string_view fill_id);

}  // namespace tessaro::adapters::cqg::services::trades
