/*
 * Serves reads and changes of a user's own contract catalogue by passing each request through a
 * queue to one long-running task. A caller enters at request_reply_with_session, which takes the
 * session key, queues the request and checks the session again after its waits. The task runs the
 * file step on the blocking pool and, after a stored change, raises the generation and refreshes
 * the routes before it replies. The task and the state object returned by the factory share the
 * queue and the generation counter. Errors are translated on both sides: storage errors by the
 * task, queue errors by the caller.
 */
#include "services/metadata_services/halvo_contract_coordinator.hpp"

#include <string>
#include <utility>
#include <vector>

#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/halvo_catalog_files.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/metadata_services/product_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/metadata_state/product_market_data_state.hpp"

namespace ozmira_halvo::services::metadata_services {

namespace strategy_state = state::strategy_state;
using domain::metadata_dm::product_catalog_error;
using infra::runtime::kHalvoCatalogQueue;
using infra::runtime::RequestQueueError;
using lib::logging::Level;
using lib::logging::log_fields;
using ozmira_shared::Err;
using ozmira_shared::Result;

namespace {

constexpr std::string_view kHalvoContractCoordinatorLog =
    "ozmira_halvo::services::metadata_services::halvo_contract_coordinator";

// The first field with the key "detail" wins; an error without one gives its general message, so
// the log entry still has text.
std::string error_detail_of(const ozmira_shared::error::ApiError& error) {
    for (const auto& field : error.error_fields)
        if (field.key == "detail") return field.value;
    return error.error_msg;
}

// The file step of one request, on the blocking pool: the two files of the request's user read,
// the mutation (if any) checked, applied and stored, the view built.
HalvoCatalogReply run_catalog_file_step(const platform::shell::AppHandle& app,
                                        HalvoCatalogRequest request) {
    // A missing folder state is reported with a "PV" code on purpose of the later translation:
    // catalog_storage_failed logs PV0005 and the caller sees the storageFailure key.
    const auto paths = app.try_state<infra::persistence::AppPaths>();
    if (!paths)
        return Err(ozmira_shared::error::api_error_with_detail(
            "PV0005", "the program has no folder for the users' files"));
    // An empty mutation makes this a plain read; reads and changes share this one call, and both
    // yield the view.
    return infra::persistence::load_user_halvo_catalog(*paths, request.username,
                                                       std::move(request.mutation));
}

// The stored catalogues of the live providers the user chose, in the adapter table's order.
std::vector<domain::metadata_dm::MetadataSnapshot> chosen_provider_catalogues(
    const platform::shell::AppHandle& app, std::string_view username) {
    const auto table = state::metadata_state::product_market_data_snapshot(
                           *app.state<state::metadata_state::ProductMarketDataState>(), username)
                           .adapters;
    const auto metadata = app.state<state::broker_state::BrokerMetadataState>();
    std::vector<domain::metadata_dm::MetadataSnapshot> catalogues;
    // A provider whose owner cannot be resolved is skipped without an error, so three table
    // entries with one unresolved give two catalogues.
    for (const auto& [adapter_type, connection_id] : table) {
        auto owner = resolve_metadata_owner(app, *metadata, adapter_type, connection_id);
        if (owner) catalogues.push_back(std::move(*owner));
    }
    return catalogues;
}

}  // namespace

// A timed-out and a dropped reply share one key because in both cases the request had been
// admitted: the caller cannot tell whether its change was stored.
ozmira_shared::error::ApiError catalog_storage_error_kind(RequestQueueError kind) {
    switch (kind) {
        case RequestQueueError::Busy:
            return product_catalog_error("busy");
        case RequestQueueError::Unavailable:
            return product_catalog_error("unavailable");
        case RequestQueueError::ReplyTimedOut:
        case RequestQueueError::ReplyDropped:
            break;
    }
    return product_catalog_error("outcomeUnknown");
}

ozmira_shared::error::ApiError catalog_storage_failed(ozmira_shared::error::ApiError error) {
    // The code's prefix decides: PC0001 from a refused mutation returns here untouched, while
    // PV0005 goes on to be logged and replaced, which keeps its detail in the log only.
    if (!error.error_code.starts_with("PV")) return error;
    log_fields(Level::Warn, kHalvoContractCoordinatorLog, "Halvo catalog storage failed",
               {{"code", error.error_code}, {"detail", error_detail_of(error)}});
    return product_catalog_error("storageFailure");
}

Result<void> session_guarded_catalog_refresh(const platform::shell::AppHandle& app) {
    auto user =
        state::auth_state::current_session_user(*app.state<state::auth_state::SessionState>());
    // Without a signed-in user nothing is cleared or announced.
    if (!user) return Err(std::move(user).error());
    // The routes are emptied before the announcement, so the coordinators it wakes do not start
    // from the routes of the catalogue before the change.
    state::metadata_state::product_market_data_clear(
        *app.state<state::metadata_state::ProductMarketDataState>(), *user, app);
    return app.state<HalvoCatalogSteps>()->announce_provider_change(app);
}

boost::asio::awaitable<void> halvo_contract_catalog_task(
    platform::shell::AppHandle app,
    ozmira_shared::async::Receiver<
        infra::runtime::QueuedRequest<HalvoCatalogRequest, HalvoCatalogReply>>
        receiver,
    strategy_state::HalvoCatalogQueue own, infra::runtime::CatalogVersion generation,
    std::shared_ptr<infra::runtime::BlockingExecutor> blocking) {
    (void)own;  // held, never sent on: the channel stays open while the task runs
    // The state handle is fetched once, but the user is read from it anew after each change, since
    // the sign-in can change while a job runs.
    const auto session = app.state<state::auth_state::SessionState>();
    while (true) {
        auto queued = co_await receiver.recv();
        if (!queued) co_return;
        // Its caller's reply deadline passed while it waited: never run.
        if (queued->reply.is_closed()) continue;
        // Both values are taken now because the request is moved into the job below, and they are
        // needed after the job has finished.
        const std::string username = queued->request.username;
        const bool change = queued->request.mutation.has_value();
        // Named before the co_await: g++ 12 can destroy a temporary of a co_await expression twice.
        auto job = [app, request = std::move(queued->request)]() mutable {
            return run_catalog_file_step(app, std::move(request));
        };
        // Awaiting the job before the next receive is what keeps requests in order: a second
        // change loads the files only after the first has been stored.
        auto outcome = co_await infra::runtime::run_blocking(blocking, std::move(job));
        // This answer stands when the job did not complete, as it is then unknown how far the file
        // step got.
        HalvoCatalogReply answer = Err(product_catalog_error("outcomeUnknown"));
        // The outer result tells whether the job ran to its end, the inner one whether the file
        // step succeeded. Only the inner error goes through the storage translation.
        if (!outcome) {
            log_fields(
                Level::Error, kHalvoContractCoordinatorLog, "Halvo contract catalog task failed",
                {{"error", outcome.error().detail.empty()
                               ? std::string(ozmira_shared::async::to_string(outcome.error().kind))
                               : outcome.error().detail}});
        } else if (!*outcome) {
            answer = Err(catalog_storage_failed(std::move(*outcome).error()));
        } else {
            answer = std::move(*outcome);
            if (change) {
                // The counter rises for a stored change of whichever user, and before the reply is
                // sent, so a caller that has its answer can already see the new generation.
                generation->fetch_add(1, std::memory_order_acq_rel);
                // The routes are the signed-in user's: another user's change leaves them be.
                const auto current = state::auth_state::current_session_user(*session);
                if (current && *current == username) {
                    // A failed refresh replaces the view with its error, yet the change stays
                    // stored and the generation stays raised; an error reply therefore does not
                    // prove that nothing was written.
                    if (auto refreshed = session_guarded_catalog_refresh(app); !refreshed)
                        answer = Err(std::move(refreshed).error());
                }
            }
        }
        (void)queued->reply.send(std::move(answer));
    }
}

std::shared_ptr<strategy_state::HalvoContractState> new_halvo_contract_coordinator(
    const platform::shell::AppHandle& app, HalvoContractCoordinatorOptions options) {
    auto created =
        infra::runtime::new_catalog_request_queue<HalvoCatalogRequest, HalvoCatalogReply>(
            kHalvoCatalogQueue.capacity);
    // The task gets copies of the queue handle and the counter, and the originals are moved into
    // the state object afterwards. Detaching leaves no handle to the task here.
    ozmira_shared::async::spawn(
        app.runtime().executor(),
        halvo_contract_catalog_task(app, std::move(created.receiver), created.queue,
                                    created.version, std::move(options.blocking)))
        .detach();
    return std::make_shared<strategy_state::HalvoContractState>(std::move(created.queue),
                                                                std::move(created.version));
}

boost::asio::awaitable<Result<dtos::metadata_dtos::HalvoContractCatalog>>
request_reply_with_session(platform::shell::AppHandle app,
                           std::optional<domain::metadata_dm::HalvoProductMutation> mutation) {
    const auto session = app.state<state::auth_state::SessionState>();
    // On success this holds the session key, against which the later checks compare; the user's
    // name alone serves to address the request.
    auto key = state::auth_state::session_unavailable_error(*session);
    if (!key) co_return Err(std::move(key).error());
    auto user = state::auth_state::current_session_user(*session);
    if (!user) co_return Err(std::move(user).error());
    // Capturing by reference works because the lambda, app and key all live in this coroutine's
    // frame across its waits.
    const auto still_signed_in = [&app, &key] {
        return application_services::session_matches_user(app, *key);
    };
    const auto catalog = app.state<strategy_state::HalvoContractState>();
    const bool read = !mutation.has_value();
    HalvoCatalogRequest request{*user, std::move(mutation)};
    auto answer =
        co_await catalog->queue().request_reply(std::move(request), kHalvoCatalogQueue.deadline);
    if (!answer) co_return Err(catalog_storage_error_kind(answer.error()));
    if (!*answer) co_return std::move(*answer);
    // The session may have ended or changed during the wait, and the view belongs to the user who
    // asked, so it must not reach a later session.
    if (!still_signed_in()) co_return Err(ozmira_shared::error::api_error_from_code("US0002"));
    auto view = std::move(**answer);
    // A change skips this block and returns the view as the file step built it.
    if (read) {
        auto again = state::auth_state::current_session_user(*session);
        if (!again) co_return Err(std::move(again).error());
        // The table's result is used only for success or failure. Its effect is what counts: it
        // fills the routing state that chosen_provider_catalogues reads next, so the two steps
        // cannot be swapped.
        auto providers = app.state<HalvoCatalogSteps>()->read_adapter_providers(app);
        auto table = co_await std::move(providers);
        if (!table) co_return Err(std::move(table).error());
        if (!still_signed_in()) co_return Err(ozmira_shared::error::api_error_from_code("US0002"));
        view.metadata_catalogues = chosen_provider_catalogues(app, *again);
    }
    if (!still_signed_in()) co_return Err(ozmira_shared::error::api_error_from_code("US0002"));
    co_return view;
}

}  // namespace ozmira_halvo::services::metadata_services
