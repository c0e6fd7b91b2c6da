// The journal core: how each command changes one owner's operation set. A change is written to
// its file first, then put into the set, then projected; a failed write leaves the set as it was.
// With a writer's deferred writes, only a new operation's record is written at once.
#include <algorithm>
#include <set>
#include <tuple>

#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/utils/text.hpp"
#include "services/orders_services/order_operation_journal.hpp"

namespace ozmira_halvo::services::orders_services {
using ozmira_shared::Err;
using ozmira_shared::Ok;
namespace orders = ozmira_shared::domain::orders;
using orders::AmendmentPhase;
using orders::OrderOperation;
using orders::ProviderStage;
using orders::WorkerStage;

namespace {

constexpr std::string_view kJournalCoreLog =
    "ozmira_halvo::services::orders_services::order_operation_journal";

using OperationList = std::vector<OrderOperation>;

// Unknown counts as active: an amendment with no known end still blocks another one on its chain
// and still keeps its children from eviction.
bool phase_active(AmendmentPhase phase) {
    return phase == AmendmentPhase::validating || phase == AmendmentPhase::cancelling ||
           phase == AmendmentPhase::submitting || phase == AmendmentPhase::unknown;
}

// Leaves out unknown, unlike phase_active. These are the phases the deadline closes: past it an
// update may not enter or stay in one, and recovery turns them into unknown.
bool phase_in_flight(AmendmentPhase phase) {
    return phase == AmendmentPhase::validating || phase == AmendmentPhase::cancelling ||
           phase == AmendmentPhase::submitting;
}

// Steps go forward only. Staying in the same phase is refused except for unknown, so an update
// that repeats validating, cancelling or submitting does not pass this table.
bool phase_move_allowed(AmendmentPhase from, AmendmentPhase to) {
    using P = AmendmentPhase;
    switch (from) {
        case P::validating:
            return to == P::cancelling || to == P::failed || to == P::withdrawn || to == P::unknown;
        case P::cancelling:
            // target_met and original_filled end an amendment that needs no new submission, so
            // they can be reached from here but not from submitting. completed needs the
            // submitting step, or unknown, first.
            return to == P::submitting || to == P::target_met || to == P::original_filled ||
                   to == P::failed || to == P::withdrawn || to == P::unknown;
        case P::submitting:
            return to == P::completed || to == P::failed || to == P::withdrawn || to == P::unknown;
        case P::unknown:
            // An unresolved amendment can still learn its end, or be reported unknown again, but
            // it never returns to a phase in flight.
            return to == P::completed || to == P::target_met || to == P::original_filled ||
                   to == P::failed || to == P::withdrawn || to == P::unknown;
        // The end phases land here: once one is stored, no later update can change the phase.
        default:
            return false;
    }
}

// An empty list on either side shares nothing, so an operation without order ids or accounts never
// overlaps another one.
bool shares_any(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::any_of(a.begin(), a.end(), [&](const std::string& x) {
        return std::find(b.begin(), b.end(), x) != b.end();
    });
}

bool listed(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Looks only at the error of the progress, not at the amendment's phase; an operation without an
// error is not unknown here.
bool unknown_outcome(const OrderOperation& operation) {
    return operation.progress.error && orders::has_unknown_outcome(*operation.progress.error);
}

// Cuts one text to the limit on a character boundary and marks it.
void cut_error_text(std::string& text) {
    // A text of exactly the limit stays whole. A text that was cut once fits the limit, so a
    // second pass leaves it alone.
    if (text.size() <= kMaxJournalErrorTextBytes) return;
    // Room for the mark is taken off before the cut, so text and mark together stay within the
    // limit. With a limit of 100 bytes and a mark of 3, the cut falls at byte 97, or a little
    // earlier if 97 is inside a character.
    text.resize(ozmira_shared::utils::text::utf8_cut_point(
        text, kMaxJournalErrorTextBytes - kJournalCutMark.size()));
    text.append(kJournalCutMark);
}

void cut_error(std::optional<ozmira_shared::error::ApiError>& error) {
    if (!error) return;
    cut_error_text(error->error_msg);
    if (error->error_action) cut_error_text(*error->error_action);
    // Both halves of a field are cut, each to the full limit. The number of fields is not limited
    // here, so the limit holds for one text and not for the whole error.
    for (auto& field : error->error_fields) {
        cut_error_text(field.key);
        cut_error_text(field.value);
    }
}

// Worker error texts arrive from outside; a record keeps at most the limit of each.
void cut_record_errors(OrderOperation& operation) {
    cut_error(operation.progress.error);
    if (operation.amendment) cut_error(operation.amendment->error);
}

// The commit step: each changed copy is written, put into the set and projected, in order; the
// first failed write ends it with its error (earlier copies stay committed).
JournalReply commit(JournalCoreContext& context, OperationSet& operations, OperationList copies) {
    for (auto& copy : copies) {
        // Cutting comes before the comparison below. The stored copy was cut too, so the same long
        // error arriving again compares equal and causes no second write.
        cut_record_errors(copy);
        const auto stored = operations.find(copy.identity.operation_id);
        // An unchanged copy is neither written nor projected, but it stays in the list that is
        // returned, so callers also get the records that were already up to date.
        if (stored != operations.end() && stored->second == copy) continue;
        if (stored != operations.end() && context.deferred) {
            // Its intent is on disk already: what follows never holds the order up.
            context.deferred->put(context.owner, copy);
        } else {
            // Only a new record gets here when there is a deferred writer. If the caller syncs the
            // folder itself, the sync is put off and the writer is told of the rename below, so
            // that the owner's folder is known to need one.
            const bool caller_syncs = context.deferred && context.intent_folder_sync_by_caller;
            auto written =
                store_operation_record(context.root, context.owner, copy,
                                       caller_syncs ? infra::persistence::FolderSync::later
                                                    : infra::persistence::FolderSync::now,
                                       context.spares);
            // Leaves before the set, the index and the projection are touched, so none of them
            // shows a change that the file does not have.
            if (!written) return Err(std::move(written).error());
            if (caller_syncs) context.deferred->renamed(context.owner);
        }
        const bool added = stored == operations.end();
        operations.insert_or_assign(copy.identity.operation_id, copy);
        // The index is told of new operations only. An operation's order ids, its creation time
        // and whether it has an amendment must therefore stay the same while it is in the set, or
        // the index would miss it.
        if (added && context.order_index) context.order_index->add(copy);
        if (context.project) context.project(copy);
    }
    return copies;
}

// The pointer leads into the set itself. Callers read through it and change a copy that goes to
// commit; a change made directly would stay in memory even if its write failed.
OrderOperation* find_operation(OperationSet& operations, const std::string& id) {
    const auto it = operations.find(id);
    return it == operations.end() ? nullptr : &it->second;
}

// The operations a walk must look at, in the set's order: those the context's index names for
// these order ids (and every amendment operation when asked), or without an index all of them.
std::vector<const OrderOperation*> operations_naming(const JournalCoreContext& context,
                                                     const OperationSet& operations,
                                                     const std::vector<std::string_view>& order_ids,
                                                     bool with_amendments) {
    std::vector<const OrderOperation*> out;
    // Without an index the answer is wider than what was asked for, so callers still have to test
    // order ids and amendments themselves.
    if (!context.order_index) {
        out.reserve(operations.size());
        for (const auto& entry : operations) out.push_back(&entry.second);
        return out;
    }
    for (const std::string& id : context.order_index->candidates(order_ids, with_amendments))
        if (const auto it = operations.find(id); it != operations.end()) out.push_back(&it->second);
    return out;
}

// The views point into the strings of the argument, which must outlive them.
std::vector<std::string_view> order_id_views(const std::vector<std::string>& ids) {
    return {ids.begin(), ids.end()};
}

// Operations that are a child of an amendment still under way in the set.
std::set<std::string> active_amendment_children(const JournalCoreContext& context,
                                                const OperationSet& operations) {
    std::set<std::string> children;
    // No order ids and amendments wanted: with an index this visits the amendment operations alone
    // instead of the whole set.
    for (const OrderOperation* found : operations_naming(context, operations, {}, true)) {
        const OrderOperation& operation = *found;
        if (!operation.amendment || !phase_active(operation.amendment->phase)) continue;
        // Both ids are taken whether or not those operations have been recorded yet; they are only
        // looked up later, so an id without a record does no harm.
        children.insert(operation.amendment->cancel_operation_id);
        children.insert(operation.amendment->submit_operation_id);
    }
    return children;
}

// An ended amendment still counts while its child has a native id and is not known to be terminal:
// the parent record is what later order updates for that child are matched with.
bool amendment_protects_children(const OrderOperation& operation) {
    const auto& a = operation.amendment;
    return a && (phase_active(a->phase) || (!a->child_terminal && a->child_native_id));
}

// Calls `visit` with the set's operations from the oldest (created, then id) until it answers
// true: through the context's index, which keeps that order, or else sorted here.
template <class Visit>
void visit_oldest_first(const JournalCoreContext& context, const OperationSet& operations,
                        Visit visit) {
    // Both ways give the same order, so eviction picks the same operation with or without an
    // index. The visitor must not change the set or the index, as the walk is still reading them.
    if (context.order_index) {
        for (const auto& [created, id] : context.order_index->oldest_first())
            if (const auto it = operations.find(id); it != operations.end() && visit(it->second))
                return;
        return;
    }
    std::vector<const OrderOperation*> all;
    all.reserve(operations.size());
    for (const auto& entry : operations) all.push_back(&entry.second);
    std::sort(all.begin(), all.end(), [](const OrderOperation* a, const OrderOperation* b) {
        return std::tie(a->identity.created_ms, a->identity.operation_id) <
               std::tie(b->identity.created_ms, b->identity.operation_id);
    });
    for (const OrderOperation* operation : all)
        if (visit(*operation)) return;
}

// Makes room in a full set: the oldest settled operation that protects nothing, else the oldest
// operation resolved as unknown whose deadline passed (never an active amendment's parent or
// child). Nothing to evict is "operationJournalUnavailable". Looked for from the oldest on: in a
// set that fills with orders sent and settled, the oldest is the one, found without a walk.
ozmira_shared::Result<void> evict_one(JournalCoreContext& context, OperationSet& operations) {
    // Collected once before the walk, because a child's own record does not say that it belongs to
    // an amendment.
    const auto children = active_amendment_children(context, operations);
    const OrderOperation* settled = nullptr;
    const OrderOperation* unresolved = nullptr;
    visit_oldest_first(context, operations, [&](const OrderOperation& operation) {
        if (children.contains(operation.identity.operation_id) ||
            amendment_protects_children(operation))
            return false;
        // The walk runs from the oldest on, so the first settled operation found is the one to
        // take and nothing after it needs a look.
        if (operation_settled(operation)) {
            settled = &operation;
            return true;
        }
        // Only noted, without ending the walk, because a settled operation wins even if it is
        // newer. With an expired unknown one created at 100 and a settled one at 200, the one from
        // 200 goes.
        if (!unresolved && unknown_outcome(operation) &&
            context.now_ms >= operation.identity.deadline_ms &&
            !(operation.amendment && phase_active(operation.amendment->phase)))
            unresolved = &operation;
        return false;
    });
    const OrderOperation* victim = settled ? settled : unresolved;
    if (!victim)
        return Err(operation_journal_unavailable(
            "the order journal is full of operations still under way"));
    // The file goes first. If it cannot be removed the set keeps the operation, and the new intent
    // that needed the room is refused with this error.
    auto removed =
        remove_operation_record(context.root, context.owner, *victim, !settled, context.spares);
    if (!removed) return removed;
    // An update of the victim may still be waiting in the deferred writer; written later, it would
    // bring back a record the set no longer holds.
    if (context.deferred) context.deferred->drop(context.owner, victim->identity.operation_id);
    if (!settled) {
        lib::logging::log_fields(
            lib::logging::Level::Warn, kJournalCoreLog,
            "Evicted an unresolved operation from a full journal; its outcome stays unknown",
            {{"stage", "operation_journal"}, {"operation_id", victim->identity.operation_id}});
    }
    // The victim points into the set, so the index has to read its order ids and creation time
    // before the erase ends its life.
    if (context.order_index) context.order_index->remove(*victim);
    operations.erase(victim->identity.operation_id);
    return Ok;
}

// The amendment exceptions of the overlap check: the cancel or the child submission an amendment
// parent reserved for exactly this operation.
bool reserved_by_amendment(const OrderOperation& existing, const OrderOperation& incoming) {
    // Accounts must be equal as whole lists here, while the overlap check is content with one in
    // common. A withdrawn amendment reserves nothing any more.
    const auto& a = existing.amendment;
    if (!a || a->withdrawn || existing.identity.target != incoming.identity.target ||
        existing.identity.accounts != incoming.identity.accounts)
        return false;
    const auto& id = incoming.identity.operation_id;
    // Each reservation holds in one phase only: the cancel while cancelling, the submission while
    // submitting. A child that comes early or late is treated like any other overlapping
    // operation.
    if (incoming.identity.action == orders::OperationAction::cancel)
        return a->phase == AmendmentPhase::cancelling && a->cancel_operation_id == id;
    // Besides the reserved operation id, the submission must name the child order id the amendment
    // stored, so the reservation cannot be used for a different order.
    if (incoming.identity.action == orders::OperationAction::submit)
        return a->phase == AmendmentPhase::submitting && a->submit_operation_id == id &&
               listed(incoming.identity.order_ids, a->child_id);
    return false;
}

// The order of the checks matters: an amendment is validated and its handoffs registered, then the
// identity is checked, then a repeat is answered, then room is made, and only then are overlaps
// looked for. The write comes last.
JournalReply record_intent(JournalCoreContext& context, OperationSet& operations,
                           OrderOperation operation) {
    if (operation.amendment) {
        auto valid = orders::validate_amendment_record(*operation.amendment);
        if (!valid) return Err(std::move(valid).error());
        // Without a handoff registry no amendment can be recorded, since a later withdrawal would
        // have no way to hold its children back.
        if (!context.handoffs ||
            !context.handoffs->register_amendment_handoffs(operation, context.now_ms))
            return Err(operation_journal_unavailable(
                "the order journal cannot follow more amendments at once"));
    }
    auto identity_ok = orders::validate_operation_identity(
        operation.identity, operation.identity.target, context.now_ms);
    if (!identity_ok) return Err(orders::order_error("operationInvalid"));
    if (operation.identity.owner_profile != context.owner)
        return Err(orders::order_error("operationInvalid"));
    // Recording the same intent twice is harmless: the stored record comes back with the progress
    // it has by now and nothing is written. The same id with another identity is refused, as an id
    // stands for one request.
    if (const auto* stored = find_operation(operations, operation.identity.operation_id)) {
        if (stored->identity == operation.identity) return OperationList{*stored};
        return Err(orders::order_error("operationInvalid"));
    }
    // Repeats of a stored id have already returned, so they never cost another operation its
    // place.
    if (operations.size() >= kMaxJournalOperations) {
        auto evicted = evict_one(context, operations);
        if (!evicted) return Err(std::move(evicted).error());
    }
    // Refers into the operation, so it may be used only until the operation is moved into commit
    // at the end.
    const auto& incoming = operation.identity;
    if (operation.amendment) {
        // One chain can have one active amendment per connection and account list. The phase
        // unknown counts as active, so an unresolved amendment holds back the next one until its
        // end is known.
        for (const OrderOperation* found : operations_naming(context, operations, {}, true)) {
            const OrderOperation& existing = *found;
            if (existing.amendment && phase_active(existing.amendment->phase) &&
                existing.amendment->chain_id == operation.amendment->chain_id &&
                existing.identity.target.connection_id == incoming.target.connection_id &&
                existing.identity.accounts == incoming.accounts)
                return Err(orders::order_error("amendmentBusy"));
        }
    }
    // Order ids first: they tell the set's operations apart, connections and accounts rarely do.
    for (const OrderOperation* found :
         operations_naming(context, operations, order_id_views(incoming.order_ids), false)) {
        const OrderOperation& existing = *found;
        // An overlap needs all three: a common order id, the same connection and a common account.
        // The same order id on another connection is a different order.
        if (!shares_any(existing.identity.order_ids, incoming.order_ids) ||
            existing.identity.target.connection_id != incoming.target.connection_id ||
            !shares_any(existing.identity.accounts, incoming.accounts) ||
            reserved_by_amendment(existing, operation))
            continue;
        // A client order id names one order: it is never submitted twice.
        if (incoming.action == orders::OperationAction::submit && !operation.amendment)
            return Err(orders::order_error("operationInvalid")
                           .with_field("detail", "client order id already used"));
        // Stands after the submission test on purpose: a settled operation no longer blocks
        // cancels or amendments, but its client order id still cannot be submitted again.
        if (operation_settled(existing)) continue;
        // An amendment may not start on an order whose earlier operation is still open, whatever
        // that operation's payload was.
        if (operation.amendment) return Err(orders::outcome_unknown_error());
        // Outside amendments, an open overlap stops only a request with the same payload hash. A
        // request with another hash, such as a cancel of an order still being submitted, goes on.
        if (existing.identity.payload_hash == incoming.payload_hash) {
            // A lost cancel may be repeated once the earlier one's deadline has passed.
            const bool lapsed_cancel =
                incoming.action == orders::OperationAction::cancel &&
                existing.identity.action == orders::OperationAction::cancel &&
                context.now_ms >= existing.identity.deadline_ms;
            // With an earlier cancel whose deadline is 5000, the same cancel under a new operation
            // id is refused at 4999 and accepted at 5000. Other repeated actions stay refused
            // until the earlier one settles.
            if (!lapsed_cancel) return Err(orders::outcome_unknown_error());
        }
    }
    return commit(context, operations, OperationList{std::move(operation)});
}

// Accepts a receipt that says no more than that the adapter got the command. One that carries an
// error or any later milestone is not taken as a plain receipt.
bool pure_receipt(const orders::OperationProgress& p) {
    const auto& m = p.milestones;
    return !p.error && p.worker == WorkerStage::received &&
           p.provider == ProviderStage::not_dispatched && m.adapter.received && !m.backend.sent &&
           !m.backend.received && !m.provider.sent && !m.provider.received;
}

JournalReply update_amendment(JournalCoreContext& context, OperationSet& operations,
                              journal_command::UpdateAmendment command) {
    const OrderOperation* parent = find_operation(operations, command.operation_id);
    if (!parent || !parent->amendment) return Err(orders::order_error("operationInvalid"));
    const orders::Amendment& stored = *parent->amendment;
    orders::Amendment next = std::move(command.amendment);
    // Once the child is known to be terminal it stays so, even if the update was built from an
    // older view. Done before validation, so that what is checked is what gets stored.
    if (stored.child_terminal) next.child_terminal = true;
    auto valid = orders::validate_amendment_record(next);
    if (!valid) return Err(std::move(valid).error());
    // The submission finished although the amendment was withdrawn meanwhile. The stored record is
    // returned as a success and left as it is; it has to come before the checks below, which could
    // refuse such an update over its withdrawn mark.
    if (stored.phase == AmendmentPhase::submitting &&
        command.expected_phase == AmendmentPhase::submitting &&
        next.phase == AmendmentPhase::completed && stored.withdrawn)
        return OperationList{*parent};
    if (!phase_move_allowed(stored.phase, next.phase))
        return Err(orders::order_error("amendmentInvalid"));
    if (stored.route_identity != next.route_identity)
        return Err(orders::order_error("amendmentInvalid"));
    // Fills only grow and a cancelled original stays cancelled. With 3 filled in the record, an
    // update that says 2 is refused and one that says 3 passes.
    if (next.filled < stored.filled || (stored.original_cancelled && !next.original_cancelled))
        return Err(orders::order_error("amendmentInvalid"));
    // The caller names the phase it believes is stored, so an update based on an outdated phase is
    // refused instead of overwriting a newer one. The withdrawn mark cannot be changed here;
    // withdraw_amendment sets it.
    if (stored.phase != command.expected_phase || stored.withdrawn != next.withdrawn)
        return Err(orders::order_error("amendmentUnresolved"));
    // From the deadline on, an amendment may still end or become unknown, but it may not move on
    // to another phase in flight.
    if (context.now_ms >= parent->identity.deadline_ms && phase_in_flight(next.phase))
        return Err(orders::order_error("amendmentUnresolved"));
    OrderOperation copy = *parent;
    copy.amendment = std::move(next);
    // The command's own error replaces whatever error the new amendment carried, and the parent's
    // progress is derived again from the new phase.
    settle_from_amendment(copy, std::move(command.error));
    return commit(context, operations, OperationList{std::move(copy)});
}

JournalReply withdraw_amendment(JournalCoreContext& context, OperationSet& operations,
                                const journal_command::WithdrawAmendment& command) {
    OperationList collected;
    // Changes are only collected during this walk and committed after it, as commit writes to the
    // set being read.
    for (const auto& [id, parent] : operations) {
        if (!parent.amendment || !phase_active(parent.amendment->phase) ||
            parent.identity.target.connection_id != command.connection_id ||
            !listed(parent.identity.accounts, command.account) ||
            !listed(parent.identity.order_ids, command.order_id))
            continue;
        // The order matches but the route does not, so the whole withdrawal is refused with the
        // outcome marked unknown. Nothing has been committed at this point.
        if (parent.amendment->route_identity != command.route_identity)
            return Err(
                orders::with_outcome_unknown_field(orders::order_error("amendmentUnresolved")));
        // The answer tells whether the submission was already claimed. If so, it may be on its
        // way, and the children below are not declared rejected.
        const bool submit_claimed =
            context.handoffs && context.handoffs->fence_amendment_handoffs(parent);
        OrderOperation copy = parent;
        // The phase stays as it is; the mark alone ends the parent's reservations in the overlap
        // check.
        copy.amendment->withdrawn = true;
        if (phase_in_flight(copy.amendment->phase) && !submit_claimed) {
            for (const std::string* child_id :
                 {&copy.amendment->cancel_operation_id, &copy.amendment->submit_operation_id}) {
                // A claimed child may already have been handed on, so its real result has to come
                // from the worker or the provider.
                if (context.handoffs && context.handoffs->handoff_is_claimed(*child_id)) continue;
                const OrderOperation* child = find_operation(operations, *child_id);
                // A child that was never recorded needs no rejection, and a settled one keeps its
                // verdict.
                if (!child || operation_settled(*child)) continue;
                OrderOperation rejected = *child;
                rejected.progress.worker = WorkerStage::rejected;
                rejected.progress.error = orders::order_error("amendmentWithdrawn");
                // Children go into the list before their parent, so commit writes the rejections
                // first and the withdrawn mark after them.
                collected.push_back(std::move(rejected));
            }
        }
        // Without an error this clears the parent's earlier one, except in the phase unknown,
        // where the unknown-outcome error is set again.
        settle_from_amendment(copy, std::nullopt);
        collected.push_back(std::move(copy));
    }
    return commit(context, operations, std::move(collected));
}

// Offers an order to the candidates; commits the copies it changed. An order concerns a handful
// of the set at most, so only records it could change are copied.
template <class Matches>
JournalReply offer_order(JournalCoreContext& context, OperationSet& operations,
                         const ozmira_shared::nats::nats_payload::Order& order, Matches matches) {
    OperationList changed;
    // Only an operation naming one of the order's ids, or an amendment watching its child, may
    // take it.
    std::vector<std::string_view> ids;
    // Each id is optional and only those present are used. The views point into the order, which
    // outlives this call.
    for (const auto* id : {&order.client_order_id, &order.order_id, &order.original_order_id})
        if (*id) ids.emplace_back(**id);
    for (const OrderOperation* found : operations_naming(context, operations, ids, true)) {
        const OrderOperation& operation = *found;
        // Both tests run on the stored record, so the copy is made only for an operation that
        // could take the update.
        if (!matches(operation) || !operation.may_take_order_update(order)) continue;
        OrderOperation copy = operation;
        // An update that changes nothing leaves its copy out, so the reply lists just the
        // operations the order changed.
        if (copy.apply_order_update(order)) changed.push_back(std::move(copy));
    }
    return commit(context, operations, std::move(changed));
}

}  // namespace

void OperationOrderIndex::add(const OrderOperation& operation) {
    const std::string& id = operation.identity.operation_id;
    for (const std::string& order_id : operation.identity.order_ids) {
        auto& named = by_order_id_[order_id];
        // An operation that names an order id twice is entered once, which also makes adding the
        // same operation again harmless.
        if (std::find(named.begin(), named.end(), id) == named.end()) named.push_back(id);
    }
    if (operation.amendment) amendments_.insert(id);
    by_age_.emplace(operation.identity.created_ms, id);
}

// Needs the order ids and the creation time the operation was added with, as these are the keys
// its entries are found by.
void OperationOrderIndex::remove(const OrderOperation& operation) {
    const std::string& id = operation.identity.operation_id;
    for (const std::string& order_id : operation.identity.order_ids) {
        const auto named = by_order_id_.find(order_id);
        if (named == by_order_id_.end()) continue;
        std::erase(named->second, id);
        // Empty entries are dropped, so the map does not grow with the ids of orders long evicted.
        if (named->second.empty()) by_order_id_.erase(named);
    }
    amendments_.erase(id);
    by_age_.erase(Age{operation.identity.created_ms, id});
}

// For a set that was filled without going through commit; whatever the index held before is thrown
// away.
void OperationOrderIndex::rebuild(const OperationSet& operations) {
    by_order_id_.clear();
    amendments_.clear();
    by_age_.clear();
    for (const auto& entry : operations) add(entry.second);
}

std::set<std::string> OperationOrderIndex::candidates(
    const std::vector<std::string_view>& order_ids, bool with_amendments) const {
    // A set of copies: an operation found through several order ids appears once, in id order, and
    // the answer stays valid if the index changes. An order id nobody named adds nothing.
    std::set<std::string> out;
    if (with_amendments) out = amendments_;
    for (const std::string_view order_id : order_ids)
        if (const auto named = by_order_id_.find(order_id); named != by_order_id_.end())
            out.insert(named->second.begin(), named->second.end());
    return out;
}

// Being accepted by the worker is not enough: without a provider verdict the operation remains
// open, blocks equal requests and is not evicted as settled.
bool operation_settled(const OrderOperation& operation) {
    return operation.progress.worker == WorkerStage::rejected ||
           orders::is_provider_verdict(operation.progress.provider);
}

// The operation must have an amendment; it is read without a test. The parent's progress follows
// from the phase alone, so call this after each change of phase or of the withdrawn mark.
void settle_from_amendment(OrderOperation& parent,
                           std::optional<ozmira_shared::error::ApiError> error) {
    auto& amendment = *parent.amendment;
    parent.progress.worker = WorkerStage::accepted;
    // Copied here and moved into the amendment below; the other way round the progress would get
    // an emptied error.
    parent.progress.error = error;
    // A failed amendment has no child left to watch, so its parent can be evicted like any settled
    // operation.
    if (amendment.phase == AmendmentPhase::failed) amendment.child_terminal = true;
    amendment.error = std::move(error);
    switch (amendment.phase) {
        case AmendmentPhase::validating:
        case AmendmentPhase::cancelling:
        case AmendmentPhase::submitting:
            parent.progress.provider = ProviderStage::pending;
            break;
        // All these ends count as accepted for the parent, even if the original filled or the
        // amendment was withdrawn; the phase keeps the difference.
        case AmendmentPhase::completed:
        case AmendmentPhase::target_met:
        case AmendmentPhase::original_filled:
        case AmendmentPhase::withdrawn:
            parent.progress.provider = ProviderStage::accepted;
            break;
        case AmendmentPhase::failed:
            parent.progress.provider = ProviderStage::rejected;
            break;
        case AmendmentPhase::unknown:
            parent.progress.provider = ProviderStage::unknown;
            // Replaces the error set above in the progress only; the amendment keeps the one the
            // caller gave.
            parent.progress.error = orders::outcome_unknown_error();
            break;
    }
}

// An amendment that already reached its end keeps its phase. One set to unknown here can
// afterwards only move to an end, never back into flight.
void resolve_operation_unknown(OrderOperation& operation) {
    operation.progress.mark_outcome_unknown();
    if (operation.amendment && phase_in_flight(operation.amendment->phase))
        operation.amendment->phase = AmendmentPhase::unknown;
}

// Each command ends in its own branch. Reads return copies and write nothing, while changes edit a
// copy and pass it to commit, so a refused or failed command leaves the stored record alone.
JournalReply OrderOperationJournal::apply(JournalCoreContext& context, OperationSet& operations,
                                          JournalCommand command) {
    namespace jc = journal_command;
    return std::visit(
        [&](auto&& c) -> JournalReply {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, jc::OpenOwner>) {
                OperationList all;
                for (const auto& [id, operation] : operations) {
                    // Opening projects every stored operation again, changed or not, so that the
                    // projection starts from the full set.
                    if (context.project) context.project(operation);
                    all.push_back(operation);
                }
                return all;
            } else if constexpr (std::is_same_v<C, jc::ListOperations>) {
                OperationList all;
                for (const auto& [id, operation] : operations) all.push_back(operation);
                return all;
            } else if constexpr (std::is_same_v<C, jc::GetOperations>) {
                OperationList found;
                // Ids without a record are skipped, so the reply can be shorter than the request.
                // It keeps the order asked for, and an id given twice is answered twice.
                for (const auto& id : c.operation_ids)
                    if (const auto* operation = find_operation(operations, id))
                        found.push_back(*operation);
                return found;
            } else if constexpr (std::is_same_v<C, jc::UpdateAmendment>) {
                return update_amendment(context, operations, std::forward<decltype(c)>(c));
            } else if constexpr (std::is_same_v<C, jc::WithdrawAmendment>) {
                return withdraw_amendment(context, operations, c);
            } else if constexpr (std::is_same_v<C, jc::RecordIntent>) {
                return record_intent(context, operations, std::move(c.operation));
            } else if constexpr (std::is_same_v<C, jc::RecordOutcome>) {
                const auto* stored = find_operation(operations, c.receipt.operation_id);
                // The caller reports on its own operation, so an unknown id is an error here.
                // Receipts and provider messages further down answer an unknown id with an empty
                // list instead.
                if (!stored) return Err(orders::order_error("operationInvalid"));
                OrderOperation copy = *stored;
                // The receipt goes in first and the deadline is tested after it, so the unknown
                // mark works on the progress the receipt brought. A deadline of 5000 already
                // counts as passed at 5000.
                copy.apply_worker_receipt(c.receipt.progress);
                if (context.now_ms >= copy.identity.deadline_ms)
                    copy.progress.mark_outcome_unknown();
                return commit(context, operations, OperationList{std::move(copy)});
            } else if constexpr (std::is_same_v<C, jc::MarkSent>) {
                const auto* stored = find_operation(operations, c.operation_id);
                if (!stored) return Err(orders::order_error("operationInvalid"));
                OrderOperation copy = *stored;
                copy.progress.milestones.adapter.sent = true;
                return commit(context, operations, OperationList{std::move(copy)});
            } else if constexpr (std::is_same_v<C, jc::WorkerReceipt>) {
                const auto* stored = find_operation(operations, c.receipt.operation_id);
                // A receipt from another target, or one that says more than received, is ignored
                // without an error and nothing is written.
                if (!stored || stored->identity.target != c.target ||
                    !pure_receipt(c.receipt.progress))
                    return OperationList{};
                OrderOperation copy = *stored;
                copy.progress.milestones.merge(c.receipt.progress.milestones);
                // Only a pending operation moves to received. A receipt that arrives late adds its
                // milestones but does not take a further stage back.
                if (copy.progress.worker == WorkerStage::pending)
                    copy.progress.worker = WorkerStage::received;
                return commit(context, operations, OperationList{std::move(copy)});
            } else if constexpr (std::is_same_v<C, jc::OrderEmitted>) {
                // An emitted order is matched by adapter type alone, while an order update below
                // must come from exactly the operation's target.
                return offer_order(context, operations, c.order, [&](const OrderOperation& op) {
                    return op.identity.target.adapter_type == c.adapter_type;
                });
            } else if constexpr (std::is_same_v<C, jc::OrderUpdate>) {
                return offer_order(context, operations, c.order, [&](const OrderOperation& op) {
                    return op.identity.target == c.target;
                });
            } else if constexpr (std::is_same_v<C, jc::TargetLost>) {
                OperationList lost;
                // The copies are collected first, since commit changes the set this loop walks.
                // Those the mark leaves unchanged are skipped there without a write.
                for (const auto& [id, operation] : operations) {
                    if (operation.identity.target != c.target) continue;
                    OrderOperation copy = operation;
                    copy.progress.mark_outcome_unknown();
                    lost.push_back(std::move(copy));
                }
                return commit(context, operations, std::move(lost));
            } else if constexpr (std::is_same_v<C, jc::ProviderResult>) {
                const auto* stored = find_operation(operations, c.result.operation_id);
                if (!stored) return OperationList{};
                OrderOperation copy = *stored;
                // The operation decides whether the result fits it; a refused one gives an empty
                // reply and its edited copy is dropped.
                if (!copy.apply_provider_result(c.target, c.result)) return OperationList{};
                return commit(context, operations, OperationList{std::move(copy)});
            } else {
                // A new command type without a branch of its own ends up here and stops the build,
                // instead of being handled as a provider message.
                static_assert(std::is_same_v<C, jc::ProviderReceived>);
                const auto* stored = find_operation(operations, c.operation_id);
                if (!stored) return OperationList{};
                OrderOperation copy = *stored;
                if (!copy.apply_provider_received(c.target, c.operation_id, c.account))
                    return OperationList{};
                return commit(context, operations, OperationList{std::move(copy)});
            }
        },
        std::move(command));
}

// Works on a set already filled from the records: work that was in flight cannot be followed any
// further, so it is resolved as unknown.
ozmira_shared::Result<void> recover_owner_operations(JournalCoreContext& context,
                                                     OperationSet& operations) {
    OperationList copies;
    for (const auto& [id, operation] : operations) {
        OrderOperation copy = operation;
        resolve_operation_unknown(copy);
        // Only records that really changed are passed on, so operations that need no resolving
        // cost no write.
        if (copy != operation) copies.push_back(std::move(copy));
    }
    auto committed = commit(context, operations, std::move(copies));
    if (!committed) return Err(std::move(committed).error());
    return Ok;
}

}  // namespace ozmira_halvo::services::orders_services
