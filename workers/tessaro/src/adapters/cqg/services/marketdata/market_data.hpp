// The market data of a CQG session's server messages as the canonical records the desktop program
// reads: every RealTimeMarketData of a resolved contract merged into that contract's one stored
// price record, published whole on mktdata.price.evt, with its depth record on
// mktdata-dom.price.evt; subscription statuses republish the stored record. Around that, the
// diagnostics: subscription statuses that report a failure, and a price record that is still
// without a timestamp after a message was merged into it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "adapters/cqg/domain/marketdata/market_data_dm.hpp"
#include "adapters/cqg/domain/metadata/contract_cache.hpp"
#include "adapters/cqg/webapi/messages/envelopes.hpp"
#include "adapters/cqg/webapi/messages/market_data.hpp"
#include "adapters/cqg/webapi/messages/subscription_status.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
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

// The last merged price record of each contract a session has met, by canonical symbol; a record
// stays for the rest of the session once made.
using CqgPriceRecords =
    std::unordered_map<std::string, ozmira_shared::nats::nats_payload::MarketDataPrice,
                       domain::metadata::CqgSymbolKeyHash, std::equal_to<>>;

// What one call lends the publisher; the tables are the session's.
struct CqgMarketDataPublication {
    std::string_view broker_instance;
    std::optional<std::int64_t> base_time_ms;
    const domain::metadata::CqgContractsById& contracts;
    CqgPriceRecords& prices;
    domain::marketdata::CqgIncrementalPriceIds& dom_ids;
    const ozmira_shared::async::WallClock& clock;
    const ozmira_shared::nats::nats_client::NatsClient* nats;  // null: nothing is published
    std::optional<std::string_view> price_subject;
    std::optional<std::string_view> dom_subject;
};

// In three passes over the message: each subscription status of a resolved contract republishes
// its stored record (made when new; `instrument_status` cleared by a status other than 0); the
// failed statuses are logged; each RealTimeMarketData of a resolved contract is merged into its
// record, which is published stamped with `sent_to_nats_ms`, then its depth record when it gives
// one. Contracts not resolved are skipped silently. A record that cannot be written or published
// is logged at WARN and the next one is handled; nothing fails the call.
void publish_cqg_market_data(const CqgMarketDataPublication& publication,
                             const webapi::ServerMsg& message);

}  // namespace tessaro::adapters::cqg::services::marketdata
