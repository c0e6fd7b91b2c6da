/*
 * Builds the catalogue state together with the task that serves its queue, and lets callers ask
 * for a snapshot through that queue. A request travels from the caller into the queue, the serial
 * task hands it to the handler, and the handler reads the state and replies. The state holds the
 * sending side and the task the receiving side, tied back to the state by a weak pointer only.
 * Callers check the session before and after the wait.
 */
#include "services/strategy_services/halvo_catalog_service.hpp"

#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "infra/runtime/serial_request_owner.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "state/auth_state/session_state.hpp"

namespace ozmira_halvo::services::strategy_services {

namespace strategy_state = state::strategy_state;
using ozmira_shared::Err;

namespace {

using CatalogOwner = std::weak_ptr<const strategy_state::HalvoContractState>;

strategy_state::HalvoCatalogReply halvo_catalog_task(CatalogOwner& owner,
                                                     strategy_state::HalvoCatalogSnapshotRequest) {
    // The lock keeps the state alive for this one request; a strong pointer in the long-running
    // task would keep the state, and the queue inside it, from ever being released.
    auto state = owner.lock();
    if (!state) return Err(domain::metadata_dm::product_catalog_error("unavailable"));
    return state->snapshot();
}

}  // namespace

std::shared_ptr<strategy_state::HalvoContractState> new_halvo_catalog_state(
    const boost::asio::any_io_executor& executor) {
    auto created =
        infra::runtime::new_catalog_request_queue<strategy_state::HalvoCatalogSnapshotRequest,
                                                  strategy_state::HalvoCatalogReply>(
            infra::runtime::kHalvoCatalogQueue.capacity);
    // The created parts are split: queue and version go to the state, the receiver to the task
    // below. The state has to exist first, since the task's weak pointer is made from it.
    auto state = std::make_shared<strategy_state::HalvoContractState>(std::move(created.queue),
                                                                      std::move(created.version));
    // Turns a request whose task failed to finish into a logged error and an ordinary reply, as it
    // cannot be told how far the request got.
    infra::runtime::SerialQueueOptions<strategy_state::HalvoCatalogReply> options{
        [](const ozmira_shared::async::JoinError& error) -> strategy_state::HalvoCatalogReply {
            lib::logging::log_fields(
                lib::logging::Level::Error, "halvo_catalog", "Catalogue request failed",
                {{"error", std::string(ozmira_shared::async::to_string(error.kind))}});
            return Err(domain::metadata_dm::product_catalog_error("outcomeUnknown"));
        },
        {}};
    ozmira_shared::async::spawn(
        executor,
        infra::runtime::run_serial_request_queue<strategy_state::HalvoCatalogSnapshotRequest,
                                                 strategy_state::HalvoCatalogReply>(
            std::move(created.receiver), CatalogOwner(state), halvo_catalog_task,
            std::move(options)))
        .detach();
    return state;
}

boost::asio::awaitable<ozmira_shared::Result<dtos::metadata_dtos::HalvoContractCatalog>>
request_reply_with_session(platform::shell::AppHandle app) {
    auto session = app.state<state::auth_state::SessionState>();
    auto user = state::auth_state::current_session_user(*session);
    if (!user) co_return Err(std::move(user).error());
    auto catalog = app.try_state<strategy_state::HalvoContractState>();
    if (!catalog) co_return Err(domain::metadata_dm::product_catalog_error("unavailable"));
    auto answer = co_await catalog->queue().request_reply(
        strategy_state::HalvoCatalogSnapshotRequest{}, infra::runtime::kHalvoCatalogQueue.deadline);
    if (!answer)
        co_return Err(infra::runtime::request_queue_error_to_product_catalog_error(answer.error()));
    // The session can change while the coroutine is suspended, so it is read anew: if user A asked
    // and user B is signed in now, the answer is dropped.
    auto again = state::auth_state::current_session_user(*session);
    if (!again) co_return Err(std::move(again).error());
    if (*again != *user) co_return Err(ozmira_shared::error::api_error_from_code("US0002"));
    // Only the queue's layer was checked above; the reply inside may itself be an error, such as
    // the handler's "unavailable", and is passed on as it is.
    co_return std::move(*answer);
}

}  // namespace ozmira_halvo::services::strategy_services
