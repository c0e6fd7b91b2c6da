/*
 * Keeps the state of one trading day's CTP orders for one connection and account, and decides how
 * incoming order and trade records change it. An order enters through register_ctp_order or with
 * its first record in apply_ctp_order_event, while apply_ctp_trade_event counts fills. The two
 * paths meet in `fill_totals`, keyed by exchange and exchange order id, so fills and order records
 * may arrive in either order. Both event functions finish their checks before the first write, so
 * a refused record leaves the registry as it was. The remaining functions check outgoing orders
 * and closes, track requests, resolve order ids and hold instrument statuses.
 */
#include "adapters/ctp/domain/orders/registry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "adapters/ctp/domain/orders/identifiers.hpp"
#include "adapters/ctp/domain/payloads/payload_records.hpp"
#include "adapters/ctp/domain/payloads/text_fields.hpp"
#include "adapters/ctp/errors.hpp"
#include "api/orders/payload_kinds.hpp"
#include "ozmira_shared/codec/hash.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"

namespace tessaro::adapters::ctp::domain::orders {

namespace {

using Status = order_enums::CanonicalOrderStatus;

// An order in one of these states takes no later status, apart from the step to filled that
// merge_ctp_order_status and apply_volume_rule allow.
bool is_terminal(Status status) {
    return status == Status::filled || status == Status::cancelled || status == Status::rejected;
}

// The common refusal for a record that contradicts what is already held.
ozmira_shared::error::ApiError reconciliation() {
    return ctp_error("reconciliationRequired");
}

// The volume rule: with M the larger of the reported and filled volumes, all of it makes the order
// filled, some of it part filled unless it already ended.
Status apply_volume_rule(Status status, std::int32_t covered, std::int32_t total) {
    // Full cover wins even over an ended state: 5 of 5 lots turn a cancelled order into a filled
    // one. The total must be at least 1, or a covered volume of 0 would count as filled.
    if (covered == total) return Status::filled;
    // With 2 of 5 lots covered, a submitted or working order becomes part filled and a cancelled
    // one stays cancelled. With 0 covered the status passes through untouched.
    if (covered > 0 && status != Status::filled && status != Status::cancelled &&
        status != Status::rejected)
        return Status::part_filled;
    return status;
}

// Present when the fills cover every volume reported: their amount over their volume.
std::optional<double> average_fill_price(const CtpOrderProgress& progress,
                                         const CtpFillTotal& fills) {
    // Fills of 2 at 100 and 3 at 110 give 530 / 5 = 106. If the order record already reports 6
    // traded, there is no average until the sixth lot's fill is counted, since 5 is not the larger
    // volume. The test for a positive volume also keeps the division from zero.
    if (fills.volume > 0 &&
        fills.volume == std::max(progress.order_traded_volume, progress.fill_volume))
        return fills.amount / fills.volume;
    return std::nullopt;
}

// This key exists before the exchange has numbered the order, so it is the one that links a
// freshly registered order to its first record.
CtpNativeOrderKey native_key_of(const CtpOrderRecord& record) {
    return {record.front_id, record.session_id, record.order_ref};
}

// The exchange is part of the key, so the same number from two exchanges names two orders. It
// identifies an order only when the number is not empty; callers check that or rely on no fill
// being counted under an empty one.
CtpExchangeOrderKey exchange_key_of(const CtpOrderRecord& record) {
    return {record.exchange_id, record.exchange_order_id};
}

// Prices compare exactly; NaN is never equal.
bool same_order_terms(const CtpOrderRecord& held, const CtpOrderRecord& record) {
    // Status and traded volume are left out because they move during an order's life. Front and
    // session are left out too: an order can be found by its exchange number under a different
    // native key. The caller compares the exchange order id itself, since it may be filled in
    // later.
    return held.contract_key == record.contract_key && held.instrument_id == record.instrument_id &&
           held.product_name == record.product_name && held.contract_date == record.contract_date &&
           held.total_volume == record.total_volume && held.price == record.price &&
           held.side == record.side && held.open_close == record.open_close &&
           held.hedge_flag == record.hedge_flag && held.order_type == record.order_type &&
           held.time_in_force == record.time_in_force && held.exchange_id == record.exchange_id &&
           held.order_ref == record.order_ref;
}

bool same_fill(const CtpTradeRecord& a, const CtpTradeRecord& b) {
    // Tells a repeat of a known trade, which is ignored, from a different trade under the same
    // key, which is refused.
    return a.volume == b.volume && !std::isnan(a.price) && !std::isnan(b.price) &&
           a.price == b.price && a.exchange_id == b.exchange_id &&
           a.exchange_order_id == b.exchange_order_id && a.order_ref == b.order_ref &&
           a.trade_id == b.trade_id && a.contract_key == b.contract_key &&
           a.instrument_id == b.instrument_id && a.product_name == b.product_name &&
           a.contract_date == b.contract_date && a.side == b.side && a.open_close == b.open_close &&
           a.hedge_flag == b.hedge_flag;
}

void write_fill_total(CtpOrderRegistry& registry, CtpFillTotal* counted,
                      const CtpExchangeOrderKey& key, CtpFillTotal total) {
    // `counted` comes from the caller's own look-up in `fill_totals` and is null when the key had
    // no total. That entry must not be erased between the look-up and this write.
    if (counted != nullptr)
        *counted = total;
    else
        registry.fill_totals.emplace(key, total);
}

// The pointer leads to the entry inside the registry, so a write through it changes the held order
// directly.
Result<CtpOrderEntry*> entry_of(CtpOrderRegistry& registry, std::string_view reference) {
    const auto found = registry.orders.find(reference);
    if (found == registry.orders.end()) return Err(ctp_error("invalidOrder"));
    return &found->second;
}

}  // namespace

namespace {

std::size_t mix_registry_hash(std::size_t seed, std::size_t value) noexcept {
    // The shifted seed makes the result depend on the order of the parts, so swapping two texts of
    // a key normally gives another hash.
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

std::size_t CtpRegistryKeyHash::operator()(std::string_view text) const noexcept {
    // Hashing text as a view gives a std::string and a std::string_view with equal characters the
    // same hash, so either can be used for a look-up.
    return std::hash<std::string_view>{}(text);
}

std::size_t CtpRegistryKeyHash::operator()(const CtpNativeOrderKey& key) const noexcept {
    const auto& [front, session, order_ref] = key;
    // Front goes into the high 32 bits and session into the low ones. The step through uint32
    // stops a negative session from sign-extending over the front: front 1 with session -1 gives
    // 0x00000001FFFFFFFF, not all ones.
    const std::uint64_t ids =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(front)) << 32) |
        static_cast<std::uint32_t>(session);
    return mix_registry_hash(std::hash<std::uint64_t>{}(ids), (*this)(order_ref));
}

std::size_t CtpRegistryKeyHash::operator()(const CtpExchangeOrderKey& key) const noexcept {
    return mix_registry_hash((*this)(key.first), (*this)(key.second));
}

std::size_t CtpRegistryKeyHash::operator()(const CtpTradeKey& key) const noexcept {
    const auto& [exchange, trade_id, side] = key;
    return mix_registry_hash(mix_registry_hash((*this)(exchange), (*this)(trade_id)),
                             static_cast<std::size_t>(side));
}

CtpOrderIdentity ctp_order_record_identity(const CtpOrderRecord& record) {
    // The values are matched by position, and several are plain texts, so a swapped pair could
    // still compile. Keep them in the order in which CtpOrderIdentity declares its fields.
    return CtpOrderIdentity{record.trading_day,       record.order_ref, record.exchange_id,
                            record.exchange_order_id, record.front_id,  record.session_id};
}

Result<CtpOrderRegistry> new_ctp_order_registry(std::string connection_id,
                                                std::string trader_account, std::string trading_day,
                                                std::string last_order_ref) {
    // The trading day is fixed here for the registry's life; order records of another day are
    // refused later.
    if (connection_id.empty() || trader_account.empty() || !parse_ctp_trading_day(trading_day))
        return Err(ctp_error("accountAuthority"));
    // The last reference must parse now because next_ctp_order_reference counts on from it.
    if (auto parsed = parse_ctp_order_ref(last_order_ref); !parsed)
        return Err(std::move(parsed).error());
    CtpOrderRegistry registry;
    registry.connection_id = std::move(connection_id);
    registry.trader_account = std::move(trader_account);
    registry.trading_day = std::move(trading_day);
    registry.last_order_ref = std::move(last_order_ref);
    return registry;
}

Result<std::string> next_ctp_order_reference(CtpOrderRegistry& registry) {
    // The new reference is stored before it is handed out, so two successful calls do not return
    // the same one. When the increment fails, the registry keeps the last reference it had.
    auto next = increment_ctp_order_ref(registry.last_order_ref);
    if (!next) return Err(std::move(next).error());
    registry.last_order_ref = *next;
    return std::move(*next);
}

Result<CtpOrderProgress> new_ctp_order_progress(std::int32_t total_volume) {
    // A total of 0 would make apply_volume_rule report the order filled before anything traded.
    if (total_volume < 1) return Err(ctp_error("invalidOrder"));
    return CtpOrderProgress{total_volume, 0, 0, Status::submitted};
}

// Works out a candidate status from the record alone, then sets it against the held progress, and
// finally lets the volumes have the last word. The result is a new value; the caller stores it
// only when its other checks pass too.
Result<CtpOrderProgress> merge_ctp_order_status(const CtpOrderProgress& progress,
                                                char native_status, char submit_status,
                                                std::int32_t total_volume,
                                                std::int32_t traded_volume) {
    const std::int32_t total = progress.total_volume;
    const std::int32_t traded = traded_volume;
    // The order's total is fixed from its first record, so a different one is a contradiction and
    // not an update.
    if (total_volume != total || traded < 0 || traded > total) return Err(reconciliation());
    // Looks at the held report, the counted fills and this record together, because any one of
    // them showing volume rules out a rejection.
    const bool nothing_traded =
        progress.order_traded_volume == 0 && progress.fill_volume == 0 && traded == 0;
    Status candidate = Status::submitted;
    // Submit status '4' decides the outcome alone; the native status is not looked at in this
    // branch. mark_ctp_order_rejected relies on that.
    if (submit_status == '4') {
        if (!nothing_traded) return Err(reconciliation());
        candidate = Status::rejected;
    } else {
        if (submit_status < '0' || submit_status > '6') return Err(reconciliation());
        // The status must agree with the traded volume of the same record. For an order of 5 lots,
        // '0' needs 5 traded, '1' and '2' need 1 to 4, and '3' and '4' need 0.
        bool fits = true;
        switch (native_status) {
            case '0':
                candidate = Status::filled;
                fits = traded == total;
                break;
            case '1':
                candidate = Status::part_filled;
                fits = traded > 0 && traded < total;
                break;
            case '2':
                candidate = Status::cancelled;
                fits = traded > 0 && traded < total;
                break;
            case '3':
                candidate = Status::working;
                fits = traded == 0;
                break;
            case '4':
                candidate = Status::cancelled;
                fits = traded == 0;
                break;
            // Accepts any volume within the total. If all of it traded, the volume rule below
            // turns the cancelled candidate into filled.
            case '5':
                candidate = Status::cancelled;
                break;
            // Also accepts any volume; a record with some of it traded ends up part filled through
            // the volume rule.
            case 'a':
                candidate = Status::submitted;
                break;
            default:
                return Err(reconciliation());
        }
        if (!fits) return Err(reconciliation());
        // A rejected order never carries volume.
        if (progress.status == Status::rejected && !nothing_traded) return Err(reconciliation());
    }
    // Records can arrive late, so the reported volume only goes up: with 3 held, a record saying 2
    // leaves it at 3.
    const std::int32_t reported = std::max(progress.order_traded_volume, traded);
    Status status = progress.status;
    if (is_terminal(progress.status)) {
        // An ended order stays ended, except that a cancelled one found fully traded is filled.
        if (candidate == Status::filled) status = Status::filled;
    } else if (candidate != Status::submitted || progress.status == Status::submitted) {
        // A late submitted record does not take back a working order, because the condition lets
        // that candidate through only when the order is still submitted itself.
        status = candidate;
    }
    // Repairs what a late record did to the status above: a '3' with 0 traded sets working, but
    // when 2 of 5 lots are already known the order returns to part filled.
    status = apply_volume_rule(status, std::max(reported, progress.fill_volume), total);
    return CtpOrderProgress{total, reported, progress.fill_volume, status};
}

// `fill_volume` is the sum of all fills counted so far, not the size of the newest one. After a
// fill of 2 and another of 3 the calls pass 2 and then 5, and passing 5 again changes nothing.
Result<CtpOrderProgress> apply_ctp_fill_volume(const CtpOrderProgress& progress,
                                               std::int32_t fill_volume) {
    // A sum below the held one is refused because fills are only added, never taken away. A
    // rejected order accepts only a sum of 0.
    if (fill_volume < 0 || fill_volume < progress.fill_volume ||
        fill_volume > progress.total_volume ||
        (progress.status == Status::rejected && fill_volume != 0))
        return Err(reconciliation());
    const Status status =
        apply_volume_rule(progress.status, std::max(progress.order_traded_volume, fill_volume),
                          progress.total_volume);
    return CtpOrderProgress{progress.total_volume, progress.order_traded_volume, fill_volume,
                            status};
}

Result<void> check_ctp_fill_matches_order(const CtpOrderRecord& order, const CtpTradeRecord& fill) {
    // Price and volume are not compared: a fill may trade at another price and for part of the
    // order. The volume is checked against the total in apply_ctp_fill_volume.
    if (fill.contract_key != order.contract_key || fill.instrument_id != order.instrument_id ||
        fill.side != order.side || fill.open_close != order.open_close ||
        fill.hedge_flag != order.hedge_flag || fill.exchange_id != order.exchange_id ||
        fill.exchange_order_id != order.exchange_order_id || fill.order_ref != order.order_ref)
        return Err(reconciliation());
    return Ok;
}

// Success with an empty value means that the order is not known yet; an error means that the
// record's two keys disagree.
Result<std::optional<std::string>> resolve_ctp_order_reference(const CtpOrderRegistry& registry,
                                                               const CtpOrderRecord& record) {
    const auto native = registry.native_keys.find(native_key_of(record));
    std::optional<std::string> by_native;
    if (native != registry.native_keys.end()) by_native = native->second;
    std::optional<std::string> by_exchange;
    // Without this test, unnumbered orders of one exchange would share a single key.
    if (!record.exchange_order_id.empty()) {
        const auto exchange = registry.exchange_keys.find(exchange_key_of(record));
        if (exchange != registry.exchange_keys.end()) by_exchange = exchange->second;
    }
    // The native key and the exchange number each lead to an order, but to different ones, so
    // neither can be chosen.
    if (by_native && by_exchange && *by_native != *by_exchange) return Err(reconciliation());
    return by_native ? by_native : by_exchange;
}

Result<CtpRegistryChange> apply_ctp_order_event(CtpOrderRegistry& registry,
                                                const CtpOrderRecord& record) {
    const CtpOrderIdentity identity = ctp_order_record_identity(record);
    if (auto checked = check_ctp_order_identity(identity, registry.trading_day); !checked)
        return Err(std::move(checked).error());
    if (record.trading_day != registry.trading_day) return Err(ctp_error("staleSession"));
    const CtpNativeOrderKey native_key = native_key_of(record);
    // Only a new native key needs room. Records under a known key get past this check even when
    // the registry is full.
    if (registry.native_keys.size() >= kCtpRegistryCapacity &&
        !registry.native_keys.contains(native_key))
        return Err(ctp_error("callbackOverflow"));
    auto resolved = resolve_ctp_order_reference(registry, record);
    if (!resolved) return Err(std::move(resolved).error());
    std::string reference;
    bool derived_by_exchange = false;
    // A known order keeps the reference it was first stored under. An unknown one, placed
    // elsewhere, is stored under the id formed from its own record.
    if (*resolved) {
        reference = std::move(**resolved);
    } else {
        auto derived = format_ctp_order_id(identity, registry.connection_id,
                                           registry.trader_account, registry.trading_day);
        if (!derived) return Err(std::move(derived).error());
        reference = std::move(*derived);
        derived_by_exchange = !record.exchange_order_id.empty();
    }
    // One descent of the map for the look-up and the write that follows.
    const auto slot = registry.orders.lower_bound(reference);
    // `slot` stays the insertion point for a new order, while `held` is end() unless the reference
    // matches exactly.
    const auto held =
        slot != registry.orders.end() && slot->first == reference ? slot : registry.orders.end();
    if (held == registry.orders.end() && registry.orders.size() >= kCtpRegistryCapacity)
        return Err(ctp_error("callbackOverflow"));

    // A copy, because the exchange number may have to be carried over from the held record before
    // it is stored.
    CtpOrderRecord stored = record;
    if (held != registry.orders.end()) {
        const CtpOrderRecord& before = held->second.order;
        if (!same_order_terms(before, record)) return Err(reconciliation());
        if (!before.exchange_order_id.empty() && !record.exchange_order_id.empty() &&
            before.exchange_order_id != record.exchange_order_id)
            return Err(reconciliation());
        // The exchange numbered the order once; a later record without the number keeps it.
        if (record.exchange_order_id.empty()) stored.exchange_order_id = before.exchange_order_id;
    }
    // Built from `stored`, so a record that lacks the number still finds the fills counted under
    // it. For an order not numbered at all the total is empty, as apply_ctp_trade_event refuses
    // fills without a number.
    const CtpExchangeOrderKey exchange_key = exchange_key_of(stored);
    const auto totals = registry.fill_totals.find(exchange_key);
    const CtpFillTotal fills =
        totals == registry.fill_totals.end() ? CtpFillTotal{} : totals->second;

    CtpOrderProgress start;
    if (held != registry.orders.end()) {
        start = held->second.progress;
    } else {
        auto fresh = new_ctp_order_progress(record.total_volume);
        if (!fresh) return Err(std::move(fresh).error());
        start = *fresh;
    }
    auto merged = merge_ctp_order_status(start, record.native_status, record.native_submit_status,
                                         record.total_volume, record.traded_volume);
    if (!merged) return Err(std::move(merged).error());
    // Brings in fills that were counted before the order could be found by its number. If 2 lots
    // were parked, the order goes from 0 to 2 filled here; if they exceed the order's total, the
    // whole record is refused.
    auto progress = apply_ctp_fill_volume(*merged, fills.volume);
    if (!progress) return Err(std::move(progress).error());
    const auto parked = registry.parked_fills.find(exchange_key);
    if (parked != registry.parked_fills.end()) {
        // One parked fill that does not match refuses the record, and all of them stay parked, as
        // nothing has been written yet.
        for (const CtpTradeRecord& fill : parked->second)
            if (auto matched = check_ctp_fill_matches_order(stored, fill); !matched)
                return Err(std::move(matched).error());
    }
    // The alias is the id formed with the exchange number. It lets resolve_ctp_order_key find an
    // order stored under its own reference or under an id formed before it was numbered.
    std::optional<std::string> alias;
    if (derived_by_exchange) {
        alias = reference;  // an order learned numbered is known by its alias already
    } else if (!stored.exchange_order_id.empty()) {
        auto formed = format_ctp_order_id(ctp_order_record_identity(stored), registry.connection_id,
                                          registry.trader_account, registry.trading_day);
        if (!formed) return Err(std::move(formed).error());
        alias = std::move(*formed);
    }

    // Every check passed: the writes.
    registry.native_keys.insert_or_assign(native_key, reference);
    // Numbered orders only. From here on apply_ctp_trade_event finds the order through
    // `exchange_keys` and stops parking its fills.
    if (alias) {
        registry.aliases.insert_or_assign(std::move(*alias), reference);
        registry.exchange_keys.insert_or_assign(exchange_key, reference);
    }
    // The new entry is built beside the held one so that the two can be compared. What the record
    // does not carry, the last error and the unresolved flag, has to be copied over by hand.
    CtpOrderEntry entry;
    if (held != registry.orders.end()) {
        entry.last_error = held->second.last_error;
        entry.unresolved = held->second.unresolved;
        // The first record that moves the order on settles what its insert's outcome was.
        if (entry.unresolved && progress->status != Status::submitted) {
            entry.unresolved = false;
            entry.last_error.reset();
        }
    }
    entry.average_fill_price = average_fill_price(*progress, fills);
    entry.order = std::move(stored);
    entry.progress = *progress;
    const bool created = held == registry.orders.end();
    // Must be worked out before `entry` is moved away below. A repeated record that leaves the
    // entry equal gives false.
    const bool changed = created || held->second != entry;
    if (!created)
        held->second = std::move(entry);
    else
        registry.orders.emplace_hint(slot, reference, std::move(entry));

    CtpRegistryChange change{std::move(reference), {}, created, changed};
    if (parked != registry.parked_fills.end()) {
        // Parked fills are handed out once, with the record that gave their order its number.
        // Their volume is already in `fill_totals`, so erasing them loses no count, and keeping
        // them would hand them out again.
        change.fills = std::move(parked->second);
        registry.parked_fills.erase(parked);
    }
    return change;
}

Result<std::optional<CtpRegistryChange>> apply_ctp_trade_event(CtpOrderRegistry& registry,
                                                               const CtpTradeRecord& fill) {
    using Applied = std::optional<CtpRegistryChange>;
    // The side is part of the key, so a buy and a sell under one trade id are two trades.
    const CtpTradeKey trade_key{fill.exchange_id, fill.trade_id, fill.side};
    // Comes before the capacity check, so a repeated trade is still recognised when the registry
    // is full. Returning here is what keeps it from being counted twice.
    if (const auto held = registry.trades.find(trade_key); held != registry.trades.end()) {
        if (same_fill(held->second, fill)) return Applied();
        return Err(reconciliation());
    }
    if (registry.trades.size() >= kCtpRegistryCapacity) return Err(ctp_error("callbackOverflow"));
    if (fill.volume < 1 || fill.exchange_order_id.empty() || fill.trade_id.empty() ||
        !std::isfinite(fill.price))
        return Err(reconciliation());
    const CtpExchangeOrderKey exchange_key{fill.exchange_id, fill.exchange_order_id};
    const auto total_slot = registry.fill_totals.find(exchange_key);
    // Null means that this is the first fill for the key; write_fill_total then adds the entry.
    CtpFillTotal* counted =
        total_slot == registry.fill_totals.end() ? nullptr : &total_slot->second;
    const CtpFillTotal before = counted != nullptr ? *counted : CtpFillTotal{};
    // Tested by subtraction because the addition itself could overflow a signed integer. With
    // 2147483640 counted, a fill of 10 is refused, since the limit less 10 is 2147483637.
    if (before.volume > std::numeric_limits<std::int32_t>::max() - fill.volume)
        return Err(reconciliation());
    // The amount is the sum of price times volume, which average_fill_price divides later: 2 lots
    // worth 200 plus 3 at 110 become 5 lots worth 530.
    const CtpFillTotal after{before.volume + fill.volume, fill.price * fill.volume + before.amount};
    if (!std::isfinite(after.amount)) return Err(reconciliation());

    const auto known = registry.exchange_keys.find(exchange_key);
    if (known == registry.exchange_keys.end()) {
        // Its order is not here yet: counted now, handed out with the order.
        write_fill_total(registry, counted, exchange_key, after);
        registry.trades.emplace(trade_key, fill);
        // Kept in order of arrival. The fill is not yet compared with any order;
        // apply_ctp_order_event does that when the number turns up.
        registry.parked_fills[exchange_key].push_back(fill);
        return Applied();
    }
    const auto order = registry.orders.find(known->second);
    // An exchange key that leads to no held order is a contradiction, not a reason to park the
    // fill.
    if (order == registry.orders.end()) return Err(reconciliation());
    if (auto matched = check_ctp_fill_matches_order(order->second.order, fill); !matched)
        return Err(std::move(matched).error());
    auto progress = apply_ctp_fill_volume(order->second.progress, after.volume);
    if (!progress) return Err(std::move(progress).error());

    // Written only now, so a refused fill leaves no trace in `trades` and is judged afresh if it
    // comes again.
    write_fill_total(registry, counted, exchange_key, after);
    registry.trades.emplace(trade_key, fill);
    order->second.progress = *progress;
    order->second.average_fill_price = average_fill_price(*progress, after);
    return Applied(CtpRegistryChange{known->second, {fill}});
}

// Stores an order under the caller's own reference in its starting state, so that the first record
// from the front finds it by its native key.
Result<void> register_ctp_order(CtpOrderRegistry& registry, std::string_view reference,
                                const CtpOrderRecord& record) {
    if (auto checked =
            check_ctp_order_identity(ctp_order_record_identity(record), registry.trading_day);
        !checked)
        return checked;
    if (record.trading_day != registry.trading_day) return Err(ctp_error("staleSession"));
    // References with the id prefix are kept out because resolve_ctp_order_key reads such texts as
    // formed ids. Unlike in apply_ctp_order_event, a full registry is reported as an invalid order
    // here.
    if (reference.empty() || reference.starts_with(kCtpOrderIdPrefix) ||
        registry.orders.size() >= kCtpRegistryCapacity ||
        registry.native_keys.size() >= kCtpRegistryCapacity || registry.orders.contains(reference))
        return Err(ctp_error("invalidOrder"));
    auto resolved = resolve_ctp_order_reference(registry, record);
    if (!resolved) return Err(std::move(resolved).error());
    if (*resolved) return Err(ctp_error("invalidOrder"));  // its native key is another order's
    // Only an order that nothing has happened to may be registered; anything further along has to
    // come in through apply_ctp_order_event.
    if (!record.exchange_order_id.empty() || record.native_status != 'a' ||
        record.native_submit_status != '0' || record.traded_volume != 0)
        return Err(ctp_error("invalidOrder"));
    auto progress = new_ctp_order_progress(record.total_volume);
    if (!progress) return Err(std::move(progress).error());

    std::string key(reference);
    // Takes a copy of `key`, which the next statement moves from; the two cannot change places.
    registry.native_keys.insert_or_assign(native_key_of(record), key);
    registry.orders.insert_or_assign(
        std::move(key), CtpOrderEntry{std::nullopt, record, std::nullopt, *progress, false});
    return Ok;
}

Result<void> mark_ctp_order_rejected(CtpOrderRegistry& registry, std::string_view reference) {
    auto entry = entry_of(registry, reference);
    if (!entry) return Err(std::move(entry).error());
    CtpOrderEntry& order = **entry;
    // Marking the same order twice is harmless and leaves everything as it is.
    if (order.progress.status == Status::rejected) return Ok;
    // An order that has moved past submitted was accepted, so a refusal arriving now contradicts
    // it.
    if (order.progress.status != Status::submitted) return Err(reconciliation());
    // Goes through the common merge so that its volume checks apply here as well. The last error
    // is not touched; store_ctp_order_error sets it.
    auto rejected =
        merge_ctp_order_status(order.progress, 'a', '4', order.progress.total_volume, 0);
    if (!rejected) return Err(std::move(rejected).error());
    order.progress = *rejected;
    order.unresolved = false;
    return Ok;
}

// Marks an order whose insert has no known outcome. The flag falls when a record moves the order
// past submitted or when it is marked rejected.
Result<void> flag_ctp_order_entry(CtpOrderRegistry& registry, std::string_view reference) {
    auto entry = entry_of(registry, reference);
    if (!entry) return Err(std::move(entry).error());
    (*entry)->unresolved = true;
    return Ok;
}

// Replaces the held error as a whole; passing none clears it.
Result<void> store_ctp_order_error(CtpOrderRegistry& registry, std::string_view reference,
                                   std::optional<ozmira_shared::error::ApiError> error) {
    auto entry = entry_of(registry, reference);
    if (!entry) return Err(std::move(entry).error());
    (*entry)->last_error = std::move(error);
    return Ok;
}

std::optional<std::string> find_ctp_order_by_native_ids(const CtpOrderRegistry& registry,
                                                        std::string_view order_ref,
                                                        std::string_view exchange_id,
                                                        std::string_view exchange_order_id) {
    // Walks through the orders one by one. An empty exchange id or number matches any order, and
    // front and session are not compared, so when several orders share an `order_ref` the first by
    // reference is returned.
    for (const auto& [reference, entry] : registry.orders) {
        const CtpOrderRecord& order = entry.order;
        if (order.order_ref == order_ref &&
            (exchange_id.empty() || order.exchange_id == exchange_id) &&
            (exchange_order_id.empty() || order.exchange_order_id == exchange_order_id))
            return reference;
    }
    return std::nullopt;
}

Result<void> check_ctp_account_authority(
    const std::optional<std::string>& request_connection_id,
    const std::optional<std::string>& request_routing_account, std::string_view connection_id,
    std::string_view trader_account, ozmira_shared::dtos::accounts::TradingReadiness readiness) {
    // A request that leaves out its connection or account is refused just like one that names the
    // wrong one.
    if (connection_id.empty() || trader_account.empty() || !request_connection_id ||
        !request_routing_account || *request_connection_id != connection_id ||
        *request_routing_account != trader_account)
        return Err(ctp_error("accountAuthority"));
    if (readiness != ozmira_shared::dtos::accounts::TradingReadiness::trading_ready)
        return Err(reconciliation());
    return Ok;
}

Result<CtpNativeOrderTerms> check_ctp_order_capability(
    const ozmira_shared::nats::nats_payload::NewOutrightOrder& order,
    std::string_view trader_account, const marketdata::CtpCatalogueEntry& instrument,
    const CtpOrderLimits& limits) {
    using order_enums::CanonicalHedgeFlag;
    using order_enums::CanonicalOpenClose;
    // The order must name exactly the instrument whose tick size is used below, or the price would
    // be checked against another contract.
    if (order.trader_account != trader_account ||
        order.exchange_name != instrument.product.exchange_name ||
        order.contract_name != instrument.product.product_name ||
        order.contract_date != instrument.contract.contract_date)
        return Err(ctp_error("accountAuthority"));
    const bool closes = order.open_close == CanonicalOpenClose::close ||
                        order.open_close == CanonicalOpenClose::close_today;
    if (order.order_type != order_enums::OrderType::limit ||
        order.time_in_force != order_enums::TimeInForce::day ||
        (order.open_close != CanonicalOpenClose::open && !closes) || order.price2 || order.twap ||
        order.pov || !order.is_fixed_price)
        return Err(ctp_error("unsupportedOrder"));
    if (order.client_order_id.empty() || order.client_order_id.size() > 128 ||
        !payloads::is_printable_ctp_text(order.client_order_id))
        return Err(ctp_error("invalidOrder"));
    const double price = order.price1;
    const double tick = instrument.product.tick_size;
    // Limits of 1e100 or more in size are finite but are refused like infinite ones, so the range
    // check below works on usable bounds.
    if (!std::isfinite(price) || !std::isfinite(tick) || tick <= 0 ||
        !std::isfinite(limits.lower_price) || !std::isfinite(limits.upper_price) ||
        std::fabs(limits.lower_price) >= 1e100 || std::fabs(limits.upper_price) >= 1e100 ||
        limits.lower_price > limits.upper_price)
        return Err(ctp_error("invalidOrder"));
    // A price of 0.3 with a tick of 0.1 divides to 2.9999999999999996, which is why the test below
    // allows 1e-7 of a tick; 4150.5 with a tick of 1 is half a tick off and refused. The quotient
    // of two finite numbers can still overflow, hence the check that follows.
    const double ticks = price / tick;
    if (!std::isfinite(ticks)) return Err(ctp_error("invalidOrder"));
    // A price the trader can put right is told with the tick it must keep to.
    if (price <= 0) return Err(ctp_price_refusal(CtpPriceRefusal::not_positive, price, tick));
    // std::round rounds halves away from zero.
    if (std::fabs(ticks - std::round(ticks)) > 1e-7)
        return Err(ctp_price_refusal(CtpPriceRefusal::off_tick, price, tick));
    // Both limits are themselves allowed prices.
    if (price < limits.lower_price || price > limits.upper_price)
        return Err(ctp_error("invalidOrder"));
    if (limits.min_volume <= 0 || limits.max_volume < limits.min_volume ||
        order.lots < limits.min_volume || order.lots > limits.max_volume)
        return Err(ctp_error("invalidOrder"));
    if (!limits.trading_allowed) return Err(ctp_error("tradingUnavailable"));
    if (std::find(limits.hedge_flags.begin(), limits.hedge_flags.end(), order.hedge_flag) ==
        limits.hedge_flags.end())
        return Err(ctp_error("unsupportedOrder"));
    // The codes do not follow the order of the names: hedge is '3' and arbitrage '2'.
    // check_ctp_close_position uses the same mapping, and the two must stay alike.
    char hedge = '1';
    switch (order.hedge_flag) {
        case CanonicalHedgeFlag::speculate:
            hedge = '1';
            break;
        case CanonicalHedgeFlag::hedge:
            hedge = '3';
            break;
        case CanonicalHedgeFlag::arbitrage:
            hedge = '2';
            break;
        default:
            return Err(ctp_error("unsupportedOrder"));
    }
    // SHFE and INE tell today's positions from older ones; the other exchanges close either.
    const bool by_date =
        instrument.product.exchange_name == "SHFE" || instrument.product.exchange_name == "INE";
    // Opening keeps '0'. On SHFE and INE a close is '4' and a close of today's position '3', while
    // elsewhere both become '1'.
    char offset = '0';
    if (order.open_close == CanonicalOpenClose::close) offset = by_date ? '4' : '1';
    if (order.open_close == CanonicalOpenClose::close_today) offset = by_date ? '3' : '1';
    // The price goes out as it was given, not rounded to the tick.
    return CtpNativeOrderTerms{price, order.lots,
                               order.order_side == order_enums::CanonicalOrderSide::buy ? '0' : '1',
                               offset, hedge};
}

Result<void> check_ctp_close_position(
    const ozmira_shared::nats::nats_payload::NewOutrightOrder& order,
    std::string_view instrument_id,
    const std::vector<std::vector<std::uint8_t>>& position_payloads) {
    using order_enums::CanonicalHedgeFlag;
    using order_enums::CanonicalOpenClose;
    if (order.open_close == CanonicalOpenClose::open) return Ok;
    const bool buy = order.order_side == order_enums::CanonicalOrderSide::buy;
    // A buy closes a short position ("3"), a sell a long one ("2").
    const char direction = buy ? '3' : '2';
    // Stays empty for a flag without a native code. That is refused only once a position of the
    // right instrument and direction is met.
    std::optional<char> hedge;
    switch (order.hedge_flag) {
        case CanonicalHedgeFlag::speculate:
            hedge = '1';
            break;
        case CanonicalHedgeFlag::hedge:
            hedge = '3';
            break;
        case CanonicalHedgeFlag::arbitrage:
            hedge = '2';
            break;
        default:
            break;  // "all" has no native code
    }
    const bool by_date = order.exchange_name == "SHFE" || order.exchange_name == "INE";
    const bool today = order.open_close == CanonicalOpenClose::close_today;
    // Wider than the 32-bit volumes it adds up, so several large positions do not overflow it.
    std::int64_t closable = 0;
    for (const auto& bytes : position_payloads) {
        auto record = payloads::decode_ctp_fixed_record<payloads::CtpPositionPayload>(bytes);
        if (!record) return Err(std::move(record).error());
        auto exchange = record->exchange_id();
        if (!exchange) return Err(std::move(exchange).error());
        auto instrument = record->instrument_id();
        if (!instrument) return Err(std::move(instrument).error());
        if (*exchange != order.exchange_name || *instrument != instrument_id ||
            record->direction() != direction)
            continue;
        if (!hedge) return Err(ctp_error("unsupportedOrder"));
        if (record->hedge_flag() != *hedge) continue;
        // On SHFE and INE a position date of '1' marks today's lots: close_today counts only those
        // and close only the others. Other exchanges count both.
        if (by_date && (record->position_date() == '1') != today) continue;
        const std::int32_t position = record->position();
        // Frozen lots cannot be closed. Positions of 10 with 4 frozen and 3 with none leave 9, so
        // an order for 9 passes and one for 10 does not.
        const std::int32_t frozen = buy ? record->buy_frozen() : record->sell_frozen();
        if (position < 0 || frozen < 0 || frozen > position) return Err(reconciliation());
        closable += position - frozen;
    }
    if (closable < order.lots) return Err(ctp_error("invalidOrder"));
    return Ok;
}

bool settle_ctp_request(CtpOrderRegistry& registry, std::int32_t request_id) {
    // Taking the node out moves the request to the answered ones without a copy. An id that is not
    // in flight, such as one already settled, gives false and changes nothing.
    auto node = registry.in_flight_requests.extract(request_id);
    if (node.empty()) return false;
    remember_ctp_answered_request(registry, request_id, std::move(node.mapped()));
    return true;
}

void remember_ctp_answered_request(CtpOrderRegistry& registry, std::int32_t request_id,
                                   CtpPendingRequest request) {
    auto& answered = registry.answered_requests;
    // A second answer under the same id replaces the first and does not make the map grow.
    answered.insert_or_assign(request_id, std::move(request));
    // The lowest id leaves, even when that is the one just answered: ids only grow, so it is the
    // oldest request.
    while (answered.size() > kCtpAnsweredRequestLimit) answered.erase(answered.begin());
}

Result<void> validate_ctp_order_batch(const std::vector<std::string>& order_keys) {
    if (order_keys.empty() || order_keys.size() > kMaxCtpOrderBatch)
        return Err(ctp_error("invalidOrder"));
    // The views point into `order_keys`, which outlives this set, so no key is copied. One
    // repeated key refuses the whole batch.
    std::set<std::string_view> seen;
    for (const std::string& key : order_keys) {
        if (!seen.insert(key).second) return Err(ctp_error("invalidOrder"));
    }
    return Ok;
}

std::optional<std::string> resolve_ctp_order_key(const CtpOrderRegistry& registry,
                                                 std::string_view order_id) {
    // Tries the stored reference first, then the ids formed with an exchange number, and last the
    // native form, which is read apart and looked up by front, session and reference.
    if (registry.orders.contains(order_id)) return std::string(order_id);
    if (const auto issued = registry.aliases.find(order_id); issued != registry.aliases.end())
        return issued->second;
    if (!order_id.starts_with(kCtpOrderIdPrefix)) return std::nullopt;
    auto native = ::tessaro::api::orders::payload_kinds::read_native_order_reference(
        order_id.substr(kCtpOrderIdPrefix.size()));
    if (!native) return std::nullopt;
    auto& [connection, account, day, front, session, order_ref] = *native;
    // An id of another connection, account or day may carry the same front, session and reference,
    // so these must agree before the native key is trusted.
    if (connection != registry.connection_id || account != registry.trader_account ||
        day != registry.trading_day)
        return std::nullopt;
    const auto key = registry.native_keys.find(CtpNativeOrderKey{front, session, order_ref});
    if (key == registry.native_keys.end()) return std::nullopt;
    return key->second;
}

// The pointer leads into the registry and is good only while the entry stays there; null means
// that the reference is unknown.
const CtpOrderEntry* get_ctp_order_entry(const CtpOrderRegistry& registry,
                                         std::string_view reference) {
    const auto found = registry.orders.find(reference);
    return found == registry.orders.end() ? nullptr : &found->second;
}

Result<std::string> hash_new_outright_order(
    const ozmira_shared::nats::nats_payload::NewOutrightOrder& order) {
    auto hashed = ozmira_shared::codec::payload_hash_of(order);
    // The codec's own error is replaced, so callers see a single error for an order that cannot be
    // hashed.
    if (!hashed) return Err(ozmira_shared::domain::orders::order_error("operationInvalid"));
    return std::move(*hashed);
}

Result<void> store_ctp_instrument_status(CtpInstrumentStatuses& statuses, CtpInstrumentKey key,
                                         char status) {
    const auto slot = statuses.lower_bound(key);
    if (slot != statuses.end() && slot->first == key) {
        slot->second = status;
        return Ok;
    }
    // The limit applies to new instruments only; a known one was updated above and can still
    // change when the map is full.
    if (statuses.size() >= kCtpInstrumentStatusLimit) return Err(ctp_error("callbackOverflow"));
    statuses.emplace_hint(slot, std::move(key), status);
    return Ok;
}

Result<void> fold_ctp_instrument_status(CtpInstrumentStatuses& statuses,
                                        std::span<const std::uint8_t> payload) {
    // The record: exchange id (9 bytes), instrument id (81), then the status at byte 92.
    constexpr std::size_t kExchangeAt = 0, kExchangeWidth = 9, kInstrumentAt = 9,
                          kInstrumentWidth = 81, kStatusAt = 92;
    // The exact size is required first, which keeps the fixed offsets below inside the payload.
    if (payload.size() != kCtpInstrumentStatusBytes) return Err(ctp_error("nativeIncompatible"));
    auto exchange = payloads::read_ctp_native_text(payload.subspan(kExchangeAt, kExchangeWidth));
    if (!exchange) return Err(std::move(exchange).error());
    auto instrument =
        payloads::read_ctp_native_text(payload.subspan(kInstrumentAt, kInstrumentWidth));
    if (!instrument) return Err(std::move(instrument).error());
    // The status arrives as a 32-bit number holding a character code, so '2' is read as 50. The
    // range check comes before the cast to char, which would otherwise cut a larger number down to
    // one that might look valid.
    const std::int32_t status = payloads::read_ctp_i32(payload, kStatusAt);
    if (exchange->empty() || instrument->empty() || status < '0' || status > '6')
        return Err(ctp_error("reconciliationRequired"));
    return store_ctp_instrument_status(
        statuses, CtpInstrumentKey{std::string(*exchange), std::string(*instrument)},
        static_cast<char>(status));
}

Result<void> adopt_ctp_instrument_statuses(CtpInstrumentStatuses& statuses,
                                           CtpInstrumentStatuses& newer) {
    // Entries move over one at a time, and a newer status replaces the one held for the same
    // instrument. If one cannot be stored the loop stops, with the earlier ones already taken
    // over.
    while (!newer.empty()) {
        auto node = newer.extract(newer.begin());
        if (auto stored =
                store_ctp_instrument_status(statuses, std::move(node.key()), node.mapped());
            !stored)
            return stored;
    }
    return Ok;
}

}  // namespace tessaro::adapters::ctp::domain::orders
