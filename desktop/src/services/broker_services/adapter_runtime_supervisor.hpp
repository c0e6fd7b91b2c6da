// The connected broker runtimes of CQG and CTP connections and the desktop-side drivers that reach
// their workers: one driver per adapter kind, one runtime entry per connected connection. Every
// connect, disconnect, product list and contract list of such a connection goes through the
// supervisor, which finds the connection's entry and its kind's driver and awaits the driver.
// VKM connections have no driver: their session connect workflow drives them (adapters/vkm).
//
// Two read-write locks (drivers, runtimes), never held together and never across a wait; the
// supervisor does not serialise operations on one connection (its callers do). The asynchronous
// operations keep the supervisor alive until they end, so it must be owned by a shared pointer (as
// managed state always is).
//
// Also here, the small operations that the login and the strategy contract requests use next to
// the supervisor: the route check of a request, the fenced commit of the connection records and
// the reconciliation of saved records with the adapter management file.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "adapters/adapter_driver.hpp"
#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/config_dm/adapter_profile_dm.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::platform::shell {
class AppHandle;
}
namespace ozmira_halvo::state::broker_state {
class MetadataRouteFenceState;
}
namespace ozmira_halvo::services::metadata_services {
struct AdapterRoute;
}

namespace ozmira_halvo::services::broker_services {

using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::broker_connection_dm::TessaroKind;
using infra::adapters::AdapterDriver;
using infra::adapters::AdapterRuntimeEntry;
using infra::adapters::BrokerLoginCredentials;
using ozmira_shared::error::ApiError;
using ozmira_shared::nats::nats_payload::ContractsByProduct;
using ozmira_shared::nats::nats_payload::Product;

class TessaroRuntimeSupervisor : public std::enable_shared_from_this<TessaroRuntimeSupervisor> {
public:
    // Replaces any driver of the same kind.
    void register_driver(std::shared_ptr<AdapterDriver> driver);

    std::optional<AdapterRuntimeEntry> runtime_for(const std::string& connection_id) const;
    // Every entry, by connection id.
    std::vector<AdapterRuntimeEntry> runtimes() const;
    // The connection's driver and entry: "KQ0003" ("Broker connection '<id>' is not active")
    // without an entry, "KQ0004" ("No adapter driver registered for '<kind>'") without a driver.
    ozmira_shared::Result<std::pair<std::shared_ptr<AdapterDriver>, AdapterRuntimeEntry>>
    driver_for(const std::string& connection_id) const;

    // Connects through the record's kind's driver ("KQ0004" without one) and stores the entry it
    // builds, replacing one of the same connection. A failed connect stores nothing and touches
    // no entry.
    boost::asio::awaitable<ozmira_shared::Result<AdapterRuntimeEntry>> connect(
        BrokerConnectionRecord record, BrokerLoginCredentials credentials);
    // Disconnects through the entry's driver and removes the entry on success; a failure keeps it
    // (a later disconnect tries again). No entry: success without calling anything.
    boost::asio::awaitable<ozmira_shared::Result<void>> disconnect(std::string connection_id);
    // Disconnects every runtime held when it is called, one after the other, removing each entry
    // once its driver's disconnect has ended, whatever its outcome; an entry whose kind has no
    // driver stays. Each failure is logged ("[kq] broker runtime disconnect failed during
    // supervisor cleanup for ..."); the first is returned.
    boost::asio::awaitable<ozmira_shared::Result<void>> disconnect_all();

    // The listings through `driver_for`; their errors, and the driver's, unchanged.
    boost::asio::awaitable<ozmira_shared::Result<std::vector<Product>>> product_list(
        std::string connection_id);
    boost::asio::awaitable<ozmira_shared::Result<std::vector<Product>>> query_product_list(
        std::string connection_id, std::optional<std::vector<std::string>> roots);
    boost::asio::awaitable<ozmira_shared::Result<ContractsByProduct>> contract_list(
        std::string connection_id, std::vector<std::string> product_ids);

private:
    std::shared_ptr<AdapterDriver> driver_of(TessaroKind kind) const;
    void store(AdapterRuntimeEntry entry);
    void remove(const std::string& connection_id);

    mutable std::shared_mutex drivers_mutex_;
    std::unordered_map<TessaroKind, std::shared_ptr<AdapterDriver>> drivers_;
    mutable std::shared_mutex runtimes_mutex_;
    std::unordered_map<std::string, AdapterRuntimeEntry> runtimes_;

    // The operations' bodies, which hold the supervisor while they wait.
    using Self = std::shared_ptr<TessaroRuntimeSupervisor>;
    static boost::asio::awaitable<ozmira_shared::Result<AdapterRuntimeEntry>> connect_with(
        Self self, BrokerConnectionRecord record, BrokerLoginCredentials credentials);
    static boost::asio::awaitable<ozmira_shared::Result<void>> disconnect_with(
        Self self, std::string connection_id);
    static boost::asio::awaitable<ozmira_shared::Result<void>> disconnect_all_with(Self self);
    static boost::asio::awaitable<ozmira_shared::Result<std::vector<Product>>>
    query_product_list_with(Self self, std::string connection_id,
                            std::optional<std::vector<std::string>> roots, bool with_roots);
    static boost::asio::awaitable<ozmira_shared::Result<ContractsByProduct>> contract_list_with(
        Self self, std::string connection_id, std::vector<std::string> product_ids);
};

// "KQ0004" naming the kind.
ApiError no_driver_error(TessaroKind kind);

// Succeeds only while the route's session is the signed-in one, the program accepts work, the
// route's adapter revision is current and the connected instance that serves the route's purpose
// is the route's connection; otherwise the purpose's "IN0001.runtimeAdapterUnavailable" error.
ozmira_shared::Result<void> require_current_adapter_route(
    const platform::shell::AppHandle& app, const metadata_services::AdapterRoute& route);

// The login's commit of the rebuilt connection records: under the route fence when there is one
// (advancing the connection's route, or every route without a connection id), the records replace
// the connection state's only while `session_identity` is still the signed-in session (after the
// connection's market-data route entry is released and the trading accounts of every connection
// the state held are removed); otherwise they are dropped and the result is
// "AM0001.unauthenticated".
struct FencedConnectionCommit {
    std::vector<BrokerConnectionRecord> records;
    std::string session_identity;
    // Releases the connection's market-data route entry; none when there is nothing to release.
    std::function<void()> release_connection_route;
};
ozmira_shared::Result<void> commit_connection_records_fenced(
    const platform::shell::AppHandle& app, state::broker_state::MetadataRouteFenceState* fence,
    std::optional<std::string> connection_id, FencedConnectionCommit commit);

// Keeps, in place and order, the records whose connection id is not retired and that the file
// has an instance of with the same id and the record's kind name as adapter type (both exact).
void retain_managed_connection_records(std::vector<BrokerConnectionRecord>& records,
                                       const domain::config_dm::AdapterManagementFile& file);

}  // namespace ozmira_halvo::services::broker_services
