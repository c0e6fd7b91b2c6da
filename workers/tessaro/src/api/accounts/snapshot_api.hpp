// The answer to `account.snapshot.req`: the account store as it stands, as the bare
// AdapterAccountSnapshot (no acknowledgement, no envelope). Any body asks for the whole snapshot.
//
// Two deadlines: accounts that have not reported within 30 seconds of the store's last reset stop
// being shown as `waiting` (they become `error` in the store itself), and a reply that cannot be
// handed to the client within 500 milliseconds is given up, since the desktop program asks again
// on its next collection cycle.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "main/result.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "state/accounts/account_state.hpp"

namespace tessaro::api::accounts::snapshot_api {

inline constexpr std::string_view kTarget = "tessaro::api::accounts::snapshot_api";

// Serves the subscription one message at a time until it ends.
boost::asio::awaitable<void> serve_account_snapshot(
    ozmira_shared::nats::nats_client::NatsClient client, std::string subject,
    ozmira_shared::nats::nats_client::NatsSubscription subscription,
    state::accounts::account_state::AccountStateStore& store);

}  // namespace tessaro::api::accounts::snapshot_api
