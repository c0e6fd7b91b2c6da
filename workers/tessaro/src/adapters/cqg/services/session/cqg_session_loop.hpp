// The session runtime loop of a logged-on CQG websocket. It waits while the runtime is Prepared
// (ending silently when it is stopped first), registers the session's accounts, then serves one
// event at a time until the session ends: the socket's frames (every binary one through the frame
// steps: the contract metadata line, the order-status cache, contracts cached from metadata,
// recovery, the server-message handler; websocket pings are answered by the stream), a ping every
// 5 s, and the commands of the session's two lanes. It never reconnects. On its way out it removes
// its own entry from the current-session registry, publishes "disconnected" when that entry was
// still there, and marks the accounts disconnected while the account state is still its own.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "adapters/cqg/api/connection/server_msg.hpp"
#include "adapters/cqg/domain/accounts/account_directory.hpp"
#include "adapters/cqg/domain/metadata/contract_cache.hpp"
#include "adapters/cqg/services/session/contract_path.hpp"
#include "adapters/cqg/services/session/cqg_account_entry.hpp"
#include "adapters/cqg/services/session/cqg_session_context.hpp"
#include "adapters/cqg/services/session/market_data_commands.hpp"
#include "adapters/cqg/state/orders/order_fill_cache.hpp"
#include "adapters/cqg/state/orders/provider_results.hpp"
#include "infra/transport/ws_client.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/subject.hpp"

namespace tessaro::adapters::cqg::services::session {

// What the connect flow hands to the session runtime task; the task owns all of it. The context,
// clock, publishers, feed and store are the worker's and outlive every runtime task.
struct CqgSessionLaunch {
    std::unique_ptr<infra::transport::ws_client::WsClientConnection> connection;
    std::string username;
    std::string broker_instance;
    std::optional<std::int64_t> base_time_ms;
    std::vector<CqgAccountEntry> account_entries;
    CqgRuntimeStateReceiver state_rx;
    std::uint64_t generation = 0;
    ozmira_shared::async::Receiver<CqgSessionBusEntry> first_lane;
    ozmira_shared::async::Receiver<CqgSessionBusEntry> second_lane;
    std::uint32_t account_summary_subscription_id = 0;
    CqgSessionContext* context = nullptr;
    const ozmira_shared::async::WallClock* clock = nullptr;
    api::connection::CqgServerMsgPublishers* publishers = nullptr;
    ::tessaro::state::accounts::cqg_account_feed::CqgAccountFeed* account_feed = nullptr;
    ::tessaro::state::accounts::account_state::AccountStateStore* account_store = nullptr;
    // Where the session's events go; without them nothing is published.
    std::optional<ozmira_shared::nats::nats_client::NatsClient> nats;
    std::optional<ozmira_shared::nats::BrokerSubjectScope> subject_scope;
};

// The period of the websocket pings of a session; the first is due at activation, and a late one
// puts the next a full period after it.
inline constexpr std::chrono::seconds kCqgKeepaliveInterval{5};
// Websocket items served in a row after which each round first looks at the due ping and the
// second lane without waiting.
inline constexpr std::uint8_t kCqgSessionBurst = 32;

// The six event subjects of a session, built once; one that cannot be built is absent and every
// publication needing it is skipped. sys.conn.evt is built only at the end.
struct CqgSessionSubjects {
    std::optional<std::string> ping;     // sys.ping.evt
    std::optional<std::string> price;    // mktdata.price.evt
    std::optional<std::string> dom;      // mktdata-dom.price.evt
    std::optional<std::string> order;    // trade.order.evt
    std::optional<std::string> fill;     // trade.fill.evt
    std::optional<std::string> product;  // metadata.product.evt
};

CqgSessionSubjects build_cqg_session_subjects(
    const std::optional<ozmira_shared::nats::BrokerSubjectScope>& scope);

using CqgPriceRecords =
    std::unordered_map<std::string, ozmira_shared::nats::nats_payload::MarketDataPrice,
                       domain::metadata::CqgSymbolKeyHash, std::equal_to<>>;

// Everything a session learns and keeps for its life, empty at start but for the account
// directory. The runtime task owns it and lends it to one step at a time, so nothing here is
// locked.
struct CqgSessionCaches {
    domain::metadata::CqgContractCache contracts;
    state::orders::CqgOrderStatusCache cached_order_statuses;
    CqgMetadataRequests contract_metadata_requests;
    CqgContractIds resolution_attempted_contract_ids;
    CqgProductsByKey products;  // the product preload's catalogue
    state::orders::CqgOrderFillCache order_fills;
    state::orders::CqgPendingOperations provider_results;
    CqgPriceRecords price_records;
    CqgDomSequences dom_sequences;
    CqgWantedSubscriptions wanted;  // what the subscription batches have written
    domain::accounts::CqgAccountDirectory accounts;
};

// What the loop reads: a frame, the end of the stream (nullopt) or the read's error text.
using CqgSessionRead = Result<std::optional<infra::transport::bounded_sink::WsFrame>, std::string>;

// The socket as the loop's rounds see it: the reads, delivered in order on `frames`, and the
// write half.
struct CqgSessionIo {
    ozmira_shared::async::Receiver<CqgSessionRead>& frames;
    infra::transport::bounded_sink::WsSink& sink;
};

// Spawned once per logon; owns the launch.
boost::asio::awaitable<void> run_cqg_session_loop(CqgSessionLaunch launch);

// The loop over a socket of the caller's: the whole life of a runtime (activation wait, rounds,
// ending) as run_cqg_session_loop runs it, owning the launch, with `launch.connection` unused (it
// may be null) and no pong observer. For tests that feed the frames themselves.
boost::asio::awaitable<void> run_cqg_session_loop_over(CqgSessionLaunch launch, CqgSessionIo io);

}  // namespace tessaro::adapters::cqg::services::session
