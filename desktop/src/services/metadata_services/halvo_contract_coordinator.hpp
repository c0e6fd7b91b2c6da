// The own catalogue's coordinator: every read and change of a user's "halvo_contracts.json" (with
// "contract_sources.json" beside it) goes through the "halvo_catalog" queue (64 requests), whose
// one owner task carries out one request at a time, in arrival order:
//
//     app.manage(new_halvo_contract_coordinator(app));                      // at start-up
//     auto catalogue = co_await request_reply_with_session(app, mutation);  // any caller
//
// The file step (load, check, apply, save, build the view) runs on the blocking pool; a change
// that passed raises the catalogue generation, then, only while its requester is still the
// signed-in user, resets that user's product market-data routes, announces the provider change
// and wakes the price and depth coordinators, all before its reply. Reads take the adapter
// market-data table (defaults filled, mirrored into the routing state) and attach the stored
// catalogues of the chosen live providers.
//
// Callers wait 5 s for admission and 5 s for the answer. Queue failures: "PC0001.busy",
// "PC0001.unavailable", "PC0001.outcomeUnknown"; a persistence ("PV") failure of the file step is
// "PC0001.storageFailure"; the step's own PC0001 refusals pass unchanged; a session that ended or
// changed meanwhile is "US0002" (a change may already be written).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>

#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "infra/runtime/blocking_executor.hpp"
#include "infra/runtime/bounded_request_queue.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/strategy_state/halvo_contract_state.hpp"

namespace ozmira_halvo::services::metadata_services {

using state::strategy_state::HalvoCatalogReply;
using state::strategy_state::HalvoCatalogRequest;

// What the coordinator asks of the market-data services, which sit above it (managed state, set
// at start-up by bootstrap/workflow_routes).
struct HalvoCatalogSteps {
    // The signed-in user's adapter market-data table read through its own queue, as the command
    // "get_adapter_market_data_providers" reads it: the defaults filled in and the table mirrored
    // into the product market-data state. Its failures: "US0002", "IN0001", the PC0001 keys.
    std::function<boost::asio::awaitable<ozmira_shared::Result<void>>(platform::shell::AppHandle)>
        read_adapter_providers;
    // Drains the provider publication, then wakes the price and then the depth coordinator:
    // "MD2003.sourceCoordinatorUnavailable" for the first that has stopped.
    std::function<ozmira_shared::Result<void>(const platform::shell::AppHandle&)>
        announce_provider_change;
};

struct HalvoContractCoordinatorOptions {
    // Empty: the runtime's blocking pool.
    std::shared_ptr<infra::runtime::BlockingExecutor> blocking{};
};

// The queue's failure as the caller sees it: Busy (not admitted in time) "PC0001.busy";
// Unavailable (owner gone) "PC0001.unavailable"; ReplyTimedOut and ReplyDropped
// "PC0001.outcomeUnknown".
ozmira_shared::error::ApiError catalog_storage_error_kind(infra::runtime::RequestQueueError kind);

// A failure of the file step as the caller sees it: a persistence error (code "PV...") is logged
// as a warning with its code and detail and becomes "PC0001.storageFailure"; any other passes
// unchanged.
ozmira_shared::error::ApiError catalog_storage_failed(ozmira_shared::error::ApiError error);

// After an applied change, for the signed-in user ("US0002" without one): the user's product
// market-data routes emptied, the change announced and the coordinators woken
// (`HalvoCatalogSteps::announce_provider_change`).
ozmira_shared::Result<void> session_guarded_catalog_refresh(const platform::shell::AppHandle& app);

// The owner task: one request at a time; a request whose caller no longer waits is dropped unrun.
// It keeps `own` (a handle of its own queue), so it runs until the program ends.
boost::asio::awaitable<void> halvo_contract_catalog_task(
    platform::shell::AppHandle app,
    ozmira_shared::async::Receiver<
        infra::runtime::QueuedRequest<HalvoCatalogRequest, HalvoCatalogReply>>
        receiver,
    state::strategy_state::HalvoCatalogQueue own, infra::runtime::CatalogVersion generation,
    std::shared_ptr<infra::runtime::BlockingExecutor> blocking);

// Creates the queue (generation 0) and spawns its owner task on the application's runtime.
std::shared_ptr<state::strategy_state::HalvoContractState> new_halvo_contract_coordinator(
    const platform::shell::AppHandle& app, HalvoContractCoordinatorOptions options = {});

// The signed-in user's catalogue, read (no mutation) or after `mutation`, through the queue; for a
// read with `metadata_catalogues` attached. The session is checked before the request, after the
// reply and, for a read, after the adapter table and once more at the end.
boost::asio::awaitable<ozmira_shared::Result<dtos::metadata_dtos::HalvoContractCatalog>>
request_reply_with_session(platform::shell::AppHandle app,
                           std::optional<domain::metadata_dm::HalvoProductMutation> mutation = {});

}  // namespace ozmira_halvo::services::metadata_services
