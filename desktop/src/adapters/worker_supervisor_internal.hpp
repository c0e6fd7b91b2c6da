// What the supervisor's source files share: its log target, its fixed timings and the errors
// that more than one of them builds. Not for use outside adapters.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ozmira_shared/error/api_error.hpp"

namespace ozmira_halvo::infra::adapters {

inline constexpr std::string_view kSupervisorTarget =
    "ozmira_halvo::infra::adapters::worker_supervisor";

// A stop: kill, then up to 20 exit polls, 100 ms apart.
inline constexpr std::uint32_t kStopPolls = 20;
inline constexpr std::chrono::milliseconds kStopPollInterval{100};
// The terminal shutdown's wait for starts, inspections, stops and spawn commits in flight.
inline constexpr std::chrono::seconds kTerminalDrain{2};
// How long the terminal shutdown waits, for all workers together, for those it asked to stop in
// order before it kills what still runs: a worker ends its session and exits well within it.
inline constexpr std::chrono::seconds kOrderedStopWait{2};

// BW0001 with `message` (the catalogue's action kept), `key`, and the field `worker`; `status`
// too when given.
ozmira_shared::error::ApiError worker_error(std::string_view message, std::string_view key,
                                            std::string_view worker,
                                            std::optional<std::string_view> status = std::nullopt);

// "BW0001.tessaroRuntimeMissing": the program cannot be run, or a library it needs is missing.
ozmira_shared::error::ApiError runtime_missing_error(std::string_view worker,
                                                     std::string_view status);

// AM0001 with `key` and no fields.
ozmira_shared::error::ApiError adapter_management_error(std::string_view key);

}  // namespace ozmira_halvo::infra::adapters
