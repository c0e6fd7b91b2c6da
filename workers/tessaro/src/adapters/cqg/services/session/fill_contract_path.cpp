/*
 * Corrects cached fills once their contracts are resolved and publishes them again. For each
 * cached fill it looks up the resolved contract, builds a corrected copy, publishes that copy and
 * then puts it in the cache. The cache is both the source of the work and the record of what is
 * done: a fill that already carries the canonical symbol is passed over, so a repeated run with
 * the same contracts sends nothing twice.
 */
#include "adapters/cqg/services/session/fill_contract_path.hpp"

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "adapters/cqg/domain/orders/order_dm.hpp"
#include "adapters/cqg/services/trades/trade_fills.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::cqg::services::session {

namespace {

namespace asio = boost::asio;
namespace logging = ozmira_shared::utils::logging;
using ozmira_shared::nats::nats_payload::TradeFill;

// The view borrows the session's own string, so it must not outlive that string or a change to it.
std::optional<std::string_view> cqg_fill_subject(const CqgSessionRecord& session) {
    if (!session.subjects.fill) return std::nullopt;
    return std::string_view(*session.subjects.fill);
}

}  // namespace

// Works on its own copy of the fill, so the caller's cached fill stays as it was until it is
// replaced.
TradeFill recovered_cqg_fill(TradeFill fill, const domain::metadata::CqgResolvedContract& contract,
                             std::uint64_t sent_to_nats_ms) {
    auto parts = domain::orders::split_canonical_contract_id(contract.canonical_symbol);
    fill.contract_id = contract.canonical_symbol;
    fill.exchange_name = std::move(parts.exchange);
    fill.product_name = std::move(parts.contract_name);
    fill.contract_date = std::move(parts.contract_date);
    // An empty CQG symbol becomes an absent member, not an empty string in the published record.
    fill.broker_contract_symbol = contract.cqg_symbol.empty()
                                      ? std::nullopt
                                      : std::optional<std::string>(contract.cqg_symbol);
    fill.latency.sent_to_nats_ms = sent_to_nats_ms;
    return fill;
}

asio::awaitable<std::size_t> republish_cqg_recovered_fills(
    CqgSessionRecord& session, const CqgContractIds& resolved_contract_ids) {
    if (resolved_contract_ids.empty()) co_return 0;
    state::orders::CqgOrderFillCache& cache = session.caches.order_fills;
    const CqgContractsById& by_id = session.caches.contracts.contracts_by_id;
    // A copy of the keys in the cache's own order: publishing may not change what is visited.
    const std::deque<std::string> keys = cache.fill_keys;
    std::size_t republished = 0;
    for (const std::string& key : keys) {
        const auto cached = cache.fills.find(key);
        // A key without a fill behind it is skipped, not counted.
        if (cached == cache.fills.end()) continue;
        const std::uint32_t contract_id = cached->second.contract_id;
        if (!resolved_contract_ids.contains(contract_id)) continue;
        const auto contract = by_id.find(contract_id);
        // An id reported as resolved still needs its contract in the cache, since the corrected
        // fields are read from there.
        if (contract == by_id.end()) continue;
        // Compares the fill's textual contract id with the canonical symbol; the numeric id beside
        // it in the cache entry is only the way to the contract.
        if (cached->second.fill.contract_id == contract->second.canonical_symbol) continue;
        TradeFill fill =
            recovered_cqg_fill(cached->second.fill, contract->second, session.clock.now_unix_ms());
        const CqgEventOutcome outcome = trades::publish_cqg_trade_fill(
            session.broker_instance, session.nats, cqg_fill_subject(session), fill);
        // A fill still due from a failed publication has gone out now, corrected: the trade
        // fills service need not send it again. One that failed here stays due, corrected.
        if (outcome == CqgEventOutcome::published) cached->second.publish_due = false;
        // Stored even when the publication failed, so the comparison above will pass this fill
        // over next time. What then still marks it for sending is `publish_due`, which is cleared
        // only on `published`.
        state::orders::replace_cached_cqg_fill(cache, key, std::move(fill));
        // Counts corrected fills, not successful sends: three corrected fills of which the client
        // refuses one give 3.
        ++republished;
    }
    if (republished > 0 && logging::log_enabled(logging::Level::Info, kFillContractPathTarget)) {
        const std::vector<logging::LogField> fields = {
            {"broker_instance", std::string(session.broker_instance)},
            {"resolved_contracts", std::to_string(resolved_contract_ids.size())},
            {"republished_fills", std::to_string(republished)}};
        logging::log_event(logging::Level::Info, kFillContractPathTarget,
                           "CQG fill-contract recovery republish batch", fields);
    }
    co_return republished;
}

}  // namespace tessaro::adapters::cqg::services::session
