#include "services/marketdata_services/marketdata_service_coordinator.hpp"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <limits>
#include <memory>

#include "adapters/adapter_workflow_steps.hpp"
#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/async/notify.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/marketdata_services/product_market_data_reconcile.hpp"
#include "services/marketdata_services/product_market_data_service.hpp"
#include "state/broker_state/market_data_dom_book_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/marketdata_state/market_data_dom_state.hpp"
#include "state/marketdata_state/market_data_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace md = state::marketdata_state;
using namespace std::chrono_literals;
using lib::logging::Level;
using lib::logging::log_fields;
using ozmira_shared::Err;
using ozmira_shared::Result;

namespace {

constexpr std::string_view kMarketDataCoordinatorLog =
    "ozmira_halvo::services::marketdata_services::marketdata_service_coordinator";
constexpr std::chrono::milliseconds kMinimumAttemptTimeout = 5s;
constexpr std::chrono::milliseconds kAttemptMargin = 2s;
constexpr std::chrono::milliseconds kCtpAckTimeout = 95s;
constexpr std::chrono::milliseconds kFirstRetryDelay = 500ms;
constexpr std::chrono::milliseconds kLongestRetryDelay = 30s;

bool is_depth(MarketDataServiceDomain domain) {
    return domain == MarketDataServiceDomain::Dom;
}

std::shared_ptr<md::MarketDataSubState> subscriptions_of(const platform::shell::AppHandle& app,
                                                         MarketDataServiceDomain domain) {
    if (is_depth(domain)) return app.state<md::MarketDataDomSubState>();
    return app.state<md::MarketDataSubState>();
}

std::optional<DesiredRevision> desired_revision_of(const platform::shell::AppHandle& app,
                                                   MarketDataServiceDomain domain) {
    return state::broker_state::market_data_desired_revision(app, is_depth(domain));
}

async::Clock::time_point saturating_add(async::Clock::time_point at,
                                        std::chrono::milliseconds delay) {
    if (delay >= async::Clock::time_point::max() - at) return async::Clock::time_point::max();
    return at + delay;
}

ApiError coordinator_unavailable_error() {
    return ozmira_shared::error::api_error_from_code("MD2003")
        .with_message("market-data service coordinator is unavailable")
        .with_key("MD2003.sourceCoordinatorUnavailable");
}

ApiError reconcile_timeout_error() {
    return ozmira_shared::error::api_error_from_code("MD2003")
        .with_message("market-data service reconciliation timed out")
        .with_key("MD2003.sourceReconcileTimeout");
}

// The begun action goes back through exactly one complete: an attempt dropped at the
// scheduler's end, or one that threw, completes it as failed as it unwinds, so that its changes
// stay pending instead of leaving the action in flight for ever.
class ActionCompletion {
public:
    ActionCompletion(std::shared_ptr<md::MarketDataSubState> state, md::SubscriptionAction action)
        : state_(std::move(state)), action_(std::move(action)) {}
    ActionCompletion(const ActionCompletion&) = delete;
    ActionCompletion& operator=(const ActionCompletion&) = delete;
    ~ActionCompletion() {
        if (action_) md::market_data_complete_reconcile_failed(*state_, *action_);
    }

    bool succeeded() {
        const bool recognised = md::market_data_complete_reconcile_succeeded(*state_, *action_);
        action_.reset();
        return recognised;
    }
    void failed() {
        md::market_data_complete_reconcile_failed(*state_, *action_);
        action_.reset();
    }

private:
    std::shared_ptr<md::MarketDataSubState> state_;
    std::optional<md::SubscriptionAction> action_;
};

// A request: an empty slot, or one scheduled for an older desired revision (or for none), is
// replaced by an attempt due now; a scheduled retry for the same revision keeps its back-off.
void schedule_on_request(const platform::shell::AppHandle& app, MarketDataServiceDomain domain,
                         std::optional<ScheduledAttempt>& slot, async::Clock::time_point now) {
    const auto desired = desired_revision_of(app, domain);
    if (!slot || (desired && (!slot->revision || *slot->revision < *desired)))
        slot = ScheduledAttempt{desired, now, 0};
}

// Completes once `stop` reads true or its sender is gone; a change that leaves it false is no
// stop, so it never cuts a running attempt short.
asio::awaitable<void> stop_requested(async::WatchReceiver<bool>& stop) {
    for (;;) {
        auto changed = co_await stop.changed();
        if (!changed || *stop.borrow()) co_return;
    }
}

// Requests that arrive while an attempt runs, each scheduled as it comes (the running attempt is
// not disturbed); completes only once every sender is gone.
asio::awaitable<void> requests_until_closed(const platform::shell::AppHandle& app,
                                            MarketDataServiceDomain domain,
                                            async::Receiver<std::monostate>& kick,
                                            std::optional<ScheduledAttempt>& slot,
                                            async::Clock& clock) {
    for (;;) {
        auto request = co_await kick.recv();
        if (!request) co_return;
        schedule_on_request(app, domain, slot, clock.now());
    }
}

// The attempt as the scheduler runs it, inside its own coroutine: an attempt that throws is a
// failed attempt (its action went back as failed as it unwound), never the scheduler's end. A
// cancellation is passed on so that the race that dropped the attempt sees it as one.
asio::awaitable<ReconcileAttemptOutcome> run_attempt(ScheduledAttempt scheduled,
                                                     platform::shell::AppHandle app,
                                                     MarketDataServiceDomain domain,
                                                     MarketDataServiceOperation operation) {
    std::string failure;
    try {
        auto attempt = marketdata_reconcile_task(scheduled, app, domain, std::move(operation));
        auto outcome = co_await std::move(attempt);
        co_return outcome;
    } catch (const boost::system::system_error& error) {
        if (error.code() == asio::error::operation_aborted) throw;
        failure = error.what();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    log_fields(
        Level::Error, kMarketDataCoordinatorLog,
        "market-data service reconciliation attempt failed to run",
        {{"domain", std::string(market_data_service_domain_name(domain))}, {"error", failure}});
    co_return ReconcileAttemptOutcome{
        scheduled.revision, Err(ozmira_shared::error::api_error_with_detail("MD2003", failure)),
        scheduled.attempt};
}

// The scheduled attempt's due instant; without one the wait never ends (it parks on a
// notification nobody sends rather than on a far deadline, which a virtual clock would jump to).
asio::awaitable<void> due_reached(async::Clock& clock, std::optional<async::Clock::time_point> due,
                                  async::Notify& never) {
    if (!due) {
        co_await never.notified();
        co_return;
    }
    const bool reached = co_await clock.wait_until(*due);
    (void)reached;
}

// One domain's loop; it owns the slot and the attempt, so neither needs a lock. Each turn starts
// the slot's attempt once it is due and none runs, then takes the first of: the stop, the running
// attempt's end, a request, the slot's due instant, always in that order when several are ready.
// The attempt runs inside this coroutine, raced against the stop while the requests that arrive
// meanwhile reschedule the slot; when the loop ends a running attempt is dropped, so cancelled.
asio::awaitable<void> marketdata_coordinator_scheduler(platform::shell::AppHandle app,
                                                       MarketDataServiceDomain domain,
                                                       async::Receiver<std::monostate> kick,
                                                       async::WatchReceiver<bool> stop,
                                                       MarketDataServiceOperation operation) {
    auto& clock = async::clock_of(co_await asio::this_coro::executor);
    std::optional<ScheduledAttempt> slot;
    async::Notify never;

    for (;;) {
        if (slot && slot->due <= clock.now()) {
            const ScheduledAttempt started = *slot;
            slot.reset();
            auto stopped = stop_requested(stop);
            auto attempt = run_attempt(started, app, domain, operation);
            auto requests = requests_until_closed(app, domain, kick, slot, clock);
            auto which =
                co_await async::select(std::move(stopped), std::move(attempt), std::move(requests));
            if (which.index() != 1) co_return;
            reschedule_after_attempt(app, domain, slot, std::get<1>(which));
            continue;
        }
        auto stopped = stop_requested(stop);
        auto requested = kick.recv();
        std::optional<async::Clock::time_point> due;
        if (slot) due = slot->due;
        auto timer = due_reached(clock, due, never);
        auto which =
            co_await async::select(std::move(stopped), std::move(requested), std::move(timer));
        if (which.index() == 0) co_return;
        if (which.index() == 1) {
            if (!std::get<1>(which)) co_return;
            schedule_on_request(app, domain, slot, clock.now());
        }
        // A due slot: the next turn starts its attempt.
    }
}

}  // namespace

std::string_view market_data_service_domain_name(MarketDataServiceDomain domain) {
    return is_depth(domain) ? "Dom" : "Price";
}

MarketDataCoordinatorHandle start_marketdata_coordinator(const platform::shell::AppHandle& app,
                                                         MarketDataServiceDomain domain,
                                                         MarketDataServiceOperation operation) {
    if (!operation) operation = reconcile_product_market_data;
    auto channel = async::bounded<std::monostate>(1);
    async::Watch<bool> stop(false);
    auto scheduler = marketdata_coordinator_scheduler(app, domain, std::move(channel.second),
                                                      stop.subscribe(), std::move(operation));
    async::spawn(app.runtime().executor(), std::move(scheduler)).detach();
    return MarketDataCoordinatorHandle{std::move(channel.first), std::move(stop)};
}

Result<void> request_market_data_reconcile(MarketDataServiceCoordinator& coordinator) {
    auto queued = coordinator.kick().try_send(std::monostate{});
    if (queued || queued.error().is_full()) return {};
    return Err(coordinator_unavailable_error());
}

Result<void> request_all_market_data_reconcile(const platform::shell::AppHandle& app) {
    // A coordinator the program does not hold (yet, or any more) is as gone as one that ended.
    const auto price = app.try_state<MarketDataServiceCoordinator>();
    if (!price) return Err(coordinator_unavailable_error());
    if (auto asked = request_market_data_reconcile(*price); !asked) return asked;
    const auto dom = app.try_state<MarketDataDomServiceCoordinator>();
    if (!dom) return Err(coordinator_unavailable_error());
    return request_market_data_reconcile(*dom);
}

std::chrono::milliseconds provider_ack_timeout(std::string_view adapter_type,
                                               std::chrono::milliseconds fallback) {
    return domain::broker_connection_dm::names_tessaro_kind(
               adapter_type, domain::broker_connection_dm::TessaroKind::ctp)
               ? kCtpAckTimeout
               : fallback;
}

asio::awaitable<std::chrono::milliseconds> market_data_attempt_timeout(
    platform::shell::AppHandle app) {
    auto config = app.state<state::config_state::RuntimeConfigState>()->snapshot();
    if (!config) {
        auto load = [app] { return infra::adapters::current_runtime_config(app); };
        auto loaded = co_await async::spawn_blocking(std::move(load));
        if (loaded && *loaded) config = std::move(**loaded);
    }
    if (!config) co_return kMinimumAttemptTimeout;
    std::chrono::milliseconds longest = kMinimumAttemptTimeout;
    for (const auto& instance : config->adapter_instances)
        longest =
            std::max(longest, provider_ack_timeout(instance.adapter_type, kProviderAckTimeout) +
                                  kAttemptMargin);
    co_return longest;
}

asio::awaitable<ReconcileAttemptOutcome> marketdata_reconcile_task(
    ScheduledAttempt scheduled, platform::shell::AppHandle app, MarketDataServiceDomain domain,
    MarketDataServiceOperation operation) {
    const auto timeout = co_await market_data_attempt_timeout(app);
    auto state = subscriptions_of(app, domain);
    auto begun = md::market_data_begin_reconcile(*state);
    if (!begun) co_return ReconcileAttemptOutcome{scheduled.revision, false, scheduled.attempt};
    ActionCompletion completion(state, begun->action);
    const bool depth = is_depth(domain);
    // No book of a contract outside the wanted set outlives this point.
    if (depth)
        app.state<state::broker_state::MarketDataDomBookState>()->dom_book_retain(begun->symbols);

    auto& clock = async::clock_of(co_await asio::this_coro::executor);
    const auto deadline = saturating_add(clock.now(), timeout);
    auto run = operation(app, std::move(begun->symbols), std::move(begun->resent), depth);
    auto finished = co_await async::timeout_at(clock, deadline, std::move(run));
    Result<void> result = Err(reconcile_timeout_error());
    if (finished) result = std::move(*finished);
    if (result) {
        const bool recognised = completion.succeeded();
        co_return ReconcileAttemptOutcome{scheduled.revision, recognised, scheduled.attempt};
    }
    completion.failed();
    co_return ReconcileAttemptOutcome{scheduled.revision, Err(std::move(result).error()),
                                      scheduled.attempt};
}

std::chrono::milliseconds market_data_retry_delay(std::uint32_t attempt) {
    const auto doubled =
        kFirstRetryDelay * (std::int64_t{1} << std::min<std::uint32_t>(attempt, 16));
    return std::min(doubled, kLongestRetryDelay);
}

void reschedule_after_attempt(const platform::shell::AppHandle& app, MarketDataServiceDomain domain,
                              std::optional<ScheduledAttempt>& slot,
                              const ReconcileAttemptOutcome& outcome) {
    const auto desired = desired_revision_of(app, domain);
    const bool moved = desired && (!outcome.revision || *desired > *outcome.revision);
    const bool pending = md::market_data_has_pending(*subscriptions_of(app, domain));
    const auto now = async::clock_of(app.runtime().executor()).now();
    if (outcome.result) {
        if (pending) slot = ScheduledAttempt{desired, now, 0};
        return;
    }
    std::chrono::milliseconds delay{0};
    std::uint32_t next = 0;
    if (!moved) {
        delay = market_data_retry_delay(outcome.attempt);
        next = outcome.attempt == std::numeric_limits<std::uint32_t>::max() ? outcome.attempt
                                                                            : outcome.attempt + 1;
    }
    log_fields(Level::Warn, kMarketDataCoordinatorLog,
               "market-data service reconciliation failed; desired snapshot remains pending",
               {{"service", std::string(subscription_owner_word(kDesktopSubscriptionOwner))},
                {"domain", std::string(market_data_service_domain_name(domain))},
                {"attempt", std::to_string(next)},
                {"delay_ms", std::to_string(delay.count())},
                {"error", ozmira_shared::error::to_debug_string(outcome.result.error())}});
    slot = ScheduledAttempt{desired, saturating_add(now, delay), next};
}

}  // namespace ozmira_halvo::services::marketdata_services
