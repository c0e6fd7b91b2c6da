/*
 * Converts the native order and trade records, byte blocks with fixed offsets, into typed records,
 * but only after each one has proved to belong to this account, trading day and instrument. Each
 * conversion checks the size first, since every later read relies on it, then the owner, the
 * figures and the codes, and fills its result last, so a refused record leaves nothing half built.
 * Two further functions work against the order registry: one finds the order that a native error
 * record speaks of, the other decides whether the re-submission half of an amendment may go out.
 * The registry and the reservations are only read here, never changed.
 */
#include "adapters/ctp/domain/orders/native_records.hpp"

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "adapters/ctp/domain/orders/identifiers.hpp"
#include "adapters/ctp/domain/payloads/payload_fields.hpp"
#include "adapters/ctp/domain/payloads/text_fields.hpp"
#include "adapters/ctp/errors.hpp"

namespace tessaro::adapters::ctp::domain::orders {

namespace {

using payloads::read_ctp_f64;
using payloads::read_ctp_i32;

// A text field's place: its first byte counted from the start of the record, and its full width in
// bytes.
struct RecordText {
    std::size_t at;
    std::size_t width;
};
// The fields both records share.
constexpr RecordText kBrokerField{4, 11}, kInvestorField{15, 13}, kExchangeField{28, 9},
    kInstrumentField{37, 81}, kTradingDayField{118, 9}, kOrderRefField{127, 13},
    kOrderSysIdField{140, 21};
// Starts where the exchange order number ends (140 + 21). This holds for trade records only: in an
// order record the same bytes reach into the front number at 164.
constexpr RecordText kTradeIdField{161, 21};

// Order record numbers.
constexpr std::size_t kOrderFrontAt = 164, kOrderSessionAt = 168, kOrderTotalAt = 176,
                      kOrderTradedAt = 180, kOrderRemainingAt = 184, kOrderDirectionAt = 188,
                      kOrderOffsetAt = 192, kOrderHedgeAt = 196, kOrderStatusAt = 200,
                      kOrderSubmitStatusAt = 204, kOrderPriceTypeAt = 208,
                      kOrderTimeConditionAt = 212, kOrderPriceAt = 216;
// Trade record numbers.
constexpr std::size_t kTradeDirectionAt = 184, kTradeOffsetAt = 188, kTradeHedgeAt = 192,
                      kTradeVolumeAt = 196, kTradePriceAt = 200;

Result<std::string_view> record_text(std::span<const std::uint8_t> record, RecordText field) {
    // The caller must have checked the size first, since cutting a field beyond the end of the
    // record is undefined.
    return payloads::read_ctp_native_text(record.subspan(field.at, field.width));
}

ozmira_shared::error::ApiError record_mismatch() {
    // The shared answer for a record that contradicts what the worker knows or that carries a code
    // it has no meaning for.
    return ctp_error("reconciliationRequired");
}

// Finite and below 1e100 in magnitude; a negative price is a price.
bool is_record_price(double price) {
    // Zero passes here, unlike in the market data's price test, so a record is not refused for a
    // price of 0.
    return std::isfinite(price) && std::fabs(price) < 1e100;
}

Result<void> check_record_size(std::span<const std::uint8_t> record, std::size_t bytes) {
    if (record.size() != bytes) return Err(ctp_error("nativeIncompatible"));
    return Ok;
}

// The order fields of a native error record.
constexpr RecordText kErrorOrderRefField{24, 13}, kErrorExchangeField{37, 9},
    kErrorOrderSysIdField{46, 21};

// The lots an order filled, once its fills cover every volume the front reported for it.
std::optional<std::int32_t> known_fill_amount(const CtpOrderProgress& progress) {
    // With 5 lots reported as traded and fills for only 3, the amount is still unknown, and the
    // caller has to wait for the missing fills. An order that traded nothing has a known amount of
    // 0.
    if (progress.fill_volume < progress.order_traded_volume) return std::nullopt;
    return progress.fill_volume;
}

// `held` (submitted orders or reservations) holds, under the new order's client order id, the
// identity the guard's reservation names and the new order's payload hash: the very order an
// amendment check reserved, or a retried re-submission of one this session sent, whose
// reservation is spent by then. Any failure on the way only means it is not held.
bool holds_guarded_order(const CtpReservations& held, const CtpOrderRegistry& registry,
                         const ozmira_shared::dtos::orders::AmendmentGuard& guard,
                         const ozmira_shared::nats::nats_payload::NewOutrightOrder& order) {
    const auto found = held.find(order.client_order_id);
    if (found == held.end()) return false;
    // No read day is passed, so the stored trading day is parsed again and the whole identity has
    // to hold before the texts are compared.
    auto id = format_ctp_order_id(found->second.identity, registry.connection_id,
                                  registry.trader_account);
    if (!id || *id != guard.reservation) return false;
    // The client order id and the identity do not show that the order still has the contents that
    // were stored, so the payload hash has to agree as well.
    auto hash = hash_new_outright_order(order);
    return hash && *hash == found->second.payload_hash;
}

}  // namespace

Result<void> check_ctp_record_authority(std::span<const std::uint8_t> record,
                                        std::string_view broker_id, std::string_view investor_id,
                                        std::string_view trading_day) {
    // The trading day is the last of the three fields and ends at byte 127, so this one test
    // covers all the reads below. Callers that read further need their own size check.
    if (record.size() < kTradingDayField.at + kTradingDayField.width)
        return Err(ctp_error("nativeIncompatible"));
    for (const auto& [field, expected] :
         {std::pair{kBrokerField, broker_id}, std::pair{kInvestorField, investor_id},
          std::pair{kTradingDayField, trading_day}}) {
        // The direct comparison only saves decoding the field. When it fails, the text is read and
        // the result decides, so a field that cannot be read reports its own error and not a
        // foreign account.
        if (payloads::ctp_native_text_is(record.subspan(field.at, field.width), expected)) continue;
        auto text = record_text(record, field);
        if (!text) return Err(std::move(text).error());
        if (*text != expected) return Err(ctp_error("accountAuthority"));
    }
    return Ok;
}

// The codes are characters held in a number: '0' is 48, so a plain 0 is refused as a mismatch.
Result<order_enums::CanonicalOrderSide> map_ctp_direction(std::int32_t code) {
    switch (code) {
        case '0':
            return order_enums::CanonicalOrderSide::buy;
        case '1':
            return order_enums::CanonicalOrderSide::sell;
        default:
            return Err(record_mismatch());
    }
}

Result<order_enums::CanonicalOpenClose> map_ctp_offset_flag(std::int32_t code) {
    switch (code) {
        case '0':
            return order_enums::CanonicalOpenClose::open;
        // Codes '1' and '4' both become close, so the canonical value no longer tells them apart.
        // A code that is not listed, such as '2', is refused and not taken for a close.
        case '1':
        case '4':
            return order_enums::CanonicalOpenClose::close;
        case '3':
            return order_enums::CanonicalOpenClose::close_today;
        default:
            return Err(record_mismatch());
    }
}

Result<order_enums::CanonicalHedgeFlag> map_ctp_hedge_flag(std::int32_t code) {
    switch (code) {
        // The cases do not follow the numbers: '3' is hedge and '2' is arbitrage. Keep the mapping
        // explicit; a cast or a table built in enum order could swap them.
        case '1':
            return order_enums::CanonicalHedgeFlag::speculate;
        case '3':
            return order_enums::CanonicalHedgeFlag::hedge;
        case '2':
            return order_enums::CanonicalHedgeFlag::arbitrage;
        default:
            return Err(record_mismatch());
    }
}

Result<CtpOrderRecord> convert_ctp_order_record(std::span<const std::uint8_t> record,
                                                const marketdata::CtpCatalogueEntry& instrument,
                                                std::string_view broker_id,
                                                std::string_view investor_id,
                                                std::string_view trading_day) {
    // The exact size comes before everything else, because the offsets used below reach as far as
    // the price at 216.
    if (auto sized = check_record_size(record, kCtpOrderPayloadBytes); !sized)
        return Err(std::move(sized).error());
    if (auto owned = check_ctp_record_authority(record, broker_id, investor_id, trading_day);
        !owned)
        return Err(std::move(owned).error());
    // The front may leave the exchange out of an order record; the catalogue knows it. A field
    // that holds the expected text is not read again.
    const auto exchange_field = record.subspan(kExchangeField.at, kExchangeField.width);
    bool same_exchange =
        payloads::ctp_native_text_is(exchange_field, "") ||
        payloads::ctp_native_text_is(exchange_field, instrument.product.exchange_name);
    if (!same_exchange) {
        auto exchange = record_text(record, kExchangeField);
        if (!exchange) return Err(std::move(exchange).error());
        same_exchange = exchange->empty() || *exchange == instrument.product.exchange_name;
    }
    if (read_ctp_i32(record, 0) != 1) return Err(record_mismatch());
    bool same_instrument = payloads::ctp_native_text_is(
        record.subspan(kInstrumentField.at, kInstrumentField.width), instrument.instrument_id);
    if (!same_instrument) {
        auto instrument_id = record_text(record, kInstrumentField);
        if (!instrument_id) return Err(std::move(instrument_id).error());
        same_instrument = *instrument_id == instrument.instrument_id;
    }
    // Judged only after both texts were examined, so a field that cannot be read reports its own
    // error before a mismatch is considered.
    if (!same_instrument || !same_exchange) return Err(record_mismatch());

    const double price = read_ctp_f64(record, kOrderPriceAt);
    const std::int32_t total = read_ctp_i32(record, kOrderTotalAt);
    const std::int32_t traded = read_ctp_i32(record, kOrderTradedAt);
    const std::int32_t remaining = read_ctp_i32(record, kOrderRemainingAt);
    // Added in 64 bits, since two large volumes would overflow 32: 2,000,000,000 and 2,000,000,000
    // must come out as too much, not as a negative sum.
    const std::int64_t accounted = static_cast<std::int64_t>(traded) + remaining;
    // The total may exceed traded plus remaining, but never the other way round: 10 with 3 traded
    // and 5 remaining passes, while 10 with 6 and 5 accounts for 11 lots and is refused.
    if (!is_record_price(price) || remaining < 0 ||
        accounted > std::numeric_limits<std::int32_t>::max() ||
        accounted < std::numeric_limits<std::int32_t>::min() || total < accounted)
        return Err(record_mismatch());

    auto order_ref = record_text(record, kOrderRefField);
    if (!order_ref) return Err(std::move(order_ref).error());
    auto order_sys_id = record_text(record, kOrderSysIdField);
    if (!order_sys_id) return Err(std::move(order_sys_id).error());
    // Takes the exchange from the catalogue and not from the record, whose field may be empty,
    // while the identity rules demand one. The members are views, so the record, the instrument
    // and the trading day must outlive every use of it.
    const CtpOrderIdentityView identity{trading_day,
                                        *order_ref,
                                        instrument.product.exchange_name,
                                        *order_sys_id,
                                        read_ctp_i32(record, kOrderFrontAt),
                                        read_ctp_i32(record, kOrderSessionAt)};
    // The record's day is the session's, which the session read as a date.
    if (auto checked = check_ctp_order_identity(identity, trading_day); !checked)
        return Err(std::move(checked).error());

    const std::int32_t status = read_ctp_i32(record, kOrderStatusAt);
    const std::int32_t submit_status = read_ctp_i32(record, kOrderSubmitStatusAt);
    // Both codes are narrowed to a char below. Without this range test 304 would turn into 48 and
    // pass for the status '0'.
    if (status < 0 || status > 255 || submit_status < 0 || submit_status > 255)
        return Err(record_mismatch());
    // A dry run on a throwaway progress: the merge is used to learn whether this status, submit
    // status and pair of volumes are possible for a new order. The outcome is dropped, the
    // registry's own progress is not touched, and whatever error the merge gives is reported as a
    // mismatch.
    auto fresh = new_ctp_order_progress(total);
    if (!fresh) return Err(std::move(fresh).error());
    if (auto allowed = merge_ctp_order_status(*fresh, static_cast<char>(status),
                                              static_cast<char>(submit_status), total, traded);
        !allowed)
        return Err(record_mismatch());

    auto side = map_ctp_direction(read_ctp_i32(record, kOrderDirectionAt));
    if (!side) return Err(std::move(side).error());
    auto open_close = map_ctp_offset_flag(read_ctp_i32(record, kOrderOffsetAt));
    if (!open_close) return Err(std::move(open_close).error());
    auto hedge = map_ctp_hedge_flag(read_ctp_i32(record, kOrderHedgeAt));
    if (!hedge) return Err(std::move(hedge).error());
    const std::int32_t price_type = read_ctp_i32(record, kOrderPriceTypeAt);
    const std::int32_t time_condition = read_ctp_i32(record, kOrderTimeConditionAt);
    // Tested after the contradictions above, so this error means a consistent record of a kind the
    // worker does not handle. The two-way choices further down rely on it: without it, any other
    // price type would be recorded as limit and any other time condition as gtc.
    if ((price_type != '1' && price_type != '2') ||
        (time_condition != '3' && time_condition != '5'))
        return Err(ctp_error("unsupportedOrder"));

    // From here on nothing can be refused; every value was checked or comes from the catalogue.
    CtpOrderRecord converted;
    converted.trading_day = identity.trading_day;
    converted.order_ref = identity.order_ref;
    converted.exchange_id = identity.exchange_id;
    converted.exchange_order_id = identity.order_sys_id;
    converted.front_id = identity.front_id;
    converted.session_id = identity.session_id;
    converted.contract_key = instrument.contract_key;
    converted.instrument_id = instrument.instrument_id;
    converted.product_name = instrument.product.product_name;
    converted.contract_date = instrument.contract.contract_date;
    converted.price = price;
    converted.total_volume = total;
    converted.traded_volume = traded;
    converted.side = *side;
    converted.open_close = *open_close;
    converted.hedge_flag = *hedge;
    converted.order_type =
        price_type == '1' ? order_enums::OrderType::market : order_enums::OrderType::limit;
    converted.time_in_force =
        time_condition == '3' ? order_enums::TimeInForce::day : order_enums::TimeInForce::gtc;
    converted.native_status = static_cast<char>(status);
    converted.native_submit_status = static_cast<char>(submit_status);
    return converted;
}

Result<CtpTradeRecord> convert_ctp_trade_record(std::span<const std::uint8_t> record,
                                                const marketdata::CtpCatalogueEntry& instrument,
                                                std::string_view broker_id,
                                                std::string_view investor_id,
                                                std::string_view trading_day) {
    // Trade records are judged more strictly than order records: the exchange and its order number
    // must both be present, because no front or session number is read here that could identify
    // the order instead.
    if (auto sized = check_record_size(record, kCtpTradePayloadBytes); !sized)
        return Err(std::move(sized).error());
    if (auto owned = check_ctp_record_authority(record, broker_id, investor_id, trading_day);
        !owned)
        return Err(std::move(owned).error());
    std::string_view texts[5];
    // The order of these fields has to match the names bound below. All five are strings, so
    // swapping two would still compile and put, say, the trade number in place of the order
    // number.
    const RecordText fields[5] = {kInstrumentField, kExchangeField, kOrderSysIdField, kTradeIdField,
                                  kOrderRefField};
    for (std::size_t i = 0; i < 5; ++i) {
        auto text = record_text(record, fields[i]);
        if (!text) return Err(std::move(text).error());
        texts[i] = *text;
    }
    const auto& [instrument_id, exchange, order_sys_id, trade_id, order_ref] = texts;
    // A fill must be of at least one lot; 0 or a negative volume is refused below together with
    // the texts.
    const std::int32_t volume = read_ctp_i32(record, kTradeVolumeAt);
    const double price = read_ctp_f64(record, kTradePriceAt);
    // A fill names its exchange: an empty one never matches the catalogue's.
    if (read_ctp_i32(record, 0) != 1 || instrument_id != instrument.instrument_id ||
        exchange != instrument.product.exchange_name || order_sys_id.empty() ||
        !is_ctp_ascii_text(order_sys_id, 1, order_sys_id.size(), 0x20) || trade_id.empty() ||
        !is_ctp_ascii_text(trade_id, 1, trade_id.size(), 0x20) || !is_ctp_order_ref(order_ref) ||
        volume < 1 || !is_record_price(price))
        return Err(record_mismatch());
    auto side = map_ctp_direction(read_ctp_i32(record, kTradeDirectionAt));
    if (!side) return Err(std::move(side).error());
    auto open_close = map_ctp_offset_flag(read_ctp_i32(record, kTradeOffsetAt));
    if (!open_close) return Err(std::move(open_close).error());
    auto hedge = map_ctp_hedge_flag(read_ctp_i32(record, kTradeHedgeAt));
    if (!hedge) return Err(std::move(hedge).error());

    // The trading day was checked above but is not set in the fill; the fill's identifier takes it
    // as a separate argument.
    CtpTradeRecord fill;
    fill.exchange_id = std::string(exchange);
    fill.exchange_order_id = std::string(order_sys_id);
    fill.order_ref = std::string(order_ref);
    fill.trade_id = std::string(trade_id);
    fill.contract_key = instrument.contract_key;
    fill.instrument_id = std::string(instrument_id);
    fill.product_name = instrument.product.product_name;
    fill.contract_date = instrument.contract.contract_date;
    fill.price = price;
    fill.volume = volume;
    fill.side = *side;
    fill.open_close = *open_close;
    fill.hedge_flag = *hedge;
    return fill;
}

std::optional<std::string> resolve_ctp_error_order_reference(
    const std::optional<std::string>& pending_reference, std::span<const std::uint8_t> error_record,
    const CtpOrderRegistry& registry) {
    // A reference the caller already has wins, and the error record is then not looked at.
    if (pending_reference) return pending_reference;
    // The last field needed ends at byte 67. A shorter record gives none, not an error, so the
    // caller has to handle a failure it cannot tie to an order.
    if (error_record.size() < kErrorOrderSysIdField.at + kErrorOrderSysIdField.width)
        return std::nullopt;
    auto order_ref = record_text(error_record, kErrorOrderRefField);
    auto exchange = record_text(error_record, kErrorExchangeField);
    auto order_sys_id = record_text(error_record, kErrorOrderSysIdField);
    // One unreadable field is enough to give up, since a search with part of the identity could
    // hit the wrong order.
    if (!order_ref || !exchange || !order_sys_id) return std::nullopt;
    return find_ctp_order_by_native_ids(registry, *order_ref, *exchange, *order_sys_id);
}

// Lets the new order of an amendment out only when the orders it replaces are finished and its
// lots are exactly what they left open. The checks run from the guard's reservation, through each
// replaced order's state and fills, to the terms of the order, and the first failure ends them.
Result<void> check_ctp_resubmit_guard(
    const CtpOrderRegistry& registry, const CtpReservations& reservations,
    const ozmira_shared::dtos::orders::AmendmentGuard& guard,
    const ozmira_shared::nats::nats_payload::OutrightOrderAction& action) {
    const auto* order = std::get_if<ozmira_shared::nats::nats_payload::NewOutrightOrder>(&action);
    if (order == nullptr) return Err(ctp_error("unsupportedOrder"));
    // One of three proofs is enough: the order is still reserved, it was already submitted in this
    // session, or the reservation resolves to an order in the registry. The last one does not
    // compare the payload hash.
    if (!holds_guarded_order(reservations, registry, guard, *order) &&
        !holds_guarded_order(registry.submitted_orders, registry, guard, *order) &&
        !resolve_ctp_order_key(registry, guard.reservation))
        return Err(ctp_error("invalidOrder"));
    if (auto batch = validate_ctp_order_batch(guard.native_ids); !batch) return batch;

    // Points into the registry, which this function never changes, so the entries stay in place
    // while they are used.
    std::vector<const CtpOrderEntry*> replaced;
    std::set<std::string, std::less<>> references;
    for (const std::string& id : guard.native_ids) {
        const auto reference = resolve_ctp_order_key(registry, id);
        const CtpOrderEntry* entry =
            reference ? get_ctp_order_entry(registry, *reference) : nullptr;
        if (entry == nullptr || entry->unresolved) return Err(record_mismatch());
        // Duplicates are sought among the resolved references, not the given ids, because one
        // order can have both a native and an exchange identifier. Counted twice, its fills would
        // be subtracted twice below.
        if (!references.insert(*reference).second) return Err(ctp_error("invalidOrder"));
        replaced.push_back(entry);
    }

    std::int32_t filled = 0;
    for (const CtpOrderEntry* entry : replaced) {
        // An order in any other state might still fill, which would make the sum below too small
        // and the new order too large.
        if (entry->progress.status != order_enums::CanonicalOrderStatus::cancelled)
            return Err(record_mismatch());
        const auto amount = known_fill_amount(entry->progress);
        // Cancelled is not enough: fills can be missing even after the cancellation, and a guess
        // here would trade the wrong number of lots.
        if (!amount) return Err(record_mismatch());
        if (__builtin_add_overflow(filled, *amount, &filled)) return Err(ctp_error("invalidOrder"));
    }
    std::int32_t left = 0;
    // With 10 lots wanted and replaced orders that filled 3 and 2, 5 are left, and the new order
    // must be for exactly 5. When the fills already reach the total, nothing is left to send and
    // the order is refused.
    if (__builtin_sub_overflow(guard.desired_total, filled, &left) || left != order->lots ||
        left <= 0)
        return Err(record_mismatch());
    // Needs at least one replaced order, so an empty id list has to be gone by now; the batch
    // validation above is the only step that could turn it away. The new order's terms are
    // compared with this last entry alone.
    const CtpOrderRecord& last = replaced.back()->order;
    // The price is not among the compared terms, so an amendment may change it. The account, the
    // contract, the side, and the offset and hedge flags must stay the same.
    if (order->trader_account != registry.trader_account ||
        order->exchange_name != last.exchange_id || order->contract_name != last.product_name ||
        order->contract_date != last.contract_date || order->order_side != last.side ||
        order->open_close != last.open_close || order->hedge_flag != last.hedge_flag)
        return Err(record_mismatch());
    return Ok;
}

}  // namespace tessaro::adapters::ctp::domain::orders
