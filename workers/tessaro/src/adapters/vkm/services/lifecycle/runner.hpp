// The VKM runner: the disconnect subject, the VKM market-data subscription session, the 14 command
// subjects with one handler task each, then the wait for the first way out.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "infra/process/termination_signal.hpp"
#include "main/app_config.hpp"
#include "main/worker_error.hpp"
#include "ozmira_shared/nats/nats_client.hpp"

namespace tessaro::adapters::vkm::services::lifecycle::runner {

inline constexpr std::string_view kTarget = "tessaro::adapters::vkm::services::lifecycle::runner";

boost::asio::awaitable<Result<void, AdapterRunError>> run_vkm_adapter(
    ozmira_shared::nats::nats_client::NatsClient client, const AppConfig& config,
    const ::tessaro::infra::process::TerminationSignal& signal);

}  // namespace tessaro::adapters::vkm::services::lifecycle::runner
