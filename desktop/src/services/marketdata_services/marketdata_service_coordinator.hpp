// The price and depth market-data coordinators. Whoever changes what a domain wants (a window's
// sources, a task's, the providers) asks the domain's coordinator to reconcile and goes on; the
// coordinator's scheduler task carries the wanted set to the workers in the background, one
// attempt at a time, each attempt bounded, a failed one retried with a growing back-off while the
// wanted set stays pending in the subscription state.
//
//     auto price = std::make_shared<MarketDataServiceCoordinator>(
//         start_marketdata_coordinator(app, MarketDataServiceDomain::Price));
//     request_market_data_reconcile(*price);   // never waits
//     price->request_shutdown();               // the exit: the scheduler ends at its next turn
//
// A request places one empty message in a channel of one slot: a full slot is a request already
// waiting, so any number of requests during one turn make one. Once the scheduler has ended the
// channel is closed and requests fail with "MD2003.sourceCoordinatorUnavailable".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/watch.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::marketdata_services {

using ozmira_shared::error::ApiError;

// The domain of a coordinator; its log rendering is "Price" or "Dom".
enum class MarketDataServiceDomain : std::uint8_t { Price = 0, Dom = 1 };
std::string_view market_data_service_domain_name(MarketDataServiceDomain domain);

// The domain's service operation: sends the whole wanted set (`symbols`) of the domain (`depth`
// for depth) to the workers that provide it, those of `resent` (their upstream state uncertain)
// subscribed afresh; success once every provider acknowledged.
using MarketDataServiceOperation =
    std::function<boost::asio::awaitable<ozmira_shared::Result<void>>(
        platform::shell::AppHandle app, std::vector<std::string> symbols,
        std::vector<std::string> resent, bool depth)>;

// The sending sides the program keeps of a running scheduler.
struct MarketDataCoordinatorHandle {
    ozmira_shared::async::Sender<std::monostate> kick;
    ozmira_shared::async::Watch<bool> stop;
};

// The price coordinator.
class MarketDataServiceCoordinator {
public:
    explicit MarketDataServiceCoordinator(MarketDataCoordinatorHandle handle)
        : MarketDataServiceCoordinator(MarketDataServiceDomain::Price, std::move(handle)) {}
    virtual ~MarketDataServiceCoordinator() = default;
    MarketDataServiceCoordinator(const MarketDataServiceCoordinator&) = delete;
    MarketDataServiceCoordinator& operator=(const MarketDataServiceCoordinator&) = delete;

    MarketDataServiceDomain domain() const { return domain_; }
    // Sets `stop`: the scheduler ends at its next turn, dropping an attempt that runs. Idempotent.
    void request_shutdown() { handle_.stop.send(true); }
    bool shutdown_requested() const { return *handle_.stop.borrow(); }
    ozmira_shared::async::Sender<std::monostate>& kick() { return handle_.kick; }

protected:
    MarketDataServiceCoordinator(MarketDataServiceDomain domain, MarketDataCoordinatorHandle handle)
        : domain_(domain), handle_(std::move(handle)) {}

private:
    MarketDataServiceDomain domain_;
    MarketDataCoordinatorHandle handle_;
};

// The depth coordinator: the same coordinator, registered under a type of its own.
class MarketDataDomServiceCoordinator final : public MarketDataServiceCoordinator {
public:
    explicit MarketDataDomServiceCoordinator(MarketDataCoordinatorHandle handle)
        : MarketDataServiceCoordinator(MarketDataServiceDomain::Dom, std::move(handle)) {}
};

// Creates the channel and the watch, spawns the domain's scheduler on the application's runtime
// and returns the sending sides. `operation` empty: the product market-data reconciliation.
MarketDataCoordinatorHandle start_marketdata_coordinator(const platform::shell::AppHandle& app,
                                                         MarketDataServiceDomain domain,
                                                         MarketDataServiceOperation operation = {});

// Asks the coordinator to reconcile its domain, without waiting: queued or already waiting is
// success; a scheduler that has ended is "MD2003.sourceCoordinatorUnavailable".
ozmira_shared::Result<void> request_market_data_reconcile(
    MarketDataServiceCoordinator& coordinator);

// The price coordinator, then (when that succeeded) the depth coordinator; the first failure (a
// coordinator the program does not hold: "MD2003.sourceCoordinatorUnavailable").
ozmira_shared::Result<void> request_all_market_data_reconcile(
    const platform::shell::AppHandle& app);

// The desired revision of a domain: (generation, desired revision) of its subscription engine,
// none while the generation is 0; compared as pairs.
using DesiredRevision = std::pair<std::uint64_t, std::uint64_t>;

// An attempt waiting in the scheduler's slot.
struct ScheduledAttempt {
    std::optional<DesiredRevision> revision;  // the desired revision when it was scheduled
    ozmira_shared::async::Clock::time_point due;
    std::uint32_t attempt = 0;  // consecutive failed attempts behind this one
};

struct ReconcileAttemptOutcome {
    std::optional<DesiredRevision> revision;  // the scheduled attempt's
    // Success: whether the engine recognised the completed action.
    ozmira_shared::Result<bool> result = false;
    std::uint32_t attempt = 0;  // the scheduled attempt's
};

// 95 s when `adapter_type` (ASCII letters in either case) names the CTP adapter kind, else
// `fallback`.
std::chrono::milliseconds provider_ack_timeout(std::string_view adapter_type,
                                               std::chrono::milliseconds fallback);

// How long one attempt may run: the longest acknowledgement wait of the configured adapter
// instances plus 2 s, at least 5 s; 5 s when no configuration can be had.
boost::asio::awaitable<std::chrono::milliseconds> market_data_attempt_timeout(
    platform::shell::AppHandle app);

// One attempt: begins the domain's next engine action (none: success, false, no worker asked),
// runs `operation` with its symbols under the attempt's deadline (an operation that finishes at
// the deadline counts as finished; one still running is dropped, "MD2003.sourceReconcileTimeout")
// and completes the action as it went. The depth domain first drops every depth book outside the
// action's symbols.
boost::asio::awaitable<ReconcileAttemptOutcome> marketdata_reconcile_task(
    ScheduledAttempt scheduled, platform::shell::AppHandle app, MarketDataServiceDomain domain,
    MarketDataServiceOperation operation);

// The slot after an attempt: success with work pending schedules one at once; a failure
// schedules a retry (at once with count 0 when the desired revision moved on, else after the
// back-off of its count) and is logged.
void reschedule_after_attempt(const platform::shell::AppHandle& app, MarketDataServiceDomain domain,
                              std::optional<ScheduledAttempt>& slot,
                              const ReconcileAttemptOutcome& outcome);

// The wait before the retry of an attempt whose count was `attempt`: 500 ms doubling, at most
// 30 s.
std::chrono::milliseconds market_data_retry_delay(std::uint32_t attempt);

}  // namespace ozmira_halvo::services::marketdata_services
