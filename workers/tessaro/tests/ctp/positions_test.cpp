// The position records of one query aggregated into the login's one positions packet: rows per
// contract, hedge flag and investment unit with summed lots and weighted averages, records of
// other owners or out of their rules refused whole, unlisted closed-out lines skipped.
#include "adapters/ctp/domain/accounts/positions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../support/ctp_instrument_records.hpp"

namespace {
using namespace tessaro::adapters::ctp::domain;
using ozmira_shared::nats::nats_payload::CanonicalHedgeFlag;
using ozmira_shared::nats::nats_payload::TraderAccountPositionsPacket;
using tessaro_test::ctp_records::instrument_record;
using tessaro_test::ctp_records::InstrumentFields;
using tessaro_test::ctp_records::position_record;
using tessaro_test::ctp_records::PositionFields;
using tessaro_test::ctp_records::Record;

// Silver on SHFE and soybean meal on DCE, both ten units a lot.
marketdata::CtpInstrumentCatalogue positions_catalogue() {
    marketdata::CtpInstrumentCatalogue catalogue;
    // Exchange and product stay at the defaults of InstrumentFields, which the rows below show as
    // SHFE and ag.
    InstrumentFields silver;
    silver.instrument = "ag2502";
    silver.expiry = "20250217";
    silver.month = 2;
    silver.multiple = 10;
    InstrumentFields meal;
    meal.exchange = "DCE";
    meal.product = "m";
    meal.instrument = "m2505";
    meal.expiry = "20250514";
    meal.month = 5;
    meal.multiple = 10;
    for (const InstrumentFields& fields : {silver, meal}) {
        auto entry = marketdata::decode_ctp_instrument_record(instrument_record(fields));
        // Decoding has two layers: it may fail, or succeed without yielding an entry. Both must be
        // ruled out before the double dereference below.
        EXPECT_TRUE(entry && *entry) << fields.instrument;
        if (entry && *entry) {
            EXPECT_TRUE(marketdata::insert_ctp_catalogue_entry(catalogue, **entry));
        }
    }
    return catalogue;
}

// Sends raw payloads down the full path, first decoding and then aggregation, so a case can fail
// at either stage and its key tells which rule refused it.
tessaro::Result<TraderAccountPositionsPacket> positions_of(const std::vector<Record>& payloads) {
    auto records = payloads::decode_ctp_fixed_records<payloads::CtpPositionPayload>(payloads);
    if (!records) return tessaro::Err(std::move(records).error());
    // Built once, on the first call that gets past decoding, and then shared, since the
    // aggregation only needs to look contracts up.
    static const marketdata::CtpInstrumentCatalogue catalogue = positions_catalogue();
    // The expected owner and day of every record. The refusal cases for another broker, investor
    // or day each differ from one of these values.
    return accounts::aggregate_ctp_positions(*records, "9999", "00012345", "A-1", "20260105",
                                             catalogue);
}

// Starts from the default fields, which describe a line without lots, so a test spells out only
// what matters to it.
PositionFields positions_with(std::function<void(PositionFields&)> change) {
    PositionFields fields;
    change(fields);
    return fields;
}

// A long SHFE today line of two lots opened at 5,000 and held at 5,100.
PositionFields silver_today() {
    return positions_with([](PositionFields& f) {
        f.position = f.today = 2;
        // Costs are totals and not prices: lots times price times the ten units of a lot, here 2 ×
        // 5,000 × 10 = 100,000.
        f.open_cost = 2 * 5000.0 * 10;
        f.position_cost = 2 * 5100.0 * 10;
        f.position_profit = 100;
        f.commission = 4.5;
        f.used_margin = 8000;
    });
}

// A long SHFE history line of three lots opened at 5,200 and held at 5,150.
PositionFields silver_history() {
    return positions_with([](PositionFields& f) {
        // Date '2' marks the history line. It also keeps this line distinct from the today line of
        // the same contract, which would otherwise count as a repeat.
        f.date = '2';
        f.position = f.previous = 3;
        f.open_cost = 3 * 5200.0 * 10;
        f.position_cost = 3 * 5150.0 * 10;
        f.position_profit = 50;
        f.close_profit = 20;
        f.commission = 1.5;
        f.used_margin = 12000;
    });
}

TEST(CtpPositions, TodayAndHistoryLinesOfOneContractBecomeOneRow) {
    auto packet =
        positions_of({position_record(silver_today()), position_record(silver_history())});
    ASSERT_TRUE(packet) << *packet.error().error_key;
    EXPECT_EQ(packet->trader_account, "A-1");
    EXPECT_FALSE(packet->connection_id);
    // Must stop the test on failure, because the row is then read by index.
    ASSERT_EQ(packet->trader_account_positions.size(), 1u);
    const auto& row = packet->trader_account_positions[0];
    EXPECT_EQ(row.exchange_name, "SHFE");
    EXPECT_EQ(row.contract_name, "ag");
    EXPECT_EQ(row.contract_date, "202502");
    EXPECT_EQ(row.trader_account, "A-1");
    EXPECT_EQ(row.trade_day, "20260105");
    // The empty unit is published as an empty text, which is different from leaving the field out.
    EXPECT_EQ(row.investment_unit, std::optional<std::string>(""));
    EXPECT_EQ(row.hedge_flag, CanonicalHedgeFlag::speculate);
    // The query supplies none of these. The last price is filled in later by mark_ctp_positions.
    EXPECT_FALSE(row.connection_id || row.open_buys || row.open_sells || row.last_price);
    EXPECT_EQ(row.buys, 5);
    EXPECT_EQ(row.sells, 0);
    // The two lines stay visible in the split by day, 2 + 3, while buys carries their sum of 5.
    EXPECT_EQ(row.buy_today_quantity, 2);
    EXPECT_EQ(row.buy_previous_day_quantity, 3);
    EXPECT_EQ(row.sell_today_quantity, 0);
    EXPECT_EQ(row.sell_previous_day_quantity, 0);
    // (2 × 5,000 + 3 × 5,200) ÷ 5 and (2 × 5,100 + 3 × 5,150) ÷ 5, the costs over the multiple.
    EXPECT_DOUBLE_EQ(row.buy_avg_price, 5120);
    EXPECT_DOUBLE_EQ(row.buy_avg_price_settle, 5130);
    // A side without lots reports an average of 0, so there is no division by its zero lots.
    EXPECT_DOUBLE_EQ(row.sell_avg_price, 0);
    // The profits the records carry are added up, 100 + 50, and the same sum appears as the
    // position profit below.
    EXPECT_DOUBLE_EQ(row.un_pl, 150);
    EXPECT_DOUBLE_EQ(row.position_profit, 150);
    EXPECT_DOUBLE_EQ(row.closed_pl, 20);
    EXPECT_DOUBLE_EQ(row.commission, 6);
    EXPECT_DOUBLE_EQ(row.used_margin, 20000);
}

TEST(CtpPositions, RowsRunByContractHedgeAndUnitWithBothSidesInOneRow) {
    // The soybean meal values are set first and the change is applied last, so a case can override
    // any of them.
    const auto meal = [](std::function<void(PositionFields&)> change) {
        return position_record(positions_with([&](PositionFields& f) {
            f.exchange = "DCE";
            f.instrument = "m2505";
            f.position = 4;
            f.previous = 4;
            f.date = '2';
            f.open_cost = 4 * 3000.0 * 10;
            f.position_cost = 4 * 3010.0 * 10;
            change(f);
        }));
    };
    auto packet = positions_of({
        position_record(positions_with([](PositionFields& f) {
            // Hedge '3' in the record becomes CanonicalHedgeFlag::hedge in the row. This SHFE line
            // is passed first and yet has to come out last.
            f.hedge = '3';
            f.position = f.today = 1;
            f.open_cost = 5000.0 * 10;
        })),
        meal([](PositionFields& f) { f.unit = "U2"; }),
        meal([](PositionFields& f) { f.direction = '3'; }),
        meal([](PositionFields&) {}),
        // No lot on either side: the row goes unpublished.
        position_record(positions_with([](PositionFields& f) { f.hedge = '2'; })),
    });
    ASSERT_TRUE(packet) << *packet.error().error_key;
    const auto& rows = packet->trader_account_positions;
    // Five records give three rows: the long and short meal lines without a unit share one, "U2"
    // gets its own, and the line without lots disappears.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].exchange_name, "DCE");
    // The empty unit sorts ahead of "U2", although the "U2" record came first in the input.
    EXPECT_EQ(rows[0].investment_unit, std::optional<std::string>(""));
    EXPECT_EQ(rows[0].buys, 4);
    EXPECT_EQ(rows[0].sells, 4);
    // Each side is averaged over its own lots: 4 × 3,000 × 10 over 4 × 10 gives 3,000 for the
    // short side.
    EXPECT_DOUBLE_EQ(rows[0].sell_avg_price, 3000);
    EXPECT_DOUBLE_EQ(rows[0].sell_avg_price_settle, 3010);
    EXPECT_EQ(rows[0].sell_previous_day_quantity, 4);
    EXPECT_EQ(rows[1].investment_unit, std::optional<std::string>("U2"));
    EXPECT_EQ(rows[2].exchange_name, "SHFE");
    EXPECT_EQ(rows[2].hedge_flag, CanonicalHedgeFlag::hedge);
    EXPECT_DOUBLE_EQ(rows[2].buy_avg_price, 5000);
}

TEST(CtpPositions, LinesWithoutAPositionNeedNoListingNorFiniteCosts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto packet = positions_of({
        position_record(positions_with([](PositionFields& f) { f.instrument = "ag9912"; })),
        position_record(positions_with([&](PositionFields& f) {
            // With no lots there is nothing to average, so these costs are never needed. The same
            // values on a line that holds lots refuse the set, as the cases further down show.
            f.open_cost = nan;
            f.position_cost = std::numeric_limits<double>::infinity();
        })),
    });
    ASSERT_TRUE(packet) << *packet.error().error_key;
    EXPECT_TRUE(packet->trader_account_positions.empty());
    // No records at all is a success, and the packet still names the account, so an account
    // without positions can be told from a failed query.
    auto none = positions_of({});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->trader_account, "A-1");
    EXPECT_TRUE(none->trader_account_positions.empty());
}

TEST(CtpPositions, OneRecordOutOfItsRulesRefusesTheWholeSet) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    // Each case adds lines of an investment unit of their own beside a sound line, so that only
    // the broken rule can refuse them.
    const auto bad = [](std::function<void(PositionFields&)> change) {
        // Starts from a line that passes every rule. The unit is set before the change, so a case
        // could replace that too.
        PositionFields fields = silver_history();
        fields.unit = "U9";
        change(fields);
        return fields;
    };
    struct Case {
        const char* name;
        std::vector<PositionFields> added;
        const char* key;
    };
    const Case cases[] = {
        {"no record", {bad([](auto& f) { f.present = 0; })}, "CT0001.queryFailed"},
        {"another broker", {bad([](auto& f) { f.broker = "8888"; })}, "CT0001.queryFailed"},
        {"another investor", {bad([](auto& f) { f.investor = "00099999"; })}, "CT0001.queryFailed"},
        {"another day", {bad([](auto& f) { f.day = "20260106"; })}, "CT0001.queryFailed"},
        {"a negative position", {bad([](auto& f) { f.position = -1; })}, "CT0001.queryFailed"},
        {"a negative today's position", {bad([](auto& f) { f.today = -1; })}, "CT0001.queryFailed"},
        {"more today than held",
         {bad([](auto& f) {
             // Moved to a today line, where 4 lots of today exceed the 3 held.
             f.date = '1';
             f.today = 4;
         })},
         "CT0001.queryFailed"},
        {"a negative previous position",
         {bad([](auto& f) { f.previous = -1; })},
         "CT0001.queryFailed"},
        {"a negative frozen count",
         {bad([](auto& f) { f.sell_frozen = -1; })},
         "CT0001.queryFailed"},
        {"direction 1", {bad([](auto& f) { f.direction = '1'; })}, "CT0001.queryFailed"},
        {"hedge 4", {bad([](auto& f) { f.hedge = '4'; })}, "CT0001.queryFailed"},
        {"position date 3", {bad([](auto& f) { f.date = '3'; })}, "CT0001.queryFailed"},
        {"no exchange", {bad([](auto& f) { f.exchange = ""; })}, "CT0001.queryFailed"},
        {"an instrument text without its zero byte",
         {bad([](auto& f) { f.instrument = std::string(81, 'a'); })},
         "CT0001.nativeFailure"},
        {"the same line twice", {silver_history()}, "CT0001.queryFailed"},
        {"the same line again after another instrument's",
         {bad([](auto& f) {
              // Stands between the two equal silver lines, so a check that compared each record
              // only with the one before it would miss the repeat.
              f.exchange = "DCE";
              f.instrument = "m2505";
          }),
          silver_history()},
         "CT0001.queryFailed"},
        {"a closed line of an unlisted instrument twice",
         {bad([](auto& f) {
              // An unlisted line without lots would be skipped when alone, but a repeat of it is
              // still refused. The check for repeats therefore has to cover skipped lines too.
              f.instrument = "ag9912";
              f.position = f.previous = 0;
          }),
          bad([](auto& f) {
              f.instrument = "ag9912";
              f.position = f.previous = 0;
          })},
         "CT0001.queryFailed"},
        {"SHFE history holding today's lots",
         {bad([](auto& f) { f.today = 1; })},
         "CT0001.queryFailed"},
        {"SHFE today line with earlier lots",
         {bad([](auto& f) {
             // Today's 2 lots stay within the 3 held, but one lot is left that is not of today,
             // which a SHFE today line may not have.
             f.date = '1';
             f.today = 2;
         })},
         "CT0001.queryFailed"},
        {"an unlisted instrument holding a lot",
         {bad([](auto& f) { f.instrument = "ag9912"; })},
         "CT0001.positionInstrumentUnavailable"},
        {"a position cost that is not a number",
         {bad([&](auto& f) { f.position_cost = nan; })},
         "CT0001.queryFailed"},
        {"an infinite open cost", {bad([&](auto& f) { f.open_cost = inf; })}, "CT0001.queryFailed"},
        {"a commission of 1e100",
         {bad([](auto& f) { f.commission = 1e100; })},
         "CT0001.queryFailed"},
        {"a margin that is not a number, without a position",
         {bad([&](auto& f) {
             // Without lots the costs are not checked, but the margin still is, so a closed line
             // can refuse the set through it.
             f.position = f.previous = 0;
             f.used_margin = nan;
         })},
         "CT0001.queryFailed"},
        {"profits summing past 1e100",
         {bad([](auto& f) {
              // Each profit of 9e99 is within the limit by itself, and only the sum of 1.8e100
              // breaks it, so the check has to be made on the totals as well.
              f.hedge = '3';
              f.position_profit = 9e99;
          }),
          bad([](auto& f) {
              f.hedge = '3';
              // A different date keeps this line from being refused as a repeat of the first, and
              // the two lines after it keep the lots within the SHFE today rule.
              f.date = '1';
              f.today = f.position;
              f.previous = 0;
              f.position_profit = 9e99;
          })},
         "CT0001.queryFailed"},
        {"lots summing past the 32-bit range",
         {bad([&](auto& f) {
              f.exchange = "DCE";
              f.instrument = "m2505";
              // The largest 32-bit count is accepted by itself. The 3 lots of the next line belong
              // to the same row and push its sum out of range, so the addition must be checked
              // before it is stored in 32 bits.
              f.position = kMax;
              f.previous = 0;
          }),
          bad([](auto& f) {
              f.exchange = "DCE";
              f.instrument = "m2505";
              f.date = '1';
              f.previous = 0;
          })},
         "CT0001.queryFailed"},
    };
    // The sound line and an unchanged "U9" line pass together. Without this, a fault in the shared
    // base would make every case below fail for the wrong reason.
    ASSERT_TRUE(positions_of(
        {position_record(silver_history()), position_record(bad([](PositionFields&) {}))}));
    for (const Case& c : cases) {
        // Each case starts again from one sound line, which also serves as the first half of the
        // repeated-line cases.
        std::vector<Record> payloads = {position_record(silver_history())};
        for (const PositionFields& fields : c.added) payloads.push_back(position_record(fields));
        auto packet = positions_of(payloads);
        ASSERT_FALSE(packet) << c.name;
        EXPECT_EQ(packet.error().error_key, c.key) << c.name;
    }
}

// Between the front's queries the rows follow the last trades: the price shown as Last, the lots
// marked against their position cost at it (ten units a lot), a row without a price left alone.
TEST(CtpPositions, RowsAreMarkedToTheLastTradeOfTheirContract) {
    auto packet = positions_of({
        position_record(silver_today()),
        position_record(positions_with([](PositionFields& f) {
            f.exchange = "DCE";
            f.instrument = "m2505";
            f.direction = '3';
            f.position = f.today = 2;
            // With both costs equal, the short starts at 3,000 by either measure, and its later
            // profit comes from the mark alone.
            f.open_cost = f.position_cost = 2 * 3000.0 * 10;
        })),
    });
    ASSERT_TRUE(packet) << *packet.error().error_key;
    ASSERT_EQ(packet->trader_account_positions.size(), 2u);
    // A copy of the rows before any marking, needed to show that a row without a price stays equal
    // in all its fields.
    const auto unmarked = packet->trader_account_positions;
    static const marketdata::CtpInstrumentCatalogue catalogue = positions_catalogue();

    // Only silver has traded: long 2 held at 5,100, last 5,130.
    marketdata::CtpLastPrices last{{"SHFE\\ag\\202502", 5130}};
    EXPECT_TRUE(accounts::mark_ctp_positions(*packet, last, catalogue));
    // References into the packet, not copies: the marks further down change the rows in place and
    // are read through these two names.
    const auto& meal = packet->trader_account_positions[0];
    const auto& silver = packet->trader_account_positions[1];
    EXPECT_EQ(meal, unmarked[0]);
    EXPECT_EQ(silver.last_price, std::optional<std::string>("5130"));
    // (5,130 − 5,100) × 2 lots × 10 units = 600. The mark replaces the profit of 100 from the
    // query instead of adding to it, and it counts from the position cost, not from the opening
    // price of 5,000.
    EXPECT_DOUBLE_EQ(silver.un_pl, 600);
    EXPECT_DOUBLE_EQ(silver.position_profit, 600);
    // The same prices again change nothing.
    EXPECT_FALSE(accounts::mark_ctp_positions(*packet, last, catalogue));

    // Meal trades at 2,990.5: short 2 from 3,000 gains 9.5 a unit.
    last.emplace("DCE\\m\\202505", 2990.5);
    // Assigned through the index because emplace would leave the price already stored under this
    // key as it was.
    last["SHFE\\ag\\202502"] = 5090;
    EXPECT_TRUE(accounts::mark_ctp_positions(*packet, last, catalogue));
    // The price is published as text in its shortest form, 2990.5 with its fraction and 5130
    // without one.
    EXPECT_EQ(meal.last_price, std::optional<std::string>("2990.5"));
    // A short gains when the price falls: 9.5 × 2 lots × 10 units = 190.
    EXPECT_DOUBLE_EQ(meal.un_pl, 190);
    // Worked out afresh from the position cost, (5,090 − 5,100) × 2 × 10 = −200, so nothing of the
    // earlier 600 remains.
    EXPECT_DOUBLE_EQ(silver.un_pl, -200);
}

}  // namespace
