// The worker's registry of admitted order operations: one per process, installed once by the run
// sequence before any command subject is subscribed, with the worker's runtime identity as its
// route identity. Events that carry the worker's route (`target`) take it from here.
#pragma once

#include <optional>

#include "main/worker_identity.hpp"
#include "main/result.hpp"

namespace tessaro::services::orders::operation_registry {

// Installs the process's registry; OR0001.operationInvalid when one is installed already (the new
// one is discarded).
Result<void> new_operation_registry(const WorkerRuntimeIdentity& identity);

// The installed registry's route identity; none before installation or when its generation is 0
// (a worker started without a generation).
std::optional<WorkerRuntimeIdentity> registry_route_identity();

}  // namespace tessaro::services::orders::operation_registry
