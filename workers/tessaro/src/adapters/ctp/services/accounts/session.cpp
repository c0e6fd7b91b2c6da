#include "adapters/ctp/services/accounts/session.hpp"

#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/native_command.hpp"

namespace tessaro::adapters::ctp::services::accounts {
namespace asio = boost::asio;

asio::awaitable<Result<void>> poll_ctp_account_event(native::CtpNativeSession& session,
                                                     std::string trading_day) {
    if (!session.callback_state) co_return Err(ctp_error("nativeFailure"));
    if (auto lane = native::check_ctp_order_lane(*session.callback_state); !lane) co_return lane;
    // Named before the co_await: g++ 12 can destroy a temporary of a co_await expression twice.
    native::CtpNativeCommand check = native::commands::CheckDay{std::move(trading_day)};
    auto day = co_await native::run_ctp_native_command(session, std::move(check));
    if (!day) co_return day;
    co_return native::check_ctp_order_lane(*session.callback_state);
}

}  // namespace tessaro::adapters::ctp::services::accounts
