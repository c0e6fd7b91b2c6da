// The two ways into the CTP adapter: the normal run of a CTP worker, and the offline native probe
// (`--ctp-native-probe`) that loads the bridge, creates both API objects, reports their versions
// and releases everything again, without Init, without a front, without a login and without NATS.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "adapters/ctp/native/native_owner.hpp"
#include "infra/process/termination_signal.hpp"
#include "main/app_config.hpp"
#include "main/result.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "state/accounts/account_state.hpp"

namespace tessaro::adapters::ctp::services::lifecycle::runner {

inline constexpr std::string_view kTarget = "tessaro::adapters::ctp::runner";

// Runs the CTP runner; whatever its outcome, then empties the account store (a new account session
// with no accounts) and releases a native session it left behind. The runner's failure wins over
// a failure of the release.
boost::asio::awaitable<Result<void>> run_ctp_adapter(
    ozmira_shared::nats::nats_client::NatsClient client, const AppConfig& config,
    const infra::process::TerminationSignal& signal,
    tessaro::state::accounts::account_state::AccountStateStore& accounts);

// Starts the owner thread on the bridge in `native_dir` with create mode 1 and waits (5 s) for it.
boost::asio::awaitable<Result<native::CtpNativeSession>> start_ctp_native_probe_session(
    std::filesystem::path native_dir);

// The offline create/release check: two INFO lines on success ("created both API objects" with the
// two library versions, then "released both API objects").
boost::asio::awaitable<Result<void>> run_ctp_native_probe();

}  // namespace tessaro::adapters::ctp::services::lifecycle::runner
