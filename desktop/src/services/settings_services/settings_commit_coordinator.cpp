/*
 * Runs settings changes one after another: a single owner coroutine takes each from a bounded
 * queue, has it saved to disk on a blocking executor, and answers the caller. A change goes from
 * commit through run_settings_commit into the queue, and from the owner to write_settings, which
 * updates the live settings only once the file is saved. Results have two layers until commit
 * flattens them: the outer error means the queue gave no answer, the inner one is the write's own.
 * The read methods bypass the queue and look at the same live settings object.
 */
#include "services/settings_services/settings_commit_coordinator.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "infra/persistence/settings_store.hpp"
#include "infra/runtime/named_request_queues.hpp"
#include "ozmira_runtime_safety/admission_registry.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::services::settings_services {

using infra::runtime::kSettingsCommitQueue;
using ozmira_runtime_safety::AdmissionPhase;
using ozmira_shared::Err;
using ozmira_shared::Result;

namespace {

constexpr std::string_view kSettingsCommitLog =
    "ozmira_halvo::services::settings_services::settings_commit_coordinator";
// Every change is admitted under this one name, so the registry treats them all as rivals for the
// same place.
constexpr std::string_view kSettingsResource = "app-settings";

using Registry = ozmira_runtime_safety::AdmissionRegistry<std::uint64_t>;

// A job that never finished normally (it threw, or was dropped unrun): the program's own failure,
// not the user's, so no retry is offered.
Result<PersistedAppSettingsCommit> commit_job_failed(const ozmira_shared::async::JoinError& error) {
    // An error without text is reported by the name of its kind, so the log line and the "detail"
    // field are not left blank.
    const std::string detail = error.detail.empty()
                                   ? std::string(ozmira_shared::async::to_string(error.kind))
                                   : error.detail;
    OZ_LOG_ERROR(kSettingsCommitLog, "settings commit job failed: {}", detail);
    return Err(ozmira_shared::error::api_error_from_code("IN0001").with_field("detail", detail));
}

// The registry is the owner's own and holds at most the one operation it runs: a refusal means the
// owner's bookkeeping is broken, and it stops rather than run changes it can no longer order.
bool holds(const Result<void, ozmira_runtime_safety::AdmissionRefusal>& step,
           std::string_view invariant) {
    // False obliges the owner to return, which ends its loop for good; each failed step below does
    // so.
    if (step) return true;
    OZ_LOG_ERROR(kSettingsCommitLog, "{}: {}", invariant,
                 ozmira_runtime_safety::to_string(step.error()));
    return false;
}

// There is deliberately no default branch, so a compiler can warn about a new queue error. A
// dropped reply, and any value not listed, ends as CoordinatorStopped.
SettingsCommitQueueError queue_error_of(infra::runtime::RequestQueueError error) {
    switch (error) {
        case infra::runtime::RequestQueueError::Busy:
            return SettingsCommitQueueError::AdmissionTimedOut;
        case infra::runtime::RequestQueueError::Unavailable:
            return SettingsCommitQueueError::CoordinatorUnavailable;
        case infra::runtime::RequestQueueError::ReplyTimedOut:
            return SettingsCommitQueueError::ReplyTimedOut;
        case infra::runtime::RequestQueueError::ReplyDropped:
            break;
    }
    return SettingsCommitQueueError::CoordinatorStopped;
}

// The owner: one request at a time, in arrival order; see the header.
boost::asio::awaitable<void> run_settings_commit_coordinator(
    ozmira_shared::async::Receiver<SettingsCommitRequest> receiver, SettingsCommitContext context,
    std::shared_ptr<infra::runtime::BlockingExecutor> blocking) {
    // The registry and the counter are locals of the one owner coroutine, so they need no lock.
    Registry registry;
    std::uint64_t operations = 0;
    // The loop ends when the queue yields no further request.
    while (auto queued = co_await receiver.recv()) {
        // Its caller gave up while it waited: skipped, so no change lands that its caller was told
        // had not been confirmed before it even started.
        if (queued->reply.is_closed()) continue;
        // Numbers start at 1, and skipped requests use none. At the largest value the counter
        // stays put instead of wrapping to 0.
        if (operations < std::numeric_limits<std::uint64_t>::max()) ++operations;
        // The lease stands for this operation until finish_release below; the next pass can be
        // admitted only after that.
        auto lease = registry.admit(kSettingsResource, operations);
        if (!lease) {
            (void)holds(Err(lease.error()), "settings queue admits one operation at a time");
            // Returns without answering: the request goes with the loop, and its reply with it.
            co_return;
        }
        // Each step names the phase it expects to leave, so a repeated or skipped step is refused.
        // Committed is entered before the job starts: it means the write is under way, not that
        // the file is saved.
        if (!holds(
                registry.advance_phase(*lease, AdmissionPhase::Admitted, AdmissionPhase::Started),
                "settings operation starts exactly once") ||
            !holds(
                registry.advance_phase(*lease, AdmissionPhase::Started, AdmissionPhase::Committed),
                "settings operation commits exactly once"))
            co_return;
        // Named before the co_await: g++ 12 can destroy a temporary of a co_await expression twice.
        auto job = [context, change = std::move(queued->request)]() {
            // The context is copied into the job because the owner needs its own for the next
            // change. The change is moved, and the reply stays behind in the queued request.
            return write_settings(context, change);
        };
        // The owner waits here for the job to end before it takes another request. This is what
        // lets write_settings read, save and apply without another change coming in between.
        auto outcome = co_await infra::runtime::run_blocking(blocking, std::move(job));
        // The outer result says whether the job ran to its end, the inner one whether the write
        // succeeded. Only a failure of the job itself is turned into an error here; a write error
        // passes through unchanged.
        Result<PersistedAppSettingsCommit> answer =
            outcome ? std::move(*outcome) : commit_job_failed(outcome.error());
        // The operation is closed before the answer is sent, so a caller who has its result finds
        // the resource free again.
        if (!holds(registry.advance_phase(*lease, AdmissionPhase::Committed,
                                          AdmissionPhase::Releasing),
                   "settings operation remains owned until its commit completes") ||
            !holds(registry.finish_release(*lease), "settings operation cleanup is exact"))
            co_return;
        (void)queued->reply.send(std::move(answer));
    }
}

}  // namespace

ozmira_shared::error::ApiError settings_commit_error(SettingsCommitQueueError reason) {
    // Indexed by the enum's numeric value: ReplyTimedOut is 2 and picks the third key. A reason
    // added or moved in the enum needs the same change here, or callers get the wrong key or a
    // read past the end.
    static constexpr std::string_view kKeys[] = {
        "IN0001.settingsCommitAdmissionTimedOut",
        "IN0001.settingsCommitCoordinatorUnavailable",
        "IN0001.settingsCommitReplyTimedOut",
        "IN0001.settingsCommitCoordinatorStopped",
    };
    ozmira_shared::error::ApiError out = ozmira_shared::error::api_error_from_code("IN0001");
    out.error_key = std::string(kKeys[static_cast<std::size_t>(reason)]);
    out.error_action = "RETRY";
    return out;
}

// Must not run twice at once. Two runs could both build on the same settings, and the later save
// would then drop the earlier one's change from the file.
Result<PersistedAppSettingsCommit> write_settings(const SettingsCommitContext& context,
                                                  const SettingsCommitChange& change) {
    if (!context.paths)
        return Err(ozmira_shared::error::api_error_from_code("IN0001").with_field(
            "detail", "❌ App config dir not found"));
    auto path = context.paths->app_config_path("settings.json");
    if (!path) return Err(std::move(path).error());
    // The settings pointer must be set; unlike the paths, it is used without a test.
    const auto& live = *context.settings;
    // Each branch yields a complete new record and leaves the live settings alone. The last branch
    // takes PersistCurrent and would also take any kind added later, writing the settings
    // unchanged.
    const auto file = std::visit(
        [&live](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, SettingsCommitChange::Update>)
                return state::settings_state::apply_settings_update_to_copy(live, kind.change);
            else if constexpr (std::is_same_v<K, SettingsCommitChange::LoginUsername>)
                return state::settings_state::merge_remembered_login_usernames(live, kind.forget,
                                                                               kind.username);
            else
                return live.file_snapshot();
        },
        change.kind);
    // Saving comes before applying: if it fails at revision 4, memory still holds revision 4 and
    // its values.
    auto saved = infra::persistence::save_settings_file(*path, file);
    if (!saved) return Err(std::move(saved).error());
    // Applies the very record that was saved. The revision and settings in the answer come from
    // this one call, so they belong together.
    auto revisioned = context.settings->commit(file);
    return PersistedAppSettingsCommit{revisioned.settings_revision, std::move(revisioned.settings)};
}

std::shared_ptr<SettingsCommitCoordinator> SettingsCommitCoordinator::start(
    const boost::asio::any_io_executor& executor, SettingsCommitContext context,
    SettingsCommitOptions options) {
    // A capacity of 0 is raised to 1, so the queue has at least one waiting place.
    auto [queue, receiver] =
        infra::runtime::bounded_request_queue<SettingsCommitChange,
                                              Result<PersistedAppSettingsCommit>>(
            kSettingsCommitQueue.name, std::max<std::size_t>(options.capacity, 1));
    // Copied before the context is moved into the owner, which would leave this pointer empty.
    auto settings = context.settings;
    auto owner = ozmira_shared::async::spawn(
        executor, run_settings_commit_coordinator(std::move(receiver), std::move(context),
                                                  std::move(options.blocking)));
    return std::make_shared<SettingsCommitCoordinator>(std::move(queue), std::move(owner),
                                                       std::move(settings));
}

// Expects an owner already started on the other end of this queue, as start arranges. The settings
// are held as const: the coordinator itself only reads them.
SettingsCommitCoordinator::SettingsCommitCoordinator(
    Queue queue, ozmira_shared::async::TaskHandle<void> owner,
    std::shared_ptr<const state::settings_state::SettingsState> settings)
    : queue_(std::move(queue)), owner_(std::move(owner)), settings_(std::move(settings)) {}

boost::asio::awaitable<Result<Result<PersistedAppSettingsCommit>, SettingsCommitQueueError>>
run_settings_commit(const SettingsCommitCoordinator& coordinator, SettingsCommitChange change,
                    SettingsCommitCoordinator::Duration timeout) {
    // The one timeout is handed to the queue, which reports by its error whether the place or the
    // reply ran out.
    auto answer = co_await coordinator.queue_.request_reply(std::move(change), timeout);
    if (!answer) co_return Err(queue_error_of(answer.error()));
    co_return std::move(*answer);
}

boost::asio::awaitable<Result<PersistedAppSettingsCommit>> SettingsCommitCoordinator::commit(
    SettingsCommitChange change, Duration timeout) const {
    auto answer = co_await run_settings_commit(*this, std::move(change), timeout);
    // A queue error becomes an ApiError here, so callers of commit handle one kind of error for
    // both layers.
    if (!answer) co_return Err(settings_commit_error(answer.error()));
    co_return std::move(*answer);
}

// Reads the live settings directly, so changes still waiting in the queue do not show.
std::vector<std::string> SettingsCommitCoordinator::snapshot() const {
    return settings_->remembered_login_usernames();
}

dtos::general_dtos::RevisionedAppSettings SettingsCommitCoordinator::revisioned_settings() const {
    return settings_->revisioned_settings();
}

void SettingsCommitCoordinator::stop() {
    // The queue is not closed here: its receiving end belongs to the owner coroutine and goes when
    // that ends.
    owner_.abort();
}

boost::asio::awaitable<Result<void>> run_settings_commit_queued(platform::shell::AppHandle app) {
    auto coordinator = app.state<SettingsCommitCoordinator>();
    // The limit counts once for the place and once for the result, so a caller can wait up to
    // about 10 seconds in all.
    auto committed = co_await coordinator->commit(
        SettingsCommitChange::persist_current(),
        std::chrono::duration_cast<SettingsCommitCoordinator::Duration>(kSettingsCommitLimit));
    // Only success or failure is passed on; the revision and settings of the commit are dropped.
    if (!committed) co_return Err(std::move(committed).error());
    co_return ozmira_shared::Ok;
}

}  // namespace ozmira_halvo::services::settings_services
