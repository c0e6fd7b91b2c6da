/*
 * Takes one decoded server message through a fixed sequence of consumers, each awaited or called
 * to its end before the next starts. The handler owns the message for the whole sequence, so the
 * publishers can borrow its parts across their suspensions. Account data is first converted into
 * the feed's own types and applied in a single batch. A Ping is answered midway, and the outcome
 * of that answer is kept aside and returned at the end. The file also holds publishers that do
 * nothing, for callers that have none to offer.
 */
#include "adapters/cqg/api/connection/server_msg.hpp"

#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::cqg::api::connection {

namespace {

namespace asio = boost::asio;
namespace logging = ozmira_shared::utils::logging;
namespace bounded_sink = infra::transport::bounded_sink;
namespace feed = ::tessaro::state::accounts::cqg_account_feed;

constexpr std::string_view kServerMsgTarget = "tessaro::adapters::cqg::api::connection::server_msg";

// The clock gives unsigned milliseconds while the Ping and Pong times are signed. A reading above
// the signed maximum is held at that maximum, so the result is never negative.
std::int64_t cqg_clock_now_ms(const ozmira_shared::async::WallClock& clock) {
    const std::uint64_t now = clock.now_unix_ms();
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(now > kMax ? kMax : now);
}

// A Pong is two times and the Ping's token: this holds one with a token of up to ~100 bytes.
constexpr std::size_t kPongRoom = 128;

// Writes over the bytes the string already has and never grows it, so the caller sizes the string
// first. On success the value is the number of bytes used, which the caller needs to trim the
// rest.
ozmira_shared::Result<std::size_t, webapi::EncodeError> encode_into(
    const webapi::ClientMsg& message, std::string& text) {
    return webapi::encode_cqg_client_msg(
        message, std::span<std::byte>(reinterpret_cast<std::byte*>(text.data()), text.size()));
}

void log_keepalive(const CqgServerMsgContext& context, std::optional<std::int64_t> rtt_ms) {
    if (!logging::log_enabled(logging::Level::Info, kServerMsgTarget)) return;
    std::vector<logging::LogField> fields = {
        {"broker_instance", std::string(context.broker_instance)},
        {"username", cqg_quoted_username(context.username)}};
    if (rtt_ms) fields.push_back({"rtt_ms", std::to_string(*rtt_ms)});
    logging::log_event(logging::Level::Info, kServerMsgTarget,
                       "CQG keepalive ping received; pong sent", fields);
}

// The feed keeps subscription ids as signed 32-bit numbers. The cast keeps the bits, so 4294967295
// becomes -1. The statuses and completions in cqg_account_message are cast the same way, which
// lets equal ids still compare equal.
std::vector<std::int32_t> signed_subscription_ids(const std::vector<std::uint32_t>& ids) {
    std::vector<std::int32_t> out;
    out.reserve(ids.size());
    for (const std::uint32_t id : ids) out.push_back(static_cast<std::int32_t>(id));
    return out;
}

feed::CqgAccountSummary cqg_account_summary(const webapi::AccountSummaryStatus& status) {
    feed::CqgAccountSummary summary;
    summary.account_id = status.account_id;
    summary.subscription_ids = signed_subscription_ids(status.subscription_ids);
    // A message that leaves the flag out counts as not deleted.
    summary.deleted = status.deleted.value_or(false);
    summary.currency = status.currency;
    summary.cleared_fields = status.cleared_fields;
    summary.failed_fields = status.failed_fields;
    summary.total_margin = status.total_margin;
    summary.position_margin = status.position_margin;
    summary.purchasing_power = status.purchasing_power;
    summary.ote = status.ote;
    summary.cash_excess = status.cash_excess;
    summary.current_balance = status.current_balance;
    summary.profit_loss = status.profit_loss;
    summary.unrealized_profit_loss = status.unrealized_profit_loss;
    return summary;
}

}  // namespace

asio::awaitable<void> NoCqgServerMsgPublishers::publish_order_events(
    const CqgServerMsgContext& /*context*/, const std::vector<webapi::OrderStatus>& /*statuses*/,
    const std::vector<webapi::OrderRequestReject>& /*rejects*/) {
    // The co_return is what makes this empty body a coroutine; without it the function would be an
    // ordinary one that has to return an awaitable. The same holds for the two below.
    co_return;
}

asio::awaitable<void> NoCqgServerMsgPublishers::publish_trade_fills(
    const CqgServerMsgContext& /*context*/, const std::vector<webapi::OrderStatus>& /*statuses*/) {
    co_return;
}

asio::awaitable<void> NoCqgServerMsgPublishers::publish_market_data(
    const CqgServerMsgContext& /*context*/, const webapi::ServerMsg& /*message*/) {
    co_return;
}

// Builds a separate copy of the three account parts and keeps the order in which the message lists
// them. Empty parts give empty vectors.
feed::CqgAccountMessage cqg_account_message(const webapi::ServerMsg& message) {
    feed::CqgAccountMessage out;
    out.trade_subscription_statuses.reserve(message.trade_subscription_statuses.size());
    for (const webapi::TradeSubscriptionStatus& status : message.trade_subscription_statuses) {
        out.trade_subscription_statuses.push_back(
            {static_cast<std::int32_t>(status.id), status.status_code});
    }
    out.account_summary_statuses.reserve(message.account_summary_statuses.size());
    for (const webapi::AccountSummaryStatus& status : message.account_summary_statuses) {
        out.account_summary_statuses.push_back(cqg_account_summary(status));
    }
    out.trade_snapshot_completions.reserve(message.trade_snapshot_completions.size());
    for (const webapi::TradeSnapshotCompletion& completion : message.trade_snapshot_completions) {
        out.trade_snapshot_completions.push_back(
            {static_cast<std::int32_t>(completion.subscription_id),
             completion.subscription_scopes});
    }
    return out;
}

std::string cqg_quoted_username(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // The backslash is escaped as well as the quote, so that an escape in the output cannot be
        // confused with a character of the name: a"b is written as "a\"b".
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::optional<std::int64_t> cqg_ping_rtt_ms(std::int64_t ping_utc_time,
                                            const ozmira_shared::async::WallClock& clock) {
    // With a stamp of 1200 and a clock at 1500 the result is 300. A stamp of 0 or less ends here,
    // and a clock at 1100 ends at the check below instead of giving -100.
    if (ping_utc_time <= 0) return std::nullopt;
    const std::int64_t now = cqg_clock_now_ms(clock);
    if (now < ping_utc_time) return std::nullopt;
    return now - ping_utc_time;
}

// The ping comes by value, so its token stays valid in the coroutine's frame. The sink and the
// clock are borrowed and must outlive the await.
asio::awaitable<Result<void>> send_cqg_pong(webapi::Ping ping, bounded_sink::WsSink& sink,
                                            const ozmira_shared::async::WallClock& clock) {
    webapi::ClientMsg message;
    webapi::Pong& pong = message.pong.emplace();
    pong.token = std::move(ping.token);
    pong.ping_utc_time = ping.ping_utc_time;
    pong.pong_utc_time = cqg_clock_now_ms(clock);
    // Encoded straight into the frame's text: room for a Pong with a token of ordinary length,
    // the exact room asked for when it is longer.
    bounded_sink::WsFrame frame{bounded_sink::WsFrame::Kind::binary, std::string(kPongRoom, '\0')};
    auto encoded = encode_into(message, frame.payload);
    // Only a lack of room leads to a second attempt: with 128 bytes remaining and 300 required,
    // the payload grows to 300 and the message is encoded again from the start. Any other encoding
    // error, or a failure of the second attempt, goes to the AU0108 return below.
    if (!encoded && encoded.error().remaining < encoded.error().required) {
        frame.payload.resize(encoded.error().required);
        encoded = encode_into(message, frame.payload);
    }
    if (!encoded) {
        co_return Err(
            ozmira_shared::error::api_error_with_detail("AU0108", encoded.error().render()));
    }
    // Cuts the payload to the bytes written. Otherwise the unused zero bytes of the buffer would
    // be sent as part of the binary frame.
    frame.payload.resize(*encoded);
    auto written = co_await bounded_sink::write_cqg_ws_frame_bounded(
        sink, std::move(frame), bounded_sink::CqgWriteClass::keepalive);
    co_return written;
}

asio::awaitable<Result<void>> handle_cqg_server_msg(CqgDecodedServerMsg decoded,
                                                    CqgServerMsgContext& context) {
    if (!decoded) co_return Err(std::move(decoded).error());
    // Refers into the decoded parameter, which lives in this coroutine's frame, so it stays valid
    // through every co_await below.
    const webapi::ServerMsg& message = *decoded;
    CqgServerMsgPublishers& publishers = context.publishers;
    publishers.log_order_snapshot_progress(context, message.order_statuses,
                                           message.trade_snapshot_completions);
    co_await publishers.publish_order_events(context, message.order_statuses,
                                             message.order_request_rejects);
    co_await publishers.publish_trade_fills(context, message.order_statuses);
    // The feed is called only when at least one of the three parts has entries; a message with
    // prices alone never reaches it. The call is synchronous, so the batch has been applied before
    // the Pong is written.
    if (!message.trade_subscription_statuses.empty() || !message.account_summary_statuses.empty() ||
        !message.trade_snapshot_completions.empty()) {
        const feed::CqgAccountMessage accounts = cqg_account_message(message);
        context.account_feed.apply_account_batch(context.account_store, accounts);
    }
    Result<void> pong_sent = Ok;
    if (message.ping) {
        // A copy, because send_cqg_pong consumes its ping while the message itself is const and is
        // read again by publish_market_data.
        webapi::Ping ping = *message.ping;
        // Measured before the Pong is written, so the time spent waiting on the socket is not
        // counted in the logged figure.
        const std::optional<std::int64_t> rtt_ms =
            cqg_ping_rtt_ms(ping.ping_utc_time, context.clock);
        pong_sent = co_await send_cqg_pong(std::move(ping), context.sink, context.clock);
        // The line states that the Pong was sent, so it is written only after a successful write.
        // Without a usable stamp it is still written, but has no rtt_ms field.
        if (pong_sent) log_keepalive(context, rtt_ms);
    }
    // A failed Pong has closed the socket, so the session ends either way; the prices and depth
    // that arrived with the Ping still reach their subscribers.
    co_await publishers.publish_market_data(context, message);
    co_return pong_sent;
}

}  // namespace tessaro::adapters::cqg::api::connection
