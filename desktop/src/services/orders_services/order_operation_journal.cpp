// The journal's writer thread: the one owner of the journal files and of the active owner's
// operation set.
#include "services/orders_services/order_operation_journal.hpp"

#include <pthread.h>

#include <algorithm>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "adapters/worker_supervisor.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "platform/shell/shell.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/orders_state/order_state.hpp"

namespace ozmira_halvo::services::orders_services {
using ozmira_shared::Err;
namespace orders = ozmira_shared::domain::orders;

namespace {

constexpr std::string_view kJournalWriterLog =
    "ozmira_halvo::services::orders_services::order_operation_journal";

// The log of the requests' own side, where an observation nobody waits for is reported.
constexpr std::string_view kObservationLog =
    "ozmira_halvo::services::orders_services::order_operation_service";

void report_observation_lost() {
    lib::logging::log_fields(lib::logging::Level::Error, kObservationLog,
                             "Journal observer could not persist its update; original durable "
                             "intents remain retained",
                             {{"stage", "operation_journal"}});
}

bool is_observation(const JournalRequest& request) {
    return state::orders_state::journal_queue_share(request) ==
           state::orders_state::JournalQueueShare::observation;
}

struct ActiveOwner {
    std::string owner;
    OperationSet operations;
    OperationOrderIndex index;
};

// Whether nobody can learn an operation's outcome any more.
bool operation_needs_resolution(const platform::shell::AppHandle& app,
                                const orders::OrderOperation& operation, std::uint64_t now_ms) {
    if (operation_settled(operation)) return false;
    if (now_ms >= operation.identity.deadline_ms) return true;
    auto nats = app.try_state<ozmira_shared::nats::nats_client::NatsConnectionManager>();
    if (!nats || !nats->is_connected()) return true;
    auto supervisor = app.try_state<infra::adapters::BrokerWorkerSupervisor>();
    if (!supervisor) return true;
    const auto& target = operation.identity.target;
    auto worker = supervisor->find_worker(target.adapter_type, target.connection_id);
    return !worker || *worker != target;
}

// An answer waiting for the disk: the owner's changes it names, and where it goes.
struct HeldAnswer {
    std::string owner;
    std::vector<std::string> operation_ids;
    ozmira_shared::async::OneshotSender<JournalReply> sender;
    JournalReply reply;
};

// At most this many answers wait for one folder sync, so the first of a long burst is not held
// behind every intent file of the rest.
constexpr std::size_t kAnswersPerSync = 32;

class JournalWriter {
public:
    JournalWriter(platform::shell::AppHandle app, std::filesystem::path root,
                  ozmira_shared::async::Receiver<JournalRequest> requests,
                  std::shared_ptr<OrderOperationState> state, JournalWriterTiming timing)
        : app_(std::move(app)),
          wall_clock_(app_.runtime().shared_wall_clock()),
          root_(std::move(root)),
          requests_(std::move(requests)),
          closed_(state->closed),
          room_(state->room),
          handoffs_(state->handoffs),
          lane_(state->lane),
          timing_(timing),
          deferred_(timing.later_write_delay) {
        deferred_.reuse_files(&spares_);
    }

    void run() {
        // The page pushes of the changes stored (their audit events) go out in one hand-over to
        // the event loop per run of work, not one each: before every wait, before the answers go
        // out, and when nothing more is queued.
        platform::shell::EmitGathering pushes;
        pushes_ = &pushes;
        last_sweep_ms_ = now_ms();
        while (true) {
            using Clock = DeferredJournalWrites::Clock;
            const auto due = deferred_.next_due();
            const auto now = Clock::now();
            std::chrono::nanoseconds wait = timing_.receive_wait;
            if (due) wait = std::min(wait, std::chrono::nanoseconds(std::max(*due - now, {})));
            // Right after answers went out the queue is looked at once more without a wait, so
            // that the writer makes the next intent's file before it sleeps, not on its way.
            if (!answers_.empty() || look_again_) wait = {};
            auto request = next_request(wait);
            if (!request) {
                pushes.flush();
                // Nothing more waiting: the answers held for the disk go out, one folder sync for
                // all of them.
                if (!answers_.empty()) {
                    send_answers();
                    look_again_ = true;
                    continue;
                }
                look_again_ = false;
                // Nothing waits for the writer: the next intent's file is made now.
                if (active_) spares_.prepare(root_, active_->owner);
                if (request.error() == ozmira_shared::async::TryRecvError::Closed ||
                    closed_->load())
                    break;
                // Nothing waiting and the oldest held change due: every held change goes out, one
                // a round with a look at the queue between, so a stream of orders wakes the writer
                // once per linger, not once per change, and never waits for all of them.
                if (due && Clock::now() >= *due) deferred_.write_due(root_);
            } else {
                handle(std::move(*request));
                if (answers_.size() >= kAnswersPerSync) send_answers();
            }
            sweep_check();
        }
        send_answers();
        deferred_.write_all(root_);
        spares_.clear();
        active_.reset();
        // Observations still queued when the writer stops are never applied.
        for (const auto& left : lane_->close())
            if (is_observation(left)) report_observation_lost();
        if (pending_ && is_observation(*pending_)) report_observation_lost();
        while (auto left = requests_.try_recv())
            if (is_observation(*left)) report_observation_lost();
        pushes_ = nullptr;
    }

private:
    // The writer's own share of the runtime's wall clock: the thread may start after a failed
    // start has already taken the runtime down, or still write its last files after an exit's
    // drain gave up waiting for it.
    std::uint64_t now_ms() const { return wall_clock_->now_unix_ms(); }

    void flush_pushes() {
        if (pushes_ != nullptr) pushes_->flush();
    }

    // The next request in the order queued: the channel's next, unless one waiting beside it was
    // queued earlier. Empty once `wait` has passed with nothing queued; closed once the channel
    // is closed and nothing waits beside it.
    using Received = ozmira_shared::Result<JournalRequest, ozmira_shared::async::TryRecvError>;
    Received next_request(std::chrono::nanoseconds wait) {
        using ozmira_shared::async::TryRecvError;
        using Clock = state::orders_state::JournalLane::Clock;
        const auto until = Clock::now() + wait;
        bool channel_closed = false;
        while (true) {
            if (!pending_ && !channel_closed) {
                auto polled = requests_.try_recv();
                if (polled)
                    pending_ = std::move(*polled);
                else
                    channel_closed = polled.error() == TryRecvError::Closed;
            }
            auto earlier = lane_->take_before(
                pending_ ? std::optional<std::uint64_t>(pending_->sequence) : std::nullopt);
            if (earlier) return Received(std::in_place, std::move(*earlier));
            if (pending_) {
                Received taken(std::in_place, std::move(*pending_));
                pending_.reset();
                return taken;
            }
            if (channel_closed) return Err(TryRecvError::Closed);
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero()) return Err(TryRecvError::Empty);
            flush_pushes();
            // Something came beside the channel since the look above: taken first.
            if (!lane_->sleep_until(until)) continue;
            auto received =
                requests_.blocking_recv_for(std::chrono::ceil<std::chrono::milliseconds>(left));
            lane_->awake();
            if (received)
                pending_ = std::move(*received);
            else
                channel_closed = received.error() == TryRecvError::Closed;
        }
    }

    JournalCoreContext context_for(const std::string& owner) {
        JournalCoreContext context;
        context.root = root_;
        context.owner = owner;
        context.now_ms = now_ms();
        context.handoffs = handoffs_.get();
        context.deferred = &deferred_;
        context.intent_folder_sync_by_caller = true;
        context.spares = &spares_;
        context.project = [this, owner](const orders::OrderOperation& operation) {
            project_operation_to_audit(app_, *handoffs_, owner, operation, now_ms());
        };
        return context;
    }

    // Whether the signed-in user is `owner`; then the order cache starts over for that user. The
    // check and the clearing are one step under the route fence, so that no sign-out or route
    // change falls between them.
    bool owner_check(const std::string& owner) {
        const auto check_and_reset = [&] {
            auto current = state::auth_state::operation_owner_profile(app_);
            if (!current || *current != owner) return false;
            if (auto orders_state = app_.try_state<state::orders_state::OrderState>())
                orders_state->reset();
            return true;
        };
        if (auto fence = app_.try_state<state::broker_state::MetadataRouteFenceState>())
            return fence->with_route_fence(check_and_reset);
        return check_and_reset();
    }

    void handle(JournalRequest request) {
        room_->give_back(state::orders_state::journal_queue_share(request));
        const bool reads =
            std::holds_alternative<journal_command::OpenOwner>(request.command) ||
            std::holds_alternative<journal_command::ListOperations>(request.command) ||
            std::holds_alternative<journal_command::GetOperations>(request.command);
        const bool observation = is_observation(request);
        auto reply = answer(request.owner_profile, std::move(request.command));
        if (observation && !reply) report_observation_lost();
        // A caller that acts on the answer (an intent's go-ahead, the order's outcome, an
        // amendment's next step) gets it once the changes it names are on disk, and waits for no
        // other operation's changes; the answers of requests already waiting share the sync.
        if (request.awaited && !reads && reply) {
            HeldAnswer held{
                std::move(request.owner_profile), {}, std::move(request.reply), std::move(reply)};
            held.operation_ids.reserve(held.reply->size());
            for (const auto& operation : *held.reply)
                held.operation_ids.push_back(operation.identity.operation_id);
            answers_.push_back(std::move(held));
            return;
        }
        if (request.awaited) flush_pushes();
        (void)request.reply.send(std::move(reply));
    }

    // Writes what the held answers name, syncs each owner's folder once, and sends them; an
    // answer whose write or sync failed becomes the journal's unavailability. The answers that
    // wait for nothing but their folder's sync (an intent's, whose file is written already) go
    // first, so that an intent never waits behind another operation's later changes; the rest
    // are written in one batch and share one sync per folder.
    void send_answers() {
        // What the answers' changes pushed reaches the page before what their callers push next.
        flush_pushes();
        if (answers_.empty()) return;
        std::vector<HeldAnswer> waiting;
        std::vector<HeldAnswer> ready;
        for (auto& held : answers_) {
            const bool writes =
                std::any_of(held.operation_ids.begin(), held.operation_ids.end(),
                            [&](const std::string& id) { return deferred_.holds(held.owner, id); });
            (writes ? waiting : ready).push_back(std::move(held));
        }
        answers_.clear();
        send_synced(ready, std::vector<bool>(ready.size(), true));
        if (waiting.empty()) return;
        std::vector<DeferredJournalWrites::HeldNames> wanted;
        wanted.reserve(waiting.size());
        for (const auto& held : waiting) wanted.emplace_back(held.owner, held.operation_ids);
        send_synced(waiting, deferred_.write_held(root_, wanted));
    }

    // Syncs the folder of each owner that `answers` name once, then sends them: an answer whose
    // write (`written`) or sync failed becomes the journal's unavailability.
    void send_synced(std::vector<HeldAnswer>& answers, const std::vector<bool>& written) {
        std::map<std::string, bool> synced;
        for (const auto& held : answers)
            if (!synced.contains(held.owner))
                synced.emplace(held.owner, deferred_.sync_owner(root_, held.owner));
        for (std::size_t i = 0; i < answers.size(); ++i) {
            auto& held = answers[i];
            if (!written[i] || !synced.at(held.owner))
                held.reply = Err(operation_journal_unavailable(kJournalStoreFailed));
            (void)held.sender.send(std::move(held.reply));
        }
    }

    JournalReply answer(const std::string& owner, JournalCommand command) {
        const bool open_owner = std::holds_alternative<journal_command::OpenOwner>(command);
        if (open_owner && !owner_check(owner)) return Err(orders::order_error("operationInvalid"));
        if (active_ && active_->owner == owner) {
            auto context = context_for(owner);
            context.order_index = &active_->index;
            return OrderOperationJournal::apply(context, active_->operations, std::move(command));
        }
        if (active_ && std::holds_alternative<journal_command::RecordIntent>(command))
            return Err(orders::order_error("operationInvalid"));
        if (active_ && open_owner) {
            auto context = context_for(active_->owner);
            context.order_index = &active_->index;
            auto recovered = recover_owner_operations(context, active_->operations);
            if (!recovered) return Err(std::move(recovered).error());
        }
        // The files must hold every change before they are read again.
        deferred_.write_all(root_);
        auto loaded = load_owner_operations(root_, owner);
        if (!loaded) return Err(std::move(loaded).error());
        auto context = context_for(owner);
        auto recovered = recover_owner_operations(context, *loaded);
        if (!recovered) return Err(std::move(recovered).error());
        if (active_ && !open_owner)
            return OrderOperationJournal::apply(context, *loaded, std::move(command));
        active_ = ActiveOwner{owner, std::move(*loaded), {}};
        active_->index.rebuild(active_->operations);
        context.order_index = &active_->index;
        return OrderOperationJournal::apply(context, active_->operations, std::move(command));
    }

    void sweep_check() {
        const std::uint64_t now = now_ms();
        if (now < last_sweep_ms_ + timing_.sweep_period_ms && now >= last_sweep_ms_) return;
        last_sweep_ms_ = now;
        if (active_) sweep();
    }

    void sweep() {
        auto context = context_for(active_->owner);
        std::vector<orders::OrderOperation> selected;
        for (const auto& [id, operation] : active_->operations)
            if (operation_needs_resolution(app_, operation, context.now_ms))
                selected.push_back(operation);
        for (auto& copy : selected) {
            resolve_operation_unknown(copy);
            const auto& stored = active_->operations.at(copy.identity.operation_id);
            if (copy.progress == stored.progress) continue;
            // Written at once: the resolution is what a restart must find.
            deferred_.drop(active_->owner, copy.identity.operation_id);
            if (!store_operation_record(root_, active_->owner, copy)) {
                lib::logging::log_fields(lib::logging::Level::Error, kJournalWriterLog,
                                         "Unable to persist an unresolved operation; its original "
                                         "durable intent remains retained",
                                         {{"stage", "operation_journal"}});
                continue;
            }
            active_->operations.insert_or_assign(copy.identity.operation_id, copy);
            context.project(copy);
        }
    }

    platform::shell::AppHandle app_;
    std::shared_ptr<ozmira_shared::async::WallClock> wall_clock_;
    std::filesystem::path root_;
    ozmira_shared::async::Receiver<JournalRequest> requests_;
    std::shared_ptr<std::atomic<bool>> closed_;
    std::shared_ptr<state::orders_state::JournalQueueRoom> room_;
    std::shared_ptr<state::orders_state::OperationHandoffRegistry> handoffs_;
    std::shared_ptr<state::orders_state::JournalLane> lane_;
    // Taken off the channel while a request beside it, queued earlier, goes first.
    std::optional<JournalRequest> pending_;
    JournalWriterTiming timing_;
    std::optional<ActiveOwner> active_;
    DeferredJournalWrites deferred_;
    JournalSpareFiles spares_;
    std::vector<HeldAnswer> answers_;
    bool look_again_ = false;
    // The writer thread's gathering of its page pushes, while `run` runs.
    platform::shell::EmitGathering* pushes_ = nullptr;
    std::uint64_t last_sweep_ms_ = 0;
};

}  // namespace

ozmira_shared::Result<std::shared_ptr<OrderOperationState>> open_operation_journal(
    const platform::shell::AppHandle& app, std::filesystem::path root, JournalWriterTiming timing) {
    auto [sender, receiver] = ozmira_shared::async::unbounded<JournalRequest>();
    auto state = std::make_shared<OrderOperationState>();
    state->commands = std::move(sender);
    // What nobody waits for may wait for the writer's look as long as a later change is held.
    state->lane->open(timing.later_write_delay);
    auto writer =
        std::make_shared<JournalWriter>(app, std::move(root), std::move(receiver), state, timing);
    try {
        std::thread thread([writer, finished = state->writer_finished]() mutable {
            writer->run();
            writer.reset();
            finished->store(true);
        });
        pthread_setname_np(thread.native_handle(), "order-op-journa");
        thread.detach();
    } catch (const std::system_error& e) {
        return Err(operation_journal_unavailable(std::string("cannot start the journal writer: ") +
                                                 e.what()));
    }
    return state;
}

ozmira_shared::Result<std::shared_ptr<OrderOperationState>> OrderOperationJournal::open(
    const platform::shell::AppHandle& app) {
    const auto& data = app.app_data_dir();
    if (!data)
        return Err(operation_journal_unavailable("the application data folder is not known"));
    return open_operation_journal(app, *data / std::string(kJournalFolderName), {});
}

}  // namespace ozmira_halvo::services::orders_services
