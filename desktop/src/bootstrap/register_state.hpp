// Creates and registers the program's managed state objects, once, in a fixed order: each object
// is created, then registered, before the next. Objects that run tasks start them here. The
// objects that share the lifecycle's transition gate all get the one gate of the coordinator.
//
// Fails only when the order operation journal cannot be opened; the objects after it are then not
// registered.
#pragma once

#include <thread>

#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/broker_services/worker_connection_loss.hpp"

namespace ozmira_halvo::bootstrap {

// What the lost-connection clean-up calls in the other areas that register no subscriber of their
// own: the settlement ordering's drop (the registered state looked up by type) and the operation
// journal's route end.
services::broker_services::WorkerConnectionLossSubscribers connection_loss_subscribers(
    const platform::shell::AppHandle& app);

ozmira_shared::Result<void> register_state(
    const platform::shell::AppHandle& app,
    unsigned processors = std::thread::hardware_concurrency());

}  // namespace ozmira_halvo::bootstrap
