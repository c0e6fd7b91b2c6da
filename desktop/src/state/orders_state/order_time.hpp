// The times an order update carries, read for the stale rule: whichever of its time members
// parses, as epoch milliseconds. Brokers write RFC 3339 times with an offset, or a date and time
// without zone (taken as UTC).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ozmira_shared/nats/nats_payload/order.hpp"

namespace ozmira_halvo::state::orders_state {

// Epoch milliseconds of a trimmed text in one of three forms: RFC 3339 ("2026-03-17T09:30:00Z",
// "...+08:00", offsets within 23:59 either way, a fraction of any length), or without zone as
// "YYYY-MM-DD HH:MM:SS[.f]" or "YYYY-MM-DDTHH:MM:SS[.f]" (UTC). Fractions below the millisecond
// are cut off. None for a blank text or anything else (a day the month lacks, an hour of 24, an
// offset with seconds).
std::optional<std::int64_t> parse_order_timestamp(std::string_view text);

// The largest of the exchange update, last update, submit, insert and timestamp times that parse;
// none when none does.
std::optional<std::int64_t> order_effective_time_ms(
    const ozmira_shared::nats::nats_payload::Order& order);

}  // namespace ozmira_halvo::state::orders_state
