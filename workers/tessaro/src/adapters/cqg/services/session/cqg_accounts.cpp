/*
 * Asks CQG for the accounts of the logged-on user and turns the answer into two parallel lists.
 * fetch_cqg_accounts encodes and writes the request, then waits in a loop that reads frames,
 * answers pings and hands each decoded message to extract_cqg_accounts_report. That function tells
 * three cases apart: no answer yet, an error, or the lists. It uses the connection's reader and
 * sink directly, so nothing else may read from the socket during the fetch.
 */
#include "adapters/cqg/services/session/cqg_accounts.hpp"

#include <utility>

#include "adapters/cqg/api/connection/server_msg.hpp"
#include "adapters/cqg/services/session/cqg_logon.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::cqg::services::session {

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace bounded_sink = infra::transport::bounded_sink;
namespace logging = ozmira_shared::utils::logging;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::error::api_error_with_detail;
using ozmira_shared::error::ApiError;

constexpr std::string_view kAccountsTarget =
    "tessaro::adapters::cqg::services::session::cqg_session_service";
constexpr std::uint32_t kCqgReportFailureStatus = 100;

// The errors made here share one code, and the key tells a timeout, a closed socket and a failed
// request apart.
ApiError cqg_accounts_error(std::string_view message, std::string_view key) {
    return api_error_from_code("AU0110").with_message(message).with_key(key);
}

void log_cqg_accounts_line(std::string_view message, std::string_view broker_instance,
                           std::string_view username, const logging::LogField* extra) {
    // The level is tested first so that the fields are not built for a line that would not be
    // written.
    if (!logging::log_enabled(logging::Level::Info, kAccountsTarget)) return;
    std::vector<logging::LogField> fields = {
        {"broker_instance", std::string(broker_instance)},
        {"username", api::connection::cqg_quoted_username(username)}};
    if (extra != nullptr) fields.push_back(*extra);
    logging::log_event(logging::Level::Info, kAccountsTarget, message, fields);
}

}  // namespace

webapi::ClientMsg build_cqg_accounts_request() {
    webapi::ClientMsg message;
    webapi::InformationRequest& request = message.information_requests.emplace_back();
    request.id = kCqgAccountsRequestId;
    // The emplace is what makes the accounts request present in the message; without it the
    // information request would carry nothing but its id.
    request.accounts_request.emplace().field_1 = false;
    return message;
}

std::optional<Result<CqgAccountsFetch>> extract_cqg_accounts_report(
    const webapi::ServerMsg& message) {
    // Reports with other ids are passed over, and the first with the matching id is taken. It
    // stays a pointer into `message`, so the account data has to be copied out before the message
    // goes away.
    const webapi::InformationReport* report = nullptr;
    for (const webapi::InformationReport& candidate : message.information_reports) {
        if (candidate.id == kCqgAccountsRequestId) {
            report = &candidate;
            break;
        }
    }
    // User messages matter only when the report is absent: a message that carries both is judged
    // by its report alone. With neither, nullopt tells the loop to read on.
    if (report == nullptr) {
        if (message.user_messages.empty()) return std::nullopt;
        return Result<CqgAccountsFetch>(Err(api_error_from_code("AU0110").with_message(
            cqg_server_text(message.user_messages.front().text))));
    }
    // A status of 99 still counts as an answer to be read, 100 and above as a failure. The
    // server's text is used when it sent one, otherwise a fixed sentence.
    if (report->status_code >= kCqgReportFailureStatus) {
        return Result<CqgAccountsFetch>(Err(
            cqg_accounts_error(report->text_message ? cqg_server_text(*report->text_message)
                                                    : std::string("CQG accounts request failed"),
                               "AU0110.accountsRequestFailed")));
    }
    // A successful report without an accounts part gives two empty lists, not an error, so callers
    // must cope with a user who has no accounts.
    CqgAccountsFetch fetched;
    if (report->accounts_report) {
        for (const webapi::Brokerage& brokerage : report->accounts_report->brokerages) {
            for (const webapi::SalesSeries& series : brokerage.sales_series) {
                for (const webapi::Account& account : series.accounts) {
                    const std::string_view number =
                        ozmira_shared::utils::white_space::trim_white_space(
                            account.brokerage_account_number);
                    // An account is left out when its number is blank after trimming or it is
                    // marked unauthorized. A missing mark counts as authorized.
                    if (number.empty() || account.is_unauthorized.value_or(false)) continue;
                    // Both lists are filled in the same step, which keeps their indexes in line; a
                    // filter applied to just one of them would break that. The number is a view
                    // into the message and is copied for each list.
                    fetched.account_numbers.emplace_back(number);
                    fetched.entries.push_back({std::string(number), account.account_id,
                                               account.cleared_by_statements.value_or(false)});
                }
            }
        }
    }
    return Result<CqgAccountsFetch>(std::move(fetched));
}

namespace {

// The wait for the report, frame by frame.
asio::awaitable<Result<CqgAccountsFetch>> await_cqg_accounts_report(
    std::string_view broker_instance, std::string_view username, CqgWsReader& reader,
    bounded_sink::WsSink& sink, const async::WallClock& clock) {
    for (;;) {
        // The result has three layers, opened one by one below: the timeout, the read error, and
        // the empty optional that means the stream has ended. The frame itself is reached only
        // after all three have been tested.
        auto read = co_await async::timeout(kCqgAccountsFrameWait, reader.read_frame());
        if (!read) {
            co_return Err(cqg_accounts_error("CQG accounts request timed out",
                                             "AU0110.accountsRequestTimedOut"));
        }
        if (!*read) co_return Err(api_error_with_detail("WS0002", read->error()));
        if (!**read) {
            co_return Err(cqg_accounts_error("CQG WebAPI closed before returning accounts",
                                             "AU0110.accountsWebsocketClosed"));
        }
        bounded_sink::WsFrame& frame = ***read;
        using Kind = bounded_sink::WsFrame::Kind;
        if (frame.kind == Kind::text || frame.kind == Kind::pong) continue;
        if (frame.kind == Kind::ping) {
            // The pong returns the ping's own payload, as the websocket protocol requires. The
            // payload is moved out, so the frame must not be read afterwards, and the loop goes
            // straight on to the next one.
            bounded_sink::WsFrame pong{Kind::pong, std::move(frame.payload)};
            auto sent = co_await bounded_sink::write_cqg_ws_frame_bounded(
                sink, std::move(pong), bounded_sink::CqgWriteClass::keepalive);
            if (!sent) co_return Err(std::move(sent).error());
            continue;
        }
        if (frame.kind == Kind::close) {
            // A close frame with a payload reports that payload as the error message; an empty one
            // gets the fixed sentence.
            co_return Err(cqg_accounts_error(
                frame.payload.empty() ? std::string("CQG WebAPI closed while requesting accounts")
                                      : cqg_server_text(frame.payload),
                "AU0110.accountsWebsocketClosed"));
        }
        // Text, pong, ping and close frames have been dealt with above, so what is left is decoded
        // as a CQG message. A decoding failure ends the fetch rather than skipping the frame.
        const auto* bytes = reinterpret_cast<const std::byte*>(frame.payload.data());
        auto decoded = webapi::decode_cqg_server_msg(std::span(bytes, frame.payload.size()));
        if (!decoded) co_return Err(api_error_with_detail("AU0108", decoded.error().render()));
        webapi::ServerMsg& message = *decoded;
        if (message.ping) {
            // The ping is answered first; the rest of the same message is then read as if it had
            // come alone, so a report travelling with a ping is not lost.
            webapi::Ping ping = *message.ping;
            // The round trip is taken before the pong is sent, because sending moves the ping away
            // and would add its own waiting time.
            const std::optional<std::int64_t> rtt_ms =
                api::connection::cqg_ping_rtt_ms(ping.ping_utc_time, clock);
            auto pong = co_await api::connection::send_cqg_pong(std::move(ping), sink, clock);
            if (!pong) co_return Err(std::move(pong).error());
            const logging::LogField rtt{
                "rtt_ms", rtt_ms ? "Some(" + std::to_string(*rtt_ms) + ")" : std::string("None")};
            log_cqg_accounts_line("CQG ping received during accounts fetch; pong sent",
                                  broker_instance, username, &rtt);
        }
        // An error from the report ends the loop just like the lists do; only nullopt leads to
        // another read.
        if (auto answer = extract_cqg_accounts_report(message)) co_return std::move(*answer);
    }
}

}  // namespace

asio::awaitable<Result<CqgAccountsFetch>> fetch_cqg_accounts(std::string_view broker_instance,
                                                             std::string_view username,
                                                             CqgWsReader& reader,
                                                             bounded_sink::WsSink& sink,
                                                             const async::WallClock& clock) {
    std::vector<std::byte> bytes;
    if (auto encoded = webapi::encode_cqg_client_msg(build_cqg_accounts_request(), bytes);
        !encoded) {
        co_return Err(api_error_with_detail("AU0106", encoded.error().render()));
    }
    bounded_sink::WsFrame request{
        bounded_sink::WsFrame::Kind::binary,
        std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
    // The request must be written before the wait begins, and a failed write ends the fetch
    // without reading anything.
    auto written = co_await bounded_sink::write_cqg_ws_frame_bounded(
        sink, std::move(request), bounded_sink::CqgWriteClass::control);
    if (!written) co_return Err(std::move(written).error());
    log_cqg_accounts_line("CQG accounts request sent", broker_instance, username, nullptr);

    // The limit per frame starts anew with each frame, so this outer one bounds the sum. With a
    // ping every 9 s each read succeeds at 9, 18 and 27 s, and the fetch still ends at 30 s.
    auto fetched = co_await async::timeout(
        kCqgAccountsFetchWait,
        await_cqg_accounts_report(broker_instance, username, reader, sink, clock));
    // The outer timeout gives the same message and key as the one on a single frame, so callers
    // see one kind of timeout.
    if (!fetched) {
        co_return Err(
            cqg_accounts_error("CQG accounts request timed out", "AU0110.accountsRequestTimedOut"));
    }
    if (!*fetched) co_return Err(std::move(*fetched).error());
    // Counts the accounts kept, after blank and unauthorized ones were dropped.
    const logging::LogField count{"account_count",
                                  std::to_string((*fetched)->account_numbers.size())};
    log_cqg_accounts_line("CQG accounts response received", broker_instance, username, &count);
    co_return std::move(**fetched);
}

}  // namespace tessaro::adapters::cqg::services::session
