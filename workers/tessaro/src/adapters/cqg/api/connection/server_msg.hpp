// Every server message a reader of the CQG session's socket decodes goes through one handler,
// awaited inside the reader's task: order statuses and request rejects to the order-event
// publisher, order statuses to the fill publisher, the trade subscription and account summary
// parts to the account feed, the server's Ping answered with a Pong, then the market data.
// Handler calls of one session never overlap, so messages are handled in arrival order.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/cqg/webapi/codec.hpp"
#include "infra/transport/bounded_sink.hpp"
#include "main/result.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "state/accounts/cqg_account_feed.hpp"

namespace tessaro::adapters::cqg::services::session {
struct CqgSessionCaches;
}  // namespace tessaro::adapters::cqg::services::session

namespace tessaro::adapters::cqg::api::connection {

using ozmira_shared::error::ApiError;

struct CqgServerMsgContext;

// The publishers the handler feeds, with whatever session caches and publishing handles they
// need. Each completes without a result and logs its own failures.
class CqgServerMsgPublishers {
public:
    virtual ~CqgServerMsgPublishers() = default;

    // One info line when an order status is flagged as a snapshot or a completion is present.
    virtual void log_order_snapshot_progress(
        const CqgServerMsgContext& context, const std::vector<webapi::OrderStatus>& statuses,
        const std::vector<webapi::TradeSnapshotCompletion>& completions) = 0;
    virtual boost::asio::awaitable<void> publish_order_events(
        const CqgServerMsgContext& context, const std::vector<webapi::OrderStatus>& statuses,
        const std::vector<webapi::OrderRequestReject>& rejects) = 0;
    virtual boost::asio::awaitable<void> publish_trade_fills(
        const CqgServerMsgContext& context, const std::vector<webapi::OrderStatus>& statuses) = 0;
    // Reads the market-data subscription statuses and the real-time market data.
    virtual boost::asio::awaitable<void> publish_market_data(const CqgServerMsgContext& context,
                                                             const webapi::ServerMsg& message) = 0;
};

// Publishes nothing.
class NoCqgServerMsgPublishers final : public CqgServerMsgPublishers {
public:
    void log_order_snapshot_progress(const CqgServerMsgContext&,
                                     const std::vector<webapi::OrderStatus>&,
                                     const std::vector<webapi::TradeSnapshotCompletion>&) override {
    }
    boost::asio::awaitable<void> publish_order_events(
        const CqgServerMsgContext&, const std::vector<webapi::OrderStatus>&,
        const std::vector<webapi::OrderRequestReject>&) override;
    boost::asio::awaitable<void> publish_trade_fills(
        const CqgServerMsgContext&, const std::vector<webapi::OrderStatus>&) override;
    boost::asio::awaitable<void> publish_market_data(const CqgServerMsgContext&,
                                                     const webapi::ServerMsg&) override;
};

// What a reader lends the handler for one message; everything is borrowed.
struct CqgServerMsgContext {
    std::string_view broker_instance;
    std::string_view username;
    infra::transport::bounded_sink::WsSink& sink;  // exclusive while the handler runs
    const ozmira_shared::async::WallClock& clock;  // Unix milliseconds
    // The event subjects; a subject that could not be built is absent.
    std::optional<std::string_view> price_subject;
    std::optional<std::string_view> dom_subject;
    std::optional<std::string_view> order_subject;
    std::optional<std::string_view> fill_subject;
    CqgServerMsgPublishers& publishers;
    ::tessaro::state::accounts::cqg_account_feed::CqgAccountFeed& account_feed;
    ::tessaro::state::accounts::account_state::AccountStateStore& account_store;
    // What the session runtime lends besides, for the publishers that keep tables of the
    // session's own; absent where a reader has none of it (the logon's reads).
    const ozmira_shared::nats::nats_client::NatsClient* nats = nullptr;
    std::optional<std::int64_t> base_time_ms = std::nullopt;
    services::session::CqgSessionCaches* session = nullptr;
};

// The decode outcome of one frame: the message, or the error decoding it gave.
using CqgDecodedServerMsg = Result<webapi::ServerMsg, ApiError>;

// A decode error is returned unchanged and nothing else happens. Otherwise: the snapshot progress
// line, order events, fills, the account feed, the Pong when the message carries a Ping (with one
// keepalive line), then the market data. A failed Pong is returned after the market data has
// still been published. Never retries and never closes the socket.
boost::asio::awaitable<Result<void>> handle_cqg_server_msg(CqgDecodedServerMsg decoded,
                                                           CqgServerMsgContext& context);

// Answers a Ping: a ClientMsg holding only the Pong (the ping's token when it had one, its time,
// the clock's now), written within the 1-second keepalive class. AU0108 when it cannot be
// encoded, the write's WS0002 when it is not written.
boost::asio::awaitable<Result<void>> send_cqg_pong(webapi::Ping ping,
                                                   infra::transport::bounded_sink::WsSink& sink,
                                                   const ozmira_shared::async::WallClock& clock);

// now - ping_utc_time in milliseconds; absent (and the clock not read) for a stamp of 0 or below,
// and absent when the local clock is behind the stamp.
std::optional<std::int64_t> cqg_ping_rtt_ms(std::int64_t ping_utc_time,
                                            const ozmira_shared::async::WallClock& clock);

// A user name as the CQG log lines record it: quoted, with '"' and '\\' escaped.
std::string cqg_quoted_username(std::string_view text);

// The parts of a server message the account feed reads.
::tessaro::state::accounts::cqg_account_feed::CqgAccountMessage cqg_account_message(
    const webapi::ServerMsg& message);

}  // namespace tessaro::adapters::cqg::api::connection
