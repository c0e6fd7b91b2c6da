// The "adapter_connections" queue: connect, disconnect and lifecycle requests of broker
// connections, never two on one connection at once, requests of different connections side by
// side, and a request that touches every connection alone.
//
// Each started request runs as one job, `adapter_connection_queue_task`: it lends the
// coordinator's operation the listener entries of the connections it touches (taken out of the
// shared listener registry), runs the operation, and puts back whatever the operation left in the
// borrowed map. Entries of other connections stay in the registry for everyone else meanwhile.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dtos/broker_connection_dtos/adapter_connection_dto.hpp"
#include "outbound_events/broker_session_listener_set.hpp"
#include "ozmira_shared/async/fwd.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"

namespace ozmira_halvo::services::broker_connection_services {

using dtos::broker_connection_dtos::AdapterConnectionReply;
using dtos::broker_connection_dtos::AdapterConnectionRequest;
using outbound_events::AdapterListenerEntry;
using outbound_events::AdapterListenerMap;

// The listener entries of every connection, shared by the queue's jobs. Its lock is held only for
// one copy, take or merge, never across a wait.
class AdapterListenerRegistry {
public:
    template <class F>
    decltype(auto) with_entries(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(entries_);
    }

private:
    std::mutex mutex_;
    AdapterListenerMap entries_;
};

// Runs one request of a broker connection (connect, disconnect, lifecycle, management, retire
// all). It may take entries out of `borrowed` (to stop them) and put new ones in; whatever it
// leaves there goes back to the registry.
class AdapterConnectionCoordinator {
public:
    virtual ~AdapterConnectionCoordinator() = default;
    virtual boost::asio::awaitable<AdapterConnectionReply> apply(AdapterConnectionRequest request,
                                                                 AdapterListenerMap& borrowed) = 0;
};

// A stand-in for an application without connection services (tests and benchmarks that need
// only the queue): no connection has a runtime to retire, so RetireAll completes; every other
// request is refused as a connection that is not configured ("AM0001.invalidConfiguration").
class NoConnectionServices final : public AdapterConnectionCoordinator {
public:
    boost::asio::awaitable<AdapterConnectionReply> apply(AdapterConnectionRequest request,
                                                         AdapterListenerMap& borrowed) override;
};

// The program's coordinator. Every failure is an `ApiError`; "adapter-management-changed" (null)
// goes to every window where said.
// - Connect: the connect workflow; its record, announced. A failure is cleaned up first: the
//   configuration (its error replaces the failure, unannounced), the connection retired when
//   configured (the retirement's error replaces the failure), then under the route fence the route
//   advanced and, only while the request's session and adapter revision are current, the phase
//   "failed" and the stored record's status failed with the error's key (or code); announced.
// - Disconnect: session current ("AM0001.unauthenticated"); the configured instance
//   ("AM0001.invalidConfiguration") retired and announced whatever the retirement gave; its
//   error; the session again; the record now stored, else completed.
// - RetireAll: every configured instance retired at once, each with its own entry of the
//   borrowed listeners (what a retirement leaves is dropped; entries of ids not configured stay);
//   the first failure in configuration order, else completed; not announced.
// - Lifecycle: `apply_adapter_lifecycle`'s snapshot or error.
// - Management: session current; the configured instances the edit names retired in its order
//   (the first failure ends it); the session again; the edit forwarded unchanged to
//   "adapter_management" (120 s for admission, "AM0001.busy"; then its reply without a deadline,
//   "AM0001.outcomeUnknown" when none comes); its error; then, the session still current, the
//   trade records of the deleted and re-pointed connections cleared (alerts resolved, orders,
//   fills and positions dropped, "adapter-trade-records-cleared" with the id) and the snapshot.
//   A session that ended after the edit was applied is "AM0001.outcomeUnknown", announced, its
//   records left alone: the edit is saved, and only a fresh snapshot can tell the caller so.
class AdapterConnectionServices final : public AdapterConnectionCoordinator {
public:
    explicit AdapterConnectionServices(platform::shell::AppHandle app) : app_(std::move(app)) {}

    boost::asio::awaitable<AdapterConnectionReply> apply(AdapterConnectionRequest request,
                                                         AdapterListenerMap& borrowed) override;

private:
    platform::shell::AppHandle app_;
};

struct AdapterConnectionQueueContext {
    std::shared_ptr<AdapterConnectionCoordinator> coordinator;
    std::shared_ptr<AdapterListenerRegistry> listeners;
};

// One started request: borrow the entries of its connections (every connection the registry holds
// for a request without keys), run the coordinator's operation, return the entries; an entry
// returned under an id the registry holds again replaces (and drops) that one. Nothing in the job
// times out; a requester that stopped waiting does not stop it.
boost::asio::awaitable<AdapterConnectionReply> adapter_connection_queue_task(
    AdapterConnectionQueueContext context, AdapterConnectionRequest request);

// Creates the queue (16 in the channel, 16 held by the owner) and starts its keyed owner on
// `executor`'s runtime. A job that throws is answered "AM0001.outcomeUnknown".
std::shared_ptr<state::broker_connection_state::AdapterConnectionState>
new_adapter_connection_queue(const boost::asio::any_io_executor& executor,
                             AdapterConnectionQueueContext context);

}  // namespace ozmira_halvo::services::broker_connection_services
