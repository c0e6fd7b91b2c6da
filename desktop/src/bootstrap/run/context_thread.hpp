// The thread the program's context is built on: a stack of its own (8 MiB), the compiled-in front
// end handed in with its start, and the context, or the builder's failure as it was raised, handed
// back through the join.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>

#include "lib/app_context/app_context.hpp"
#include "lib/app_context/front_end_assets.hpp"

namespace ozmira_halvo::bootstrap::run {

inline constexpr std::size_t kContextStackBytes = std::size_t{8} * 1024 * 1024;

// The function the thread runs (the program's is build_app_context_shim; tests hand it others).
using ContextEntry = lib::app_context::AppContext (*)(lib::app_context::FrontendAssetTable);

// Exactly one of the two is set.
struct ContextOutcome {
    std::shared_ptr<const lib::app_context::AppContext> context;
    std::exception_ptr failure;
};

// Runs `entry` with `store` on a new thread and waits for it. Memory running out on that thread
// ends the process at once (std::abort); a thread that cannot be created is fatal.
ContextOutcome run_on_context_thread(ContextEntry entry,
                                     lib::app_context::FrontendAssetTable store);

// As the program starts: the context, or, on a failure, the one line "the application context
// failed during creation: <what>" on standard error and the end of the process with exit code 101.
std::shared_ptr<const lib::app_context::AppContext> context_or_exit(
    ContextEntry entry, lib::app_context::FrontendAssetTable store);

}  // namespace ozmira_halvo::bootstrap::run
