// The account directory of one CQG session: each CQG account id the accounts fetch returned, with
// its brokerage account number (the trader account the desktop shows). The session fills it once
// after the logon and lends it to the order and fill mappings, which only read it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tessaro::adapters::cqg::domain::accounts {

// Ordered by id, so a walk over the entries (the trader account's reverse lookup) does not depend
// on hashing.
using CqgAccountDirectory = std::map<std::int32_t, std::string>;

}  // namespace tessaro::adapters::cqg::domain::accounts
