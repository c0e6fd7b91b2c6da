/*
 * Keeps the state of one order operation and works out its outcome from worker receipts, provider
 * results and order updates. Verdicts are held by account in account_results, and
 * account_references can record what a verdict rests on. refresh_progress folds both into the
 * overall progress, so it runs after a change to either. A confirmed verdict blocks later results
 * for its account, whereas one that is merely settled, such as a verdict inferred from a snapshot,
 * can still give way to a direct result.
 */
#include "ozmira_shared/domain/orders/operation.hpp"

#include <algorithm>
#include <cstdint>

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"

namespace ozmira_shared::domain::orders {

namespace {

using nats::nats_payload::CanonicalOrderStatus;
using nats::nats_payload::Order;
using nats::nats_payload::status_position;

constexpr std::size_t kMaxReferenceBytes = 256;

// Status sets as masks over the status positions: the order of CanonicalOrderStatus is part of
// these rules.
constexpr std::uint32_t kAcceptedStatuses = 0x200C8;  // working, filled, cancelled, part_filled
// Must equal the highest bit set in the mask above, whose bits are 3, 6, 7 and 17. A lower value
// would cut off part_filled.
constexpr std::size_t kAcceptedHighest = 17;
// Bits 6, 7 and 9 are set, and the limit below is the highest of them.
constexpr std::uint32_t kChildTerminalStatuses = 0x2C0;  // filled, cancelled, rejected
constexpr std::size_t kChildTerminalHighest = 9;

// The limit is tested before the shift, because shifting a 32-bit value by 32 or more is
// undefined. For position 7 and mask 0x2C0 the shift leaves 5, whose lowest bit is set, so the
// status is in the set.
bool in_set(CanonicalOrderStatus status, std::uint32_t mask, std::size_t highest) {
    const std::size_t pos = status_position(status);
    return pos <= highest && ((mask >> pos) & 1U) != 0;
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

bool present_in(const std::optional<std::string>& value, const std::vector<std::string>& list) {
    return value && contains(list, *value);
}

// The broker stage an order status tells for the operation's action, if any.
std::optional<ProviderStage> inferred_stage(OperationAction action, CanonicalOrderStatus status) {
    switch (action) {
        case OperationAction::submit:
        case OperationAction::amend:
            // A cancelled order counts as accepted here: the question is whether the submit or
            // amend was taken, not how the order ended.
            if (in_set(status, kAcceptedStatuses, kAcceptedHighest)) return ProviderStage::accepted;
            if (status == CanonicalOrderStatus::rejected) return ProviderStage::rejected;
            return std::nullopt;
        case OperationAction::cancel:
            // Only the cancelled status answers a cancel. A filled or rejected order gives no
            // verdict on it.
            if (status == CanonicalOrderStatus::cancelled) return ProviderStage::accepted;
            return std::nullopt;
        // No order status is read as an answer to a pause or resume, so these need a provider
        // result.
        case OperationAction::pause:
        case OperationAction::resume:
            return std::nullopt;
    }
    return std::nullopt;
}

// Returns a pointer into the map, or null when the key is absent. The pointer dies when its entry
// is erased, so use it before changing the map.
template <class Map>
const typename Map::mapped_type* find_in(const Map& map, std::string_view key) {
    const auto it = map.find(std::string(key));
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// For operation "op1" this gives "snapshot:op1". Since that differs from the plain id,
// account_result_confirmed can tell an inferred verdict from a direct one.
std::string snapshot_reference(std::string_view operation_id) {
    std::string r = "snapshot:";
    r.append(operation_id);
    return r;
}

// Connection and account must both match, and then a hit on one of the three order ids is enough.
// An operation without order ids matches nothing.
bool OrderOperation::matches_order(const Order& order) const {
    return order.connection_id && *order.connection_id == identity.target.connection_id &&
           present_in(order.trader_account, identity.accounts) && !identity.order_ids.empty() &&
           (present_in(order.client_order_id, identity.order_ids) ||
            present_in(order.order_id, identity.order_ids) ||
            present_in(order.original_order_id, identity.order_ids));
}

// Confirmed means that the provider's answer is tied to this operation: the reference is the
// operation id, or for an amend the provider's own reference. A snapshot reference does not
// confirm.
bool OrderOperation::account_result_confirmed(std::string_view account) const {
    const ProviderStage* result = find_in(account_results, account);
    if (!result) return false;
    const std::string* reference = find_in(account_references, account);
    if (reference && *reference == identity.operation_id) return true;
    if (identity.action == OperationAction::amend && progress.provider_reference && reference &&
        *reference == *progress.provider_reference)
        return true;
    // A single-account operation whose rejection carries the broker's mark for this operation.
    return identity.accounts.size() == 1 && *result == ProviderStage::rejected && progress.error &&
           error_reports_provider_rejection(identity.operation_id, progress.error->error_fields);
}

// Weaker than confirmed: outside amends, having a verdict is enough. An amend also needs a
// reference that belongs to it, because its verdict may come from an order update about an earlier
// change.
bool OrderOperation::account_result_settled(std::string_view account) const {
    if (!find_in(account_results, account)) return false;
    if (identity.action != OperationAction::amend) return true;
    const std::string* reference = find_in(account_references, account);
    if (!reference) return false;
    return *reference == identity.operation_id ||
           *reference == snapshot_reference(identity.operation_id) ||
           (progress.provider_reference && *reference == *progress.provider_reference);
}

// A settled verdict also needs proof that the request reached the provider: either the sent
// milestone or a confirmed verdict, which is proof in itself.
bool OrderOperation::account_settled(std::string_view account) const {
    return account_result_settled(account) &&
           (progress.milestones.provider.sent || account_result_confirmed(account));
}

// Stores the first verdict of an account and returns false on a repeat. Callers that must replace
// a verdict erase the old one first.
bool OrderOperation::record_account_stage(const std::string& account, ProviderStage stage,
                                          std::optional<error::ApiError> error) {
    if (account_results.contains(account)) return false;  // the first verdict of an account stands
    account_results.emplace(account, stage);
    refresh_progress();
    // Runs after the refresh, which may have put in the general operationRejected error, so that
    // the specific error replaces it.
    if (progress.provider == ProviderStage::rejected && error) progress.error = std::move(error);
    return true;
}

// Derives the overall result from the account verdicts. With accounts A and B, an acceptance for A
// alone changes no provider stage. Once B is settled too, the result is accepted if both accepted
// and rejected if either was refused. A rejection by the worker is left as it stands.
void OrderOperation::refresh_progress() {
    if (progress.worker == WorkerStage::rejected) return;
    const bool any_confirmed =
        std::any_of(identity.accounts.begin(), identity.accounts.end(),
                    [&](const std::string& a) { return account_result_confirmed(a); });
    // A confirmed answer proves that the request passed through the adapter to the provider, so
    // the milestones are filled in even if their receipts never arrived.
    if (any_confirmed) {
        progress.milestones.adapter = DeliveryMilestones{true, true};
        progress.milestones.provider = DeliveryMilestones{true, true};
        progress.worker = WorkerStage::accepted;
    } else if (!progress.milestones.provider.sent) {
        return;
    }
    // One account still open keeps the provider stage as it was.
    for (const auto& a : identity.accounts)
        if (!account_result_settled(a)) return;
    const bool all_accepted =
        std::all_of(identity.accounts.begin(), identity.accounts.end(), [&](const std::string& a) {
            const ProviderStage* r = find_in(account_results, a);
            return r && *r == ProviderStage::accepted;
        });
    if (all_accepted) {
        progress.provider = ProviderStage::accepted;
        progress.error.reset();
        return;
    }
    progress.provider = ProviderStage::rejected;
    // An error that already explains the rejection is kept. One that says the outcome is unknown
    // no longer holds once the verdicts are in.
    if (!progress.error || has_unknown_outcome(*progress.error))
        progress.error = order_error("operationRejected");
}

// Merges a receipt into the progress. A rejection before dispatch may undo an earlier acceptance,
// but only while no verdict is confirmed and nothing is marked as sent to the provider.
void OrderOperation::apply_worker_receipt(const OperationProgress& incoming) {
    const bool any_confirmed =
        std::any_of(account_results.begin(), account_results.end(),
                    [&](const auto& entry) { return account_result_confirmed(entry.first); });
    if (incoming.worker == WorkerStage::rejected &&
        incoming.provider == ProviderStage::not_dispatched && !any_confirmed &&
        !progress.milestones.provider.sent) {
        // A rejection before dispatch: clear what an earlier acceptance or unknown outcome left so
        // the merge adopts it.
        account_results.clear();
        // Results and references are cleared together, or an old reference could later vouch for a
        // new verdict.
        account_references.clear();
        // merge ignores a lesser worker stage after an acceptance and stops at a provider verdict,
        // so both stages go back before it runs.
        progress.worker = WorkerStage::received;
        progress.provider = ProviderStage::not_dispatched;
    }
    progress.merge(incoming);
    // The receipt may bring the sent milestone or the provider reference that stored verdicts were
    // waiting for, so they are weighed again.
    refresh_progress();
}

// Records that the provider has the request, without giving a verdict. Returns true only if the
// progress changed, so a repeated notice returns false.
bool OrderOperation::apply_provider_received(const AuthDisconnectRequest& route,
                                             std::string_view operation_id,
                                             std::string_view account) {
    if (progress.worker == WorkerStage::rejected || route != identity.target ||
        operation_id != identity.operation_id || !contains(identity.accounts, account))
        return false;
    const OperationProgress before = progress;
    progress.milestones.adapter = DeliveryMilestones{true, true};
    progress.milestones.provider = DeliveryMilestones{true, true};
    progress.worker = WorkerStage::accepted;
    // Only the first stage moves to pending; an unknown outcome or a verdict is not set back.
    if (progress.provider == ProviderStage::not_dispatched)
        progress.provider = ProviderStage::pending;
    refresh_progress();
    return progress != before;
}

// Takes a verdict for one account, direct or inferred. A direct result may replace an inferred one
// that is not confirmed, but an inferred result never replaces a settled one.
bool OrderOperation::apply_provider_result(const AuthDisconnectRequest& route,
                                           const ProviderOperationResult& result) {
    if (progress.worker == WorkerStage::rejected) return false;
    if (account_result_confirmed(result.account)) return false;
    if (result.inferred && account_result_settled(result.account)) return false;
    if (route != identity.target || result.operation_id != identity.operation_id) return false;
    if (!contains(identity.accounts, result.account)) return false;
    // An acceptance that carries an error contradicts itself, and an unknown outcome is no
    // verdict, so neither is recorded.
    if (result.accepted && result.error) return false;
    if (result.error && has_unknown_outcome(*result.error)) return false;
    // record_account_stage refuses an account that already has a verdict, so the old one must go
    // first.
    account_results.erase(result.account);
    // The reference is written before the verdict because the refresh inside record_account_stage
    // reads it to decide whether the account is confirmed.
    account_references[result.account] =
        result.inferred ? snapshot_reference(identity.operation_id) : identity.operation_id;
    return record_account_stage(result.account,
                                result.accepted ? ProviderStage::accepted : ProviderStage::rejected,
                                result.error);
}

// A filter that changes nothing, which apply_order_update also uses as its own first guard. With
// an amendment, the usual match on order ids is replaced by a match on the child.
bool OrderOperation::may_take_order_update(const Order& order) const {
    if (amendment) {
        // Only the child of the chain is watched, until it ends.
        const bool child =
            (order.client_order_id && *order.client_order_id == amendment->child_id) ||
            (amendment->child_native_id && order.original_order_id &&
             *order.original_order_id == *amendment->child_native_id);
        // The child must have the right connection and account and be filled, cancelled or
        // rejected; a working child is passed over.
        return child && !amendment->child_terminal && order.connection_id &&
               *order.connection_id == identity.target.connection_id &&
               present_in(order.trader_account, identity.accounts) && order.status &&
               in_set(*order.status, kChildTerminalStatuses, kChildTerminalHighest);
    }
    return order.trader_account && matches_order(order);
}

// Tries the strongest evidence first: a rejection marked for this operation, then an unknown
// outcome, then what the order status implies. Returns true when the operation took something from
// the update.
bool OrderOperation::apply_order_update(const Order& order) {
    if (!may_take_order_update(order)) return false;
    if (amendment) {
        // The child ended: the chain's progress is not touched.
        amendment->child_terminal = true;
        return true;
    }

    // Valid to dereference, since may_take_order_update has tested the account.
    const std::string& account = *order.trader_account;
    if (order.error &&
        error_reports_provider_rejection(identity.operation_id, order.error->error_fields)) {
        // Passed on as neither accepted nor inferred, so it counts as a direct answer and may
        // replace an inferred acceptance.
        return apply_provider_result(
            identity.target,
            ProviderOperationResult{identity.operation_id, account, false, false, order.error});
    }
    // matches_order also accepts a hit on original_order_id, but that alone does not show that the
    // update answers this operation. It takes one of these two ids or, for an amend, a usable
    // previous client order id.
    const bool ids_hit = present_in(order.client_order_id, identity.order_ids) ||
                         present_in(order.order_id, identity.order_ids);
    const bool amend_trace = identity.action == OperationAction::amend &&
                             order.prev_client_order_id && !order.prev_client_order_id->empty() &&
                             order.prev_client_order_id->size() <= kMaxReferenceBytes;
    if (!ids_hit && !amend_trace) return false;
    // From here on the evidence is indirect, so it may not touch a verdict that is already
    // settled.
    if (progress.worker == WorkerStage::rejected || is_provider_verdict(progress.provider) ||
        account_result_settled(account))
        return false;
    if (order.error && has_unknown_outcome(*order.error)) {
        const OperationProgress before = progress;
        progress.mark_outcome_unknown();
        // Replaces the error set by mark_outcome_unknown with the order's own, which also carries
        // the unknown mark.
        progress.error = order.error;
        return progress != before;
    }
    if (!order.status) return false;
    const auto stage = inferred_stage(identity.action, *order.status);
    if (!stage) return false;
    if (identity.action != OperationAction::amend)
        return record_account_stage(account, *stage, order.error);

    // An amend ties the verdict to the client order id the amended order replaced.
    const std::string reference = order.prev_client_order_id.value_or(std::string());
    // Seeing the same reference and stage again means a repeated update, reported as no change.
    const std::string* current_reference = find_in(account_references, account);
    const ProviderStage* current_result = find_in(account_results, account);
    if (current_reference && *current_reference == reference && current_result &&
        *current_result == *stage)
        return false;
    account_references[account] = reference;
    // Assigned directly, because record_account_stage would keep an earlier verdict that may
    // belong to another reference. The new one counts once progress.provider_reference equals its
    // reference; until then it waits for a later receipt.
    account_results[account] = *stage;
    refresh_progress();
    return true;
}

}  // namespace ozmira_shared::domain::orders

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::domain::orders::OrderOperation);
