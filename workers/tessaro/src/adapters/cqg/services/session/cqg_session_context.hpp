// Which CQG session runtime is the current one. One supervisor task per context prepares,
// activates and stops runtimes one command at a time, so at most one runtime is current; the
// owner (the connect flow) asks it through the operations below, each bounded in time; the
// request side finds the current session's two lanes and generation in one short lookup.
//
// The context holds what is process-wide in a worker: the supervisor's command slot, the
// current-session registry and the generation counter. The CQG runner makes one before it starts
// serving requests; tests make their own. Nothing here logs; failures reach the owner as short
// fixed texts.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "adapters/cqg/api/connection/runtime_task.hpp"
#include "adapters/cqg/state/session/cqg_session_state.hpp"
#include "main/result.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/runtime.hpp"

namespace tessaro::adapters::cqg::services::session {

using state::session::CqgAbortSlot;
using state::session::CqgRuntimeOwnerGuard;
using state::session::CqgRuntimeState;
using state::session::CqgRuntimeStateReceiver;
using state::session::CqgRuntimeStateSender;

// One command to the session runtime on one of its two lanes; its kinds join with the services
// that send them.
struct CqgSessionCommand {};

using CqgLaneSender = ozmira_shared::async::Sender<CqgSessionCommand>;
using CqgRuntimeExitReceiver = ozmira_shared::async::OneshotReceiver<std::monostate>;

// How long an owner waits for the supervisor (a stop takes about 2 s and 8 commands may queue).
inline constexpr std::chrono::seconds kCqgOwnerWait{5};
// Each of the stop procedure's two waits for a runtime's end.
inline constexpr std::chrono::seconds kCqgRuntimeStopWait{1};
inline constexpr std::size_t kCqgSupervisorQueue = 8;

// The supervisor's record of one runtime.
struct CqgRuntimeRecord {
    CqgLaneSender first_lane;   // outright orders
    CqgLaneSender second_lane;  // every other session command
    CqgRuntimeStateSender state_tx;
    std::shared_ptr<CqgAbortSlot> abort_slot;
    std::uint64_t generation = 0;
    CqgRuntimeExitReceiver exit_rx;  // completes once the runtime task has ended
};

// The answer to a preparation: the receiver, exit sender and generation go to the runtime task,
// the state sender and abort slot to the owner's guard.
struct CqgRuntimePreparation {
    CqgRuntimeStateReceiver state_rx;  // at version 0: the first change is seen
    std::shared_ptr<CqgAbortSlot> abort_slot;
    std::uint64_t generation = 0;
    api::connection::CqgRuntimeExitSender exit_tx;
    std::optional<CqgRuntimeStateSender> state_tx;
};

struct CurrentCqgSession {
    CqgLaneSender first_lane;
    CqgLaneSender second_lane;
    CqgRuntimeStateReceiver state_rx;
    std::uint64_t generation = 0;
};

struct CqgSessionHandles {
    CqgLaneSender first_lane;
    CqgLaneSender second_lane;
    std::uint64_t generation = 0;
};

struct CqgPrepareCommand {
    ozmira_shared::async::OneshotSender<Result<CqgRuntimePreparation, std::string>> reply;
    CqgLaneSender first_lane;
    CqgLaneSender second_lane;
};
struct CqgActivateCommand {
    std::uint64_t generation = 0;
    ozmira_shared::async::OneshotSender<Result<void, std::string>> reply;
};
struct CqgStopCommand {
    std::uint64_t generation = 0;
    ozmira_shared::async::OneshotSender<bool> reply;
};
using CqgSupervisorCommand = std::variant<CqgPrepareCommand, CqgActivateCommand, CqgStopCommand>;
using CqgSupervisorSender = ozmira_shared::async::Sender<CqgSupervisorCommand>;

class CqgSessionContext {
public:
    // The supervisor runs on `executor`'s runtime.
    explicit CqgSessionContext(boost::asio::any_io_executor executor);
    CqgSessionContext(const CqgSessionContext&) = delete;
    CqgSessionContext& operator=(const CqgSessionContext&) = delete;
    ~CqgSessionContext();

    struct Shared;
    // Shared with the supervisor task, which may outlive the context by its last command.
    [[nodiscard]] const std::shared_ptr<Shared>& shared() const { return shared_; }

private:
    std::shared_ptr<Shared> shared_;
};

// A sender of the context's supervisor, started on first use and again only once its channel has
// closed.
CqgSupervisorSender cqg_supervisor_sender(CqgSessionContext& context);

// The next generation: one more than the last, saturating at the largest value; the first is 1.
std::uint64_t next_cqg_generation(CqgSessionContext& context);
std::uint64_t next_cqg_generation(std::atomic<std::uint64_t>& counter);

// Owner side. Texts on failure; a supervisor that does not answer within kCqgOwnerWait gives
// "CQG session supervisor did not answer" (prepare) or "CQG runtime activation did not complete"
// (activate), and stop answers false.
boost::asio::awaitable<Result<CqgRuntimePreparation, std::string>> prepare_cqg_runtime(
    CqgSessionContext& context, CqgLaneSender first_lane, CqgLaneSender second_lane);
// Takes the state sender out of the preparation for the owner's armed guard.
Result<CqgRuntimeOwnerGuard, std::string> take_cqg_runtime_owner_guard(
    CqgRuntimePreparation& preparation);
boost::asio::awaitable<Result<void, std::string>> activate_cqg_runtime(
    CqgSessionContext& context, CqgRuntimeOwnerGuard& guard,
    ozmira_shared::async::TaskHandle<void> runtime_task);
boost::asio::awaitable<bool> stop_cqg_runtime_generation(CqgSessionContext& context,
                                                         std::uint64_t generation);

// Registry. The lanes and generation of the current session while its runtime is Active.
boost::asio::awaitable<std::optional<CqgSessionHandles>> current_cqg_session_handles(
    CqgSessionContext& context);
boost::asio::awaitable<bool> cqg_session_is_current(CqgSessionContext& context,
                                                    std::uint64_t generation);
// Removes the entry when it has this generation; true when it did.
boost::asio::awaitable<bool> clear_current_cqg_session(CqgSessionContext& context,
                                                       std::uint64_t generation);

// Marks the runtime Stopped and waits for its end: 1 s, then a cancellation through its abort
// slot and 1 s more. True when it ended.
boost::asio::awaitable<bool> stop_cqg_runtime(CqgRuntimeRecord& record);

}  // namespace tessaro::adapters::cqg::services::session
