// The account side of an authenticated CTP session: the check that the login's trading day still
// holds.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "adapters/ctp/native/native_owner.hpp"
#include "main/result.hpp"

namespace tessaro::adapters::ctp::services::accounts {

// The order-lane check, the bridge's check of `trading_day` (CT0001.tradingDayChanged when the
// front has moved on), the order-lane check again; the first failure.
boost::asio::awaitable<Result<void>> poll_ctp_account_event(native::CtpNativeSession& session,
                                                            std::string trading_day);

}  // namespace tessaro::adapters::ctp::services::accounts
