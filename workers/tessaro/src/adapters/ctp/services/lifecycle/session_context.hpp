// What one CTP login holds while its session runs: the subscriptions the runner made for it, the
// order session and the account state the bring-up installs, the market state with the instrument
// catalogue, and the native events set aside for the order session. The authenticated session owns
// it and runs every step over it on its one task, so nothing here has a lock of its own.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/services/marketdata/session.hpp"
#include "adapters/ctp/services/orders/order_session.hpp"
#include "ozmira_shared/domain/accounts/account.hpp"
#include "ozmira_shared/dtos/accounts/trading_readiness.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"

namespace tessaro::adapters::ctp::services::lifecycle {

// One investor position record as the native side returned it (224 bytes), with its position.
struct CtpPositionRecord {
    std::vector<std::uint8_t> payload;
    std::int32_t position = 0;

    friend bool operator==(const CtpPositionRecord&, const CtpPositionRecord&) = default;
};

struct CtpAccountState {
    std::string session_id;
    std::uint32_t revision = 0;  // one more with every refresh that replaced the state
    std::string trading_day;
    ozmira_shared::dtos::accounts::TradingReadiness readiness =
        ozmira_shared::dtos::accounts::TradingReadiness::authenticated;
    std::optional<std::string> error_key;
    std::optional<std::string> statement;
    std::optional<std::string> statement_day;
    std::optional<std::string> statement_id;
    std::vector<std::string> accounts;  // the login's trading account ids
    // Packets waiting for the position publication.
    std::vector<ozmira_shared::nats::nats_payload::TraderAccountPositionsPacket> positions;
    std::vector<ozmira_shared::domain::accounts::AccountRecord> account_records;
    std::vector<CtpPositionRecord> position_records;
    std::string broker_id;
    std::string investor_id;
    // The confirmation status the account step read: the day's statement is confirmed.
    bool settlement_confirmed = false;
    bool valid = false;  // set by the account step on the state it returns
};

// The kinds the market session is told, in the order of `market_subscriptions`.
using marketdata::CtpMarketRequestKind;

struct CtpSessionContext {
    // metadata.product_list.req, metadata.contract_list.req, mktdata.subscribe.req,
    // mktdata_dom.subscribe.req, in this order.
    std::array<std::optional<ozmira_shared::nats::nats_client::NatsSubscription>, 4>
        market_subscriptions;
    std::optional<ozmira_shared::nats::nats_client::NatsSubscription> account_session_subscription;
    std::optional<orders::CtpOrderSession> order_session;
    std::optional<CtpAccountState> account_state;
    // The instrument catalogue, the two subscription engines and what the market side keeps
    // beside them.
    marketdata::CtpMarketState market;
    // Trade-control events the market side set aside for the order session (at most 1,024); while
    // any waits, no depth record is taken from the lanes.
    std::vector<native::CtpNativeEvent> deferred_events;
    bool positions_dirty = false;
    // When the positions were last marked to the market's last trades.
    std::chrono::steady_clock::time_point positions_marked_at{};
};

}  // namespace tessaro::adapters::ctp::services::lifecycle
