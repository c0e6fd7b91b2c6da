// The CQG runner: the disconnect subject, the 8 command subjects with one handler task each, the
// wait for the first way out, and on every way out the shutdown of the CQG market-data
// reconcilers.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "infra/process/termination_signal.hpp"
#include "main/app_config.hpp"
#include "main/worker_error.hpp"
#include "ozmira_shared/nats/nats_client.hpp"

namespace tessaro::adapters::cqg::services::lifecycle::runner {

inline constexpr std::string_view kTarget = "tessaro::adapters::cqg::services::lifecycle::runner";

boost::asio::awaitable<Result<void, AdapterRunError>> run_cqg_adapter(
    ozmira_shared::nats::nats_client::NatsClient client, const AppConfig& config,
    const infra::process::TerminationSignal& signal);

}  // namespace tessaro::adapters::cqg::services::lifecycle::runner
