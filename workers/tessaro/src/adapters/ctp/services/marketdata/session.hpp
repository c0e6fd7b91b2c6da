// The market side of one CTP login: its instrument catalogue, the two subscription engines
// (prices and depth) whose owners' wanted sets make the native target, the contract keys with a
// confirmed native subscription, and the freshness gate of published depth; the query that builds
// the catalogue from the front's instrument list, the reconcile that brings the native
// subscriptions to the target one key at a time, and the handler of the four market requests.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adapters/ctp/deadline.hpp"
#include "adapters/ctp/domain/marketdata/catalogue.hpp"
#include "adapters/ctp/domain/marketdata/depth.hpp"
#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/native/read_query.hpp"
#include "main/result.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_subscription.hpp"
#include "ozmira_subscriptions/api/subscriptions/subscription_api.hpp"

namespace tessaro::adapters::ctp::native {
struct CtpNativeSession;
}

namespace tessaro::adapters::ctp::services::marketdata {

using ozmira_subscriptions::api::subscriptions::subscription_api::SubscriptionApi;

// The four market requests, numbered as the session tags them.
enum class CtpMarketRequestKind : std::uint8_t {
    product_list = 1,
    contract_list = 2,
    price_subscription = 3,
    depth_subscription = 4,
};

struct CtpMarketState {
    // The engines of mktdata.subscribe.req and mktdata_dom.subscribe.req, made empty by the runner
    // once the login went through. An engine is an identity and never moves, hence the pointers.
    std::unique_ptr<SubscriptionApi> price_subscriptions;
    std::unique_ptr<SubscriptionApi> dom_subscriptions;
    // Replaced whole by a completed instrument query, and only by one.
    domain::marketdata::CtpInstrumentCatalogue catalogue;
    bool catalogue_loaded = false;
    // The contract keys the front confirmed a subscription for.
    std::set<std::string, std::less<>> native_subscriptions;
    domain::marketdata::CtpTickTimes tick_times;
    // The last trade of every contract published, which the positions are marked to.
    domain::marketdata::CtpLastPrices last_prices;
    // The price limits of each contract's trading day, which answer the new-order check without a
    // depth read of its own while they are of the session's trading day.
    domain::marketdata::CtpHeldDayLimits day_limits;
};

// Where the market side sends what it takes from the native lanes: depth goes out on the worker's
// price and depth subjects, trade-control events wait in `deferred_events` for the order session.
struct CtpMarketOutlet {
    const ozmira_shared::nats::nats_client::NatsClient& client;
    const WorkerIdentity& identity;
    std::vector<native::CtpNativeEvent>& deferred_events;
    std::optional<deadline::CtpLogSpan> span;
};

// Builds a new catalogue from the front's instrument list (a read query of Instruments, its
// events of other owners handed to `foreign` as they come) and installs it into `market` when it
// agrees with the live subscriptions: every subscribed key in both catalogues under one
// instrument, or in neither (else CT0001.queryFailed and a WARN naming the key). A query that
// fails, or is abandoned where it waits, leaves `market` as it was.
boost::asio::awaitable<Result<void>> query_native_instrument_catalogue(
    CtpMarketState& market, native::CtpNativeSession& session,
    native::CtpForeignEventRoute foreign);

// The catalogue query as the stage "instrument_query" (90 s); its expiry is CT0001.queryTimeout.
boost::asio::awaitable<Result<void>> query_ctp_instruments(CtpMarketState& market,
                                                           native::CtpNativeSession& session,
                                                           native::CtpForeignEventRoute foreign);

using CtpContractKeys = std::set<std::string, std::less<>>;

// The native target of a request on `engine`: its applied set with `action` applied (none: as it
// stands), and the applied set of `other`.
CtpContractKeys ctp_native_market_target(
    const SubscriptionApi& engine,
    const std::optional<
        ozmira_subscriptions::api::subscriptions::subscription_api::SubscriptionAction>& action,
    const SubscriptionApi& other);

// What brings `native` to `target`: the keys to unsubscribe, then those to subscribe, each in key
// order.
struct CtpNativeMarketChanges {
    std::vector<std::string> unsubscribe;
    std::vector<std::string> subscribe;
};
CtpNativeMarketChanges ctp_native_market_changes(const CtpContractKeys& native,
                                                 const CtpContractKeys& target);

// Replaces the wanted set of `request`'s owner in the engine of `kind` (price or depth) and brings
// the native subscriptions to the union of both engines' applied sets, that engine's with its new
// action: unsubscribes first, then subscribes, each in key order, each key's native call awaited
// to the front's confirmation before the next; every other event goes out through `outlet`. The
// engine's refusal is MD1002 with its text; a key the catalogue lacks CT0001.capabilityUnavailable.
// The begun action is completed with the outcome.
boost::asio::awaitable<Result<void>> subscribe_native_market_data(
    CtpMarketState& market, native::CtpNativeSession& session,
    const ozmira_shared::nats::nats_payload::ReconcileMarketDataService& request,
    CtpMarketRequestKind kind, CtpMarketOutlet& outlet);

// One reply of a market request ({"ok":true,"data":null} or the error) as the stage "market_ack".
boost::asio::awaitable<Result<void>> ack_ctp_market_request(
    const ozmira_shared::nats::nats_client::NatsClient& client, const std::string& reply_to,
    Result<void> outcome, std::optional<deadline::CtpLogSpan> span = std::nullopt);

// One request of `kind`, answered once (nothing without a reply subject). Refusals of the request
// are answered and leave the session going; a failed catalogue query or reconcile is answered and
// then returned, as is a reply that could not be sent.
boost::asio::awaitable<Result<void>> handle_ctp_market_request(
    ozmira_shared::nats::nats_client::NatsMessage message, CtpMarketRequestKind kind,
    CtpMarketState& market, native::CtpNativeSession& session, CtpMarketOutlet& outlet);

}  // namespace tessaro::adapters::ctp::services::marketdata
