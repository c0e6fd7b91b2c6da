// One account of the accounts report the worker fetches after its logon, as the trade
// subscriptions and the account list use it.
#pragma once

#include <cstdint>
#include <string>

namespace tessaro::adapters::cqg::services::session {

struct CqgAccountEntry {
    std::string brokerage_account_number;  // trimmed
    std::int32_t account_id = 0;           // as CQG sent it; may be negative
    bool cleared_by_statements = false;

    friend bool operator==(const CqgAccountEntry&, const CqgAccountEntry&) = default;
};

}  // namespace tessaro::adapters::cqg::services::session
