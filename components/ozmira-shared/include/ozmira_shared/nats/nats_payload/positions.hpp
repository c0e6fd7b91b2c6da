// The open positions of one trader account, as a worker publishes them on `trade.position.evt`
// (bare, without a route `target`) and as the settlement statement carries them.
//
// Absent optional members are left out, never null. A missing required member fails the row and
// with it the whole packet. The float figures are required but read null as NaN (and write NaN
// as null): a broker figure that was not finite must not drop the packet or the statement.
// In the array form a row may stop before an optional member only where every member after it
// is optional too; as the last member is required, a row holds all 32 values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/nats/nats_payload/nan_float.hpp"
#include "ozmira_shared/nats/nats_payload/order_enums.hpp"

namespace ozmira_shared::nats::nats_payload {

// One row: one contract of the account, scoped to one investment unit when one is supplied.
// Quantities are whole lots; money figures and prices are as the broker reports them.
struct TraderAccountPosition {
    std::optional<std::string> investment_unit;
    std::optional<std::string> connection_id;
    std::string exchange_name;
    std::string contract_name;
    std::string contract_date;
    std::int64_t buys = 0;                  // net long after offsetting open shorts
    std::int64_t sells = 0;                 // net short after offsetting open longs
    std::optional<std::int64_t> open_buys;  // gross, when the producer supplies it
    std::optional<std::int64_t> open_sells;
    std::optional<std::int32_t> buy_today_quantity;
    std::optional<std::int32_t> sell_today_quantity;
    std::optional<std::int32_t> buy_previous_day_quantity;
    std::optional<std::int32_t> sell_previous_day_quantity;
    double buy_avg_price = 0;
    double sell_avg_price = 0;
    std::optional<std::string> last_price;  // as the broker's text
    double un_pl = 0;
    double closed_pl = 0;
    double commission = 0;
    double used_margin = 0;
    std::string trader_account;
    std::optional<CanonicalHedgeFlag> hedge_flag;
    std::string trade_day;
    double total_closed_pl = 0;
    double settle_used_margin = 0;
    double buy_avg_price_settle = 0;
    double sell_avg_price_settle = 0;
    double position_profit = 0;
    double settle_unpl = 0;
    double defer_fee = 0;
    double buy_unpl_ratio = 0;
    double sell_unpl_ratio = 0;
};

// Equal when every member is; NaN figures compare equal to NaN, so a row read back from its own
// text equals the row that was written.
bool operator==(const TraderAccountPosition& a, const TraderAccountPosition& b);

struct TraderAccountPositionsPacket {
    std::optional<std::string> connection_id;  // stamped by the desktop program on receipt
    std::string trader_account;
    std::vector<TraderAccountPosition> trader_account_positions;

    friend bool operator==(const TraderAccountPositionsPacket&,
                           const TraderAccountPositionsPacket&) = default;
};

}  // namespace ozmira_shared::nats::nats_payload

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::TraderAccountPosition> {
    using T = ozmira_shared::nats::nats_payload::TraderAccountPosition;
    using F = ozmira_shared::nats::nats_payload::NullAsNan;
    static constexpr auto decl =
        record<T>("TraderAccountPosition")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .doc(
                " Canonical trader account position row, scoped to one investment unit when "
                "supplied.")
            .members(
                field("investment_unit", &T::investment_unit)
                    .defaulted()
                    .omit_when_absent()
                    .doc(" Broker-provided investment unit; None means the producer does not "
                         "supply this dimension."),
                field("connection_id", &T::connection_id).defaulted().omit_when_absent(),
                field("exchange_name", &T::exchange_name),
                field("contract_name", &T::contract_name),
                field("contract_date", &T::contract_date),
                field("buys", &T::buys)
                    .described_as(PrimitiveKind::i32)
                    .doc(" Directional net long quantity after offsetting open longs against open "
                         "shorts."),
                field("sells", &T::sells)
                    .described_as(PrimitiveKind::i32)
                    .doc(" Directional net short quantity after offsetting open shorts against "
                         "open longs."),
                field("open_buys", &T::open_buys)
                    .defaulted()
                    .omit_when_absent()
                    .described_as(PrimitiveKind::i32)
                    .doc(" Gross open long quantity; None means the producer does not supply it."),
                field("open_sells", &T::open_sells)
                    .defaulted()
                    .omit_when_absent()
                    .described_as(PrimitiveKind::i32)
                    .doc(" Gross open short quantity; None means the producer does not supply it."),
                field("buy_today_quantity", &T::buy_today_quantity).defaulted().omit_when_absent(),
                field("sell_today_quantity", &T::sell_today_quantity)
                    .defaulted()
                    .omit_when_absent(),
                field("buy_previous_day_quantity", &T::buy_previous_day_quantity)
                    .defaulted()
                    .omit_when_absent()
                    .doc(" Broker previous-day long quantity, not remaining historical holdings."),
                field("sell_previous_day_quantity", &T::sell_previous_day_quantity)
                    .defaulted()
                    .omit_when_absent()
                    .doc(" Broker previous-day short quantity, not remaining historical holdings."),
                field("buy_avg_price", &T::buy_avg_price).with<F>(),
                field("sell_avg_price", &T::sell_avg_price).with<F>(),
                field("last_price", &T::last_price).omit_when_absent(),
                field("un_pl", &T::un_pl).with<F>(), field("closed_pl", &T::closed_pl).with<F>(),
                field("commission", &T::commission).with<F>(),
                field("used_margin", &T::used_margin).with<F>(),
                field("trader_account", &T::trader_account),
                field("hedge_flag", &T::hedge_flag).defaulted().omit_when_absent(),
                field("trade_day", &T::trade_day),
                field("total_closed_pl", &T::total_closed_pl).with<F>(),
                field("settle_used_margin", &T::settle_used_margin).with<F>(),
                field("buy_avg_price_settle", &T::buy_avg_price_settle).with<F>(),
                field("sell_avg_price_settle", &T::sell_avg_price_settle).with<F>(),
                field("position_profit", &T::position_profit).with<F>(),
                field("settle_unpl", &T::settle_unpl).with<F>(),
                field("defer_fee", &T::defer_fee).with<F>(),
                field("buy_unpl_ratio", &T::buy_unpl_ratio).with<F>(),
                field("sell_unpl_ratio", &T::sell_unpl_ratio).with<F>());
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_shared::nats::nats_payload::TraderAccountPositionsPacket> {
    using T = ozmira_shared::nats::nats_payload::TraderAccountPositionsPacket;
    static constexpr auto decl =
        record<T>("TraderAccountPositionsPacket")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .doc(" Trader account positions packet (adapter → backend).")
            .members(field("connection_id", &T::connection_id).omit_when_absent(),
                     field("trader_account", &T::trader_account),
                     field("trader_account_positions", &T::trader_account_positions));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::TraderAccountPosition);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::TraderAccountPositionsPacket);
