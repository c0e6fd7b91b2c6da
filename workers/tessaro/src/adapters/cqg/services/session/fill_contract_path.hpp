// The fill half of the contract recovery's republish step: the cached fills of contracts that have
// just been resolved, published again with the contract's canonical id and fields wherever their
// contract id is not that one yet. Runs on the session's runtime task, which owns the fill cache.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <string_view>

#include "adapters/cqg/domain/metadata/contract_cache.hpp"
#include "adapters/cqg/services/session/contract_path.hpp"
#include "adapters/cqg/services/session/cqg_session_loop.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"

namespace tessaro::adapters::cqg::services::session {

inline constexpr std::string_view kFillContractPathTarget =
    "tessaro::adapters::cqg::services::trades::trade_fills";

// `fill` brought to `contract`: its contract id the canonical symbol, exchange, product and
// contract date the symbol's three backslash-separated pieces (each absent when missing or
// empty), the broker's contract symbol the CQG one (absent when there is none), stamped
// `sent_to_nats_ms`; every other member as it was.
ozmira_shared::nats::nats_payload::TradeFill recovered_cqg_fill(
    ozmira_shared::nats::nats_payload::TradeFill fill,
    const domain::metadata::CqgResolvedContract& contract, std::uint64_t sent_to_nats_ms);

// Every cached fill of one of `resolved_contract_ids` (and cached) whose contract id differs, byte
// for byte, from the contract's canonical symbol: brought to it (recovered_cqg_fill, stamped by
// the session's clock), published on the session's fill subject, one at a time and each awaited,
// and stored in place of the cached one whatever the publication's outcome (its place in the
// cache kept; one still due from a failed publication is no longer due once this one went out).
// "CQG fill-contract recovery republish batch" when any was; returns how many.
boost::asio::awaitable<std::size_t> republish_cqg_recovered_fills(
    CqgSessionRecord& session, const CqgContractIds& resolved_contract_ids);

}  // namespace tessaro::adapters::cqg::services::session
