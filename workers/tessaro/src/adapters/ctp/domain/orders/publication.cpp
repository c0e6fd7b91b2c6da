/*
 * Turns what the order registry holds into outgoing order updates and fill events. Each serializer
 * reads the registry, has a builder fill the payload, adds the publication time where it applies
 * and passes the result to the event writers with the registry's target. The builders work from
 * plain values and leave the registry unchanged. An order update leaves out an id or date it
 * cannot form, while a fill that lacks one of these is refused.
 */
#include "adapters/ctp/domain/orders/publication.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "adapters/ctp/domain/orders/identifiers.hpp"
#include "adapters/ctp/errors.hpp"
#include "api/events/event_writers.hpp"

namespace tessaro::adapters::ctp::domain::orders {

namespace {

namespace payload = ozmira_shared::nats::nats_payload;

// The "YYYY-MM-DD" form of a real trading day.
std::optional<std::string> trading_day_display(std::string_view trading_day) {
    const auto day = parse_ctp_trading_day(trading_day);
    if (!day) return std::nullopt;
    return ctp_trading_day_display(*day);
}

}  // namespace

std::optional<std::string> ctp_price_text(double value) {
    // Infinities and NaN are turned away first, because to_chars would write them as words such as
    // "inf" and report success.
    if (!std::isfinite(value)) return std::nullopt;
    // The fixed form of the largest double has 309 digits, of the smallest 1,074 decimals.
    std::array<char, 1'100> text{};
    // Without a precision, the fixed form has the fewest decimals that read back as the same
    // double, never an exponent: 3520.5 gives "3520.5".
    const auto written =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (written.ec != std::errc{}) return std::nullopt;
    // to_chars adds no terminating zero, so the length comes from the end pointer.
    return std::string(text.data(), written.ptr);
}

payload::Order build_ctp_order_update(std::string_view connection_id,
                                      std::string_view trader_account, std::string_view reference,
                                      const CtpOrderRecord& record,
                                      const CtpOrderProgress& progress,
                                      std::optional<double> average_fill_price) {
    using Status = payload::CanonicalOrderStatus;
    payload::Order order;
    order.connection_id = std::string(connection_id);
    order.trader_account = std::string(trader_account);
    // The same reference serves as order id and client order id, here and in the fill event, so a
    // receiver can match fills to their order.
    order.order_id = std::string(reference);
    order.client_order_id = std::string(reference);
    // A day that does not read as a date leaves this field unset, and the id formatter below then
    // gets an empty day.
    order.trade_date = trading_day_display(record.trading_day);
    // A day shown was read as a date already.
    const std::string_view read_day =
        order.trade_date ? std::string_view(record.trading_day) : std::string_view();
    CtpOrderIdentity identity = ctp_order_record_identity(record);
    // Until the exchange has numbered the order, both the original order id and the broker's order
    // id stay unset.
    if (!record.exchange_order_id.empty()) {
        // A failed format is not passed on: the update still goes out, without this id.
        if (auto id = format_ctp_order_id(identity, connection_id, trader_account, read_day))
            order.original_order_id = std::move(*id);
        order.broker_order_id = record.exchange_order_id;
    }
    // The native form names the order by its front, session and reference whichever session reads
    // it, numbered or not: the desktop program finds by it the order it sent before a restart of
    // this worker when the day's orders are read again under their "ctp:" ids.
    identity.order_sys_id.clear();
    if (auto native = format_ctp_order_id(identity, connection_id, trader_account, read_day))
        order.related_order_id = std::move(*native);
    order.contract_id = record.contract_key;
    order.exchange_name = record.exchange_id;
    order.contract_name = record.product_name;
    order.contract_date = record.contract_date;
    order.broker_contract_symbol = record.instrument_id;
    order.order_reference = record.order_ref;
    order.price = record.price;
    // The price also travels as text; a value that is not finite leaves the text unset.
    order.price1 = ctp_price_text(record.price);
    order.side = record.side;
    order.time_in_force = record.time_in_force;
    order.canonical_hedge_flag = record.hedge_flag;
    order.canonical_open_close = record.open_close;
    order.order_type = record.order_type;
    order.is_fixed_price = record.order_type == payload::OrderType::limit;
    order.status = progress.status;
    order.qty = record.total_volume;
    order.lots = record.total_volume;
    // Both numbers count the same order's filled lots, so the larger is taken and they are not
    // added: 3 by the order and 2 by its fills gives 3.
    const std::int32_t filled = std::max(progress.order_traded_volume, progress.fill_volume);
    order.amount_filled = filled;
    const bool ended = progress.status == Status::filled || progress.status == Status::cancelled ||
                       progress.status == Status::rejected;
    // An ended order has nothing left to fill, whatever its volume: 5 lots cancelled after 2 fills
    // show 0 remaining and 2 filled, while the same order still working shows 3.
    order.remaining_qty = ended ? 0 : record.total_volume - filled;
    order.average_price = average_fill_price;
    return order;
}

Result<payload::TradeFill> build_ctp_fill_event(std::string_view connection_id,
                                                std::string_view trader_account,
                                                std::string_view reference,
                                                const CtpTradeRecord& fill,
                                                std::string_view trading_day) {
    auto day = trading_day_display(trading_day);
    // Refusing volumes below 1 also protects the unsigned cast further down, where -1 would turn
    // into a huge quantity.
    if (!day || fill.volume < 1) return Err(ctp_error("reconciliationRequired"));
    const bool sell = fill.side == payload::CanonicalOrderSide::sell;
    // No front or session number is passed in for a fill, so both are given as 0, the lowest value
    // the identity's rules allow.
    auto order_id =
        format_ctp_order_id(CtpOrderIdentity{std::string(trading_day), fill.order_ref,
                                             fill.exchange_id, fill.exchange_order_id, 0, 0},
                            connection_id, trader_account, trading_day);
    // Unlike in the order update, an id that cannot be formed ends the fill event with the
    // formatter's error.
    if (!order_id) return Err(std::move(order_id).error());

    payload::TradeFill event;
    event.connection_id = std::string(connection_id);
    event.trader_account = std::string(trader_account);
    event.contract_id = fill.contract_key;
    event.exchange_name = fill.exchange_id;
    event.product_name = fill.product_name;
    event.contract_date = fill.contract_date;
    // The side goes into the id beside the trade id, so a buy and a sell that share a trade id are
    // told apart.
    event.fill_id = format_ctp_fill_id(connection_id, trader_account, trading_day, fill.exchange_id,
                                       fill.trade_id, sell ? "sell" : "buy");
    event.order_id = std::string(reference);
    event.client_order_id = std::string(reference);
    event.original_order_id = std::move(*order_id);
    event.side = fill.side;
    event.qty = static_cast<std::uint64_t>(fill.volume);
    event.price = fill.price;
    event.open_close = fill.open_close;
    event.hedge_flag = fill.hedge_flag;
    event.broker_fill_id = fill.trade_id;
    event.broker_order_id = fill.exchange_order_id;
    event.broker_contract_symbol = fill.instrument_id;
    event.order_reference = fill.order_ref;
    event.trade_date = std::move(*day);
    return event;
}

Result<std::string> serialize_ctp_order_update(const CtpOrderRegistry& registry,
                                               std::string_view reference,
                                               std::optional<std::string> published_at) {
    // A reference the registry does not know gives a null entry, which must be caught before the
    // reads below.
    const CtpOrderEntry* entry = get_ctp_order_entry(registry, reference);
    if (entry == nullptr) return Err(ctp_error("invalidOrder"));
    payload::Order order =
        build_ctp_order_update(registry.connection_id, registry.trader_account, reference,
                               entry->order, entry->progress, entry->average_fill_price);
    order.error = entry->last_error;
    // For a reference listed as undated the time stays unset, so the publishing time is not shown
    // as the time of its last change.
    if (!registry.undated_orders.contains(reference))
        order.last_updated_time = std::move(published_at);
    // The order is moved into the writer and must not be used after this call.
    auto written = ::tessaro::api::events::event_writers::serialize_targeted_order_owned(
        std::move(order), registry.target);
    if (!written) return Err(ctp_error("nativeFailure"));
    return std::move(*written);
}

Result<std::string> serialize_ctp_fill_event(const CtpOrderRegistry& registry,
                                             const CtpPendingFill& pending,
                                             std::string published_at) {
    // The day comes from the registry and not from the fill, so both the trade date and the ids in
    // the event follow it.
    auto fill = build_ctp_fill_event(registry.connection_id, registry.trader_account,
                                     pending.order_reference, pending.fill, registry.trading_day);
    if (!fill) return Err(std::move(fill).error());
    // A pending fill marked as read goes out without a timestamp; the others carry the publishing
    // time.
    if (!pending.read) fill->timestamp = std::move(published_at);
    auto written = ::tessaro::api::events::event_writers::serialize_targeted_trade_fill_owned(
        std::move(*fill), registry.target);
    // The writer's own error is replaced by this one key, so callers see the same failure for
    // orders and fills.
    if (!written) return Err(ctp_error("nativeFailure"));
    return std::move(*written);
}

}  // namespace tessaro::adapters::ctp::domain::orders
