// The diagnostics the CQG market-data service runs around its mapping: subscription statuses that
// report a failure, and a price record that is still without a timestamp after a message was
// merged into it. Both only log; the records, their publication and the subscriptions stay as
// they are.
#pragma once

#include <string_view>
#include <vector>

#include "adapters/cqg/webapi/messages/market_data.hpp"
#include "adapters/cqg/webapi/messages/subscription_status.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"

namespace tessaro::adapters::cqg::services::marketdata {

inline constexpr std::string_view kCqgMarketDataTarget =
    "tessaro::adapters::cqg::services::marketdata::market_data";

// One WARN "CQG market-data subscription failed" per status of 100 and above, in list order, with
// `broker_instance`, `cqg_contract_id`, `request_id` (when the status has one), `status_code` and
// `detail` (the details' text, when both are present).
void log_cqg_market_data_subscription_failed(
    std::string_view broker_instance,
    const std::vector<webapi::MarketDataSubscriptionStatus>& statuses);

// When `price` has no timestamp after `message` was merged into it: WARN "CQG market-data
// timestamp missing after merge" with what the message held (`is_snapshot` when sent, the quote
// and correction counts, their times as "[Some(1), None]", the market values count).
void check_cqg_price_timestamp(std::string_view broker_instance, std::string_view symbol,
                               const webapi::RealTimeMarketData& message,
                               const ozmira_shared::nats::nats_payload::MarketDataPrice& price);

}  // namespace tessaro::adapters::cqg::services::marketdata
