/*
 * Decides whether two position records are equal and compiles the codecs of the record and of its
 * packet. Names, dates, quantities and last_price are compared with plain ==, while averages,
 * profits, margins, fees and ratios go through same_figure.
 */
#include "ozmira_shared/nats/nats_payload/positions.hpp"

#include "ozmira_shared/codec/codec.hpp"

namespace ozmira_shared::nats::nats_payload {

// The fields are listed by hand, so a field added to the record counts only once it is named here:
// left out, two records that differ in nothing else compare equal. The chain stops at the first
// difference. A new calculated figure belongs with the same_figure calls, so that it follows the
// same rule as its neighbours.
bool operator==(const TraderAccountPosition& a, const TraderAccountPosition& b) {
    return a.investment_unit == b.investment_unit && a.connection_id == b.connection_id &&
           a.exchange_name == b.exchange_name && a.contract_name == b.contract_name &&
           a.contract_date == b.contract_date && a.buys == b.buys && a.sells == b.sells &&
           a.open_buys == b.open_buys && a.open_sells == b.open_sells &&
           a.buy_today_quantity == b.buy_today_quantity &&
           a.sell_today_quantity == b.sell_today_quantity &&
           a.buy_previous_day_quantity == b.buy_previous_day_quantity &&
           a.sell_previous_day_quantity == b.sell_previous_day_quantity &&
           same_figure(a.buy_avg_price, b.buy_avg_price) &&
           same_figure(a.sell_avg_price, b.sell_avg_price) && a.last_price == b.last_price &&
           same_figure(a.un_pl, b.un_pl) && same_figure(a.closed_pl, b.closed_pl) &&
           same_figure(a.commission, b.commission) && same_figure(a.used_margin, b.used_margin) &&
           a.trader_account == b.trader_account && a.hedge_flag == b.hedge_flag &&
           a.trade_day == b.trade_day && same_figure(a.total_closed_pl, b.total_closed_pl) &&
           same_figure(a.settle_used_margin, b.settle_used_margin) &&
           same_figure(a.buy_avg_price_settle, b.buy_avg_price_settle) &&
           same_figure(a.sell_avg_price_settle, b.sell_avg_price_settle) &&
           same_figure(a.position_profit, b.position_profit) &&
           same_figure(a.settle_unpl, b.settle_unpl) && same_figure(a.defer_fee, b.defer_fee) &&
           same_figure(a.buy_unpl_ratio, b.buy_unpl_ratio) &&
           same_figure(a.sell_unpl_ratio, b.sell_unpl_ratio);
}

}  // namespace ozmira_shared::nats::nats_payload

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::TraderAccountPosition);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::TraderAccountPositionsPacket);
