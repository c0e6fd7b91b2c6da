// The shared Result type under the worker's own namespace, so every module writes Result, Err and
// Ok as the shared component does.
#pragma once

#include "ozmira_shared/result.hpp"

namespace tessaro {
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;
}  // namespace tessaro
