// One provider's part of a market-data reconcile: the complete set of symbols this program wants
// from one worker connection in one domain (prices or depth), sent as one subscription request,
// with a bounded wait for the worker's acknowledgement; and the staleness guard that every
// provider's part (and a provider edit) runs, so that work planned for one sign-in, catalogue and
// provider table never lands after any of them changed.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "ozmira_shared/nats/nats_payload/market_data_subscription.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/metadata_state/product_market_data_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

using ozmira_shared::nats::nats_payload::SubscriptionOwner;
using state::metadata_state::ProviderSource;
using state::metadata_state::ProviderSources;

// Whose subscriptions the desktop program's own market-data services ask for: the word workers
// file them under, and the one the coordinators' warnings name.
inline constexpr SubscriptionOwner kDesktopSubscriptionOwner = SubscriptionOwner::halvo;
std::string_view subscription_owner_word(SubscriptionOwner owner);

// The default wait for a provider's acknowledgement (a CTP worker gets longer, see
// provider_ack_timeout).
inline constexpr std::chrono::milliseconds kProviderAckTimeout{3000};

// What a piece of work captured when it started: the signed-in user, the session key (user name,
// NUL, session token) and the own catalogue's instance (its revision: every replacement is a new
// one; 0 while no catalogue is registered).
struct ProviderWorkCapture {
    std::string username;
    std::string session_key;
    std::uint64_t catalog_instance = 0;
    friend bool operator==(const ProviderWorkCapture&, const ProviderWorkCapture&) = default;
};

// "US0002" when nobody is signed in (or the user name is blank).
ozmira_shared::Result<ProviderWorkCapture> capture_provider_work(
    const platform::shell::AppHandle& app);

// Success while the same session is signed in and the catalogue is the captured one; "US0002"
// without a session, "PC0001.staleEdit" otherwise.
ozmira_shared::Result<void> check_provider_work(const platform::shell::AppHandle& app,
                                                const ProviderWorkCapture& capture);

// What every provider of one run shares.
struct ProviderReconcileContext {
    std::chrono::milliseconds timeout = kProviderAckTimeout;
    std::uint64_t revision = 0;  // the provider table's revision the run was planned from
    bool depth = false;
};

struct ProviderReconcileInput {
    ProviderSource provider;
    ProviderWorkCapture capture;
    // The domain's providers that may still hold this program's subscriptions, as the plan found
    // them: they are asked even when their connection is no longer configured, so that a removed
    // provider's worker is told to drop what it serves.
    ProviderSources still_to_reconcile;
    ProviderReconcileContext context;
    std::set<std::string> symbols;  // ascending; empty tells the worker to serve nothing
    SubscriptionOwner owner = kDesktopSubscriptionOwner;
    // Of `symbols`, those to subscribe afresh: a worker that already holds one sends nothing new
    // for a set that names it again, so the set goes first without them, then whole.
    std::set<std::string> afresh;
};

// Sends the provider its wanted set and waits for the acknowledgement: 95 s for a CTP
// connection, else the context's timeout. Before the request and after a positive answer the
// work must still be current (`check_provider_work` and the provider table's revision):
// "PC0001.staleEdit" or "US0002". A provider the plan did not find pending must be a configured
// market-data instance ("PC0001.providerUnavailable"). With symbols to subscribe afresh, the set
// without them goes first and must be acknowledged too, both within the one acknowledgement
// deadline. A request that cannot be sent, or gets no reply, is "MD2003"; an undecodable reply
// "MD2004"; a refusal is the worker's own error; no answer in time is logged and is
// "PC0001.providerUnavailable". A pending provider that acknowledged an empty set is no longer
// pending (at the planned revision only).
boost::asio::awaitable<ozmira_shared::Result<void>> reconcile_provider_subscriptions(
    platform::shell::AppHandle app, ProviderReconcileInput input);

}  // namespace ozmira_halvo::services::marketdata_services
