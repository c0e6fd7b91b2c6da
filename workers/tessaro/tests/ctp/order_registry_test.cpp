// The order registry of one trading session: the status merge of order records, fills applied
// once (repeats ignored, contradictions refused, early ones parked until their order arrives),
// registration of an order about to be sent, and the bounds. Every refused operation is checked to
// leave the registry exactly as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../support/ctp_account_records.hpp"
#include "../support/ctp_order_records.hpp"
#include "adapters/ctp/domain/orders/identifiers.hpp"
#include "adapters/ctp/domain/orders/native_records.hpp"
#include "adapters/ctp/domain/orders/registry.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/hash.hpp"

// A namespace of its own: its using-directive must not reach the files built beside it.
namespace ctp_order_registry_test {
using namespace tessaro::adapters::ctp::domain::orders;
using Status = ozmira_shared::nats::nats_payload::CanonicalOrderStatus;
using Side = ozmira_shared::nats::nats_payload::CanonicalOrderSide;

// Reduces a result to one comparable text: empty for success, the error key for a refusal. Tables
// can then state the expected outcome as a string whatever type the operation returns.
template <class T>
std::string registry_key(const tessaro::Result<T>& result) {
    return result ? "" : result.error().error_key.value_or("");
}

using tessaro_test::ctp_orders::fill_of;
using tessaro_test::ctp_orders::fresh_registry;
using tessaro_test::ctp_orders::reported;
using tessaro_test::ctp_orders::sent_order;

// The merge takes the progress known so far and one report, and gives the new progress or a
// refusal. Native status, submit status, traded volume and fills already applied all have a say,
// so the table combines them.
TEST(CtpOrderRegistry, TheStatusMergeTable) {
    struct Case {
        const char* name;
        CtpOrderProgress from;
        char native, submit;
        std::int32_t traded;
        const char* outcome;  // the status, or the error key
    };
    // Builds a starting progress for an order of 5 lots. The two volumes are separate because
    // reports and fills arrive independently and either can be ahead.
    const auto at = [](Status status, std::int32_t reported = 0, std::int32_t filled = 0) {
        return CtpOrderProgress{5, reported, filled, status};
    };
    // Turns the merged status into text so that a row can hold a status or an error key in the
    // same column.
    const auto name = [](Status status) -> std::string {
        switch (status) {
            case Status::submitted:
                return "submitted";
            case Status::working:
                return "working";
            case Status::part_filled:
                return "part_filled";
            case Status::filled:
                return "filled";
            case Status::cancelled:
                return "cancelled";
            case Status::rejected:
                return "rejected";
            default:
                return "other";
        }
    };
    const char* kRefused = "CT0001.reconciliationRequired";
    // A native status must agree with its volume. '0' needs all 5 lots, so 4 is refused; '1' needs
    // something traded; '3' and '4' need nothing traded. '2' with 2 lots means the rest is gone,
    // hence cancelled, and with 5 it contradicts itself. 'a' says nothing new and keeps the
    // status. Submit status '4' with '5' is a rejection, which neither a traded volume nor an
    // earlier fill may accompany.
    const Case cases[] = {
        {"all traded", at(Status::submitted), '0', '0', 5, "filled"},
        {"all traded short of the total", at(Status::submitted), '0', '0', 4, kRefused},
        {"part traded queueing", at(Status::working), '1', '0', 2, "part_filled"},
        {"part traded queueing with nothing traded", at(Status::working), '1', '0', 0, kRefused},
        {"part traded not queueing", at(Status::working), '2', '0', 2, "cancelled"},
        {"part traded not queueing, all traded", at(Status::working), '2', '0', 5, kRefused},
        {"queueing", at(Status::submitted), '3', '0', 0, "working"},
        {"queueing with volume", at(Status::submitted), '3', '0', 1, kRefused},
        {"not queueing", at(Status::submitted), '4', '0', 0, "cancelled"},
        {"not queueing with volume", at(Status::submitted), '4', '0', 2, kRefused},
        {"cancelled", at(Status::working), '5', '0', 0, "cancelled"},
        {"cancelled after a part", at(Status::part_filled, 2), '5', '0', 2, "cancelled"},
        {"unknown on a new order", at(Status::submitted), 'a', '0', 0, "submitted"},
        {"unknown on a working order", at(Status::working), 'a', '0', 0, "working"},
        {"an unknown status", at(Status::working), 'b', '0', 0, kRefused},
        {"a submit status out of range", at(Status::working), '3', '7', 0, kRefused},
        {"insert rejected", at(Status::submitted), '5', '4', 0, "rejected"},
        {"insert rejected with volume", at(Status::submitted), '5', '4', 1, kRefused},
        {"insert rejected after fills", at(Status::submitted, 0, 1), '5', '4', 0, kRefused},
        {"a rejected order reported queueing", at(Status::rejected), '3', '0', 0, "rejected"},
        {"a rejected order reported traded", at(Status::rejected), '1', '0', 1, kRefused},
        {"a cancelled order found fully traded", at(Status::cancelled), '0', '0', 5, "filled"},
        {"a cancelled order reported queueing", at(Status::cancelled), '3', '0', 0, "cancelled"},
        {"a filled order reported cancelled", at(Status::filled, 5), '5', '0', 5, "filled"},
        {"fills ahead of the reports", at(Status::working, 0, 3), '3', '0', 0, "part_filled"},
        {"fills of the whole order", at(Status::working, 0, 5), '3', '0', 0, "filled"},
        {"a traded volume above the total", at(Status::working), '1', '0', 6, kRefused},
        {"a negative traded volume", at(Status::working), '5', '0', -1, kRefused},
    };
    // Finished orders are not reopened by a late report: rejected and cancelled both survive a
    // "queueing" one. A cancelled order can still turn into filled when the report shows all 5
    // lots traded. Fills can also outrank the report: with 3 lots in fills a queueing order is
    // part_filled, with 5 it is filled.
    for (const Case& c : cases) {
        auto merged = merge_ctp_order_status(c.from, c.native, c.submit, 5, c.traded);
        EXPECT_EQ(merged ? name(merged->status) : registry_key(merged), c.outcome) << c.name;
    }
    // The order has 5 lots and the report claims 6. The total is fixed, so the report is refused
    // and not adopted.
    EXPECT_EQ(registry_key(merge_ctp_order_status({5, 0, 0, Status::working}, '3', '0', 6, 0)),
              kRefused)
        << "another total";
    // Starts from 3 reported lots and merges an older report of 2. The report is accepted, since
    // reports may arrive late, but the larger volume stays.
    auto kept = merge_ctp_order_status({5, 3, 0, Status::part_filled}, '1', '0', 5, 2);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->order_traded_volume, 3) << "the reported volume never goes down";
}

// Follows one order through the case where the exchange's fill overtakes the report that numbers
// the order, then on to complete filling.
TEST(CtpOrderRegistry, AnEarlyFillWaitsForItsOrderAndLeavesWithIt) {
    CtpOrderRegistry registry = fresh_registry();
    ASSERT_TRUE(register_ctp_order(registry, "client-1", sent_order()));
    // The fill names exchange order "  77", which the registered order does not have yet, so it
    // cannot be matched. The result has two layers: the outer one says the fill was accepted, the
    // inner one is empty because no order changed.
    auto parked = apply_ctp_trade_event(registry, fill_of("T1", 2, 5001));
    ASSERT_TRUE(parked);
    EXPECT_FALSE(*parked) << "its order is not numbered yet";
    EXPECT_EQ(registry.parked_fills.size(), 1u);

    // This report gives the order its number "  77". That makes the parked fill matchable, so it
    // is applied in the same step and handed back with the change for publication.
    auto numbered = apply_ctp_order_event(registry, reported('1', 2));
    ASSERT_TRUE(numbered) << registry_key(numbered);
    EXPECT_EQ(numbered->order_reference, "client-1");
    ASSERT_EQ(numbered->fills.size(), 1u);
    EXPECT_EQ(numbered->fills[0].trade_id, "T1");
    EXPECT_TRUE(registry.parked_fills.empty());
    const CtpOrderEntry& entry = registry.orders.at("client-1");
    // Reported volume and fill volume are both 2: one from the report, the other from the released
    // fill.
    EXPECT_EQ(entry.progress, (CtpOrderProgress{5, 2, 2, Status::part_filled}));
    // A single fill of 2 lots at 5001 makes the average 5001.
    EXPECT_EQ(entry.average_fill_price, 5001.0);
    // Numbering the order also records its five-element id as an alias, through which the order
    // can be found later.
    EXPECT_EQ(registry.aliases.begin()->first,
              R"(ctp:["ctp-1","8001234","20260105","SHFE","  77"])");

    auto again = apply_ctp_order_event(registry, reported('1', 2));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->fills.empty()) << "released once";
    EXPECT_EQ(registry.orders.at("client-1").progress, entry.progress);

    // The fills reach the reported volume and pass it: the average is there only while they cover
    // it.
    ASSERT_TRUE(apply_ctp_order_event(registry, reported('1', 4)));
    // The report says 4 lots while fills account for 2. An average over half the traded volume
    // would mislead, so there is none until the other fills arrive.
    EXPECT_FALSE(registry.orders.at("client-1").average_fill_price);
    auto second = apply_ctp_trade_event(registry, fill_of("T2", 2, 4999));
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->fills.size(), 1u);
    // Fills now cover the reported 4 lots: (2 x 5001 + 2 x 4999) / 4 = 5000.
    EXPECT_EQ(registry.orders.at("client-1").average_fill_price, 5000.0);
    auto last = apply_ctp_trade_event(registry, fill_of("T3", 1));
    ASSERT_TRUE(last && *last);
    // The fills add up to 2 + 2 + 1 = 5, the whole order, so it counts as filled although the last
    // report still spoke of 4 lots.
    EXPECT_EQ(registry.orders.at("client-1").progress.status, Status::filled);
}

// Runs each refused operation on a copy of one prepared registry and compares the copy with the
// original afterwards. A half-applied change, such as a key added before the refusal, would show
// up as a difference.
TEST(CtpOrderRegistry, ARefusedOperationLeavesTheRegistryAsItWas) {
    // A registry with one order numbered "  77", 2 of 5 lots filled by T1.
    CtpOrderRegistry base = fresh_registry();
    EXPECT_TRUE(register_ctp_order(base, "client-1", sent_order()));
    EXPECT_TRUE(apply_ctp_order_event(base, reported('1', 2)));
    EXPECT_TRUE(apply_ctp_trade_event(base, fill_of("T1", 2)));
    struct Case {
        const char* name;
        // Performs one operation on the registry it is given and returns the error key.
        std::function<std::string(CtpOrderRegistry&)> step;
        const char* key;
    };
    // Wraps a fill as a step. The fill is captured by value because the step runs later, when the
    // argument no longer exists.
    const auto trade = [](CtpTradeRecord fill) {
        return [fill](CtpOrderRegistry& r) { return registry_key(apply_ctp_trade_event(r, fill)); };
    };
    const auto order = [](CtpOrderRecord record) {
        return [record](CtpOrderRegistry& r) {
            return registry_key(apply_ctp_order_event(r, record));
        };
    };
    // Reuses trade id T1 with a different price. That is a contradiction of a fill already booked,
    // not a repeat of it.
    CtpTradeRecord other_price = fill_of("T1", 2, 5001);
    // One more lot would fit the order, 2 + 1 of 5, so the wrong side is the sole ground for
    // refusal.
    CtpTradeRecord other_side = fill_of("T9", 1);
    other_side.side = Side::sell;
    CtpTradeRecord nan_price = fill_of("T9", 1, std::nan(""));
    CtpOrderRecord other_day = reported('1', 2);
    // A report of the following day belongs to another trading session, which is why its key is
    // staleSession and not a volume or price conflict.
    other_day.trading_day = "20260106";
    CtpOrderRecord other_price_order = reported('1', 2);
    other_price_order.price = 5001;
    // The order is already known as "  77". An exchange number, once assigned, may not be replaced
    // by another.
    CtpOrderRecord renumbered = reported('1', 2, "  78");
    CtpOrderRecord bad_exchange = reported('1', 2);
    bad_exchange.exchange_id = "ABCDEFGHI";
    // Among the rows, a fill of 4 lots fails because 2 + 4 = 6 exceeds 5, and status '0' with 3
    // lots fails because it needs all 5. Registration is refused when the client reference or the
    // native key is taken, when the reference begins like a derived id, and when the record
    // already carries a status from the front.
    const Case cases[] = {
        {"the same trade id with another price", trade(other_price),
         "CT0001.reconciliationRequired"},
        {"a fill past the total", trade(fill_of("T9", 4)), "CT0001.reconciliationRequired"},
        {"a fill of another side", trade(other_side), "CT0001.reconciliationRequired"},
        {"a fill without a price", trade(nan_price), "CT0001.reconciliationRequired"},
        {"a fill of no lots", trade(fill_of("T9", 0)), "CT0001.reconciliationRequired"},
        {"a report of another day", order(other_day), "CT0001.staleSession"},
        {"a report of another price", order(other_price_order), "CT0001.reconciliationRequired"},
        {"a report renumbering the order", order(renumbered), "CT0001.reconciliationRequired"},
        {"a report of the order filled short", order(reported('0', 3)),
         "CT0001.reconciliationRequired"},
        {"a report with an exchange id of 9", order(bad_exchange), "CT0001.invalidOrder"},
        {"the reference taken",
         [](CtpOrderRegistry& r) {
             return registry_key(register_ctp_order(r, "client-1", sent_order("43")));
         },
         "CT0001.invalidOrder"},
        {"the native key taken",
         [](CtpOrderRegistry& r) {
             return registry_key(register_ctp_order(r, "client-2", sent_order()));
         },
         "CT0001.invalidOrder"},
        {"a reference of the derived form",
         [](CtpOrderRegistry& r) {
             return registry_key(register_ctp_order(r, "ctp:x", sent_order("43")));
         },
         "CT0001.invalidOrder"},
        {"an order the front has seen",
         [](CtpOrderRegistry& r) {
             CtpOrderRecord seen = sent_order("43");
             seen.native_status = '3';
             return registry_key(register_ctp_order(r, "client-2", seen));
         },
         "CT0001.invalidOrder"},
        {"rejecting a working order",
         [](CtpOrderRegistry& r) { return registry_key(mark_ctp_order_rejected(r, "client-1")); },
         "CT0001.reconciliationRequired"},
        {"flagging an unknown order",
         [](CtpOrderRegistry& r) { return registry_key(flag_ctp_order_entry(r, "client-9")); },
         "CT0001.invalidOrder"},
    };
    for (const Case& c : cases) {
        // A new copy for each row keeps one row's effect away from the next.
        CtpOrderRegistry registry = base;
        EXPECT_EQ(c.step(registry), c.key) << c.name;
        EXPECT_EQ(registry, base) << c.name;
    }
    // The same fill again is no change and no error.
    CtpOrderRegistry repeated = base;
    // Same id, volume and price as the booked fill: accepted without error, but the inner result
    // is empty, so nothing is published a second time and the lots are not counted twice.
    auto again = apply_ctp_trade_event(repeated, fill_of("T1", 2));
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(repeated, base);
}

// Covers orders the registry did not register itself but learns about from a report, and the
// different keys by which such an order is found afterwards.
TEST(CtpOrderRegistry, OrdersLearnedFromTheFrontAndTheirKeys) {
    CtpOrderRegistry registry = fresh_registry();
    CtpOrderRecord foreign = sent_order("7");
    // The front id differs from that of the registry's own orders, so the report matches no
    // registered order and a new entry is made.
    foreign.front_id = 9;
    foreign.native_status = '3';
    auto learned = apply_ctp_order_event(registry, foreign);
    ASSERT_TRUE(learned) << registry_key(learned);
    // With no client reference available, the six-element id made of connection, account, day,
    // front, session and order reference serves as the entry's name.
    EXPECT_EQ(learned->order_reference, R"(ctp:["ctp-1","8001234","20260105",9,123456,"7"])");
    EXPECT_EQ(registry.orders.at(learned->order_reference).progress.status, Status::working);

    // Numbered later: the same order, now known by the exchange's key too.
    foreign.exchange_order_id = "  90";
    auto numbered = apply_ctp_order_event(registry, foreign);
    ASSERT_TRUE(numbered);
    // The name stays what it was when the order was learned, even though the five-element form is
    // now available. Renaming would cut off whoever already holds the first id.
    EXPECT_EQ(numbered->order_reference, learned->order_reference);
    EXPECT_EQ(registry.exchange_keys.size(), 1u);
    EXPECT_EQ(find_ctp_order_by_native_ids(registry, "7", "SHFE", "  90"),
              learned->order_reference);
    // Empty exchange and number are treated as not given, and the order reference alone is enough.
    // A given exchange has to agree, so "DCE" finds nothing.
    EXPECT_EQ(find_ctp_order_by_native_ids(registry, "7", "", ""), learned->order_reference);
    EXPECT_FALSE(find_ctp_order_by_native_ids(registry, "7", "DCE", ""));

    // Its native key and the exchange's key of another order disagree.
    ASSERT_TRUE(register_ctp_order(registry, "client-1", sent_order()));
    // Takes the native key of client-1 and the exchange number of the learned order. Each key on
    // its own leads to a different entry, so neither may win and the report is refused.
    CtpOrderRecord crossed = sent_order();
    crossed.exchange_order_id = "  90";
    crossed.native_status = '3';
    const CtpOrderRegistry before = registry;
    EXPECT_EQ(registry_key(apply_ctp_order_event(registry, crossed)),
              "CT0001.reconciliationRequired");
    EXPECT_EQ(registry, before);
}

// An order whose sending had no clear outcome is flagged as unresolved. The test shows what clears
// the flag: a report with real news, or a definite rejection.
TEST(CtpOrderRegistry, UnresolvedOrdersSettleWithTheirFirstReport) {
    CtpOrderRegistry registry = fresh_registry();
    ASSERT_TRUE(register_ctp_order(registry, "client-1", sent_order()));
    ASSERT_TRUE(flag_ctp_order_entry(registry, "client-1"));
    ozmira_shared::error::ApiError unknown;
    unknown.error_key = "CT0001.orderUnresolved";
    ASSERT_TRUE(store_ctp_order_error(registry, "client-1", unknown));
    CtpOrderRecord still_unknown = sent_order();
    // The report is accepted but leaves the order submitted. That tells nothing about whether the
    // order took effect, so the flag remains.
    ASSERT_TRUE(apply_ctp_order_event(registry, still_unknown));
    EXPECT_TRUE(registry.orders.at("client-1").unresolved) << "still submitted";
    // Queueing proves that the order exists. The flag and the stored error both go, since the
    // error described an uncertainty that has ended.
    ASSERT_TRUE(apply_ctp_order_event(registry, reported('3', 0)));
    EXPECT_FALSE(registry.orders.at("client-1").unresolved);
    EXPECT_FALSE(registry.orders.at("client-1").last_error);

    ASSERT_TRUE(register_ctp_order(registry, "client-2", sent_order("43")));
    ASSERT_TRUE(flag_ctp_order_entry(registry, "client-2"));
    // A rejection is an outcome too, so it settles the second order without any report.
    ASSERT_TRUE(mark_ctp_order_rejected(registry, "client-2"));
    EXPECT_EQ(registry.orders.at("client-2").progress.status, Status::rejected);
    EXPECT_FALSE(registry.orders.at("client-2").unresolved);
    // Marking twice is accepted, so a rejection that is announced more than once causes no error.
    EXPECT_TRUE(mark_ctp_order_rejected(registry, "client-2")) << "rejected stays rejected";
    // Reserving the prefix with its colon keeps client references apart from derived ids; the bare
    // word cannot be mistaken for one.
    EXPECT_TRUE(register_ctp_order(registry, "ctp", sent_order("44"))) << "only \"ctp:\" is taken";
}

// Checks the limits of the registry: the range of order references, the values it can be created
// with, the number of keys it holds, and the fill total.
TEST(CtpOrderRegistry, ReferencesAndBounds) {
    // The last used reference is given as 999999999998, so one 12-digit value is left. The next
    // one would need 13 digits, which the order record has no room for beside its terminating
    // zero.
    auto made = new_ctp_order_registry("ctp-1", "8001234", "20260105", "999999999998");
    ASSERT_TRUE(made);
    EXPECT_EQ(*next_ctp_order_reference(*made), "999999999999");
    EXPECT_EQ(registry_key(next_ctp_order_reference(*made)), "CT0001.invalidOrder");
    // The refused request did not advance the counter: it still shows the last reference handed
    // out.
    EXPECT_EQ(made->last_order_ref, "999999999999");
    auto empty = new_ctp_order_registry("ctp-1", "8001234", "20260105", "");
    ASSERT_TRUE(empty);
    // An empty last reference means none has been used, and counting begins at 1.
    EXPECT_EQ(*next_ctp_order_reference(*empty), "1");
    // A missing connection or an impossible trading day is a question of authority, while a last
    // reference that is not numeric is an invalid order value.
    EXPECT_EQ(registry_key(new_ctp_order_registry("", "8001234", "20260105", "")),
              "CT0001.accountAuthority");
    EXPECT_EQ(registry_key(new_ctp_order_registry("ctp-1", "8001234", "20260230", "")),
              "CT0001.accountAuthority");
    EXPECT_EQ(registry_key(new_ctp_order_registry("ctp-1", "8001234", "20260105", "4a")),
              "CT0001.invalidOrder");

    // 20,000 native keys: a report of a new one overflows, a registration is refused.
    CtpOrderRegistry full = fresh_registry();
    // Fills the key table directly, which is much quicker than 20,000 registrations. The keys use
    // front 1 and varying sessions, so they do not match the orders tried below.
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(kCtpRegistryCapacity); ++i)
        full.native_keys.emplace(CtpNativeOrderKey{1, i, "1"}, "elsewhere");
    const CtpOrderRegistry before = full;
    CtpOrderRecord report = sent_order("7");
    report.native_status = '3';
    // The same full table gives two different errors. A report that cannot be stored means the
    // session's picture is no longer complete; a registration can simply be turned down, as
    // nothing has been sent yet.
    EXPECT_EQ(registry_key(apply_ctp_order_event(full, report)), "CT0001.callbackOverflow");
    EXPECT_EQ(registry_key(register_ctp_order(full, "client-1", sent_order())),
              "CT0001.invalidOrder");
    EXPECT_EQ(full, before);

    // A fill total that would pass 32 bits.
    CtpOrderRegistry big = fresh_registry();
    // Sets the total to 2147483647, so that one more lot would overflow. No order with this number
    // is registered, which shows that the total is checked for such a fill as well.
    big.fill_totals[{"SHFE", "  77"}] = {std::numeric_limits<std::int32_t>::max(), 0};
    const CtpOrderRegistry big_before = big;
    EXPECT_EQ(registry_key(apply_ctp_trade_event(big, fill_of("T1", 1))),
              "CT0001.reconciliationRequired");
    EXPECT_EQ(big, big_before);
}

// Applies arbitrary sequences and checks rules that must hold after each step, whether the step
// was accepted or refused. That reaches combinations which the written-out cases do not list.
TEST(CtpOrderRegistry, RandomReportsAndFillsKeepTheVolumeRules) {
    // Seeded: reports and fills of one order in random order and amounts, applied when accepted.
    std::mt19937 random(20260105);
    for (int round = 0; round < 200; ++round) {
        CtpOrderRegistry registry = fresh_registry();
        ASSERT_TRUE(register_ctp_order(registry, "client-1", sent_order()));
        std::int32_t last_fill = 0;
        for (int step = 0; step < 12; ++step) {
            if (random() % 2 == 0) {
                // The seven statuses are paired with 0 to 5 lots at random, so many reports
                // contradict themselves. Their refusal is part of the test, which is why the
                // results are discarded.
                const char statuses[] = {'0', '1', '2', '3', '4', '5', 'a'};
                CtpOrderRecord record =
                    reported(statuses[random() % 7], static_cast<std::int32_t>(random() % 6));
                // About one report in eight also claims a rejected insert, the rare path that must
                // not combine with traded lots.
                if (random() % 8 == 0) record.native_submit_status = '4';
                (void)apply_ctp_order_event(registry, record);
            } else {
                (void)apply_ctp_trade_event(
                    registry,
                    fill_of("T" + std::to_string(step), static_cast<std::int32_t>(1 + random() % 3),
                            4990 + static_cast<double>(random() % 20)));
            }
            const CtpOrderEntry& entry = registry.orders.at("client-1");
            // Fills are added and not taken back, so the volume may stay or grow but not shrink.
            ASSERT_GE(entry.progress.fill_volume, last_fill) << "round " << round;
            last_fill = entry.progress.fill_volume;
            // Rejected means nothing traded. A rejection accepted after a fill, or a fill accepted
            // after a rejection, would fail here.
            if (entry.progress.status == Status::rejected) {
                ASSERT_EQ(entry.progress.fill_volume, 0) << "round " << round;
                ASSERT_EQ(entry.progress.order_traded_volume, 0) << "round " << round;
            }
            // The average exists exactly when there are fills and they cover the reported volume.
            // With 4 reported and 2 filled it must be absent; with 0 reported and 2 filled it must
            // be present.
            ASSERT_EQ(entry.average_fill_price.has_value(),
                      entry.progress.fill_volume > 0 &&
                          entry.progress.fill_volume >= entry.progress.order_traded_volume)
                << "round " << round;
        }
    }
}

// A limit day order buying 2 lots of SHFE ag 202502 at 5000 for account 8001234.
ozmira_shared::nats::nats_payload::NewOutrightOrder capable_order() {
    // Side, order type, time in force, open/close and hedge flag are left at the type's defaults.
    // The unchanged order passes the capability check as "0 0 1": buy, open, speculation.
    ozmira_shared::nats::nats_payload::NewOutrightOrder order;
    order.trader_account = "8001234";
    order.exchange_name = "SHFE";
    order.contract_name = "ag";
    order.contract_date = "202502";
    order.lots = 2;
    order.price1 = 5000;
    order.client_order_id = "client-1";
    order.is_fixed_price = true;
    return order;
}

// The matching instrument for the order above, with a tick of 1. The exchange can be chosen
// because the closing codes depend on it.
tessaro::adapters::ctp::domain::marketdata::CtpCatalogueEntry capable_instrument(
    const std::string& exchange = "SHFE") {
    tessaro::adapters::ctp::domain::marketdata::CtpCatalogueEntry entry;
    entry.product.exchange_name = exchange;
    entry.product.product_name = "ag";
    entry.product.tick_size = 1;
    entry.contract.contract_date = "202502";
    entry.contract.tick_size = 1;
    entry.instrument_id = "ag2502";
    return entry;
}

// Allowed hedge flags, lower and upper price, smallest and largest volume, and whether trading is
// allowed. The order of 2 lots at 5000 lies well inside, so a case has to move one value to be
// refused.
CtpOrderLimits capable_limits() {
    return CtpOrderLimits{{ozmira_shared::nats::nats_payload::CanonicalHedgeFlag::speculate},
                          4000,
                          6000,
                          1,
                          100,
                          true};
}

// One valid order and its limits are changed in one respect per row. An accepted order yields the
// native codes to send; a refused one yields a key that separates wrong account or contract,
// unsupported kind, invalid value and closed trading.
TEST(CtpOrderRegistry, AnOrderTheInstrumentCanTake) {
    using Order = ozmira_shared::nats::nats_payload::NewOutrightOrder;
    using OpenClose = ozmira_shared::nats::nats_payload::CanonicalOpenClose;
    struct Case {
        const char* name;
        // Receives both order and limits, since some rows break the order and others the limits it
        // is measured against.
        std::function<void(Order&, CtpOrderLimits&)> change;
        const char* outcome;  // the terms as "direction offset hedge", or the error key
    };
    // On SHFE closing has two codes: '4' for a plain close and '3' for closing today's position. A
    // price 0.00000005 off a tick of 1 passes as rounding noise, while 0.00001 is refused as off
    // the tick. A lower limit of 6500 above the upper 6000 makes the limits unusable. The flag
    // "all" is refused even when the limits list it, because an order needs one particular flag.
    const Case cases[] = {
        {"as it is", [](Order&, CtpOrderLimits&) {}, "0 0 1"},
        {"a sell closing",
         [](Order& o, CtpOrderLimits&) {
             o.order_side = Side::sell;
             o.open_close = OpenClose::close;
         },
         "1 4 1"},
        {"closing today", [](Order& o, CtpOrderLimits&) { o.open_close = OpenClose::close_today; },
         "0 3 1"},
        {"another account", [](Order& o, CtpOrderLimits&) { o.trader_account = "8009999"; },
         "CT0001.accountAuthority"},
        {"another contract date", [](Order& o, CtpOrderLimits&) { o.contract_date = "202503"; },
         "CT0001.accountAuthority"},
        {"a market order",
         [](Order& o, CtpOrderLimits&) {
             o.order_type = ozmira_shared::nats::nats_payload::OrderType::market;
         },
         "CT0001.unsupportedOrder"},
        {"good till cancelled",
         [](Order& o, CtpOrderLimits&) {
             o.time_in_force = ozmira_shared::nats::nats_payload::TimeInForce::gtc;
         },
         "CT0001.unsupportedOrder"},
        {"a second price", [](Order& o, CtpOrderLimits&) { o.price2 = 4999; },
         "CT0001.unsupportedOrder"},
        {"not fixed price", [](Order& o, CtpOrderLimits&) { o.is_fixed_price = false; },
         "CT0001.unsupportedOrder"},
        {"automatic open/close",
         [](Order& o, CtpOrderLimits&) { o.open_close = OpenClose::automatic; },
         "CT0001.unsupportedOrder"},
        {"no client order id", [](Order& o, CtpOrderLimits&) { o.client_order_id = ""; },
         "CT0001.invalidOrder"},
        {"a client order id of 129",
         [](Order& o, CtpOrderLimits&) { o.client_order_id = std::string(129, 'x'); },
         "CT0001.invalidOrder"},
        {"a tab in the client order id",
         [](Order& o, CtpOrderLimits&) { o.client_order_id = "a\tb"; }, "CT0001.invalidOrder"},
        {"half a hundred-millionth of a tick off",
         [](Order& o, CtpOrderLimits&) { o.price1 = 5000.00000005; }, "0 0 1"},
        {"a hundred-thousandth of a tick off",
         [](Order& o, CtpOrderLimits&) { o.price1 = 5000.00001; },
         "CT0001.invalidOrder.priceOffTick"},
        {"above the upper limit", [](Order& o, CtpOrderLimits&) { o.price1 = 6001; },
         "CT0001.invalidOrder"},
        {"limits crossed", [](Order&, CtpOrderLimits& l) { l.lower_price = 6500; },
         "CT0001.invalidOrder"},
        {"a price that is no number", [](Order& o, CtpOrderLimits&) { o.price1 = std::nan(""); },
         "CT0001.invalidOrder"},
        {"more lots than allowed", [](Order& o, CtpOrderLimits&) { o.lots = 101; },
         "CT0001.invalidOrder"},
        {"no minimum volume", [](Order&, CtpOrderLimits& l) { l.min_volume = 0; },
         "CT0001.invalidOrder"},
        {"not trading", [](Order&, CtpOrderLimits& l) { l.trading_allowed = false; },
         "CT0001.tradingUnavailable"},
        {"a hedge flag not allowed",
         [](Order& o, CtpOrderLimits&) {
             o.hedge_flag = ozmira_shared::nats::nats_payload::CanonicalHedgeFlag::hedge;
         },
         "CT0001.unsupportedOrder"},
        {"every hedge flag",
         [](Order& o, CtpOrderLimits& l) {
             o.hedge_flag = ozmira_shared::nats::nats_payload::CanonicalHedgeFlag::all;
             l.hedge_flags.push_back(o.hedge_flag);
         },
         "CT0001.unsupportedOrder"},
    };
    for (const Case& c : cases) {
        // Order and limits are made anew for each row, so changes do not add up.
        Order order = capable_order();
        CtpOrderLimits limits = capable_limits();
        c.change(order, limits);
        auto terms = check_ctp_order_capability(order, "8001234", capable_instrument(), limits);
        // The three codes are single characters; joined with blanks they give a text such as "1 4
        // 1", comparable with the expected column just like an error key.
        const std::string outcome =
            terms ? std::string{terms->direction, ' ', terms->offset_flag, ' ', terms->hedge_flag}
                  : registry_key(terms);
        EXPECT_EQ(outcome, c.outcome) << c.name;
    }
    Order closing = capable_order();
    closing.open_close = OpenClose::close_today;
    // The instrument is now a DCE one but the order still says SHFE, so the two do not belong
    // together and the order is refused before any closing code is chosen.
    auto elsewhere =
        check_ctp_order_capability(closing, "8001234", capable_instrument("DCE"), capable_limits());
    EXPECT_FALSE(elsewhere) << "the order names SHFE";
    closing.exchange_name = "DCE";
    // With both on DCE the order passes. Closing today gets the general code '1' here, because the
    // distinction between today's and earlier positions does not apply.
    elsewhere =
        check_ctp_order_capability(closing, "8001234", capable_instrument("DCE"), capable_limits());
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->offset_flag, '1') << "one closing code off SHFE and INE";
    EXPECT_EQ(elsewhere->volume, 2);
    EXPECT_EQ(elsewhere->price, 5000);
}

// A price the instrument cannot take is refused before anything is sent, naming the price and the
// tick it must keep to, without sending the trader to support; a price that passes goes out as it
// was entered.
TEST(CtpOrderRegistry, APriceOffTheTickOrNotAboveZeroIsRefusedNamingThePriceAndTheTick) {
    struct Case {
        const char* name;
        double tick;
        double price;
        const char* key;  // empty: the price passes
        const char* price_text;
        const char* tick_text;
    };
    // 5000.1 is 10000.2 ticks of 0.5 and 25000.5 ticks of 0.2, so both are off. 5000.5 is 10001
    // ticks of 0.5 and passes. The row with -0.3 breaks both rules and must report the sign, so
    // that check comes first. The last price is a sum in binary fractions that need not equal
    // 5000.2 exactly, and the tolerance has to accept it.
    const Case cases[] = {
        {"half a tick off", 1, 5000.5, "CT0001.invalidOrder.priceOffTick", "5000.5", "1"},
        {"a fifth of a tick off a half-point tick", 0.5, 5000.1, "CT0001.invalidOrder.priceOffTick",
         "5000.1", "0.5"},
        {"between two ticks of a fifth", 0.2, 5000.1, "CT0001.invalidOrder.priceOffTick", "5000.1",
         "0.2"},
        {"zero", 1, 0, "CT0001.invalidOrder.priceNotPositive", "0", "1"},
        {"negative", 1, -5, "CT0001.invalidOrder.priceNotPositive", "-5", "1"},
        {"negative and off the tick", 0.5, -0.3, "CT0001.invalidOrder.priceNotPositive", "-0.3",
         "0.5"},
        {"on a half-point tick", 0.5, 5000.5, "", "", ""},
        {"on a tick of a fifth, as a sum of them reads", 0.2, 4999.8 + 0.2 + 0.2, "", "", ""},
    };
    for (const Case& c : cases) {
        auto order = capable_order();
        order.price1 = c.price;
        auto instrument = capable_instrument();
        // The tick is changed in the product alone, and the refusals below name this value.
        instrument.product.tick_size = c.tick;
        auto terms = check_ctp_order_capability(order, "8001234", instrument, capable_limits());
        if (*c.key == '\0') {
            ASSERT_TRUE(terms) << c.name << ": " << registry_key(terms);
            // The price is compared exactly: a tolerated deviation is passed on as entered and not
            // rounded to the nearest tick.
            EXPECT_EQ(terms->price, c.price) << c.name;
            continue;
        }
        ASSERT_FALSE(terms) << c.name;
        const auto& error = terms.error();
        EXPECT_EQ(error.error_code, "CT0001") << c.name;
        EXPECT_EQ(error.error_key, std::optional<std::string>(c.key)) << c.name;
        // The fields carry the numbers as texts, price first and then tick, so the message can be
        // put together in the user's language without parsing prose. The comparison includes their
        // order.
        EXPECT_EQ(error.error_fields, (std::vector<ozmira_shared::error::ApiErrorField>{
                                          {"price", c.price_text}, {"tick_size", c.tick_text}}))
            << c.name;
        EXPECT_EQ(error.error_action, std::nullopt) << c.name;
    }
}

// The check compares the connection and account named by the request with those of the session,
// then looks at readiness. The first line is the accepted case; each of the others departs from it
// in one argument.
TEST(CtpOrderRegistry, ARequestMustNameThisSessionAndItsSettledAccount) {
    using ozmira_shared::dtos::accounts::TradingReadiness;
    const std::optional<std::string> connection = "ctp-1", account = "8001234";
    EXPECT_TRUE(check_ctp_account_authority(connection, account, "ctp-1", "8001234",
                                            TradingReadiness::trading_ready));
    // A request that names no connection is refused, not assumed to mean this session.
    EXPECT_EQ(registry_key(check_ctp_account_authority(std::nullopt, account, "ctp-1", "8001234",
                                                       TradingReadiness::trading_ready)),
              "CT0001.accountAuthority");
    EXPECT_EQ(registry_key(check_ctp_account_authority(connection, std::string("8001235"), "ctp-1",
                                                       "8001234", TradingReadiness::trading_ready)),
              "CT0001.accountAuthority");
    // The session has no settled account yet. Naming an account in the request cannot make up for
    // that.
    EXPECT_EQ(registry_key(check_ctp_account_authority(connection, account, "ctp-1", "",
                                                       TradingReadiness::trading_ready)),
              "CT0001.accountAuthority");
    // Both names match here, so the different key shows that the readiness is what stops the
    // request: the account is right but its state must be sorted out first.
    EXPECT_EQ(registry_key(check_ctp_account_authority(connection, account, "ctp-1", "8001234",
                                                       TradingReadiness::action_required)),
              "CT0001.reconciliationRequired");
}

// A position record of SHFE ag2502 (speculation) of `lots`: `direction` "2" long or "3" short,
// dated today ("1") or earlier ("2"), with the volumes working buy and sell orders froze.
std::vector<std::uint8_t> held_position(std::int32_t lots, char direction, char date,
                                        std::int32_t buy_frozen = 0, std::int32_t sell_frozen = 0) {
    // Starts from a complete record of the given lots and overwrites four 32-bit fields. Direction
    // and date are written as character codes, so '2' is stored as 50, whereas the frozen volumes
    // are plain numbers.
    auto record = tessaro_test::ctp_records::position_record(lots);
    tessaro_test::ctp_records::put_i32(record, 144, direction);
    tessaro_test::ctp_records::put_i32(record, 152, date);
    tessaro_test::ctp_records::put_i32(record, 168, buy_frozen);
    tessaro_test::ctp_records::put_i32(record, 172, sell_frozen);
    return record;
}

// Compares a closing order with the position records. What counts is the direction opposite to the
// order, the date that the exchange's rules select, and the lots not already frozen by working
// orders.
TEST(CtpOrderRegistry, AClosingOrderClosesNoMoreThanIsHeld) {
    using OpenClose = ozmira_shared::nats::nats_payload::CanonicalOpenClose;
    using Hedge = ozmira_shared::nats::nats_payload::CanonicalHedgeFlag;
    struct Case {
        const char* name;
        OpenClose open_close;
        Side side;
        std::int32_t lots;
        std::vector<std::vector<std::uint8_t>> positions;
        const char* exchange;
        const char* key;
    };
    // Long 5 today and 1 from before, as SHFE holds them apart.
    const std::vector<std::vector<std::uint8_t>> shfe_long = {held_position(5, '2', '1'),
                                                              held_position(1, '2', '2')};
    // On SHFE a plain close reaches just the earlier lot, so 2 against 1 is refused, while closing
    // today has 5 to draw on. On DCE 5 + 1 covers 6. Frozen sells reduce what a sell may close: 5
    // - 4 = 1 is less than 2, but frozen buys take nothing away. Holding 2 with 3 frozen is a
    // contradiction, so it asks for reconciliation and not for a smaller order.
    const Case cases[] = {
        {"an opening order", OpenClose::open, Side::buy, 9, {}, "SHFE", ""},
        {"closing 2 against 1 from before", OpenClose::close, Side::sell, 2, shfe_long, "SHFE",
         "CT0001.invalidOrder"},
        {"closing today 2 against 5 today", OpenClose::close_today, Side::sell, 2, shfe_long,
         "SHFE", ""},
        {"a buy closes short positions only", OpenClose::close_today, Side::buy, 2, shfe_long,
         "SHFE", "CT0001.invalidOrder"},
        {"off SHFE every date counts", OpenClose::close, Side::sell, 6, shfe_long, "DCE", ""},
        {"nothing held", OpenClose::close, Side::sell, 1, {}, "SHFE", "CT0001.invalidOrder"},
        {"working sells froze 4 of today's",
         OpenClose::close_today,
         Side::sell,
         2,
         {held_position(5, '2', '1', 0, 4)},
         "SHFE",
         "CT0001.invalidOrder"},
        {"frozen buys do not hold a sell",
         OpenClose::close_today,
         Side::sell,
         2,
         {held_position(5, '2', '1', 4, 0)},
         "SHFE",
         ""},
        {"more frozen than held",
         OpenClose::close_today,
         Side::sell,
         1,
         {held_position(2, '2', '1', 0, 3)},
         "SHFE",
         "CT0001.reconciliationRequired"},
        {"an unreadable record",
         OpenClose::close,
         Side::sell,
         1,
         {std::vector<std::uint8_t>(223)},
         "SHFE",
         "CT0001.nativeIncompatible"},
    };
    for (const Case& c : cases) {
        auto order = capable_order();
        order.open_close = c.open_close;
        order.order_side = c.side;
        order.lots = c.lots;
        order.exchange_name = c.exchange;
        // The table is constant, so the records are copied before their exchange may be rewritten.
        std::vector<std::vector<std::uint8_t>> positions = c.positions;
        // Converted to a string because comparing two character pointers would compare addresses.
        // The records are made for SHFE, and their exchange must follow the order's or they would
        // not match it.
        if (std::string(c.exchange) == "DCE")
            for (auto& position : positions)
                tessaro_test::ctp_records::put_text(position, 28, 9, "DCE");
        EXPECT_EQ(registry_key(check_ctp_close_position(order, "ag2502", positions)), c.key)
            << c.name;
    }
    auto every = capable_order();
    every.open_close = OpenClose::close;
    every.order_side = Side::sell;
    // A closing order must name the kind of position it closes, and "all" does not.
    every.hedge_flag = Hedge::all;
    EXPECT_EQ(registry_key(check_ctp_close_position(every, "ag2502", shfe_long)),
              "CT0001.unsupportedOrder");
    // The hedge flag is still "all", yet the key differs: with no record for ag2503 the order
    // fails because nothing is held, before the flag matters.
    EXPECT_EQ(registry_key(check_ctp_close_position(every, "ag2503", shfe_long)),
              "CT0001.invalidOrder")
        << "no record of its instrument was examined";
}

// An id from outside can be an entry's own reference, a five-element id or a six-element one. The
// first two are looked up as they are; the last is taken apart and matched by its native key.
TEST(CtpOrderRegistry, AnOrderIdFromTheDesktopResolvesToItsOrder) {
    CtpOrderRegistry registry = fresh_registry();
    ASSERT_TRUE(register_ctp_order(registry, "client-1", sent_order()));
    // An order with another front and reference that was not registered here. It is stored under a
    // six-element name, and its number "  90" makes the five-element alias that the table looks
    // up.
    CtpOrderRecord learned = reported('3', 0, "  90");
    learned.order_ref = "7";
    learned.front_id = 9;
    auto known = apply_ctp_order_event(registry, learned);
    ASSERT_TRUE(known);
    struct Case {
        const char* name;
        std::string id;
        std::optional<std::string> resolved;
    };
    // A five-element id resolves if it was issued before, so "  91" finds nothing. The six-element
    // form allows white space but is strict about content: the day and account must be those of
    // the registry, the front must be a whole number and not a text or 3.0, and the session must
    // fit 32 bits, which 2147483648 misses by one.
    const Case cases[] = {
        {"an order reference", "client-1", "client-1"},
        {"an issued five-element id", R"(ctp:["ctp-1","8001234","20260105","SHFE","  90"])",
         known->order_reference},
        {"a five-element id never issued", R"(ctp:["ctp-1","8001234","20260105","SHFE","  91"])",
         std::nullopt},
        {"the six-element id of this session",
         R"(ctp:["ctp-1","8001234","20260105",3,123456,"42"])", "client-1"},
        {"the same with white space", R"(ctp:[ "ctp-1" , "8001234","20260105", 3,123456 ,"42" ])",
         "client-1"},
        {"the six-element id of the day before",
         R"(ctp:["ctp-1","8001234","20260102",3,123456,"42"])", std::nullopt},
        {"another account", R"(ctp:["ctp-1","8009999","20260105",3,123456,"42"])", std::nullopt},
        {"a front id as a text", R"(ctp:["ctp-1","8001234","20260105","3",123456,"42"])",
         std::nullopt},
        {"a front id of 3.0", R"(ctp:["ctp-1","8001234","20260105",3.0,123456,"42"])",
         std::nullopt},
        {"a session id past 32 bits", R"(ctp:["ctp-1","8001234","20260105",3,2147483648,"42"])",
         std::nullopt},
        {"a native key nobody holds", R"(ctp:["ctp-1","8001234","20260105",3,123456,"43"])",
         std::nullopt},
        {"no order", "client-2", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolve_ctp_order_key(registry, c.id), c.resolved) << c.name;
    // The lookup returns a pointer, null for an unknown reference, so callers have to test it
    // before use.
    ASSERT_NE(get_ctp_order_entry(registry, "client-1"), nullptr);
    EXPECT_EQ(get_ctp_order_entry(registry, "client-2"), nullptr);
}

// The hash decides whether two requests are the same order, so it must ignore how the text was
// arranged and still notice a change of content.
TEST(CtpOrderRegistry, ANewOrderHashesByItsMembersNotTheirOrder) {
    using Order = ozmira_shared::nats::nats_payload::NewOutrightOrder;
    // Gives back an empty order after recording a failure, because the fatal assertions of the
    // test library cannot be used in a function that returns a value.
    const auto read = [](const std::string& text) {
        auto order = ozmira_shared::codec::read_text<Order>(text);
        EXPECT_TRUE(order) << text;
        return order ? *order : Order{};
    };
    // Kept without the surrounding braces so that a further member can be appended below.
    const std::string members =
        R"("trader_account":"8001234","exchange_name":"SHFE","contract_name":"ag",)"
        R"("contract_date":"202502","order_type":"limit","time_in_force":"day",)"
        R"("order_side":"buy","lots":2,"price1":5000.0,"open_close":"open",)"
        R"("hedge_flag":"speculate","client_order_id":"client-1","is_fixed_price":true)";
    const Order plain = read("{" + members + "}");
    const Order reordered =
        read(R"({"client_order_id":"client-1","lots":2,"is_fixed_price":true,)"
             R"("price1":5000.0,"order_side":"buy","hedge_flag":"speculate",)"
             R"("open_close":"open","time_in_force":"day","order_type":"limit",)"
             R"("contract_date":"202502","contract_name":"ag",)"
             R"("exchange_name":"SHFE","trader_account":"8001234"})");
    // A null member counts as left out, so the hash equals the plain one. An empty text is a value
    // of its own and must change the hash, or two different orders would pass as one.
    const Order null_remarks = read("{" + members + R"(,"remarks":null})");
    const Order empty_remarks = read("{" + members + R"(,"remarks":""})");
    const auto hash = [](const Order& order) {
        auto hashed = hash_new_outright_order(order);
        EXPECT_TRUE(hashed);
        return hashed ? *hashed : std::string();
    };
    // A SHA-256 digest has 32 bytes, written as 64 hexadecimal digits.
    EXPECT_EQ(hash(plain).size(), 64u);
    EXPECT_EQ(hash(plain), hash(reordered));
    EXPECT_EQ(hash(plain), hash(null_remarks));
    EXPECT_NE(hash(plain), hash(empty_remarks));
    // The digest the desktop program keeps for the same order: SHA-256 of the compact text with
    // the members in key order.
    auto tree = ozmira_shared::codec::to_value(plain);
    ASSERT_TRUE(tree);
    EXPECT_EQ(hash(plain),
              *ozmira_shared::codec::sha256_hex(ozmira_shared::codec::value_text(*tree)));
}

// A cancelled order of 5 lots under `reference` (native reference `order_ref`, exchange number
// `number`) that traded `traded` lots, of which `filled` came as fills.
void add_cancelled_order(CtpOrderRegistry& registry, const std::string& reference,
                         const std::string& order_ref, const std::string& number,
                         std::int32_t traded, std::int32_t filled) {
    // Registration comes first, then the report, then the fill. The report gives the order its
    // exchange number, so the fill finds its order at once and is not parked.
    ASSERT_TRUE(register_ctp_order(registry, reference, sent_order(order_ref)));
    // Built from the same sent record, so the native key matches the registration and the report
    // updates that order instead of creating a second one.
    CtpOrderRecord report = sent_order(order_ref);
    report.exchange_order_id = number;
    report.native_status = '5';
    report.traded_volume = traded;
    ASSERT_TRUE(apply_ctp_order_event(registry, report)) << reference;
    // Stopping here with a traded volume above 0 leaves the order cancelled but with its fills
    // outstanding, a state the re-submission test needs.
    if (filled == 0) return;
    CtpTradeRecord fill = fill_of("t" + order_ref, filled, 5000, number);
    // The reference has to be set to this order's, since the fill must agree with its order on it.
    fill.order_ref = order_ref;
    ASSERT_TRUE(apply_ctp_trade_event(registry, fill)) << reference;
}

// A re-submission replaces cancelled orders and must ask for exactly the lots still missing from
// the wanted total. The guard lists the earlier orders, that total and the reservation under which
// the new order is sent.
TEST(CtpOrderRegistry, AReSubmissionCompletesWhatItsCancelledOrdersLeft) {
    using ozmira_shared::dtos::orders::AmendmentGuard;
    using ozmira_shared::nats::nats_payload::CancelOutrightOrder;
    using ozmira_shared::nats::nats_payload::NewOutrightOrder;
    using ozmira_shared::nats::nats_payload::OutrightOrderAction;
    CtpOrderRegistry registry = fresh_registry();
    // Two cancelled orders whose fills are complete, with 2 and 3 lots. Against a wanted total of
    // 10 they leave 10 - 2 - 3 = 5.
    add_cancelled_order(registry, "client-1", "42", "  77", 2, 2);
    add_cancelled_order(registry, "client-2", "43", "  78", 3, 3);
    add_cancelled_order(registry, "client-3", "44", "  79", 2, 0);  // its fills not in yet
    ASSERT_TRUE(register_ctp_order(registry, "client-4", sent_order("45")));  // working
    // A re-submission this session already sent once, whose reservation no longer resolves.
    NewOutrightOrder sent_again = capable_order();
    sent_again.client_order_id = "client-9";
    sent_again.lots = 5;
    // Nothing is registered under reference 50, so an id made from this identity is well formed
    // but leads to no order.
    const CtpOrderIdentity sent_identity{"20260105", "50", "SHFE", "", 3, 123456};
    const auto spent = format_ctp_order_id(sent_identity, "ctp-1", "8001234");
    ASSERT_TRUE(spent);
    // Makes sure the premise holds: if the id did resolve, the two rows using it would test an
    // ordinary reservation.
    ASSERT_FALSE(resolve_ctp_order_key(registry, *spent));
    // The record of what was sent keeps the order's hash. That is how a repeated request can be
    // recognised as the same one after its reservation is gone.
    registry.submitted_orders["client-9"] =
        CtpSubmittedOrder{sent_identity, *hash_new_outright_order(sent_again)};

    std::vector<std::string> many;
    // Names from client-0 to client-64, most of them unknown. An unknown id alone asks for
    // reconciliation, so the invalidOrder expected for this list shows that its length is judged
    // before the ids are resolved.
    for (int i = 0; i < 65; ++i) many.push_back("client-" + std::to_string(i));
    // Produces a re-submission of 5 lots, the amount that is right for a total of 10, and applies
    // one change. Rows passing `same` test the guard itself and leave the order valid.
    const auto with = [](auto change) {
        NewOutrightOrder order = capable_order();
        order.client_order_id = "client-8";
        order.lots = 5;
        change(order);
        return OutrightOrderAction(order);
    };
    const auto same = [](NewOutrightOrder&) {};
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        std::int32_t desired_total;
        std::string reservation;
        OutrightOrderAction action;
        const char* key;
    };
    const std::vector<std::string> both = {"client-1", "client-2"};
    // Both 4 and 6 lots are refused where 5 are left, and a remainder of 0 permits no order, not
    // even one of 0 lots. The smallest 32-bit total must not wrap round to a positive remainder
    // when 5 is subtracted. Client-1 and the six-element id are different texts for one order, so
    // duplicates are judged after resolving; otherwise its 2 lots would count twice. Client-3
    // reported 2 lots without fills, so its remainder is not certain yet.
    const Case cases[] = {
        {"fills 2 and 3 of 10 leave 5", both, 10, "client-1", with(same), ""},
        {"4 lots of the 5 left", both, 10, "client-1",
         with([](NewOutrightOrder& o) { o.lots = 4; }), "CT0001.reconciliationRequired"},
        {"6 lots of the 5 left", both, 10, "client-1",
         with([](NewOutrightOrder& o) { o.lots = 6; }), "CT0001.reconciliationRequired"},
        {"nothing left of 5", both, 5, "client-1", with([](NewOutrightOrder& o) { o.lots = 0; }),
         "CT0001.reconciliationRequired"},
        {"5 lots when nothing is left", both, 5, "client-1", with(same),
         "CT0001.reconciliationRequired"},
        {"the total past 32 bits below", both, std::numeric_limits<std::int32_t>::min(), "client-1",
         with(same), "CT0001.reconciliationRequired"},
        {"an id twice",
         {"client-1", "client-1"},
         10,
         "client-1",
         with(same),
         "CT0001.invalidOrder"},
        {"65 ids", many, 10, "client-1", with(same), "CT0001.invalidOrder"},
        {"no ids", {}, 10, "client-1", with(same), "CT0001.invalidOrder"},
        {"two ids of one order",
         {"client-1", R"(ctp:["ctp-1","8001234","20260105",3,123456,"42"])"},
         10,
         "client-1",
         with(same),
         "CT0001.invalidOrder"},
        {"an id the registry cannot resolve",
         {"client-1", "client-x"},
         10,
         "client-1",
         with(same),
         "CT0001.reconciliationRequired"},
        {"a working order",
         {"client-1", "client-4"},
         10,
         "client-1",
         with(same),
         "CT0001.reconciliationRequired"},
        {"a cancelled order whose fills are not all in",
         {"client-1", "client-3"},
         10,
         "client-1",
         with(same),
         "CT0001.reconciliationRequired"},
        {"another contract date", both, 10, "client-1",
         with([](NewOutrightOrder& o) { o.contract_date = "202504"; }),
         "CT0001.reconciliationRequired"},
        {"the other side", both, 10, "client-1", with([](NewOutrightOrder& o) {
             o.order_side = ozmira_shared::nats::nats_payload::CanonicalOrderSide::sell;
         }),
         "CT0001.reconciliationRequired"},
        {"another account", both, 10, "client-1",
         with([](NewOutrightOrder& o) { o.trader_account = "8009999"; }),
         "CT0001.reconciliationRequired"},
        {"a reservation that does not resolve", both, 10, "client-x", with(same),
         "CT0001.invalidOrder"},
        {"a cancel", both, 10, "client-1", OutrightOrderAction(CancelOutrightOrder{"client-1", {}}),
         "CT0001.unsupportedOrder"},
        {"the same re-submission again, its reservation spent", both, 10, *spent,
         OutrightOrderAction(sent_again), ""},
        {"a different order under the spent reservation", both, 10, *spent,
         with([](NewOutrightOrder& o) {
             o.client_order_id = "client-9";
             o.remarks = "";
         }),
         "CT0001.invalidOrder"},
    };
    // The guard is a check made before sending, so after all the rows the registry must be
    // unchanged.
    const CtpOrderRegistry before = registry;
    for (const Case& c : cases) {
        // With the spent reservation, the identical order is accepted again. Setting its remarks
        // to an empty text changes the hash, and the order is then refused as a different one
        // under a used reservation.
        const AmendmentGuard guard{c.ids, c.desired_total, c.reservation};
        EXPECT_EQ(registry_key(check_ctp_resubmit_guard(registry, {}, guard, c.action)), c.key)
            << c.name;
    }
    EXPECT_EQ(registry, before);
}

// An error record is assigned to an order by the pending request if one is known, and otherwise by
// the reference, exchange and number it contains. Where those do not lead clearly to one order,
// the result is empty and the error is not pinned on a guess.
TEST(CtpOrderRegistry, AnErrorRecordNamesItsOrderByItsRequestOrItsFields) {
    CtpOrderRegistry registry = fresh_registry();
    // Cancelled without any trade; what matters here is that the order holds reference 42 and
    // exchange number "  77".
    add_cancelled_order(registry, "client-1", "42", "  77", 0, 0);
    const auto error_record = [](const std::string& order_ref, const std::string& exchange,
                                 const std::string& number) {
        // The three texts lie next to each other: 24 + 13 = 37 and 37 + 9 = 46. The rest of the
        // 248 bytes stays zero, so an empty text reads as a field not given.
        std::vector<std::uint8_t> record(248, 0);
        tessaro_test::ctp_records::put_text(record, 24, 13, order_ref);
        tessaro_test::ctp_records::put_text(record, 37, 9, exchange);
        tessaro_test::ctp_records::put_text(record, 46, 21, number);
        return record;
    };
    std::vector<std::uint8_t> unreadable = error_record("42", "SHFE", "  77");
    // The other fields would still match client-1. A damaged reference therefore makes the whole
    // record unusable, and the remaining fields are not used instead.
    unreadable[24] = 0x01;  // a control character
    struct Case {
        const char* name;
        std::optional<std::string> pending;
        std::vector<std::uint8_t> record;
        std::optional<std::string> resolved;
    };
    // The pending request wins even though the record names reference 99 and client-7 is not in
    // the registry. Empty fields are passed over, so the reference alone suffices, but a number
    // that is present and different rules the match out. The 40-byte record ends inside the
    // exchange field, which starts at 37, and must be refused without reading past its end.
    const Case cases[] = {
        {"its pending request's order", "client-7", error_record("99", "SHFE", ""), "client-7"},
        {"its three fields", std::nullopt, error_record("42", "SHFE", "  77"), "client-1"},
        {"its order reference alone", std::nullopt, error_record("42", "", ""), "client-1"},
        {"another exchange number", std::nullopt, error_record("42", "SHFE", "  78"), std::nullopt},
        {"an order reference nobody holds", std::nullopt, error_record("43", "", ""), std::nullopt},
        {"a field it cannot read", std::nullopt, unreadable, std::nullopt},
        {"a record too short for its fields", std::nullopt, std::vector<std::uint8_t>(40, 0),
         std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolve_ctp_error_order_reference(c.pending, c.record, registry), c.resolved)
            << c.name;
}

// Answered requests are kept up to a fixed number, ordered by request id, so the memory they take
// stays bounded over a long session.
TEST(CtpOrderRegistry, AnsweredRequestsKeepTheNewestThousandAndTwentyFour) {
    CtpOrderRegistry registry = fresh_registry();
    // Settling an id that is not in flight reports failure, so an answer nobody asked for leaves
    // no record.
    EXPECT_FALSE(settle_ctp_request(registry, 7)) << "none in flight";
    for (std::int32_t id = 1; id <= 1025; ++id)
        registry.in_flight_requests[id] = CtpPendingRequest{"client-1", std::nullopt, true};
    // Settled out of order: the lowest id leaves, not the one settled first.
    ASSERT_TRUE(settle_ctp_request(registry, 2));
    for (std::int32_t id = 3; id <= 1025; ++id) ASSERT_TRUE(settle_ctp_request(registry, id));
    ASSERT_EQ(registry.answered_requests.size(), 1024u);
    // Id 1 is the 1025th answer and also the lowest id, so it is the one dropped, although it was
    // settled last. The store still runs from 2 to 1025.
    ASSERT_TRUE(settle_ctp_request(registry, 1));
    EXPECT_EQ(registry.answered_requests.size(), 1024u);
    EXPECT_EQ(registry.answered_requests.begin()->first, 2);
    EXPECT_EQ(registry.answered_requests.rbegin()->first, 1025);
    // Settling removes a request from those in flight even when its answer is not kept, so id 1
    // does not stay behind as unanswered.
    EXPECT_TRUE(registry.in_flight_requests.empty());
}

}  // namespace ctp_order_registry_test
