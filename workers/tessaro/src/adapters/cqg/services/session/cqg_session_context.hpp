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
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "adapters/cqg/api/connection/runtime_task.hpp"
#include "adapters/cqg/state/session/cqg_session_state.hpp"
#include "main/result.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/watch.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "services/orders/operation_registry.hpp"

namespace tessaro::adapters::cqg::services::session {

using state::session::CqgAbortSlot;
using state::session::CqgRuntimeOwnerGuard;
using state::session::CqgRuntimeState;
using state::session::CqgRuntimeStateReceiver;
using state::session::CqgRuntimeStateSender;

// The outcome of one session command, sent once by the runtime (or never, when it releases the
// command unanswered).
using CqgCommandReply = ozmira_shared::async::OneshotSender<Result<void>>;

// Kinds 0 and 1: a change of the session's price or depth subscriptions.
struct CqgMarketDataChange {
    CqgCommandReply reply;
    std::vector<std::string> to_subscribe;
    std::vector<std::string> to_unsubscribe;
};
struct CqgMarketDataCommand : CqgMarketDataChange {};
struct CqgDomMarketDataCommand : CqgMarketDataChange {};
// Kind 2: one outright order as the desktop program sent it, with the operation it carries when
// admission registered one (the runtime records the broker's verdicts on it).
struct CqgOutrightOrderWork {
    ozmira_shared::nats::nats_payload::OutrightOrderRequest request;
    std::shared_ptr<::tessaro::services::orders::operation_registry::OperationRecord> operation;
};
struct CqgOutrightOrderCommand {
    CqgCommandReply reply;
    std::unique_ptr<CqgOutrightOrderWork> order;
};
// Kinds 3 and 4: the products, or the contracts by product, of these product roots (none: all).
struct CqgProductListCommand {
    ozmira_shared::async::OneshotSender<
        Result<std::vector<ozmira_shared::nats::nats_payload::Product>>>
        reply;
    std::vector<std::string> roots;
};
struct CqgContractListCommand {
    ozmira_shared::async::OneshotSender<
        Result<ozmira_shared::nats::nats_payload::ContractsByProduct>>
        reply;
    std::vector<std::string> roots;
};

// One command to the session runtime; its kind is the alternative's index. Kind 2 travels on the
// first lane, every other kind on the second.
using CqgSessionCommand =
    std::variant<CqgMarketDataCommand, CqgDomMarketDataCommand, CqgOutrightOrderCommand,
                 CqgProductListCommand, CqgContractListCommand>;
inline constexpr std::uint64_t kCqgOutrightOrderKind = 2;

// What a lane carries: the command and the generation of the handles it was sent through, so the
// runtime can refuse a command meant for another session.
struct CqgSessionBusEntry {
    CqgSessionCommand command;
    std::uint64_t generation = 0;
};

using CqgLaneSender = ozmira_shared::async::Sender<CqgSessionBusEntry>;
inline constexpr std::size_t kCqgLaneCapacity = 128;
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

}  // namespace tessaro::adapters::cqg::services::session
namespace tessaro::adapters::cqg::services::marketdata {
struct CqgSubscriptionReconciler;
}  // namespace tessaro::adapters::cqg::services::marketdata
namespace tessaro::adapters::cqg::services::session {
// The reconciler handle of one kind (services/marketdata/cqg_subscription_reconciler).
using CqgReconciliationActor = marketdata::CqgSubscriptionReconciler;

// The process's two market-data reconciliation actors (price, depth), each created on first use.
struct CqgReconcilerSlots {
    std::mutex mutex;  // held for the check and the store only
    std::shared_ptr<CqgReconciliationActor> price;
    std::shared_ptr<CqgReconciliationActor> depth;
};

inline constexpr std::uint32_t kCqgFirstRequestId = 100;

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

// The one counter of CQG request ids of this context, from 100, wrapping at 2^32.
std::atomic<std::uint32_t>& cqg_request_id_counter(CqgSessionContext& context);
// Takes one id: the counter's value, the counter one further, in one step.
std::uint32_t next_cqg_request_id(std::atomic<std::uint32_t>& counter);
// The reconciliation actors' slots of this context.
CqgReconcilerSlots& cqg_reconciler_slots(CqgSessionContext& context);
// The executor the context's tasks run on.
const boost::asio::any_io_executor& cqg_context_executor(CqgSessionContext& context);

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

// Every runtime task of a context's sessions holds one ticket from its spawn until its frame is
// gone, the tail after its registry entry is cleared included (the final connection status, the
// accounts marked disconnected): what the task borrows (the context, the clock, the account feed
// and store) must stay until then, also for a runtime that ended by itself and is no longer
// current. A request being served holds one too, for it borrows the same parts. Move-only; an
// empty (moved-from) ticket counts nothing.
class CqgRuntimeTicket {
public:
    using Count = ozmira_shared::async::Watch<std::size_t>;
    explicit CqgRuntimeTicket(std::shared_ptr<Count> count);
    CqgRuntimeTicket(CqgRuntimeTicket&& other) noexcept = default;
    CqgRuntimeTicket& operator=(CqgRuntimeTicket&&) = delete;
    CqgRuntimeTicket(const CqgRuntimeTicket&) = delete;
    ~CqgRuntimeTicket();

private:
    std::shared_ptr<Count> count_;
};

// A ticket for a runtime task about to be spawned, or for a request about to be served.
CqgRuntimeTicket enter_cqg_runtime(CqgSessionContext& context);
// Waits until no task of the context holds a ticket; false when some still did after `limit`.
boost::asio::awaitable<bool> wait_cqg_runtimes_ended(CqgSessionContext& context,
                                                     std::chrono::milliseconds limit);
// How long the worker's stop waits for its runtimes' ends (a tail publishes within 2 s).
inline constexpr std::chrono::seconds kCqgRuntimeEndWait{5};

// Marks the runtime Stopped and waits for its end: 1 s, then a cancellation through its abort
// slot and 1 s more. True when it ended.
boost::asio::awaitable<bool> stop_cqg_runtime(CqgRuntimeRecord& record);

}  // namespace tessaro::adapters::cqg::services::session
