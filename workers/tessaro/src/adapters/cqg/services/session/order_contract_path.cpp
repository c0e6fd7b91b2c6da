/*
 * Finds the contracts that order statuses name but the session does not know yet, then publishes
 * the affected cached orders and fills again. A pass releases earlier attempts that are due for a
 * retry, sends metadata requests, plans symbols from what is cached, resolves them and stores the
 * results, in that order, because each step reads what the one before left in the session's
 * caches. The attempted-id set and the retry table carry state between passes: the first keeps an
 * id from being planned again, the second decides when that mark is lifted.
 */
#include "adapters/cqg/services/session/order_contract_path.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "adapters/cqg/services/session/contract_cache.hpp"
#include "adapters/cqg/services/session/contract_metadata_requests.hpp"
#include "adapters/cqg/services/session/fill_contract_path.hpp"
#include "adapters/cqg/services/session/symbol_resolution.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::cqg::services::session {

namespace {

namespace asio = boost::asio;
namespace logging = ozmira_shared::utils::logging;

// The level is tested first so that no session fields are built when Info is off. The extra fields
// come after them in the line.
void log_order_contract_line(const CqgSessionRecord& session, std::string_view message,
                             std::vector<logging::LogField> extra, bool with_username = true) {
    if (!logging::log_enabled(logging::Level::Info, kOrderContractPathTarget)) return;
    std::vector<logging::LogField> fields = {
        {"broker_instance", std::string(session.broker_instance)}};
    if (with_username)
        fields.push_back({"username", api::connection::cqg_quoted_username(session.username)});
    for (auto& field : extra) fields.push_back(std::move(field));
    logging::log_event(logging::Level::Info, kOrderContractPathTarget, message, fields);
}

// The wall clock in signed Unix milliseconds (0 before the epoch, as the clock reads then).
std::int64_t recovery_now_ms(const CqgSessionRecord& session) {
    const std::uint64_t now = session.clock.now_unix_ms();
    // The clamp comes before the cast, since a larger unsigned value would turn negative and make
    // every stamp look as if it lay in the future.
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(now, std::numeric_limits<std::int64_t>::max()));
}

// An id with no attempts left is never due, whatever the time. A stamp of zero or less counts as
// never requested and is due at once.
bool recovery_retry_due(const CqgMetadataRequestState& retry, std::int64_t now_ms) {
    if (retry.attempts >= kMaxCqgMetadataRequests) return false;
    if (retry.last_requested_ms <= 0) return true;
    std::int64_t since = 0;
    // The stamp is positive here, so the subtraction can overflow only for a far negative time,
    // and that answers not due.
    if (__builtin_sub_overflow(now_ms, retry.last_requested_ms, &since)) return now_ms >= 0;
    return since >= kCqgMetadataRequestSpacingMs;
}

// Ids whose last resolution ended with the socket are planned again once due; resolved ones need
// no retry.
void release_due_recovery_retries(CqgSessionCaches& caches, std::int64_t now_ms) {
    // Erasing moves on through the returned iterator, as the old one is no longer valid. A due id
    // loses only its attempted mark; its retry entry stays, so the count of attempts carries on if
    // the next resolution fails too. An id that has used up its attempts keeps the mark.
    const CqgContractsById& by_id = caches.contracts.contracts_by_id;
    for (auto entry = caches.resolution_retries.begin();
         entry != caches.resolution_retries.end();) {
        if (by_id.contains(entry->first)) {
            entry = caches.resolution_retries.erase(entry);
            continue;
        }
        if (recovery_retry_due(entry->second, now_ms))
            caches.resolution_attempted_contract_ids.erase(entry->first);
        ++entry;
    }
}

// After a resolution the socket ended: the planned ids stay marked, each counted as a retry
// stamped now, so that step 3 of a later pass releases them.
void defer_recovery_retries(CqgSessionCaches& caches, const CqgContractIds& planned_ids,
                            std::int64_t now_ms) {
    for (const std::uint32_t id : planned_ids) {
        CqgMetadataRequestState& retry = caches.resolution_retries[id];
        // The count stops at the type's maximum, because wrapping to 0 would make an exhausted id
        // due again.
        if (retry.attempts < std::numeric_limits<std::uint8_t>::max()) ++retry.attempts;
        retry.last_requested_ms = now_ms;
    }
}

// Counts pairs of status and contract, not distinct contracts: with nothing cached, one status
// naming 7 and another naming 7 and 9 give 3. The number is used only for logging.
std::size_t count_unresolved_pairs(const std::vector<webapi::OrderStatus>& statuses,
                                   const CqgContractsById& by_id) {
    std::size_t count = 0;
    for (const webapi::OrderStatus& status : statuses) {
        for (const std::uint32_t id : cqg_order_status_contract_ids(status))
            if (!by_id.contains(id)) ++count;
    }
    return count;
}

}  // namespace

// The statuses are held by reference across every suspension, so the caller must keep the vector
// alive and unchanged until the pass ends.
asio::awaitable<Result<void>> recover_cqg_order_contracts(
    CqgSessionRecord& session, CqgRecoveryReads reads,
    const std::vector<webapi::OrderStatus>& statuses) {
    CqgSessionCaches& caches = session.caches;
    CqgContractCache& contracts = caches.contracts;
    const std::size_t unresolved = count_unresolved_pairs(statuses, contracts.contracts_by_id);
    if (unresolved > 0) {
        log_order_contract_line(session, "CQG contract recovery pass started",
                                {{"statuses", std::to_string(statuses.size())},
                                 {"unresolved_contracts", std::to_string(unresolved)}});
    }
    // One reading of the clock serves the release, the selection and the sending, so they agree on
    // what is due.
    const std::int64_t now_ms = recovery_now_ms(session);
    release_due_recovery_retries(caches, now_ms);

    const std::vector<std::uint32_t> requested = select_cqg_contract_metadata_requests(
        statuses, contracts.contracts_by_id, caches.contract_metadata_requests, now_ms);
    if (!requested.empty()) {
        auto sent = co_await send_cqg_contract_metadata_requests(session, reads.request_ids,
                                                                 requested, now_ms);
        // A failed send ends the pass before planning, so this pass has marked no id as attempted
        // by then.
        if (!sent) co_return Err(std::move(sent).error());
    }

    CqgRecoveryPlan plan = plan_cqg_contract_recovery(
        statuses, contracts.contracts_by_id, contracts.contracts_by_symbol, caches.products,
        caches.resolution_attempted_contract_ids);
    // Having nothing to resolve is a success, not an error: the contracts stay unresolved and a
    // later pass can plan them once more is cached.
    if (plan.symbols.empty()) {
        if (unresolved > 0) {
            log_order_contract_line(session,
                                    "CQG contract recovery deferred: no canonical symbols ready",
                                    {{"unresolved_contracts", std::to_string(unresolved)}});
        }
        co_return Ok;
    }

    // Each symbol on its own: one wrong exchange guess does not condemn the right one.
    auto resolving =
        resolve_cqg_symbols_each(session, reads.frames, reads.request_ids, std::move(plan.symbols));
    // Only the symbols were moved out of the plan; its planned ids are still needed on both ways
    // out below.
    auto outcomes = co_await std::move(resolving);
    if (!outcomes) {
        // The socket ended the call, not CQG's answer: the contracts are tried again later.
        defer_recovery_retries(caches, plan.planned_ids, recovery_now_ms(session));
        co_return Err(std::move(outcomes).error());
    }

    CqgContractIds resolved_ids;
    for (CqgSymbolOutcome& outcome : *outcomes) {
        // A symbol without a contract is skipped, and the others are still stored.
        if (!outcome.contract) continue;
        const CqgResolvedContract stored =
            cache_resolved_cqg_contract(contracts.contracts_by_symbol, contracts.contracts_by_id,
                                        outcome.symbol, std::move(*outcome.contract));
        // The id is taken from the stored contract, since the outcome's own was moved from.
        resolved_ids.insert(stored.cqg_contract_id);
    }
    // Every planned id is settled now: resolved, or marked for the session by CQG's answer.
    for (const std::uint32_t id : plan.planned_ids) caches.resolution_retries.erase(id);
    // This has to follow the storing loop, because it reads the contracts by id to tell which ids
    // are complete.
    settle_completed_recovery_ids(caches.resolution_attempted_contract_ids,
                                  contracts.contracts_by_id, caches.contract_metadata_requests);
    if (!resolved_ids.empty()) co_await republish_cqg_recovered_batches(session, resolved_ids);
    log_order_contract_line(session,
                            "CQG contract recovery republished cached orders and fills for "
                            "resolved contracts",
                            {{"resolved_contracts", std::to_string(resolved_ids.size())}});
    co_return Ok;
}

asio::awaitable<void> republish_cqg_recovered_batches(CqgSessionRecord& session,
                                                      const CqgContractIds& resolved_contract_ids) {
    if (resolved_contract_ids.empty()) co_return;
    CqgSessionCaches& caches = session.caches;
    const CqgContractsById& by_id = caches.contracts.contracts_by_id;
    std::vector<webapi::OrderStatus> statuses;
    for (const auto& [key, status] : caches.cached_order_statuses) {
        // A status without an order has no contract id to compare, so it is passed over before the
        // dereference.
        if (!status.order) continue;
        const std::uint32_t id = status.order->contract_id;
        // The contract must be both newly resolved and present in the cache. Matching statuses are
        // copied, so the batch stays stable while publishing suspends.
        if (resolved_contract_ids.contains(id) && by_id.contains(id)) statuses.push_back(status);
    }
    if (!statuses.empty()) {
        log_order_contract_line(
            session, "CQG order-contract recovery republish batch",
            {{"resolved_contracts", std::to_string(resolved_contract_ids.size())},
             {"republished_statuses", std::to_string(statuses.size())}},
            /*with_username=*/false);
        const api::connection::CqgServerMsgContext context = cqg_server_msg_context(session);
        // Only statuses are replayed, so the publisher gets an empty list of rejects.
        const std::vector<webapi::OrderRequestReject> no_rejects;
        co_await session.publishers.publish_order_events(context, statuses, no_rejects);
    }
    // Fills run even when no cached order names the contract: a leg's fill is cached under its
    // own contract, which no order status carries.
    co_await republish_cqg_recovered_fills(session, resolved_contract_ids);
}

}  // namespace tessaro::adapters::cqg::services::session
