/*
 * Matches what the back end sends against the registered operations and holds each account's
 * outcome until it has been published. Registration puts an operation in the pending map; messages
 * then record explicit answers, or outcomes inferred from order updates, and mark the operation as
 * due. Collection lists what is due without clearing it; the calls made after publishing clear it
 * and move a fully answered operation to the matched map. A newer session generation moves the
 * registrations to the carried-over map, where they take no more answers. Except for registration,
 * the functions work directly on a state the caller passes in.
 */
#include "adapters/vkm/state/provider_result.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "adapters/vkm/domain/orders/trade_order_mapping.hpp"
#include "adapters/vkm/dtos/decoding/payload_decoding.hpp"
#include "api/orders/payload_kinds.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"

namespace tessaro::adapters::vkm::state::provider_result {
namespace orders = ozmira_shared::domain::orders;

// The zero byte keeps the parts apart: account "ab" with order "c" and account "a" with order "bc"
// would otherwise give one key. The action is part of the key, so a cancel and an amend of one
// order do not count against each other.
std::string correlation_key(std::string_view account, std::string_view order_id,
                            orders::OperationAction action) {
    std::string key(account);
    key.push_back('\0');
    key.append(order_id);
    key.push_back('\0');
    key.append(::tessaro::api::orders::payload_kinds::operation_action_text(action));
    return key;
}

// No action here: one snapshot of an order serves the operations of whatever kind that name it.
std::string order_snapshot_key(std::string_view account, std::string_view order_id) {
    std::string key(account);
    key.push_back('\0');
    key.append(order_id);
    return key;
}

// Brings the state to `generation`, or tells the caller to drop its input. With the state at 3, a
// 2 or a 0 gives false, a 3 changes nothing, and a 4 empties pending and matched into the
// carried-over map. What is still unpublished stays due, since `due` is left as it is.
bool roll_vkm_provider_state(VkmProviderResult& state, std::uint64_t generation) {
    if (generation == 0 || generation < state.session_generation) return false;
    if (generation == state.session_generation) return true;
    for (auto* registrations : {&state.pending, &state.matched}) {
        for (auto& [id, registration] : *registrations)
            state.carried_over.insert_or_assign(id, std::move(registration));
        registrations->clear();
    }
    // The order list, snapshots and key counts describe the old session; left in place, old
    // snapshots would become baselines for new operations and old counts would make new keys look
    // shared.
    state.matched_order.clear();
    state.session_generation = generation;
    state.order_snapshots.clear();
    state.ended_snapshots.clear();
    state.key_counts.clear();
    // Their counts are gone, so the keys go too; a key kept here would stand for a count that
    // belongs to the new session.
    for (auto& [id, registration] : state.carried_over) registration.keys.clear();
    return true;
}

namespace {

// Nothing of the operation is left to publish.
bool pr_nothing_due(const VkmRegistration& registration) {
    return registration.answer.changed.empty() && !registration.answer.received_due();
}

// Makes room for one registration when pending and carried-over ones fill the bound: the oldest
// carried-over registration with nothing left to publish goes (an earlier session's operation
// takes no answer any more). False when every one held is still live.
bool pr_make_registration_room(VkmProviderResult& state) {
    // Matched registrations are not counted: prune_vkm_provider_operation keeps them within
    // kMaxMatched.
    if (state.pending.size() + state.carried_over.size() < kMaxRegistrations) return true;
    auto oldest = state.carried_over.end();
    for (auto it = state.carried_over.begin(); it != state.carried_over.end(); ++it) {
        if (!pr_nothing_due(it->second)) continue;
        if (oldest == state.carried_over.end() || it->second.sequence < oldest->second.sequence)
            oldest = it;
    }
    if (oldest == state.carried_over.end()) return false;
    state.due.erase(oldest->first);
    state.carried_over.erase(oldest);
    return true;
}

}  // namespace

// Registers the operation under the current session and returns that session's generation. The
// session check, the room check and the insertion share one `with` call, and every refusal comes
// before the first key is counted, so a refused operation leaves no counts behind.
Result<std::uint64_t> register_vkm_operation(
    VkmProviderResultState& state_holder, const ws_session_state::VkmWsSessionState& session_state,
    const OperationIdentity& identity, const Value& command) {
    return state_holder.with([&](VkmProviderResult& state) -> Result<std::uint64_t> {
        const auto session = session_state.read();  // the session's read lock only for this copy
        if (!session.authenticated) return Err(orders::order_error("operationUnavailable"));
        // A generation of 0 or one behind the state is refused; a newer one rolls the state first,
        // so the operation lands in the new session's maps.
        if (!roll_vkm_provider_state(state, session.generation))
            return Err(orders::order_error("operationInvalid"));
        const std::string& id = identity.operation_id;
        // An id may be in one map at a time: collection and the calls made after publishing stop
        // at the first map that has it.
        if (state.pending.contains(id) || state.matched.contains(id) ||
            state.carried_over.contains(id)) {
            return Err(orders::order_error("operationBacklogFull"));
        }
        if (!pr_make_registration_room(state)) {
            return Err(orders::order_error("operationBacklogFull"));
        }

        VkmRegistration registration;
        for (const std::string& account : identity.accounts) {
            for (const std::string& order_id : identity.order_ids) {
                std::string key = correlation_key(account, order_id, identity.action);
                // The count tells how many pending operations share account, order and action. Two
                // cancels of one order on one account bring it to 2, and
                // vkm_operation_is_unambiguous then refuses both until one is removed.
                if (auto counted = state.key_counts.find(key); counted != state.key_counts.end()) {
                    if (counted->second < std::numeric_limits<std::uint32_t>::max())
                        ++counted->second;
                    registration.keys.push_back(std::move(key));
                } else if (state.key_counts.size() < kMaxCorrelationKeys) {
                    // At the bound a new key is neither counted nor kept. The registration then
                    // holds fewer keys than orders times accounts, which marks it as ambiguous.
                    state.key_counts.emplace(key, 1);
                    registration.keys.push_back(std::move(key));
                }
            }
        }
        for (const std::string& account : identity.accounts) {
            for (const std::string& order_id : identity.order_ids) {
                if (auto snapshot =
                        state.order_snapshots.find(order_snapshot_key(account, order_id));
                    snapshot != state.order_snapshots.end()) {
                    // One baseline per account: with several order ids the last one that has a
                    // snapshot wins. It is fixed here, so later updates are compared with the
                    // order as it stood at registration.
                    registration.baselines.insert_or_assign(account, snapshot->second.message);
                }
            }
        }
        registration.identity = identity;
        if (command.is_object()) {
            if (const Value* event = command.find("event");
                event != nullptr && event->is_string()) {
                registration.request_event = event->as_string();
            }
            if (const Value* data = command.find("data"); data != nullptr)
                registration.request_data = *data;
        }
        registration.sequence = state.next_sequence++;
        state.pending.insert_or_assign(id, std::move(registration));
        return session.generation;
    });
}

// Takes a pending operation out and gives back its share of each key count; a count that reaches
// zero goes, which frees a place under kMaxCorrelationKeys. Unknown ids are ignored.
void remove_vkm_pending_operation(VkmProviderResult& state, std::string_view operation_id) {
    auto found = state.pending.find(std::string(operation_id));
    if (found == state.pending.end()) return;
    for (const std::string& key : found->second.keys) {
        auto counted = state.key_counts.find(key);
        if (counted == state.key_counts.end()) continue;
        if (--counted->second == 0) state.key_counts.erase(counted);
    }
    state.pending.erase(found);
}

// ---- Recording ----------------------------------------------------------------------------------

namespace {
namespace payload = ozmira_shared::nats::nats_payload;
using Mappings = std::optional<payload::EnumMappings>;
using orders::OperationAction;
using payload::CanonicalOrderStatus;

// Null both for a value that is not an object and for a missing member; a member holding JSON null
// gives a pointer to that null.
const Value* pr_member(const Value& object, std::string_view name) {
    return object.is_object() ? object.find(name) : nullptr;
}

std::optional<std::string> pr_text(const Value& object, std::string_view name) {
    const Value* member = pr_member(object, name);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    return member->as_string();
}

// A JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> pr_int64(const Value* value) {
    if (value == nullptr) return std::nullopt;
    if (value->kind() == Value::Kind::signed_integer) return value->as_signed();
    if (value->kind() == Value::Kind::unsigned_integer &&
        value->as_unsigned() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(value->as_unsigned());
    return std::nullopt;
}

bool pr_contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

VkmRegistration* pr_find(std::map<std::string, VkmRegistration>& map, std::string_view id) {
    auto found = map.find(std::string(id));
    return found == map.end() ? nullptr : &found->second;
}

// ---- RFC 3339 ----

bool pr_digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    // `out` is written only when all `count` characters are digits and within the text; "2x"
    // leaves it as it was.
    if (at + count > text.size()) return false;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t pr_days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // The year is taken to start in March, so a leap day falls at its end. For 1970-01-01 this
    // gives year 1969, era 4, year of era 369, day of year 306 and day of era 135080; 4 * 146097 +
    // 135080 - 719468 is 0.
    y -= m <= 2 ? 1 : 0;
    // Integer division truncates towards zero, so a negative year is shifted first to get the era
    // rounded down.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool pr_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Nanoseconds since 1970-01-01T00:00:00Z, or none when the text is not a full timestamp with an
// offset. "2024-05-01T10:00:00.25+08:00" has 250000000 nanoseconds and an offset of 28800 seconds,
// so it names 02:00:00.25 UTC.
std::optional<std::int64_t> pr_parse_rfc3339(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test must stand ahead of the single-character reads, which go up to index 16.
    if (!pr_digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
        !pr_digits(text, 5, 2, month) || text[7] != '-' || !pr_digits(text, 8, 2, day) ||
        (text[10] != 'T' && text[10] != 't') || !pr_digits(text, 11, 2, hour) || text[13] != ':' ||
        !pr_digits(text, 14, 2, minute) || text[16] != ':' || !pr_digits(text, 17, 2, second))
        return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes the day table. Second 60 is accepted and comes out as
    // the first second of the next minute.
    if (month < 1 || month > 12 || day < 1 ||
        day > kDays[month - 1] + (month == 2 && pr_leap(year) ? 1 : 0) || hour > 23 ||
        minute > 59 || second > 60)
        return std::nullopt;
    std::size_t at = 19;
    std::int64_t nanos = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t start = at;
        // The first digit counts 100000000 nanoseconds and the ninth 1; from the tenth on the
        // scale is 0, so further digits are read but add nothing.
        std::int64_t scale = 100'000'000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            nanos += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    if (at >= text.size()) return std::nullopt;
    std::int64_t offset_seconds = 0;
    if (text[at] == 'Z' || text[at] == 'z') {
        ++at;
    } else if (text[at] == '+' || text[at] == '-') {
        int oh = 0, om = 0;
        if (!pr_digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !pr_digits(text, at + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offset_seconds =
            (std::int64_t{oh} * 3600 + std::int64_t{om} * 60) * (text[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    const std::int64_t seconds =
        pr_days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
            86'400 +
        std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second - offset_seconds;
    return seconds * 1'000'000'000 + nanos;
}

// Numbers may arrive as JSON numbers or as text; other kinds give none. Text must be used up
// whole: "1.50" gives 1.5, while "5 lots" and an empty string give none.
std::optional<double> pr_number(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::unsigned_integer:
            return static_cast<double>(value.as_unsigned());
        case Value::Kind::signed_integer:
            return static_cast<double>(value.as_signed());
        case Value::Kind::floating:
            return value.as_double();
        case Value::Kind::string: {
            const std::string& text = value.as_string();
            double out = 0;
            const char* first = text.data();
            const char* last = first + text.size();
            // from_chars takes no leading plus sign, so one is stepped over.
            if (first != last && *first == '+') ++first;
            auto [end, ec] = std::from_chars(first, last, out);
            if (ec != std::errc() || end != last || first == last) return std::nullopt;
            return out;
        }
        default:
            return std::nullopt;
    }
}

// What an order update tells about one operation of `kind`, for one account: accepted, rejected or
// nothing.
std::optional<bool> pr_infer(const VkmRegistration& registration, const std::string& account,
                             const Value& message, CanonicalOrderStatus status,
                             const Mappings& mappings) {
    // A submit or a cancel is judged by the status alone; the other three go on to need a
    // baseline.
    switch (registration.identity.action) {
        case OperationAction::submit:
            switch (status) {
                case CanonicalOrderStatus::working:
                case CanonicalOrderStatus::filled:
                case CanonicalOrderStatus::cancelled:
                case CanonicalOrderStatus::part_filled:
                case CanonicalOrderStatus::paused:
                    return true;
                case CanonicalOrderStatus::rejected:
                    return false;
                default:
                    return std::nullopt;
            }
        case OperationAction::cancel:
            if (status == CanonicalOrderStatus::cancelled) return true;
            return std::nullopt;
        case OperationAction::amend:
        case OperationAction::pause:
        case OperationAction::resume:
            break;
    }
    // Without a snapshot at registration there is nothing to compare with, so no conclusion is
    // drawn.
    auto baseline = registration.baselines.find(account);
    if (baseline == registration.baselines.end()) return std::nullopt;
    const Value null_value;
    const Value* new_result = pr_member(message, "result");
    const Value* old_result = pr_member(baseline->second, "result");
    if (new_result == nullptr) new_result = &null_value;
    if (old_result == nullptr) old_result = &null_value;
    const auto new_time = vkm_last_updated_time(*new_result);
    const auto old_time = vkm_last_updated_time(*old_result);
    // Only a strictly newer update counts: a repeat of the state known at registration, or one
    // without a readable time, says nothing about the operation.
    if (!new_time || !old_time || !(*old_time < *new_time)) return std::nullopt;
    auto old_order = decode_vkm_order_info(baseline->second, mappings);
    if (!old_order) return std::nullopt;
    const auto old_status = old_order->status;
    switch (registration.identity.action) {
        case OperationAction::amend:
            if (vkm_amend_confirmed(registration.request_data, *old_result, *new_result) &&
                (status == CanonicalOrderStatus::working ||
                 status == CanonicalOrderStatus::part_filled ||
                 status == CanonicalOrderStatus::paused))
                return true;
            return std::nullopt;
        case OperationAction::pause:
            // The change of status is the evidence: an order already paused at registration does
            // not confirm a pause, nor does one that was not paused confirm a resume. For amend,
            // pause and resume no update counts as a rejection.
            if (status == CanonicalOrderStatus::paused &&
                old_status != CanonicalOrderStatus::paused)
                return true;
            return std::nullopt;
        case OperationAction::resume:
            if (old_status == CanonicalOrderStatus::paused &&
                (status == CanonicalOrderStatus::working ||
                 status == CanonicalOrderStatus::part_filled))
                return true;
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// Makes room for one snapshot when the index is full: the oldest snapshot of an order that has
// ended goes. False when every order held is still live.
bool pr_make_snapshot_room(VkmProviderResult& state) {
    if (state.order_snapshots.size() < kMaxOrderSnapshots) return true;
    while (!state.ended_snapshots.empty()) {
        const auto first = state.ended_snapshots.begin();
        const auto stored = state.order_snapshots.find(first->second);
        // An index entry counts only while its snapshot is still ended and bears the same
        // sequence. A newer update may have shown the order live again; such an entry is dropped
        // and the search goes on.
        const bool oldest_ended = stored != state.order_snapshots.end() && stored->second.ended &&
                                  stored->second.sequence == first->first;
        state.ended_snapshots.erase(first);
        if (oldest_ended) {
            state.order_snapshots.erase(stored);
            return true;
        }
    }
    return false;
}

// For each account, first judges the pending operations that name it and one of the order's ids,
// then files the message as the order's snapshot. An update without a trader account is dropped,
// and one without an id does neither.
void pr_record_order_update(VkmProviderResult& state, const Value& message,
                            const Mappings& mappings) {
    auto order = decode_vkm_order_info(message, mappings);
    if (!order || !order->trader_account) return;
    std::vector<std::string> identifiers;
    if (order->order_id && !order->order_id->empty()) identifiers.push_back(*order->order_id);
    if (order->client_order_id && !order->client_order_id->empty())
        identifiers.push_back(*order->client_order_id);
    std::vector<std::string> accounts;
    const auto type = pr_text(message, "type");
    if (type && *type == "pbStrategyOrderInfo") {
        // A strategy order names its accounts in one text: "A|B" gives A and B, and a text without
        // a bar gives itself.
        std::string_view rest = *order->trader_account;
        for (;;) {
            const auto bar = rest.find('|');
            accounts.emplace_back(rest.substr(0, bar));
            if (bar == std::string_view::npos) break;
            rest.remove_prefix(bar + 1);
        }
    } else {
        accounts.push_back(*order->trader_account);
    }

    const Value* new_result = pr_member(message, "result");
    const auto new_time = new_result != nullptr ? vkm_last_updated_time(*new_result) : std::nullopt;
    for (const std::string& account : accounts) {
        if (order->status && !identifiers.empty()) {
            // Matched operations are left out: they already have a result for each account, and an
            // inferred one could not replace it.
            for (auto& entry : state.pending) {
                VkmRegistration& registration = entry.second;
                if (!pr_contains(registration.identity.accounts, account)) continue;
                const bool concerned =
                    std::any_of(identifiers.begin(), identifiers.end(), [&](const std::string& i) {
                        return pr_contains(registration.identity.order_ids, i);
                    });
                if (!concerned) continue;
                if (auto accepted =
                        pr_infer(registration, account, message, *order->status, mappings)) {
                    record_vkm_account_result(registration, account, *accepted, true);
                    state.due.insert(registration.identity.operation_id);
                }
            }
        }
        const bool ended =
            order->status && domain::orders::trade_order_mapping::vkm_order_ended(*order->status);
        for (const std::string& identifier : identifiers) {
            const std::string key = order_snapshot_key(account, identifier);
            auto stored = state.order_snapshots.find(key);
            if (stored == state.order_snapshots.end()) {
                // With no room the update is not kept, and operations registered later find no
                // baseline for this order until another update finds room.
                if (pr_make_snapshot_room(state)) {
                    const auto sequence = state.next_sequence++;
                    if (ended) state.ended_snapshots.emplace(sequence, key);
                    state.order_snapshots.emplace(key, VkmOrderSnapshot{message, ended, sequence});
                }
                continue;
            }
            const Value* stored_result = pr_member(stored->second.message, "result");
            const auto stored_time =
                stored_result != nullptr ? vkm_last_updated_time(*stored_result) : std::nullopt;
            // Equal or unreadable times keep the stored message, so updates arriving out of order
            // do not move a snapshot back. The sequence stays that of the first store, so a
            // snapshot's age is not renewed by its updates.
            if (new_time && stored_time && *stored_time < *new_time) {
                stored->second.message = message;
                stored->second.ended = ended;
                if (ended) state.ended_snapshots.emplace(stored->second.sequence, key);
            }
        }
    }
}

// The one operation of `kind` naming `identifier` (and `account`, when given) in both maps, when it
// is unambiguous and has exactly one account: that account is rejected explicitly.
void pr_record_rejection(VkmProviderResult& state, OperationAction kind,
                         const std::string& identifier, const std::string& account) {
    VkmRegistration* candidate = nullptr;
    std::size_t count = 0;
    // Matched operations are counted as well, so an already answered operation on the same order
    // still makes the message ambiguous.
    for (auto* map : {&state.pending, &state.matched}) {
        for (auto& [id, registration] : *map) {
            if (registration.identity.action != kind) continue;
            if (!pr_contains(registration.identity.order_ids, identifier)) continue;
            if (!account.empty() && !pr_contains(registration.identity.accounts, account)) continue;
            candidate = &registration;
            ++count;
        }
    }
    // `candidate` is read only when the count is 1; with a count of 0 it is null.
    if (count != 1 || candidate->identity.accounts.size() != 1) return;
    if (!vkm_operation_is_unambiguous(state, candidate->identity.operation_id)) return;
    // The last argument marks the result as explicit, so it can replace an acceptance inferred
    // earlier.
    record_vkm_account_result(*candidate, candidate->identity.accounts.front(), false, false);
    state.due.insert(candidate->identity.operation_id);
}

// Finds the one submit that names either order id of the reply. A success only sets the
// acknowledgement and gives no account a result; a refusal rejects all of its accounts explicitly.
void pr_record_strategy_add_reply(VkmProviderResult& state, const Value& message) {
    const Value null_value;
    const Value* result = pr_member(message, "result");
    if (result == nullptr) result = &null_value;
    std::vector<std::string> identifiers;
    for (const char* name : {"client_order_id", "order_id"}) {
        if (auto text = pr_text(*result, name); text && !text->empty())
            identifiers.push_back(std::move(*text));
    }
    VkmRegistration* candidate = nullptr;
    std::size_t count = 0;
    for (auto* map : {&state.pending, &state.matched}) {
        for (auto& entry : *map) {
            VkmRegistration& registration = entry.second;
            if (registration.identity.action != OperationAction::submit) continue;
            const bool named =
                std::any_of(identifiers.begin(), identifiers.end(), [&](const std::string& i) {
                    return pr_contains(registration.identity.order_ids, i);
                });
            if (!named) continue;
            candidate = &registration;
            ++count;
        }
    }
    if (count != 1 || !vkm_operation_is_unambiguous(state, candidate->identity.operation_id))
        return;
    const Value* success = pr_member(*result, "is_success");
    if (success == nullptr || !success->is_bool()) return;
    if (success->as_bool()) {
        candidate->answer.add_acknowledged = true;
        state.due.insert(candidate->identity.operation_id);
        return;
    }
    for (const std::string& account : candidate->identity.accounts)
        record_vkm_account_result(*candidate, account, false, false);
    state.due.insert(candidate->identity.operation_id);
}

// Only these reasons are taken as the refusal of a cancel; an OrderRejectionDto with any other is
// ignored.
constexpr std::string_view kCancelRejectionReasons[] = {
    "ORDER_NOT_FOUND",        "CANCEL_REJECTED",       "AUTH_UNAUTHORIZED",
    "ACCOUNT_NOT_ACTIVE",     "GROUP_POLICY_REJECTED", "UPSTREAM_NOT_CONNECTED",
    "ORDER_ALREADY_COMPLETED"};

std::string pr_text_or_empty(const Value& value) {
    return value.is_string() ? value.as_string() : std::string();
}

}  // namespace

// A present member wins even when it is JSON null: the second name is tried only when the first is
// missing. The result is returned by value, so it does not depend on `object` staying alive.
Value get_vkm_field_either(const Value& object, std::string_view first, std::string_view second) {
    if (const Value* a = pr_member(object, first)) return *a;
    if (const Value* b = pr_member(object, second)) return *b;
    return Value();
}

// A time without an offset is read as UTC: "2024-05-01T10:00:00" fails the first parse and
// succeeds with "Z" added. A text that fails both gives none.
std::optional<std::int64_t> vkm_last_updated_time(const Value& object) {
    auto text = pr_text(object, "last_updated_time");
    if (!text) return std::nullopt;
    if (auto parsed = pr_parse_rfc3339(*text)) return parsed;
    return pr_parse_rfc3339(*text + "Z");
}

// Numeric fields compare by value, so the text "1.50" equals the number 1.5. When either side is
// no finite number the JSON values themselves are compared, as for text fields.
bool vkm_values_equal(const Value& a, const Value& b, bool numeric) {
    if (numeric) {
        const auto x = pr_number(a);
        const auto y = pr_number(b);
        if (x && y && std::isfinite(*x) && std::isfinite(*y)) return *x == *y;
    }
    return a == b;
}

// True when each requested field holds its wanted value in `updated` and at least one held another
// value in `baseline`. Lots 7 wanted, with 5 before and 7 now, confirms; 5 wanted, before and now
// does not, since nothing shows that the amend took effect. Null or missing requests are skipped,
// and with none left the answer is false.
bool vkm_amend_confirmed(const Value& expected, const Value& baseline, const Value& updated) {
    struct Field {
        std::string_view expected;
        std::string_view record;
        bool numeric;
    };
    static constexpr Field kFields[] = {
        {"lots", "lots", true},      {"price1", "price_1", true},
        {"price2", "price_2", true}, {"remarks", "remarks", false},
        {"c_book", "c_book", false}, {"c_strategy", "c_strategy", false}};
    const Value null_value;
    bool compared = false;
    bool differs = false;
    for (const Field& field : kFields) {
        const Value* wanted = pr_member(expected, field.expected);
        if (wanted == nullptr || wanted->is_null()) continue;
        const Value* now = pr_member(updated, field.record);
        const Value* before = pr_member(baseline, field.record);
        if (!vkm_values_equal(*wanted, now != nullptr ? *now : null_value, field.numeric))
            return false;
        compared = true;
        if (!vkm_values_equal(*wanted, before != nullptr ? *before : null_value, field.numeric))
            differs = true;
    }
    return compared && differs;
}

// The decoder's error is dropped: the callers here treat an unreadable message as one that tells
// nothing.
std::optional<payload::Order> decode_vkm_order_info(const Value& message,
                                                    const Mappings& mappings) {
    namespace decoding = dtos::decoding::payload_decoding;
    namespace trade_order = domain::orders::trade_order_mapping;
    const auto type = pr_text(message, "type");
    if (type && *type == "pbStrategyOrderInfo") {
        auto decoded = decoding::decode_vkm_strategy_trade_order(message, "VKM1102");
        if (!decoded) return std::nullopt;
        return trade_order::map_vkm_strategy_trade_order(std::move(decoded).value(), mappings);
    }
    auto decoded = decoding::decode_vkm_trade_order(message, "VKM1102");
    if (!decoded) return std::nullopt;
    return trade_order::map_vkm_trade_order(std::move(decoded).value(), mappings);
}

// The first result of an account stays, with one exception: an explicit one replaces an inferred
// one. An inferred acceptance followed by an explicit rejection ends as rejected and is marked for
// publication again; a second explicit answer is ignored.
void record_vkm_account_result(VkmRegistration& registration, const std::string& account,
                               bool accepted, bool inferred) {
    auto& results = registration.answer.results;
    if (auto stored = results.find(account); stored != results.end()) {
        if (!(stored->second.inferred && !inferred)) return;
    }
    ProviderOperationResult result{registration.identity.operation_id, account, accepted, inferred,
                                   std::nullopt};
    if (!accepted) result.error = orders::order_error("operationRejected");
    results.insert_or_assign(account, std::move(result));
    registration.answer.changed.insert(account);
}

// True when no other pending operation shares any of its combinations of account, order and
// action. Two orders on three accounts need six keys, each with a count of 1.
bool vkm_operation_is_unambiguous(const VkmProviderResult& state, std::string_view request_guid) {
    const VkmRegistration* registration = nullptr;
    for (const auto* map : {&state.pending, &state.matched}) {
        if (auto found = map->find(std::string(request_guid)); found != map->end()) {
            registration = &found->second;
            break;
        }
    }
    if (registration == nullptr) return false;
    const auto& identity = registration->identity;
    // Too few keys means that some could not be counted at registration, or that the operation has
    // moved to matched and given them back.
    if (registration->keys.size() != identity.order_ids.size() * identity.accounts.size())
        return false;
    if (state.key_counts.empty()) return registration->keys.empty();
    return std::all_of(registration->keys.begin(), registration->keys.end(),
                       [&state](const std::string& key) {
                           auto counted = state.key_counts.find(key);
                           return counted != state.key_counts.end() && counted->second == 1;
                       });
}

// Sorts one message of a session into the state. Messages without a generation, or from a session
// older than the state, are dropped; a newer generation rolls the state first. Without an integer
// `response_code` and a text `type` nothing is recorded.
void record_vkm_provider_result(VkmProviderResult& state, std::optional<std::uint64_t> generation,
                                const Value& message, const Mappings& mappings) {
    if (!generation || !roll_vkm_provider_state(state, *generation)) return;
    const auto code = pr_int64(pr_member(message, "response_code"));
    const auto type = pr_text(message, "type");
    if (!code || !type) return;

    if (*code != 0) {
        if (*type != "error") return;
        const auto guid = pr_text(message, "request_guid");
        const auto event = pr_text(message, "request_event");
        if (!guid || !event) return;
        VkmRegistration* registration = pr_find(state.pending, *guid);
        if (registration == nullptr) registration = pr_find(state.matched, *guid);
        // The event must match as well as the id, so an error that names another request event
        // under the same id rejects nothing.
        if (registration == nullptr || registration->request_event != *event) return;
        for (const std::string& account : registration->identity.accounts)
            record_vkm_account_result(*registration, account, false, false);
        state.due.insert(registration->identity.operation_id);
        return;
    }

    if (*type == "pbOrderInfo" || *type == "pbStrategyOrderInfo") {
        pr_record_order_update(state, message, mappings);
    } else if (*type == "OrderRejectionDto") {
        const Value null_value;
        const Value* result_member = pr_member(message, "result");
        const Value& result = result_member != nullptr ? *result_member : null_value;
        const Value reason = get_vkm_field_either(result, "non_exec_reason", "NonExecReason");
        if (!reason.is_string() ||
            std::find(std::begin(kCancelRejectionReasons), std::end(kCancelRejectionReasons),
                      reason.as_string()) == std::end(kCancelRejectionReasons))
            return;
        // A missing account becomes empty text and lifts the account condition; a missing order id
        // becomes empty text too, which matches only an operation that names an empty id.
        pr_record_rejection(
            state, OperationAction::cancel,
            pr_text_or_empty(get_vkm_field_either(result, "client_order_id", "ClientOrderId")),
            pr_text_or_empty(get_vkm_field_either(result, "trader_account", "TraderAccount")));
    } else if (*type == "pbCentralSTMessage") {
        const Value null_value;
        const Value* result_member = pr_member(message, "result");
        const Value& result = result_member != nullptr ? *result_member : null_value;
        const auto kind = pr_int64(pr_member(result, "strategy_message_type"));
        // 1 is recorded as a rejected pause and 2 as a rejected resume. No account is read from
        // this message, hence the empty one passed below.
        if (!kind || (*kind != 1 && *kind != 2)) return;
        const Value* arguments = pr_member(result, "arguments");
        std::string identifier;
        if (arguments != nullptr) identifier = pr_text(*arguments, "OrderID").value_or("");
        pr_record_rejection(state, *kind == 1 ? OperationAction::pause : OperationAction::resume,
                            identifier, std::string());
    } else if (*type == "pbRspAddCentralSTOrder") {
        pr_record_strategy_add_reply(state, message);
    }
}

// ---- Publication ----

VkmProviderPublications collect_vkm_provider_publications(VkmProviderResult& state) {
    // One list per map, so the order stays that of the maps: pending, matched, carried over.
    std::array<VkmProviderPublications, 3> by_map;
    const std::array<const std::map<std::string, VkmRegistration>*, 3> maps{
        &state.pending, &state.matched, &state.carried_over};
    // The registrations are not changed: results stay marked until the matching call after
    // publishing, so one whose publication failed is offered again by the next collection. An id
    // leaves `due` when its registration is gone or has nothing left.
    for (auto id = state.due.begin(); id != state.due.end();) {
        bool still_due = false;
        for (std::size_t at = 0; at < maps.size(); ++at) {
            const auto found = maps[at]->find(*id);
            if (found == maps[at]->end()) continue;
            const VkmRegistration& registration = found->second;
            VkmProviderPublications& out = by_map[at];
            if (registration.answer.received_due()) out.received.push_back(registration.identity);
            for (const std::string& account : registration.answer.changed) {
                auto result = registration.answer.results.find(account);
                if (result == registration.answer.results.end()) continue;
                out.results.emplace_back(registration.identity, result->second);
            }
            still_due = registration.answer.received_due() || !registration.answer.changed.empty();
            break;
        }
        id = still_due ? std::next(id) : state.due.erase(id);
    }
    VkmProviderPublications out = std::move(by_map[0]);
    for (std::size_t at = 1; at < by_map.size(); ++at) {
        for (auto& identity : by_map[at].received) out.received.push_back(std::move(identity));
        for (auto& result : by_map[at].results) out.results.push_back(std::move(result));
    }
    return out;
}

namespace {

// Searches the carried-over map too, since results of an earlier session are still published after
// a roll.
VkmRegistration* pr_find_anywhere(VkmProviderResult& state, std::string_view id) {
    for (auto* map : {&state.pending, &state.matched, &state.carried_over}) {
        if (VkmRegistration* found = pr_find(*map, id)) return found;
    }
    return nullptr;
}

}  // namespace

void mark_vkm_provider_received_published(VkmProviderResult& state, std::string_view operation_id) {
    VkmRegistration* registration = pr_find_anywhere(state, operation_id);
    if (registration == nullptr) return;
    registration->answer.received_published = true;
    prune_vkm_provider_operation(state, operation_id);
}

void drop_published_vkm_provider_result(VkmProviderResult& state,
                                        const ProviderOperationResult& published) {
    VkmRegistration* registration = pr_find_anywhere(state, published.operation_id);
    if (registration == nullptr) return;
    auto stored = registration->answer.results.find(published.account);
    if (stored == registration->answer.results.end()) return;
    // The stored result may have changed while the publication was under way, say from an inferred
    // acceptance to an explicit rejection. The mark then stays, and the new result is collected
    // next time.
    if (stored->second.accepted != published.accepted ||
        stored->second.inferred != published.inferred || stored->second.error != published.error)
        return;
    registration->answer.changed.erase(published.account);
    prune_vkm_provider_operation(state, published.operation_id);
}

// Retires an operation with nothing left to publish. A carried-over one is erased; a pending one
// moves to matched only when each of its accounts has a result, so a partly answered one goes on
// taking answers.
void prune_vkm_provider_operation(VkmProviderResult& state, std::string_view operation_id) {
    // A copy, because the view may point into the registration that is moved or erased below.
    const std::string id(operation_id);
    if (auto carried = state.carried_over.find(id); carried != state.carried_over.end()) {
        if (pr_nothing_due(carried->second)) state.carried_over.erase(carried);
        return;
    }
    auto pending = state.pending.find(id);
    if (pending == state.pending.end() || !pr_nothing_due(pending->second)) return;
    const VkmRegistration& registration = pending->second;
    const bool every_account = std::all_of(
        registration.identity.accounts.begin(), registration.identity.accounts.end(),
        [&](const std::string& account) { return registration.answer.results.contains(account); });
    if (!every_account) return;
    VkmRegistration moved = std::move(pending->second);
    pending->second.keys = moved.keys;  // the removal releases them from the counts
    remove_vkm_pending_operation(state, id);
    moved.keys.clear();
    // While the operation is in matched, a late explicit error can still replace an inferred
    // result; once trimmed below it takes no further answer.
    state.matched.insert_or_assign(id, std::move(moved));
    state.matched_order.push_back(id);
    // The front is the operation that entered matched first, which need not be the one registered
    // first. The list and the map must shrink together.
    while (state.matched_order.size() > kMaxMatched) {
        state.matched.erase(state.matched_order.front());
        state.matched_order.pop_front();
    }
}

}  // namespace tessaro::adapters::vkm::state::provider_result
