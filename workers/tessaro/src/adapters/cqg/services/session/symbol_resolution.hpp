// Canonical symbols resolved to CQG contracts inside a session's runtime task, in rounds: each
// round asks CQG for the next candidate CQG symbol of every symbol still pending, all in one
// client message, and waits at most 10 s for the answers. While it waits it reads the session's
// frames itself and hands every message on as the runtime loop does (prices, orders and fills keep
// flowing), then looks into it for its own answers. The result is all or nothing; nothing is
// cached here.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapters/cqg/services/session/cqg_session_loop.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/queue.hpp"

namespace tessaro::adapters::cqg::services::session {

inline constexpr std::string_view kSymbolResolutionTarget =
    "tessaro::adapters::cqg::services::session::cqg_session_service::symbol_resolution";
inline constexpr std::chrono::seconds kCqgResolutionRoundWait{10};

// The next item of the session's reads, or none once `deadline` has passed first; an item that is
// already there is taken before the clock is looked at. The reads' end is an item too (the end of
// the stream).
boost::asio::awaitable<std::optional<CqgSessionRead>> read_cqg_session_item_until(
    ozmira_shared::async::Receiver<CqgSessionRead>& frames,
    ozmira_shared::async::Clock::time_point deadline);

// One record per input symbol (a symbol given twice gives two), ordered by round and within a
// round by input order; or the first error:
// - "MD2104.noCandidates" for the first symbol without a candidate, before anything is sent;
// - a failed encoding (MD2104, "detail"), a failed write (WS0002);
// - a quiet socket for a round's 10 s ("MD2105.batchTimedOut"), its end or a close
//   ("MD2105.websocketClosed"), a read error (WS0002), an undecodable frame (AU0108), the
//   handler's failure;
// - the last candidate's error of a symbol: CQG's failure (MD2104, "MD2104.requestFailed" without
//   CQG's text), a deleted contract ("MD2104.expiredContract"), or the per-attempt MD2105 when
//   frames kept arriving and this attempt's answer did not.
// Each attempt takes a fresh request id from `request_ids`.
boost::asio::awaitable<Result<std::vector<domain::metadata::CqgResolvedContract>>>
resolve_cqg_symbols_batch(CqgSessionRecord& session,
                          ozmira_shared::async::Receiver<CqgSessionRead>& frames,
                          std::atomic<std::uint32_t>& request_ids,
                          std::vector<std::string> symbols);

// One symbol's outcome of a per-symbol run.
struct CqgSymbolOutcome {
    std::string symbol;
    Result<domain::metadata::CqgResolvedContract> contract;
};

// The same rounds and messages, each symbol settled on its own: a symbol without candidates
// ("MD2104.noCandidates") or whose last candidate failed is returned with its error instead of
// ending the call, so one wrong guess among several does not drop the others. What concerns the
// socket (a quiet round, its end or a close, a read or write error, an undecodable frame, the
// handler's failure) still ends the call. Outcomes in the order settled: those without candidates
// first, then by round.
boost::asio::awaitable<Result<std::vector<CqgSymbolOutcome>>> resolve_cqg_symbols_each(
    CqgSessionRecord& session, ozmira_shared::async::Receiver<CqgSessionRead>& frames,
    std::atomic<std::uint32_t>& request_ids, std::vector<std::string> symbols);

}  // namespace tessaro::adapters::cqg::services::session
