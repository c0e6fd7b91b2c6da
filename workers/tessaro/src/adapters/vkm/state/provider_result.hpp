// What the VKM adapter remembers of the operations it sends, to match the back end's answers (which
// arrive later, as responses and order updates on the websocket) to their operation and turn them
// into per-account provider results.
//
// Before an admitted operation's command is sent, register_vkm_operation records its identity, the
// command, one correlation key per account, order id and action, and per account the last order
// snapshot the worker holds. The state belongs to one websocket session: when a newer session
// starts, everything registered under an earlier one is carried over, and the keys and snapshots
// start afresh. The state's lock may be held while the session state's read lock is taken briefly,
// never the other way round.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "adapters/vkm/state/ws_session_state.hpp"
#include "main/result.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/domain/orders/operation_identity.hpp"
#include "ozmira_shared/domain/orders/operation_receipt.hpp"
#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"

namespace tessaro::adapters::vkm::state::provider_result {

using ozmira_shared::codec::Value;
using ozmira_shared::domain::orders::OperationIdentity;
using ozmira_shared::domain::orders::ProviderOperationResult;

// The bounds limit what is in flight, never how many orders a session sends: what is settled
// leaves, or gives way to a new entry once the bound is reached.
// Pending and carried-over registrations; when full, the oldest carried-over one with nothing
// left to publish gives way (it can take no answer any more), else a new one is refused.
inline constexpr std::size_t kMaxRegistrations = 1024;
// Keys of pending operations; a settled operation's keys are released, and a full index takes no
// new key.
inline constexpr std::size_t kMaxCorrelationKeys = 1024;
// Order snapshots kept per session; when full, the oldest of an order that has ended (filled,
// cancelled, expired, rejected) gives way, else the new (account, order) pair is not kept.
inline constexpr std::size_t kMaxOrderSnapshots = 1024;
// Operations kept after every account's result went out, for answers that arrive late; the
// oldest goes beyond the bound.
inline constexpr std::size_t kMaxMatched = 1024;

// What the back end has said about one operation so far, and what of it is still to be published.
struct VkmOperationAnswer {
    std::map<std::string, ProviderOperationResult> results;  // account -> its result
    // Accounts whose result has changed since it was last published.
    std::set<std::string> changed;
    bool add_acknowledged = false;    // the back end confirmed a strategy add
    bool received_published = false;  // "provider_received" went out for every account

    bool received_due() const { return add_acknowledged && !received_published; }
};

struct VkmRegistration {
    std::uint64_t sequence = 0;  // the order of registration within the state, oldest lowest
    OperationIdentity identity;
    std::string request_event;               // the command's "event" when a text, else empty
    Value request_data;                      // the command's "data", null when absent
    std::vector<std::string> keys;           // correlation keys of this operation
    std::map<std::string, Value> baselines;  // account -> last known order snapshot
    VkmOperationAnswer answer;               // empty when registered
};

// The last known order of an (account, order id) pair, and whether that order has ended.
struct VkmOrderSnapshot {
    Value message;
    bool ended = false;
    std::uint64_t sequence = 0;  // when the pair was first stored, oldest lowest
};

// The worker's state (owned by its VKM context); reached under its lock.
struct VkmProviderResult {
    std::uint64_t session_generation = 0;
    std::map<std::string, VkmRegistration> pending;
    std::map<std::string, VkmRegistration> matched;
    std::map<std::string, VkmRegistration> carried_over;
    std::deque<std::string> matched_order;  // ids of `matched`, oldest first
    // (account, order id) joined by U+0000 -> the last known order.
    std::unordered_map<std::string, VkmOrderSnapshot> order_snapshots;
    // Sequence -> key of the snapshots whose order ended, oldest first, so that making room takes
    // the oldest ended one without a walk of every snapshot. Added whenever a snapshot is stored
    // ended or becomes ended; an entry whose snapshot is gone or live again is dropped when it
    // comes first.
    std::map<std::uint64_t, std::string> ended_snapshots;
    std::uint64_t next_sequence = 0;  // of registrations and snapshots alike
    std::map<std::string, std::uint32_t> key_counts;
    // Ids whose registration may have a publication due: added where one becomes due (its add
    // acknowledged, an account's result recorded), dropped by the collection that finds nothing
    // due for it or no registration. The collection walks these, not every registration kept
    // (up to `kMaxMatched` settled ones), so an order's publications cost no sweep.
    std::set<std::string> due;
};

class VkmProviderResultState {
public:
    // Runs `use` on the state under its lock.
    template <class Use>
    auto with(Use use) {
        std::lock_guard lock(mutex_);
        return use(state_);
    }

private:
    std::mutex mutex_;
    VkmProviderResult state_;
};

// "account\0order id\0Action", the action capitalised ("Submit", "Cancel", "Amend", "Pause",
// "Resume").
std::string correlation_key(std::string_view account, std::string_view order_id,
                            ozmira_shared::domain::orders::OperationAction action);
std::string order_snapshot_key(std::string_view account, std::string_view order_id);

// Ties the state to session `generation`: an older or zero generation leaves it as it is and
// answers false; a newer one carries every pending and matched registration over, forgets the
// snapshots and keys, and answers true.
bool roll_vkm_provider_state(VkmProviderResult& state, std::uint64_t generation);

// Registers an admitted operation whose command (an object with "event" and "data") is about to be
// sent; answers the session generation it belongs to. Refusals: no authenticated session
// (OR0001.operationUnavailable), an older session (OR0001.operationInvalid), 1,024 pending and
// carried-over registrations none of which has settled, or the operation already registered
// (OR0001.operationBacklogFull). With 1,024 held, the oldest settled carried-over one gives way.
Result<std::uint64_t> register_vkm_operation(VkmProviderResultState& state,
                                             const ws_session_state::VkmWsSessionState& session,
                                             const OperationIdentity& identity,
                                             const Value& command);

// Forgets a pending operation (nothing when it is not pending) and releases its correlation keys:
// a key goes once no other pending operation counts it.
void remove_vkm_pending_operation(VkmProviderResult& state, std::string_view operation_id);

// ---- Recording the back end's answers -----------------------------------------------------------
//
// Every message of an authenticated connection passes through `record_vkm_provider_result` (under
// the state's lock). Explicit answers ("error" with the command's request_guid, a rejection
// record, the strategy add's reply) and results inferred from order updates become one result per
// account; an explicit result replaces an inferred one, never the reverse. Only pending operations
// take inferred results; matched ones take explicit results only; carried-over ones take nothing.
// A message that cannot be read or attributed without doubt changes nothing.

// `generation` is the authenticated session's (none without one): nothing is recorded without a
// session or for an older one; a newer one first carries the state over. `mappings` are the
// session's code tables, which turn the order statuses into canonical ones.
void record_vkm_provider_result(
    VkmProviderResult& state, std::optional<std::uint64_t> generation, const Value& message,
    const std::optional<ozmira_shared::nats::nats_payload::EnumMappings>& mappings);

// Records one account's result on `registration`: a stored result stays unless it was inferred and
// the new one is explicit. A rejection carries OR0001.operationRejected. The account is marked
// changed whenever the stored result changes.
void record_vkm_account_result(VkmRegistration& registration, const std::string& account,
                               bool accepted, bool inferred);

// The operation (pending, else matched) has exactly one correlation key per account and order id
// and no other pending operation counts any of them.
bool vkm_operation_is_unambiguous(const VkmProviderResult& state, std::string_view request_guid);

// The value under `first`, else under `second`, else null.
Value get_vkm_field_either(const Value& object, std::string_view first, std::string_view second);
// "last_updated_time" of an object as nanoseconds since the Unix epoch: RFC 3339, a time without
// offset read as UTC; none when absent, not a text or unreadable.
std::optional<std::int64_t> vkm_last_updated_time(const Value& object);
// With `numeric`, numbers and decimal texts compare as numbers when both read as finite ones;
// otherwise plain JSON equality.
bool vkm_values_equal(const Value& a, const Value& b, bool numeric);
// The amend's expected values ("lots", "price1", "price2", "remarks", "c_book", "c_strategy";
// absent or null ones skipped) all appear in `updated` (back-end names "lots", "price_1",
// "price_2", ...) and at least one differs from `baseline`.
bool vkm_amend_confirmed(const Value& expected, const Value& baseline, const Value& updated);
// The canonical order of an order-info message ("pbStrategyOrderInfo" as a strategy order, any
// other type as an outright one); none when it does not decode.
std::optional<ozmira_shared::nats::nats_payload::Order> decode_vkm_order_info(
    const Value& message,
    const std::optional<ozmira_shared::nats::nats_payload::EnumMappings>& mappings);

// ---- What the publisher takes and gives back ----------------------------------------------------

struct VkmProviderPublications {
    // Operations whose strategy add was acknowledged and whose "provider_received" is due.
    std::vector<OperationIdentity> received;
    // Every result not yet published as it stands, with its operation's identity.
    std::vector<std::pair<OperationIdentity, ProviderOperationResult>> results;
    bool empty() const { return received.empty() && results.empty(); }
};

// Copies of what is due, pending operations first, then matched, then carried-over ones. Forgets
// the ids of `due` with nothing due any more.
VkmProviderPublications collect_vkm_provider_publications(VkmProviderResult& state);

// "provider_received" went out for every account of the operation.
void mark_vkm_provider_received_published(VkmProviderResult& state, std::string_view operation_id);

// `published` went out: its account leaves the changed set unless the stored result differs
// from it (replaced meanwhile: published again next time). Then the operation is pruned.
void drop_published_vkm_provider_result(VkmProviderResult& state,
                                        const ProviderOperationResult& published);

// Once nothing of an operation remains to publish: a pending one whose every account has a
// result moves to the matched ones (its keys released; the oldest matched one goes beyond 1,024),
// a carried-over one is forgotten.
void prune_vkm_provider_operation(VkmProviderResult& state, std::string_view operation_id);

}  // namespace tessaro::adapters::vkm::state::provider_result
