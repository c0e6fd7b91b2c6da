/*
 * Sends one provider the set of symbols it should serve and waits for its acknowledgement within a
 * deadline. The input carries a capture of session key and catalogue instance, which is compared
 * with the live state before anything goes out and once more after the answer, so that work
 * planned for an earlier sign-in or catalogue is not reported as done. Symbols to subscribe afresh
 * cause two requests, the second with the whole set. An acknowledged empty set for a provider
 * still awaiting reconciliation is recorded in the product market-data state.
 */
#include "services/marketdata_services/product_market_data_reconcile.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/request.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "services/marketdata_services/marketdata_service_coordinator.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "state/auth_state/session_checks.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/strategy_state/halvo_contract_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace payload = ozmira_shared::nats::nats_payload;
using domain::metadata_dm::product_catalog_error;
using lib::logging::Level;
using lib::logging::log_fields;
using ozmira_shared::Err;
using ozmira_shared::Result;
using state::metadata_state::ProductMarketDataState;

namespace {

constexpr std::string_view kProductMarketDataReconcileLog =
    "ozmira_halvo::services::marketdata_services::product_market_data_reconcile";
// Added to the acknowledgement timeout: one of 5000 ms gives a client wait of 6000 ms.
constexpr std::chrono::milliseconds kClientWaitMargin{1000};

// Without a catalogue state the instance is 0, so two readings made without one compare equal.
std::uint64_t catalog_instance(const platform::shell::AppHandle& app) {
    const auto catalog = app.try_state<state::strategy_state::HalvoContractState>();
    return catalog ? catalog->catalog_generation() : 0;
}

// The work is still current: the same sign-in and catalogue, and the provider table unchanged
// since the plan.
Result<void> check_planned_work(const platform::shell::AppHandle& app,
                                const ProviderReconcileInput& input) {
    return state::auth_state::queue_session_stale_edit_check(
        app, {input.capture.session_key, input.capture.catalog_instance}, input.context.revision);
}

}  // namespace

std::string_view subscription_owner_word(SubscriptionOwner owner) {
    return owner == SubscriptionOwner::spreader ? "spreader" : "halvo";
}

Result<ProviderWorkCapture> capture_provider_work(const platform::shell::AppHandle& app) {
    const auto session = app.state<state::auth_state::SessionState>();
    auto username = state::auth_state::current_session_user(*session);
    if (!username) return Err(std::move(username).error());
    // Yields the session key on success; its error is passed on as it is.
    auto key = state::auth_state::session_unavailable_error(*session);
    if (!key) return Err(std::move(key).error());
    return ProviderWorkCapture{std::move(*username), std::move(*key), catalog_instance(app)};
}

Result<void> check_provider_work(const platform::shell::AppHandle& app,
                                 const ProviderWorkCapture& capture) {
    auto key =
        state::auth_state::session_unavailable_error(*app.state<state::auth_state::SessionState>());
    if (!key) return Err(std::move(key).error());
    // A missing session returned its own error above; a different key or catalogue generation is
    // "staleEdit". The captured user name is not compared.
    if (*key != capture.session_key || catalog_instance(app) != capture.catalog_instance)
        return Err(product_catalog_error("staleEdit"));
    return {};
}

asio::awaitable<Result<void>> reconcile_provider_subscriptions(platform::shell::AppHandle app,
                                                               ProviderReconcileInput input) {
    if (auto current = check_planned_work(app, input); !current) co_return current;
    const auto& provider = input.provider;
    const bool pending = input.still_to_reconcile.contains(provider);
    // A provider still to be reconciled skips the configuration lookup, so one that no longer
    // resolves can still be sent its set, an empty one included. For the others the lookup only
    // decides whether to go on, and its own error is replaced.
    if (!pending) {
        auto configured = metadata_services::resolve_adapter_instance_for_connection(
            app, metadata_services::AdapterCapability::market_data, provider.adapter_type,
            provider.connection_id);
        if (!configured) co_return Err(product_catalog_error("providerUnavailable"));
    }
    auto scope = ozmira_shared::nats::broker_subject_scope("broker", provider.adapter_type,
                                                           provider.connection_id);
    if (!scope) co_return Err(std::move(scope).error());
    auto subject = input.context.depth
                       ? ozmira_shared::nats::mktdata_dom_subscribe_req_subject(*scope)
                       : ozmira_shared::nats::mktdata_subscribe_req_subject(*scope);
    if (!subject) co_return Err(std::move(subject).error());
    const bool empty = input.symbols.empty();
    payload::ReconcileMarketDataService body{
        input.owner, std::vector<std::string>(input.symbols.begin(), input.symbols.end())};
    // The set without the symbols to subscribe afresh, sent before the whole one.
    std::optional<payload::ReconcileMarketDataService> without;
    // With symbols a, b, c and b afresh, the first request carries a, c and the second a, b, c, so
    // b is left out and then named again. `set_difference` needs both ranges sorted alike; an
    // afresh symbol outside `symbols` adds nothing.
    if (!input.afresh.empty()) {
        without = payload::ReconcileMarketDataService{input.owner, {}};
        std::set_difference(input.symbols.begin(), input.symbols.end(), input.afresh.begin(),
                            input.afresh.end(), std::back_inserter(without->symbols));
    }

    const auto ack_timeout = provider_ack_timeout(provider.adapter_type, input.context.timeout);
    auto& clock = async::clock_of(co_await asio::this_coro::executor);
    // One deadline covers the client lookup and both requests; the second request gets only the
    // time the first left.
    const auto now = clock.now();
    // A deadline past the clock's range is never reached.
    const auto deadline = ack_timeout < async::Clock::time_point::max() - now
                              ? now + ack_timeout
                              : async::Clock::time_point::max();
    // The client's own wait outlasts the acknowledgement deadline, so that a slow provider (a
    // CTP worker may take 95 s) is ended by that deadline and its warning, never before it.
    const auto client_wait = ack_timeout + kClientWaitMargin;
    // The lambda is a coroutine that reads `client_wait` from its closure after suspending, so
    // `request` must stay alive until the await ends, as a local here does. The parameters are
    // values for the same reason: they live in the coroutine's own frame.
    auto request = [client_wait](
                       platform::shell::AppHandle app, std::string subject,
                       std::optional<payload::ReconcileMarketDataService> first,
                       payload::ReconcileMarketDataService body) -> asio::awaitable<Result<void>> {
        auto manager = app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>();
        auto client = co_await manager->client();
        if (!client) co_return Err(std::move(client).error());
        if (first) {
            auto released =
                co_await ozmira_shared::nats::request::request_json<ozmira_shared::nats::EmptyData>(
                    *client, subject, *first, "MD2003", "MD2004", client_wait);
            // The whole set goes out only after the reduced one was acknowledged; an error here
            // ends the attempt with the whole set unsent.
            if (!released) co_return Err(std::move(released).error());
        }
        auto acknowledged =
            co_await ozmira_shared::nats::request::request_json<ozmira_shared::nats::EmptyData>(
                std::move(*client), std::move(subject), body, "MD2003", "MD2004", client_wait);
        if (!acknowledged) co_return Err(std::move(acknowledged).error());
        co_return Result<void>{};
    };
    // Creating the awaitable sends nothing yet: the coroutine starts when it is awaited.
    auto sent = request(app, std::move(*subject), std::move(without), std::move(body));
    auto answered = co_await async::timeout_at(clock, deadline, std::move(sent));
    // Two layers of result: a failed outer one means the deadline passed, while the inner one
    // holds the request's own error.
    if (!answered) {
        log_fields(Level::Warn, kProductMarketDataReconcileLog,
                   "Provider reconciliation acknowledgement timed out",
                   {{"adapter", provider.adapter_type},
                    {"connection_id", provider.connection_id},
                    {"depth", input.context.depth ? "true" : "false"},
                    {"revision", std::to_string(input.context.revision)},
                    {"timeout_ms", std::to_string(ack_timeout.count())}});
        co_return Err(product_catalog_error("providerUnavailable"));
    }
    if (!*answered) co_return Err(std::move(*answered).error());
    // The sign-in, catalogue or provider table may have changed during the wait; the answer to an
    // outdated plan must not be recorded below.
    if (auto current = check_planned_work(app, input); !current) co_return current;
    // Only an acknowledged empty set proves the worker holds nothing of ours in this domain.
    if (pending && empty)
        state::metadata_state::product_market_data_ack_reconciled(
            *app.state<ProductMarketDataState>(), input.context.revision, input.context.depth,
            provider);
    co_return Result<void>{};
}

}  // namespace ozmira_halvo::services::marketdata_services
