// The session runtime loop of a logged-on CQG websocket. It waits while the runtime is Prepared
// (ending silently when it is stopped first), registers the session's accounts, then serves one
// event at a time until the session ends: the socket's frames (every binary one through the frame
// steps: the contract metadata line, the order-status cache, contracts cached from metadata,
// recovery, the server-message handler; websocket pings are answered by the stream), a ping every
// 5 s, and the commands of the session's two lanes. It never reconnects. On its way out it removes
// its own entry from the current-session registry, publishes "disconnected" when that entry was
// still there, and marks the accounts disconnected while the account state is still its own.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "adapters/cqg/api/connection/server_msg.hpp"
#include "adapters/cqg/domain/accounts/account_directory.hpp"
#include "adapters/cqg/domain/metadata/contract_cache.hpp"
#include "adapters/cqg/services/marketdata/market_data.hpp"
#include "adapters/cqg/services/session/contract_path.hpp"
#include "adapters/cqg/services/session/cqg_account_entry.hpp"
#include "adapters/cqg/services/session/cqg_session_context.hpp"
#include "adapters/cqg/services/session/market_data_commands.hpp"
#include "adapters/cqg/state/orders/order_fill_cache.hpp"
#include "adapters/cqg/state/orders/provider_results.hpp"
#include "infra/transport/ws_client.hpp"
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

// Everything a session learns and keeps for its life, empty at start but for the account
// directory. The runtime task owns it and lends it to one step at a time, so nothing here is
// locked.
struct CqgSessionCaches {
    domain::metadata::CqgContractCache contracts;
    state::orders::CqgOrderStatusCache cached_order_statuses;
    CqgMetadataRequests contract_metadata_requests;
    CqgContractIds resolution_attempted_contract_ids;
    // The resolutions of contract ids whose last one ended with the socket (a quiet round, a
    // close, a read or write error), not with an answer: tried again, throttled as the metadata
    // requests are.
    CqgMetadataRequests resolution_retries;
    // The order statuses of messages read while a recovery pass waited on the socket, for the
    // next pass.
    std::vector<webapi::OrderStatus> statuses_read_while_recovering;
    CqgProductsByKey products;  // the product preload's catalogue
    state::orders::CqgOrderFillCache order_fills;
    state::orders::CqgPendingOperations provider_results;
    marketdata::CqgPriceRecords price_records;
    CqgDomSequences dom_sequences;  // the last depth id of each contract
    CqgWantedSubscriptions wanted;  // what the subscription batches have written
    domain::accounts::CqgAccountDirectory accounts;
};

// What one session lends each step: its transport, identity, base time, NATS client, subjects and
// caches. The runtime task holds it for the session's life and lends it to one step at a time.
struct CqgSessionRecord {
    infra::transport::bounded_sink::WsSink& sink;
    std::string_view broker_instance;
    std::string_view username;
    std::optional<std::int64_t> base_time_ms;
    const ozmira_shared::async::WallClock& clock;
    const ozmira_shared::nats::nats_client::NatsClient* nats;  // null: nothing is published
    const CqgSessionSubjects& subjects;
    CqgSessionCaches& caches;
    api::connection::CqgServerMsgPublishers& publishers;
    ::tessaro::state::accounts::cqg_account_feed::CqgAccountFeed& account_feed;
    ::tessaro::state::accounts::account_state::AccountStateStore& account_store;
};

// What the loop reads: a frame, the end of the stream (nullopt) or the read's error text.
using CqgSessionRead = Result<std::optional<infra::transport::bounded_sink::WsFrame>, std::string>;

// What the contract recovery pass reads while it resolves symbols on the session's socket, and
// where its request ids come from.
struct CqgRecoveryReads {
    ozmira_shared::async::Receiver<CqgSessionRead>& frames;
    std::atomic<std::uint32_t>& request_ids;
};

// The steps of one binary frame's payload: decode; the INFO line of its contract metadata
// reports; its order statuses cached; the contracts its metadata reports resolve cached (their
// pending metadata requests dropped) and their cached orders and fills published again; with
// `recovery`, the contract recovery pass over its statuses (and those read while the last pass
// waited), a failed pass logged at WARN ("CQG order contract on-demand resolution failed");
// then the server-message handler. An undecodable payload and a failing handler are logged at
// WARN ("CQG session loop failed to process server frame", AU0108 for the former); nothing fails
// the session.
boost::asio::awaitable<void> run_cqg_frame_steps(CqgSessionRecord& session,
                                                 std::string_view payload,
                                                 const CqgRecoveryReads* recovery = nullptr);

// What the server-message handler and the publishers are lent of the session.
api::connection::CqgServerMsgContext cqg_server_msg_context(CqgSessionRecord& session);

// The payload decoded, or AU0108 with the decoder's text as "detail".
Result<webapi::ServerMsg> decode_cqg_frame_payload(std::string_view payload);
// The steps after the decode; the handler's error when it fails. A reader that waits inside a
// command or a frame hands on every message it reads without `recovery`: the message's statuses
// are kept for the next recovery pass instead, for a pass does not run inside another.
boost::asio::awaitable<Result<void>> run_cqg_message_steps(
    CqgSessionRecord& session, webapi::ServerMsg message,
    const CqgRecoveryReads* recovery = nullptr);

// The publishers of a session's server messages: order events, provider results and fills
// through the session's order and fill tables, market data through its price records and depth
// ids.
class CqgSessionPublishers final : public api::connection::CqgServerMsgPublishers {
public:
    void log_order_snapshot_progress(
        const api::connection::CqgServerMsgContext& context,
        const std::vector<webapi::OrderStatus>& statuses,
        const std::vector<webapi::TradeSnapshotCompletion>& completions) override;
    boost::asio::awaitable<void> publish_order_events(
        const api::connection::CqgServerMsgContext& context,
        const std::vector<webapi::OrderStatus>& statuses,
        const std::vector<webapi::OrderRequestReject>& rejects) override;
    boost::asio::awaitable<void> publish_trade_fills(
        const api::connection::CqgServerMsgContext& context,
        const std::vector<webapi::OrderStatus>& statuses) override;
    boost::asio::awaitable<void> publish_market_data(
        const api::connection::CqgServerMsgContext& context,
        const webapi::ServerMsg& message) override;
};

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
