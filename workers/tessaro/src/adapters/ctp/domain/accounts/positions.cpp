#include "adapters/ctp/domain/accounts/positions.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "adapters/ctp/domain/orders/native_records.hpp"
#include "adapters/ctp/domain/orders/publication.hpp"
#include "adapters/ctp/errors.hpp"

namespace tessaro::adapters::ctp::domain::accounts {

namespace {

using ozmira_shared::nats::nats_payload::TraderAccountPosition;
using ozmira_shared::nats::nats_payload::TraderAccountPositionsPacket;
using payloads::CtpPositionPayload;

ozmira_shared::error::ApiError position_refused() {
    return ctp_error("queryFailed");
}

// `total` plus `lots`, or none past the signed 32-bit range.
std::optional<std::int32_t> position_lots_sum(std::int64_t total, std::int32_t lots) {
    const std::int64_t sum = total + lots;
    if (sum < std::numeric_limits<std::int32_t>::min() ||
        sum > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(sum);
}

// The one side of a row a record adds to.
struct PositionSide {
    std::int64_t* lots;
    double* average;
    double* settle_average;
    std::optional<std::int32_t>* today;
    std::optional<std::int32_t>* previous;
};

PositionSide position_side(TraderAccountPosition& row, bool is_long) {
    if (is_long)
        return {&row.buys, &row.buy_avg_price, &row.buy_avg_price_settle, &row.buy_today_quantity,
                &row.buy_previous_day_quantity};
    return {&row.sells, &row.sell_avg_price, &row.sell_avg_price_settle, &row.sell_today_quantity,
            &row.sell_previous_day_quantity};
}

// `*sum` plus `figure`, both held finite; `*sum` is written only when the result is.
Result<void> add_position_figure(double* sum, Result<double> figure) {
    if (!figure) return Err(std::move(figure).error());
    auto total = check_ctp_finite_value(*sum + *figure);
    if (!total) return Err(std::move(total).error());
    *sum = *total;
    return Ok;
}

// The weighted average after `lots` more at `cost` (already divided by the multiplier).
Result<double> position_average(double average, std::int64_t old_lots, double cost,
                                std::int64_t new_lots) {
    return check_ctp_finite_value((average * static_cast<double>(old_lots) + cost) /
                                  static_cast<double>(new_lots));
}

}  // namespace

Result<TraderAccountPositionsPacket> aggregate_ctp_positions(
    std::span<const CtpPositionPayload> records, std::string_view broker_id,
    std::string_view investor_id, std::string_view trader_account, std::string_view trading_day,
    const marketdata::CtpInstrumentCatalogue& catalogue) {
    // Every key and identity views texts of `records` or of the catalogue, both held by the
    // caller until the packet is built.
    using PositionKey = std::tuple<std::string_view, char, std::string_view>;
    using PositionIdentity =
        std::tuple<std::string_view, std::string_view, char, char, char, std::string_view>;
    // The rows in the order they were first named (a row is large: it is never copied, and moved
    // only once, into the packet in key order, at the end); per row the (side, date) lines its
    // records named: an instrument names one contract, so a line named twice is a record
    // repeated. The index finds a row by its key.
    std::vector<TraderAccountPosition> rows;
    rows.reserve(records.size());
    std::vector<std::uint8_t> row_lines;
    row_lines.reserve(records.size());
    std::map<PositionKey, std::uint32_t> index;
    // Records of instruments the catalogue does not hold, which no row keeps apart.
    std::set<PositionIdentity> seen_unlisted;
    // The front lists the lines of one instrument together: the last look-up and row are reused.
    std::string_view last_instrument;
    std::string_view last_exchange;
    const marketdata::CtpCatalogueEntry* last_entry = nullptr;
    std::map<PositionKey, std::uint32_t>::iterator last_row = index.end();

    for (const CtpPositionPayload& record : records) {
        if (record.present_flag() != 1) return Err(position_refused());
        auto broker = record.broker_id();
        if (!broker) return Err(std::move(broker).error());
        auto investor = record.investor_id();
        if (!investor) return Err(std::move(investor).error());
        auto day = record.trading_day();
        if (!day) return Err(std::move(day).error());
        if (*broker != broker_id || *investor != investor_id || *day != trading_day)
            return Err(position_refused());

        const std::int32_t position = record.position();
        const std::int32_t today = record.today_position();
        const std::int32_t previous = record.previous_position();
        // Compared unsigned, so a negative today's position is refused as well.
        if (position < 0 ||
            static_cast<std::uint32_t>(today) > static_cast<std::uint32_t>(position) ||
            previous < 0 || record.buy_frozen() < 0 || record.sell_frozen() < 0)
            return Err(position_refused());

        // An integer outside the character codes reads as NUL, which no rule below accepts.
        const char direction = record.direction().value_or('\0');
        const char hedge_code = record.hedge_flag().value_or('\0');
        const char date = record.position_date().value_or('\0');
        const bool is_side = direction == '2' || direction == '3';
        const bool is_date = date == '1' || date == '2';
        auto hedge = orders::map_ctp_hedge_flag(hedge_code);
        if (!is_side || !is_date || !hedge) return Err(position_refused());
        const bool is_long = direction == '2';
        const bool is_today = date == '1';

        auto instrument = record.instrument_id();
        if (!instrument) return Err(std::move(instrument).error());
        auto exchange = record.exchange_id();
        if (!exchange) return Err(std::move(exchange).error());
        auto unit = record.investment_unit();
        if (!unit) return Err(std::move(unit).error());
        if (exchange->empty()) return Err(position_refused());

        if (last_entry == nullptr || *instrument != last_instrument || *exchange != last_exchange) {
            last_entry = marketdata::find_ctp_catalogue_entry(catalogue, *instrument, *exchange);
            last_instrument = *instrument;
            last_exchange = *exchange;
        }
        const marketdata::CtpCatalogueEntry* entry = last_entry;
        if (entry == nullptr) {
            if (!seen_unlisted.emplace(*exchange, *instrument, direction, hedge_code, date, *unit)
                     .second)
                return Err(position_refused());
            // A closed-out line of an instrument no longer listed holds nothing to show.
            if (position == 0) continue;
            return Err(ctp_error("positionInstrumentUnavailable"));
        }
        // These exchanges keep today's and earlier lots on records of their own.
        if ((*exchange == "SHFE" || *exchange == "INE") &&
            (is_today ? today != position : today != 0))
            return Err(position_refused());

        const PositionKey key{entry->contract_key, hedge_code, *unit};
        bool inserted = false;
        if (last_row == index.end() || last_row->first != key) {
            std::tie(last_row, inserted) =
                index.try_emplace(key, static_cast<std::uint32_t>(rows.size()));
            if (inserted) {
                rows.emplace_back();
                row_lines.push_back(0);
            }
        }
        const std::uint32_t at = last_row->second;
        const auto line =
            static_cast<std::uint8_t>(1U << ((is_long ? 0U : 2U) + (is_today ? 0U : 1U)));
        if ((row_lines[at] & line) != 0) return Err(position_refused());
        row_lines[at] |= line;
        TraderAccountPosition& row = rows[at];
        if (inserted) {
            row.investment_unit = *unit;
            row.exchange_name = *exchange;
            row.contract_name = entry->product.product_name;
            row.contract_date = entry->contract.contract_date;
            row.trader_account = trader_account;
            row.hedge_flag = *hedge;
            row.trade_day = trading_day;
            row.buy_today_quantity = row.sell_today_quantity = 0;
            row.buy_previous_day_quantity = row.sell_previous_day_quantity = 0;
        }

        // A refusal drops the whole set, so the row may be written as the record is read.
        const PositionSide side = position_side(row, is_long);
        const std::int64_t old_lots = *side.lots;
        const auto lots = position_lots_sum(old_lots, position);
        if (!lots) return Err(position_refused());
        *side.lots = *lots;
        if (position != 0) {
            const double multiplier = entry->product.contract_multiplier;
            auto open_cost =
                check_ctp_finite_value(record.raw_amount(CtpPositionPayload::kOpenCostAt));
            if (!open_cost) return Err(std::move(open_cost).error());
            auto position_cost =
                check_ctp_finite_value(record.raw_amount(CtpPositionPayload::kPositionCostAt));
            if (!position_cost) return Err(std::move(position_cost).error());
            auto average =
                position_average(*side.average, old_lots, *open_cost / multiplier, *lots);
            if (!average) return Err(std::move(average).error());
            auto settle_average = position_average(*side.settle_average, old_lots,
                                                   *position_cost / multiplier, *lots);
            if (!settle_average) return Err(std::move(settle_average).error());
            *side.average = *average;
            *side.settle_average = *settle_average;
        }
        const auto today_lots = position_lots_sum(side.today->value_or(0), today);
        const auto previous_lots = position_lots_sum(side.previous->value_or(0), previous);
        if (!today_lots || !previous_lots) return Err(position_refused());
        *side.today = *today_lots;
        *side.previous = *previous_lots;
        for (const auto& [sum, figure] : {std::pair{&row.un_pl, record.position_profit()},
                                          std::pair{&row.position_profit, record.position_profit()},
                                          std::pair{&row.closed_pl, record.close_profit()},
                                          std::pair{&row.commission, record.commission()},
                                          std::pair{&row.used_margin, record.used_margin()}}) {
            if (auto added = add_position_figure(sum, figure); !added) return Err(added.error());
        }
    }

    // The rows with a lot, in key order, each moved once into the packet (a permutation in place
    // swaps, three moves a row); the rows with no lot are dropped.
    TraderAccountPositionsPacket packet;
    packet.trader_account = std::string(trader_account);
    auto& ordered = packet.trader_account_positions;
    ordered.reserve(rows.size());
    for (const auto& [key, at] : index) {
        if (rows[at].buys != 0 || rows[at].sells != 0) ordered.push_back(std::move(rows[at]));
    }
    return packet;
}

bool mark_ctp_positions(TraderAccountPositionsPacket& packet, const marketdata::CtpLastPrices& last,
                        const marketdata::CtpInstrumentCatalogue& catalogue) {
    bool changed = false;
    for (TraderAccountPosition& row : packet.trader_account_positions) {
        const std::string key = ozmira_shared::nats::nats_payload::contract_identifier(
            row.exchange_name, row.contract_name, row.contract_date);
        const auto price = last.find(key);
        const auto entry = catalogue.contracts.find(key);
        if (price == last.end() || entry == catalogue.contracts.end()) continue;
        const double multiplier = entry->second.product.contract_multiplier;
        const double profit = (price->second - row.buy_avg_price_settle) *
                                  static_cast<double>(row.buys) * multiplier +
                              (row.sell_avg_price_settle - price->second) *
                                  static_cast<double>(row.sells) * multiplier;
        auto text = orders::ctp_price_text(price->second);
        if (!text || !std::isfinite(profit)) continue;
        if (row.last_price == text && row.un_pl == profit && row.position_profit == profit)
            continue;
        row.last_price = std::move(*text);
        row.un_pl = profit;
        row.position_profit = profit;
        changed = true;
    }
    return changed;
}

}  // namespace tessaro::adapters::ctp::domain::accounts
