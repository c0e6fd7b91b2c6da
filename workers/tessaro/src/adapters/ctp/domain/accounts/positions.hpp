// The investor position records of one position query (`payloads::CtpPositionPayload`, 224 bytes)
// held to the login and summed into the one positions packet the desktop program is shown: one row
// per contract, hedge flag and investment unit.
#pragma once

#include <span>
#include <string_view>

#include "adapters/ctp/domain/marketdata/catalogue.hpp"
#include "adapters/ctp/domain/payloads/payload_records.hpp"
#include "main/result.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"

namespace tessaro::adapters::ctp::domain::accounts {

using payloads::check_ctp_finite_value;

// The packet of `trader_account`, or the first refusal; nothing is kept of a refused set.
// Every record must be present and of the login's broker, investor and trading day, with
// quantities that are not negative (today's no more than the position), a known direction ("2"
// long, "3" short), hedge code ("1" speculation, "2" arbitrage, "3" hedge) and position date ("1"
// today, "2" history), an exchange, and an identity (exchange, instrument, direction, hedge, date,
// investment unit) not seen before in the set; on SHFE and INE a today record holds only today's
// lots and a history record none. A record whose instrument the catalogue does not hold is skipped
// when it holds no position and is CT0001.positionInstrumentUnavailable when it does. Quantities
// are summed per side within the signed 32-bit range, the average prices are weighted by lots with
// the costs divided by the contract multiplier, and every figure must be finite and below 1e100.
// Any other refusal is CT0001.queryFailed (CT0001.nativeFailure for a text that does not read).
// Rows left with no lot on either side are dropped; the rows run by contract key, hedge code, then
// investment unit.
Result<ozmira_shared::nats::nats_payload::TraderAccountPositionsPacket> aggregate_ctp_positions(
    std::span<const payloads::CtpPositionPayload> records, std::string_view broker_id,
    std::string_view investor_id, std::string_view trader_account, std::string_view trading_day,
    const marketdata::CtpInstrumentCatalogue& catalogue);

// Marks the rows of `packet` to the market, as a terminal marks the front's positions between
// its queries: a row whose contract has a price in `last` shows it as `last_price` (its shortest
// decimal text), and its `un_pl` and `position_profit` become what its lots gain or lose at that
// price against their position cost (long: (last - settlement average) x buys x multiplier,
// short: (settlement average - last) x sells x multiplier, the catalogue entry's multiplier).
// Rows without a price, or whose contract the catalogue does not hold, stay as they are. Answers
// whether any row changed.
bool mark_ctp_positions(ozmira_shared::nats::nats_payload::TraderAccountPositionsPacket& packet,
                        const marketdata::CtpLastPrices& last,
                        const marketdata::CtpInstrumentCatalogue& catalogue);

}  // namespace tessaro::adapters::ctp::domain::accounts
