/*
 * Keeps one map of drivers by adapter kind and one of runtime entries by connection id, and
 * carries out connects, disconnects and listings by looking up both and awaiting the driver.
 * Lookups copy what they find under a lock and let go of it before any wait, so a slow worker does
 * not block the maps. The public operations only pass a shared pointer to static coroutines that
 * do the work. A connect needs a driver registered for its kind, and the listings need a connect
 * that has succeeded. The free functions at the end guard the state around this: they check
 * routes, replace connection records and prune saved ones.
 */
#include "services/broker_services/adapter_runtime_supervisor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_halvo::services::broker_services {

namespace asio = boost::asio;
using domain::broker_connection_dm::tessaro_kind_name;
using lib::logging::Level;
using lib::logging::log_fields;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;

namespace {
constexpr std::string_view kAdapterRuntimeSupervisorLog =
    "ozmira_halvo::services::broker_services::adapter_runtime_supervisor";
}

// Shared by each path that looks up a driver, so that a missing one reads the same whether it
// shows up on a connect, a disconnect or a listing.
ApiError no_driver_error(TessaroKind kind) {
    return ozmira_shared::error::api_error_from_code("KQ0004").with_message(
        fmt::format("No adapter driver registered for '{}'", tessaro_kind_name(kind)));
}

void TessaroRuntimeSupervisor::register_driver(std::shared_ptr<AdapterDriver> driver) {
    std::unique_lock lock(drivers_mutex_);
    // The driver itself names the slot it takes, so the pointer must not be null. An operation
    // already waiting on a replaced driver holds its own shared pointer and finishes on the old
    // one.
    const auto kind = driver->kind();
    drivers_.insert_or_assign(kind, std::move(driver));
}

// Null for a kind that has no driver; the callers turn that into "KQ0004". The returned copy keeps
// the driver alive after the lock is released, even if another is registered meanwhile.
std::shared_ptr<AdapterDriver> TessaroRuntimeSupervisor::driver_of(TessaroKind kind) const {
    std::shared_lock lock(drivers_mutex_);
    const auto found = drivers_.find(kind);
    return found == drivers_.end() ? nullptr : found->second;
}

// Gives a copy, so the caller may hold it across a wait without the lock. It is a snapshot: a
// later store or remove does not show in it.
std::optional<AdapterRuntimeEntry> TessaroRuntimeSupervisor::runtime_for(
    const std::string& connection_id) const {
    std::shared_lock lock(runtimes_mutex_);
    const auto found = runtimes_.find(connection_id);
    if (found == runtimes_.end()) return std::nullopt;
    return found->second;
}

std::vector<AdapterRuntimeEntry> TessaroRuntimeSupervisor::runtimes() const {
    std::vector<AdapterRuntimeEntry> entries;
    {
        std::shared_lock lock(runtimes_mutex_);
        for (const auto& [id, entry] : runtimes_) entries.push_back(entry);
    }
    // The map has no order of its own; sorting makes the result, and with it the sequence of
    // disconnect_all, repeatable. Ids compare as plain strings, so "c10" comes before "c2".
    // Sorting the copies needs no lock.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.connection_id < b.connection_id; });
    return entries;
}

// Takes the two locks one after the other through runtime_for and driver_of, so entry and driver
// are not one joint snapshot. The entry comes first because only it tells the kind; an unknown
// connection is therefore "KQ0003" whatever drivers exist.
Result<std::pair<std::shared_ptr<AdapterDriver>, AdapterRuntimeEntry>>
TessaroRuntimeSupervisor::driver_for(const std::string& connection_id) const {
    auto entry = runtime_for(connection_id);
    if (!entry) {
        return Err(ozmira_shared::error::api_error_from_code("KQ0003").with_message(
            fmt::format("Broker connection '{}' is not active", connection_id)));
    }
    auto driver = driver_of(entry->adapter_kind);
    if (!driver) return Err(no_driver_error(entry->adapter_kind));
    return std::make_pair(std::move(driver), std::move(*entry));
}

void TessaroRuntimeSupervisor::store(AdapterRuntimeEntry entry) {
    std::unique_lock lock(runtimes_mutex_);
    // Copied out before the entry is moved into the map. The key thus equals the entry's own
    // connection id, which runtimes relies on when it sorts by that field.
    auto id = entry.connection_id;
    runtimes_.insert_or_assign(std::move(id), std::move(entry));
}

// Erases whatever entry stands under the id at that moment, and does nothing for an unknown id. It
// cannot tell an older entry from a newer one, which is why callers must not overlap a connect and
// a disconnect of one connection.
void TessaroRuntimeSupervisor::remove(const std::string& connection_id) {
    std::unique_lock lock(runtimes_mutex_);
    runtimes_.erase(connection_id);
}

// ---- asynchronous operations
// ---------------------------------------------------------------------

asio::awaitable<Result<AdapterRuntimeEntry>> TessaroRuntimeSupervisor::connect(
    BrokerConnectionRecord record, BrokerLoginCredentials credentials) {
    // Not a coroutine itself: shared_from_this runs during the call, and the returned awaitable
    // then owns the pointer. A coroutine written as a member would hold only a bare this while it
    // waits. Without a shared owner, shared_from_this throws std::bad_weak_ptr.
    return connect_with(shared_from_this(), std::move(record), std::move(credentials));
}

asio::awaitable<Result<void>> TessaroRuntimeSupervisor::disconnect(std::string connection_id) {
    return disconnect_with(shared_from_this(), std::move(connection_id));
}

asio::awaitable<Result<void>> TessaroRuntimeSupervisor::disconnect_all() {
    return disconnect_all_with(shared_from_this());
}

asio::awaitable<Result<std::vector<Product>>> TessaroRuntimeSupervisor::product_list(
    std::string connection_id) {
    return query_product_list_with(shared_from_this(), std::move(connection_id), std::nullopt,
                                   false);
}

asio::awaitable<Result<std::vector<Product>>> TessaroRuntimeSupervisor::query_product_list(
    std::string connection_id, std::optional<std::vector<std::string>> roots) {
    // The flag, not the absence of roots, selects the driver's call: a query with std::nullopt as
    // roots still reaches query_product_list and not product_list.
    return query_product_list_with(shared_from_this(), std::move(connection_id), std::move(roots),
                                   true);
}

asio::awaitable<Result<ContractsByProduct>> TessaroRuntimeSupervisor::contract_list(
    std::string connection_id, std::vector<std::string> product_ids) {
    return contract_list_with(shared_from_this(), std::move(connection_id), std::move(product_ids));
}

asio::awaitable<Result<AdapterRuntimeEntry>> TessaroRuntimeSupervisor::connect_with(
    Self self, BrokerConnectionRecord record, BrokerLoginCredentials credentials) {
    const auto kind = record.adapter_kind;
    log_fields(Level::Info, kAdapterRuntimeSupervisorLog, "adapter runtime connect start",
               {{"connection_id", record.connection_id},
                {"adapter_kind", std::string(tessaro_kind_name(kind))}});
    auto driver = self->driver_of(kind);
    if (!driver) co_return Err(no_driver_error(kind));
    auto connected = co_await driver->connect(std::move(record), std::move(credentials));
    if (!connected) co_return Err(std::move(connected).error());
    log_fields(Level::Info, kAdapterRuntimeSupervisorLog, "adapter runtime connect stored",
               {{"connection_id", connected->connection_id},
                {"adapter_kind", std::string(tessaro_kind_name(connected->adapter_kind))}});
    // The key is the connection id in the entry the driver built, not the one in the record that
    // was passed in. The map gets a copy, since the entry is moved to the caller next.
    self->store(*connected);
    co_return std::move(*connected);
}

asio::awaitable<Result<void>> TessaroRuntimeSupervisor::disconnect_with(Self self,
                                                                        std::string connection_id) {
    auto entry = self->runtime_for(connection_id);
    if (!entry) co_return Ok;
    auto driver = self->driver_of(entry->adapter_kind);
    if (!driver) co_return Err(no_driver_error(entry->adapter_kind));
    // The entry stays in the map during this wait, so runtime_for and the listings still find the
    // connection until the driver has reported success.
    auto disconnected = co_await driver->disconnect(*entry);
    if (!disconnected) co_return Err(std::move(disconnected).error());
    self->remove(connection_id);
    co_return Ok;
}

asio::awaitable<Result<void>> TessaroRuntimeSupervisor::disconnect_all_with(Self self) {
    // Works on a copy of the entries, because the loop waits and removes while it runs. A
    // connection stored after this point is not disconnected.
    auto entries = self->runtimes();
    std::optional<ApiError> first;
    for (auto& entry : entries) {
        std::optional<ApiError> error;
        // With entries "a" (disconnect fails), "b" (no driver) and "c" (succeeds), "a" and "c" are
        // removed, "b" stays, two warnings are logged and the error of "a" is returned.
        if (auto driver = self->driver_of(entry.adapter_kind)) {
            auto disconnected = co_await driver->disconnect(entry);
            self->remove(entry.connection_id);
            if (!disconnected) error = std::move(disconnected).error();
        } else {
            error = no_driver_error(entry.adapter_kind);
        }
        if (!error) continue;
        OZ_LOG_WARN(kAdapterRuntimeSupervisorLog,
                    "[kq] broker runtime disconnect failed during supervisor cleanup for '{}' "
                    "(adapter={}): {}",
                    entry.connection_id, tessaro_kind_name(entry.adapter_kind),
                    ozmira_shared::error::to_debug_string(*error));
        // Moved only after the log line above has used it; later errors are logged but not kept.
        if (!first) first = std::move(error);
    }
    if (first) co_return Err(std::move(*first));
    co_return Ok;
}

asio::awaitable<Result<std::vector<Product>>> TessaroRuntimeSupervisor::query_product_list_with(
    Self self, std::string connection_id, std::optional<std::vector<std::string>> roots,
    bool with_roots) {
    auto found = self->driver_for(connection_id);
    if (!found) co_return Err(std::move(found).error());
    // References into the local result, so moving the entry to the driver leaves the stored one
    // untouched.
    auto& [driver, entry] = *found;
    if (!with_roots) co_return co_await driver->product_list(std::move(entry));
    co_return co_await driver->query_product_list(std::move(entry), std::move(roots));
}

asio::awaitable<Result<ContractsByProduct>> TessaroRuntimeSupervisor::contract_list_with(
    Self self, std::string connection_id, std::vector<std::string> product_ids) {
    auto found = self->driver_for(connection_id);
    if (!found) co_return Err(std::move(found).error());
    auto& [driver, entry] = *found;
    co_return co_await driver->contract_list(std::move(entry), std::move(product_ids));
}

// ---- next to the supervisor
// ----------------------------------------------------------------------

Result<void> require_current_adapter_route(const platform::shell::AppHandle& app,
                                           const metadata_services::AdapterRoute& route) {
    const bool current = application_services::session_matches_user(app, route.session_identity) &&
                         app.state<state::broker_connection_state::AdapterConnectionState>()
                             ->adapter_revision_is_current(route.connection_id, route.revision);
    // A current revision alone is not enough: if the route names "a" and "b" now serves the
    // purpose, the check fails although the revision of "a" has not changed. The answer holds only
    // for the moment of the call, hence the repeated check after a reply.
    const auto serving = metadata_services::resolve_adapter_instance(app, route.purpose);
    if (current && serving && serving->connection_id == route.connection_id) return Ok;
    return Err(metadata_services::runtime_adapter_unavailable_error(route.purpose));
}

Result<void> commit_connection_records_fenced(const platform::shell::AppHandle& app,
                                              state::broker_state::MetadataRouteFenceState* fence,
                                              std::optional<std::string> connection_id,
                                              FencedConnectionCommit commit) {
    Result<void> result = Ok;
    // Captures locals by reference and reports through result, so it has to run before
    // advance_route_or_all returns. The session is checked inside it, not before, so that no
    // sign-out can slip in between the check and the replacement under the fence.
    const auto step = [&] {
        if (!application_services::session_matches_user(app, commit.session_identity)) {
            result = Err(ozmira_shared::error::api_error_from_code("AM0001").with_key(
                "AM0001.unauthenticated"));
            return;
        }
        // Tested first because calling an empty std::function throws std::bad_function_call.
        if (commit.release_connection_route) commit.release_connection_route();
        auto records = app.state<state::broker_connection_state::BrokerConnectionState>();
        // The accounts of every connection held until now go first, also of those the new
        // records no longer name: nothing of an earlier sign-in may stay tradable.
        if (auto accounts = app.try_state<state::trading_account_state::TradingAccountState>())
            state::trading_account_state::clear_connection_accounts(*accounts, *records);
        // Has to come last: if the state held "a" and "b" and the new records name only "b",
        // clearing after this line would no longer find the accounts of "a".
        records->replace_records(std::move(commit.records));
    };
    state::broker_state::advance_route_or_all(fence, connection_id, step);
    return result;
}

void retain_managed_connection_records(std::vector<BrokerConnectionRecord>& records,
                                       const domain::config_dm::AdapterManagementFile& file) {
    std::erase_if(records, [&](const BrokerConnectionRecord& record) {
        // Retirement wins even when the file still lists an instance with this id.
        if (file.retired_ids.contains(record.connection_id)) return true;
        const auto kind = tessaro_kind_name(record.adapter_kind);
        // Id and type must match in the same instance: a CTP record "a" is dropped if "a" is
        // listed only with another type. With no instances at all, none_of is true and each record
        // goes.
        return std::none_of(file.instances.begin(), file.instances.end(),
                            [&](const auto& instance) {
                                return instance.connection_id == record.connection_id &&
                                       instance.adapter_type == kind;
                            });
    });
}

}  // namespace ozmira_halvo::services::broker_services
