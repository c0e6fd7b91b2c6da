/*
 * Resolves symbols to CQG contracts in rounds over the session's websocket. Each round sends one
 * message with the current candidate of every symbol still open, then reads frames until all
 * attempts have an outcome or the round's deadline passes. Symbols whose candidate failed enter
 * the next round with their next candidate. While a round waits, this code is the reader of the
 * session's frames, so it also answers pings and passes decoded messages through the session's
 * normal handling. The two public resolvers share the rounds and differ in whether one failed
 * symbol ends the call.
 */
#include "adapters/cqg/services/session/symbol_resolution.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <variant>

#include "adapters/cqg/domain/marketdata/market_data_dm.hpp"
#include "adapters/cqg/services/session/contract_cache.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::cqg::services::session {

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace logging = ozmira_shared::utils::logging;
namespace bounded_sink = infra::transport::bounded_sink;
using domain::metadata::CqgResolvedContract;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::error::api_error_with_detail;
using ozmira_shared::error::ApiError;

// One symbol's try within one round. The request id links CQG's answer back to the symbol, and
// `candidate` is the text actually sent, which may differ from `symbol`.
struct CqgResolutionAttempt {
    std::string symbol;
    std::uint32_t request_id = 0;
    std::string candidate;
};

using CqgAttemptOutcome = std::variant<ApiError, CqgResolvedContract>;

ApiError cqg_resolution_closed(std::string message) {
    return api_error_from_code("MD2105").with_message(message).with_key("MD2105.websocketClosed");
}

// Puts all attempts of the round into one client message and so into one websocket frame. A failed
// encoding or write therefore fails the whole round, not a single symbol.
asio::awaitable<Result<void>> send_cqg_resolution_round(
    CqgSessionRecord& session, const std::vector<CqgResolutionAttempt>& attempts) {
    webapi::ClientMsg message;
    message.information_requests.reserve(attempts.size());
    for (const CqgResolutionAttempt& attempt : attempts) {
        webapi::InformationRequest& request = message.information_requests.emplace_back();
        request.id = attempt.request_id;
        webapi::SymbolResolutionRequest& resolution = request.symbol_resolution_request.emplace();
        resolution.symbol = attempt.candidate;
        resolution.field_2 = "F";
    }
    std::vector<std::byte> bytes;
    if (auto encoded = webapi::encode_cqg_client_msg(message, bytes); !encoded)
        co_return Err(api_error_with_detail("MD2104", encoded.error().render()));
    bounded_sink::WsFrame frame{
        bounded_sink::WsFrame::Kind::binary,
        std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
    co_return co_await bounded_sink::write_cqg_ws_frame_bounded(
        session.sink, std::move(frame), bounded_sink::CqgWriteClass::control);
}

void log_cqg_resolution_queued(const CqgSessionRecord& session,
                               const CqgResolutionAttempt& attempt) {
    // Checked first so that the fields are not built when the level is off.
    if (!logging::log_enabled(logging::Level::Info, kSymbolResolutionTarget)) return;
    const std::vector<logging::LogField> fields = {
        {"broker_instance", std::string(session.broker_instance)},
        {"username", api::connection::cqg_quoted_username(session.username)},
        {"symbol", attempt.symbol},
        {"cqg_candidate", attempt.candidate}};
    logging::log_event(logging::Level::Info, kSymbolResolutionTarget,
                       "CQG symbol resolution request queued", fields);
}

// Waits for the round's answers until every attempt has an outcome, or its deadline; an error
// that ends the whole call otherwise.
asio::awaitable<Result<void>> wait_cqg_resolution_round(
    CqgSessionRecord& session, async::Receiver<CqgSessionRead>& frames,
    const std::vector<CqgResolutionAttempt>& attempts,
    std::unordered_map<std::uint32_t, CqgAttemptOutcome>& outcomes) {
    async::Clock& clock = async::clock_of(co_await asio::this_coro::executor);
    // The deadline is fixed once for the round and is not extended by arriving frames, so steady
    // market data cannot keep the round open.
    const async::Clock::time_point deadline = clock.now() + kCqgResolutionRoundWait;
    // Comparing sizes is enough: `outcomes` starts empty for the round, takes only ids of these
    // attempts and holds each id once.
    while (outcomes.size() < attempts.size()) {
        // Needed besides the timed read below, which returns a frame that is already queued
        // without looking at the deadline.
        if (clock.now() >= deadline) {
            // Frames kept coming, the answers did not: each unanswered attempt fails alone.
            for (const CqgResolutionAttempt& attempt : attempts) {
                if (outcomes.contains(attempt.request_id)) continue;
                outcomes.emplace(attempt.request_id,
                                 api_error_from_code("MD2105").with_message(
                                     "CQG symbol resolution timed out for '" + attempt.symbol +
                                     "' via '" + attempt.candidate + "'"));
            }
            break;
        }
        auto item = co_await read_cqg_session_item_until(frames, deadline);
        // No frame came before the deadline. Unlike the timeout above, this ends the whole call,
        // also when symbols are otherwise settled on their own.
        if (!item) {
            co_return Err(api_error_from_code("MD2105")
                              .with_message("CQG symbol resolution batch timed out")
                              .with_key("MD2105.batchTimedOut"));
        }
        // The item has three layers: the outer optional is empty on timeout, the result inside
        // holds a read error, and the innermost optional is empty when the stream has closed. They
        // must be unwrapped in this order.
        if (!*item) co_return Err(api_error_with_detail("WS0002", item->error()));
        if (!**item) {
            co_return Err(
                cqg_resolution_closed("CQG websocket closed during batch symbol resolution"));
        }
        bounded_sink::WsFrame& frame = ***item;
        if (frame.kind == bounded_sink::WsFrame::Kind::close) {
            co_return Err(cqg_resolution_closed(frame.payload.empty()
                                                    ? "CQG WebAPI closed while resolving symbols"
                                                    : frame.payload));
        }
        // This loop has taken the ping from the queue, so the pong must be sent here, with the
        // ping's payload returned unchanged.
        if (frame.kind == bounded_sink::WsFrame::Kind::ping) {
            bounded_sink::WsFrame pong{bounded_sink::WsFrame::Kind::pong, frame.payload};
            auto written = co_await bounded_sink::write_cqg_ws_frame_bounded(
                session.sink, std::move(pong), bounded_sink::CqgWriteClass::keepalive);
            if (!written) co_return Err(std::move(written).error());
            continue;
        }
        if (frame.kind != bounded_sink::WsFrame::Kind::binary) continue;
        auto decoded = decode_cqg_frame_payload(frame.payload);
        if (!decoded) co_return Err(std::move(decoded).error());
        // The message goes through the session's own handling first, then its answers are read.
        auto handled = co_await run_cqg_message_steps(session, *decoded);
        if (!handled) co_return Err(std::move(handled).error());
        // One message may answer several attempts, so all open ones are tried against it. Those
        // that already have an outcome keep it.
        for (const CqgResolutionAttempt& attempt : attempts) {
            if (outcomes.contains(attempt.request_id)) continue;
            CqgSymbolResolution answer =
                read_cqg_symbol_resolution_result(*decoded, attempt.request_id, attempt.symbol);
            if (auto* error = std::get_if<ApiError>(&answer)) {
                outcomes.emplace(attempt.request_id, std::move(*error));
            } else if (auto* contract = std::get_if<CqgResolvedContract>(&answer)) {
                // When the answer is neither an error nor a contract, the attempt stays open and
                // waits for a later message.
                outcomes.emplace(attempt.request_id, std::move(*contract));
            }
        }
    }
    co_return Ok;
}

}  // namespace

// Takes the next item of the frame queue, waiting at most until `deadline`. An empty outer
// optional means only that the deadline came first; a closed queue is returned as an item without
// a frame, so the caller can tell the two apart.
asio::awaitable<std::optional<CqgSessionRead>> read_cqg_session_item_until(
    async::Receiver<CqgSessionRead>& frames, async::Clock::time_point deadline) {
    // A queued item is handed out at once, even when the deadline has already passed.
    auto ready = frames.try_recv();
    if (ready) co_return std::move(*ready);
    if (ready.error() == async::TryRecvError::Closed)
        co_return CqgSessionRead(std::optional<bounded_sink::WsFrame>());
    auto woke = co_await async::select(frames.recv(), async::sleep_until(deadline));
    // Index 1 is the sleep, the second operand of the select.
    if (woke.index() == 1) co_return std::nullopt;
    std::optional<CqgSessionRead> item = std::move(std::get<0>(woke));
    if (!item) co_return CqgSessionRead(std::optional<bounded_sink::WsFrame>());
    co_return item;
}

namespace {

// The rounds over `pending`. All or nothing (`each` false): the first symbol whose last candidate
// fails ends the call with that error. Each on its own (`each` true): such a symbol is settled
// with its error and the others go on. Errors that concern the socket end the call either way.
asio::awaitable<Result<void>> run_cqg_resolution_rounds(CqgSessionRecord& session,
                                                        async::Receiver<CqgSessionRead>& frames,
                                                        std::atomic<std::uint32_t>& request_ids,
                                                        std::vector<PendingCqgSymbol> pending,
                                                        bool each,
                                                        std::vector<CqgSymbolOutcome>& settled) {
    // Each pass either settles a symbol or advances it by one candidate, so the loop ends. With A
    // having two candidates and B one, the first round sends both; if B resolves and A fails, the
    // second round sends only A's second candidate.
    while (!pending.empty()) {
        std::vector<CqgResolutionAttempt> attempts;
        attempts.reserve(pending.size());
        for (const PendingCqgSymbol& symbol : pending) {
            // A retry draws a new id, so a late answer to an earlier candidate is not taken for
            // the answer to this one.
            attempts.push_back({symbol.symbol, next_cqg_request_id(request_ids),
                                symbol.candidates[symbol.candidate_index]});
        }
        auto sent = co_await send_cqg_resolution_round(session, attempts);
        if (!sent) co_return Err(std::move(sent).error());
        for (const CqgResolutionAttempt& attempt : attempts)
            log_cqg_resolution_queued(session, attempt);
        std::unordered_map<std::uint32_t, CqgAttemptOutcome> outcomes;
        auto waited = co_await wait_cqg_resolution_round(session, frames, attempts, outcomes);
        if (!waited) co_return Err(std::move(waited).error());
        std::vector<PendingCqgSymbol> still;
        for (PendingCqgSymbol& symbol : pending) {
            const auto attempt = std::find_if(
                attempts.begin(), attempts.end(),
                [&symbol](const CqgResolutionAttempt& a) { return a.symbol == symbol.symbol; });
            const auto outcome = outcomes.find(attempt->request_id);
            // A wait that succeeds leaves an outcome for each attempt, so this only guards that
            // rule. It ends the call in both modes.
            if (outcome == outcomes.end()) {
                co_return Err(api_error_from_code("MD2105")
                                  .with_message("CQG symbol resolution missing round result for '" +
                                                symbol.symbol + "'")
                                  .with_key("MD2105.missingRoundResult"));
            }
            if (auto* contract = std::get_if<CqgResolvedContract>(&outcome->second)) {
                // Symbols are added as they settle, not in the caller's order: if A needs two
                // rounds and B one, B comes first. Callers must match by symbol, not by position.
                settled.push_back({symbol.symbol, *contract});
                continue;
            }
            // Overwritten on each failure, so the error finally reported is that of the last
            // candidate tried.
            symbol.last_error = std::get<ApiError>(outcome->second);
            ++symbol.candidate_index;
            if (symbol.candidate_index >= symbol.candidates.size()) {
                if (!each) co_return Err(std::move(*symbol.last_error));
                settled.push_back({symbol.symbol, Err(std::move(*symbol.last_error))});
                continue;
            }
            still.push_back(std::move(symbol));
        }
        pending = std::move(still);
    }
    co_return Ok;
}

std::vector<std::string> cqg_candidates_of(std::string_view symbol) {
    return domain::marketdata::build_cqg_symbol_candidates(symbol);
}

}  // namespace

asio::awaitable<Result<std::vector<CqgResolvedContract>>> resolve_cqg_symbols_batch(
    CqgSessionRecord& session, async::Receiver<CqgSessionRead>& frames,
    std::atomic<std::uint32_t>& request_ids, std::vector<std::string> symbols) {
    auto prepared = prepare_cqg_symbol_candidates(symbols, cqg_candidates_of);
    if (!prepared) co_return Err(std::move(prepared).error());
    std::vector<CqgSymbolOutcome> settled;
    // With `each` false, a symbol without a contract returns an error before it is settled.
    auto ran = co_await run_cqg_resolution_rounds(session, frames, request_ids,
                                                  std::move(*prepared), false, settled);
    if (!ran) co_return Err(std::move(ran).error());
    std::vector<CqgResolvedContract> resolved;
    resolved.reserve(settled.size());
    // The dereference relies on that: after a successful run, each settled outcome holds a
    // contract. The contracts keep the order in which the symbols settled.
    for (CqgSymbolOutcome& outcome : settled) resolved.push_back(std::move(*outcome.contract));
    co_return resolved;
}

asio::awaitable<Result<std::vector<CqgSymbolOutcome>>> resolve_cqg_symbols_each(
    CqgSessionRecord& session, async::Receiver<CqgSessionRead>& frames,
    std::atomic<std::uint32_t>& request_ids, std::vector<std::string> symbols) {
    std::vector<CqgSymbolOutcome> settled;
    std::vector<PendingCqgSymbol> pending;
    for (const std::string& symbol : symbols) {
        // One symbol at a time, so a symbol without candidates is settled alone.
        auto prepared = prepare_cqg_symbol_candidates({symbol}, cqg_candidates_of);
        if (!prepared) {
            // These outcomes are recorded before any round runs, so they stand ahead of the
            // resolved symbols in the result.
            settled.push_back({symbol, Err(std::move(prepared).error())});
            continue;
        }
        pending.push_back(std::move(prepared->front()));
    }
    // When no symbol has candidates, `pending` is empty, the rounds do not start and nothing is
    // written to the socket.
    auto ran = co_await run_cqg_resolution_rounds(session, frames, request_ids, std::move(pending),
                                                  true, settled);
    // An error that ends the rounds replaces the whole answer, including outcomes that were
    // already settled.
    if (!ran) co_return Err(std::move(ran).error());
    co_return settled;
}

}  // namespace tessaro::adapters::cqg::services::session
