// The adapter market-data providers (for each adapter type, the connection that supplies its
// market data), read and changed one request at a time through the "adapter_market_data" queue.
//
//     auto state = new_adapter_market_data_queue(executor, {paths});        // at start-up
//     auto providers = co_await adapter_market_data_request(session, instances, state, change);
//
// The owner runs each request's file work (load "adapter_market_data.json" of the user, apply the
// change, save when the table changed) as one blocking job. Callers wait 5 s for admission and 5 s
// for the answer; queue failures come back as "PC0001.busy", "PC0001.unavailable" and
// "PC0001.outcomeUnknown".
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/config_dm/runtime_config_dm.hpp"
#include "infra/persistence/adapter_market_data.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/runtime/blocking_executor.hpp"
#include "infra/runtime/bounded_request_queue.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::state::auth_state {
class SessionState;
}

namespace ozmira_halvo::services::marketdata_services {

using domain::config_dm::AdapterInstanceConfig;
using infra::persistence::AdapterMarketDataChange;
using infra::persistence::AdapterMarketDataTable;

// What the queue carries: whose table, the adapter instances of the loaded runtime configuration,
// and the change (none for a read).
struct AdapterMarketDataMessage {
    std::string owner;
    std::vector<AdapterInstanceConfig> adapter_instances;
    std::optional<AdapterMarketDataChange> edit;
};

using AdapterMarketDataReply = ozmira_shared::Result<AdapterMarketDataTable>;
using AdapterMarketDataQueue =
    infra::runtime::BoundedRequestQueue<AdapterMarketDataMessage, AdapterMarketDataReply>;

struct AdapterMarketDataContext {
    std::shared_ptr<const infra::persistence::AppPaths> paths;
    // The program whose session and provider state a saved table reaches; none: the file work
    // only.
    std::optional<platform::shell::AppHandle> app{};
};

// Holds the queue handle (managed state).
class AdapterMarketDataState {
public:
    explicit AdapterMarketDataState(AdapterMarketDataQueue queue) : queue_(std::move(queue)) {}
    const AdapterMarketDataQueue& queue() const noexcept { return queue_; }

private:
    AdapterMarketDataQueue queue_;
};

// The blocking file work of one request: "adapter_market_data.json" in the owner's folder, read,
// changed and saved by the persistence layer.
AdapterMarketDataReply apply_adapter_market_data_change(
    const AdapterMarketDataContext& context, const std::string& owner,
    const std::vector<AdapterInstanceConfig>& adapter_instances,
    const std::optional<AdapterMarketDataChange>& edit);

// What a saved table does in memory: only while `owner` is still the signed-in user, the table
// goes into the product market-data state and, when that changed the user's effective providers,
// the change is announced (a coordinator that has stopped: "MD2003.sourceCoordinatorUnavailable",
// the table staying saved and taken). With another user or nobody signed in the saved table is
// answered as it is: the file work was the requester's, the program's state is someone else's.
AdapterMarketDataReply settle_adapter_market_data(const platform::shell::AppHandle& app,
                                                  const std::string& owner,
                                                  AdapterMarketDataTable table);

// The owner's handler: the file work, with a storage failure (a "PV" error) logged as a warning
// and answered "PC0001.storageFailure"; other errors pass unchanged. A saved table is then settled
// in the context's program, when it has one.
AdapterMarketDataReply adapter_market_data_persist_task(AdapterMarketDataContext& context,
                                                        AdapterMarketDataMessage message);

// Creates the queue (64) and starts its serial owner on `executor`'s runtime. `blocking` empty:
// the runtime's blocking pool.
std::shared_ptr<AdapterMarketDataState> new_adapter_market_data_queue(
    const boost::asio::any_io_executor& executor, AdapterMarketDataContext context,
    std::shared_ptr<infra::runtime::BlockingExecutor> blocking = {});

// The adapter instances of the loaded runtime configuration, loading it on first use; its failure
// is "IN0001" with "detail".
using AdapterInstancesSource =
    std::function<ozmira_shared::Result<std::vector<AdapterInstanceConfig>>()>;

// Reads (no edit) or changes the signed-in user's providers: "US0002" without a signed-in user,
// the configuration's error, a queue failure under "PC0001", or the owner's answer as it is.
boost::asio::awaitable<ozmira_shared::Result<AdapterMarketDataTable>> adapter_market_data_request(
    std::shared_ptr<const state::auth_state::SessionState> session,
    AdapterInstancesSource adapter_instances, std::shared_ptr<const AdapterMarketDataState> state,
    std::optional<AdapterMarketDataChange> edit);

}  // namespace ozmira_halvo::services::marketdata_services
