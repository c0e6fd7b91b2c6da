// The two identities of a worker process.
//
// The runtime identity says which process this is: the adapter kind and connection id exactly as
// configured and the generation the desktop program gave it (OZMIRA_WORKER_GENERATION). Requests
// that name a worker (disconnect, logins, settlement, order operations) are compared with it byte
// for byte, so a request meant for an earlier or later process of the same connection is refused.
//
// The subject identity is the first three segments of every subject the worker uses: "broker",
// then the adapter kind and the connection id as normalised subject tokens. Every subject comes
// from the shared subject constructors over it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "main/app_config.hpp"
#include "main/result.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/subject.hpp"

namespace tessaro {

using ozmira_shared::error::ApiError;

struct WorkerRuntimeIdentity {
    std::string adapter_type;   // `tessaro` as configured, not normalised
    std::string connection_id;  // `broker_instance` as configured
    std::uint64_t worker_generation = 0;

    friend bool operator==(const WorkerRuntimeIdentity&, const WorkerRuntimeIdentity&) = default;
};

// The subject scope of this worker: namespace "broker", adapter and instance tokens.
using WorkerIdentity = ozmira_shared::nats::BrokerSubjectScope;

inline constexpr std::string_view kWorkerGenerationVariable = "OZMIRA_WORKER_GENERATION";

// BW0001 with the key "BW0001.tessaroRuntimeNotConfigured" and no fields (its placeholders stay
// unfilled): the error of an unusable generation and of every refused disconnect request.
ApiError runtime_not_configured_error();

// The generation from the variable's value: absent is 0; otherwise an optional "+" and one or more
// decimal digits, nothing else, at most 2^64 - 1. The value itself never appears in the error.
Result<std::uint64_t> parse_worker_generation(std::optional<std::string_view> value);

// Reads OZMIRA_WORKER_GENERATION now and copies the kind and connection id of the configuration.
Result<WorkerRuntimeIdentity> read_worker_runtime_identity(const AppConfig& config);

// Normalises "broker", the adapter text and the instance text, in that order; the first failure
// (NT0101, NT0102) is returned.
Result<WorkerIdentity> build_worker_identity(std::string_view adapter, std::string_view instance);

}  // namespace tessaro
