// How a CTP order and fill reach the desktop program: the order update's fields from the registry's
// record and progress, the fill event's identifiers, the texts both are published as, read back by
// the shared readers.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include "../support/ctp_order_records.hpp"
#include "adapters/ctp/domain/orders/identifiers.hpp"
#include "adapters/ctp/domain/orders/publication.hpp"
#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/services/orders/order_session.hpp"
#include "ozmira_shared/codec/api.hpp"

// A namespace of its own: its using-directive must not reach the files built beside it.
namespace ctp_order_publication_test {
using namespace tessaro::adapters::ctp::domain::orders;
using tessaro_test::ctp_orders::fill_of;
using tessaro_test::ctp_orders::fresh_registry;
using tessaro_test::ctp_orders::reported;
using tessaro_test::ctp_orders::sent_order;
namespace payload = ozmira_shared::nats::nats_payload;
using Status = payload::CanonicalOrderStatus;

// Holds the connection, account and client reference constant, so that a case differs from another
// by its record, progress and average alone. Leaving out the average stands for a registry that
// has none.
payload::Order update_of(const CtpOrderRecord& record, const CtpOrderProgress& progress,
                         std::optional<double> average = std::nullopt) {
    return build_ctp_order_update("ctp-1", "8001234", "client-1", record, progress, average);
}

// Checks the update in two ways: one freshly sent order is compared as whole text, which pins
// member names, their order and the way numbers are written, then a table checks the volumes and
// ids that are derived from record and progress together.
TEST(CtpOrderPublication, AnOrderUpdateTakesItsRecordAndProgress) {
    // Sent, not numbered yet: no exchange ids.
    const std::string unnumbered =
        R"({"connection_id":"ctp-1","contract_id":"SHFE\\ag\\202502","trader_account":"8001234",)"
        R"("exchange_name":"SHFE","contract_name":"ag","contract_date":"202502",)"
        R"("order_id":"client-1","side":"buy","qty":5.0,"price":5000.0,"price1":"5000",)"
        R"("order_type":"limit","time_in_force":"day","canonical_open_close":"open",)"
        R"("canonical_hedge_flag":"speculate","status":"submitted","lots":5,"amount_filled":0,)"
        R"("remaining_qty":5,"client_order_id":"client-1","is_fixed_price":true,)"
        R"("order_reference":"42",)"
        R"("related_order_id":"ctp:[\"ctp-1\",\"8001234\",\"20260105\",3,123456,\"42\"]",)"
        R"("broker_contract_symbol":"ag2502","trade_date":"2026-01-05",)"
        R"("exchange_update_time":"","latency":{}})";
    // The progress reads as total lots, traded volume reported by the front, volume summed from
    // fills, and status. Here that is 5 lots with nothing traded, so the text shows amount_filled
    // 0 and remaining_qty 5.
    auto written =
        ozmira_shared::codec::write_text(update_of(sent_order(), {5, 0, 0, Status::submitted}));
    // Stops the test on a failed write, because the next line dereferences the result.
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, unnumbered);

    struct Case {
        const char* name;
        CtpOrderRecord record;
        CtpOrderProgress progress;
        std::int32_t filled, remaining;
    };
    // Working orders keep the rest open, finished ones have nothing remaining. With 1 lot reported
    // but 3 already in fills, the filled amount is 3 and 5 - 3 = 2 remain. After a cancellation
    // with 2 traded the remainder is 0, not 3, since those lots can no longer trade; a rejection
    // gives 0 and 0.
    const Case cases[] = {
        {"rejected with nothing traded", sent_order(), {5, 0, 0, Status::rejected}, 0, 0},
        {"working 2 of 5", reported('1', 2), {5, 2, 2, Status::part_filled}, 2, 3},
        {"fills ahead of the report", reported('1', 1), {5, 1, 3, Status::part_filled}, 3, 2},
        {"cancelled after 2", reported('5', 2), {5, 2, 2, Status::cancelled}, 2, 0},
        {"filled", reported('0', 5), {5, 5, 5, Status::filled}, 5, 0},
    };
    for (const Case& c : cases) {
        const payload::Order order = update_of(c.record, c.progress);
        EXPECT_EQ(order.amount_filled, c.filled) << c.name;
        EXPECT_EQ(order.remaining_qty, c.remaining) << c.name;
        EXPECT_EQ(order.status, c.progress.status) << c.name;
        // The sent record has no exchange order number while the reported ones do, so this one
        // flag decides which ids the update must carry.
        const bool numbered = !c.record.exchange_order_id.empty();
        EXPECT_EQ(order.broker_order_id.has_value(), numbered) << c.name;
        // The five-element id is built on the exchange's number and must be absent, not empty,
        // until that number exists. The blanks in front of 77 belong to the number and have to
        // survive in the id.
        EXPECT_EQ(order.original_order_id,
                  numbered ? std::optional<std::string>(
                                 R"(ctp:["ctp-1","8001234","20260105","SHFE","  77"])")
                           : std::nullopt)
            << c.name;
        // Numbered or not, the order's front, session and reference name it.
        EXPECT_EQ(order.related_order_id, R"(ctp:["ctp-1","8001234","20260105",3,123456,"42"])")
            << c.name;
    }

    // An average only when the registry has one; a market order is not fixed-price; a day that
    // is no real day is left out.
    CtpOrderRecord odd = reported('0', 5);
    odd.order_type = payload::OrderType::market;
    // February 30 passes as eight digits but is no date. The trading day is an element of both
    // derived ids, so one bad day removes the trade date and both ids, while the raw exchange
    // number, which does not depend on the day, is still published.
    odd.trading_day = "20260230";
    // An average of 5000.5 is handed in here and must come out unchanged; it is not worked out
    // from the record's own price.
    const payload::Order averaged = update_of(odd, {5, 5, 5, Status::filled}, 5000.5);
    EXPECT_EQ(averaged.average_price, 5000.5);
    EXPECT_EQ(averaged.is_fixed_price, false);
    EXPECT_FALSE(averaged.trade_date);
    EXPECT_FALSE(averaged.original_order_id) << "an identity out of its rules has no id";
    EXPECT_FALSE(averaged.related_order_id);
    EXPECT_EQ(averaged.broker_order_id, "  77");
}

// The price text has to be plain decimal digits that still identify the exact double, so each case
// is checked both as text and by reading the text back.
TEST(CtpOrderPublication, PricesAreTheirShortestTextWithoutExponent) {
    struct Case {
        double price;
        const char* text;
    };
    // The sum 0.1 + 0.2 is not the double nearest to 0.3, so it needs all 17 digits to be told
    // apart from it. 1e-7 and 1e21 are sizes that shortest-form printing commonly gives an
    // exponent, which must be written out as zeros here.
    const Case cases[] = {{4150, "4150"},      {0.1 + 0.2, "0.30000000000000004"},
                          {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"},
                          {-2.5, "-2.5"},      {0, "0"}};
    for (const Case& c : cases) {
        CtpOrderRecord record = sent_order();
        record.price = c.price;
        const payload::Order order = update_of(record, {5, 0, 0, Status::submitted});
        EXPECT_EQ(order.price1, c.text) << c.text;
        // Exact equality is intended: a shortest text that loses the last bit would come back as a
        // neighbouring double and fail.
        EXPECT_EQ(std::stod(*order.price1), c.price) << c.text;
    }
    // Values that are not finite have no decimal text, so the result is empty instead of a word
    // such as "nan" reaching the price field.
    EXPECT_FALSE(ctp_price_text(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(ctp_price_text(std::numeric_limits<double>::infinity()));
    // The smallest double written out whole: "0.", 323 zeros, "5".
    EXPECT_EQ(ctp_price_text(std::numeric_limits<double>::denorm_min())->size(), 326u);
}

// Compares one complete fill event as text, then varies the order number, the side and the invalid
// inputs. Unlike the order update, the quantity here is written as a whole number, 2 and not 2.0.
TEST(CtpOrderPublication, AFillEventNamesItsFillAndOrder) {
    const std::string golden =
        R"({"connection_id":"ctp-1","contract_id":"SHFE\\ag\\202502","trader_account":"8001234",)"
        R"("exchange_name":"SHFE","product_name":"ag","contract_date":"202502",)"
        R"("fill_id":"ctp-fill:[\"ctp-1\",\"8001234\",\"20260105\",\"SHFE\",\"T1\",\"buy\"]",)"
        R"("client_order_id":"client-1",)"
        R"("original_order_id":"ctp:[\"ctp-1\",\"8001234\",\"20260105\",\"SHFE\",\"  77\"]",)"
        R"("side":"buy","qty":2,"price":5001.0,"order_id":"client-1","open_close":"open",)"
        R"("hedge_flag":"speculate","broker_fill_id":"T1","broker_order_id":"  77",)"
        R"("broker_contract_symbol":"ag2502","trade_date":"2026-01-05","order_reference":"42",)"
        R"("latency":{}})";
    // The trading day is passed beside the fill and ends up in three places: the fill id, the
    // order id and the trade date.
    auto fill =
        build_ctp_fill_event("ctp-1", "8001234", "client-1", fill_of("T1", 2, 5001), "20260105");
    ASSERT_TRUE(fill);
    auto written = ozmira_shared::codec::write_text(*fill);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, golden);

    // Not numbered: the order's native form with front and session 0, the empty number kept.
    auto unnumbered = build_ctp_fill_event("ctp-1", "8001234", "client-1",
                                           fill_of("T2", 1, 5000, ""), "20260105");
    ASSERT_TRUE(unnumbered);
    EXPECT_EQ(unnumbered->original_order_id, R"(ctp:["ctp-1","8001234","20260105",0,0,"42"])");
    EXPECT_EQ(unnumbered->broker_order_id, "");

    // The same trade id on the other side is another fill.
    CtpTradeRecord sold = fill_of("T1", 2, 5001);
    // Changes the side alone. The side is the last element of the fill id, so without it a buy and
    // a sell sharing trade id T1 would look like one fill.
    sold.side = payload::CanonicalOrderSide::sell;
    auto other = build_ctp_fill_event("ctp-1", "8001234", "client-1", sold, "20260105");
    ASSERT_TRUE(other);
    EXPECT_NE(other->fill_id, fill->fill_id);
    EXPECT_TRUE(other->fill_id->ends_with(R"(,"sell"])"));

    struct Refused {
        const char* name;
        CtpTradeRecord fill;
        const char* day;
        const char* key;
    };
    // Each row breaks one input. A malformed order reference is an invalid order, whereas a volume
    // of 0 or an impossible day calls for reconciliation. The order update merely leaves out what
    // depends on an impossible day; a fill with such a day is refused as a whole, since no fill id
    // can be formed.
    const Refused refused[] = {
        {"order ref 12a", fill_of("T3", 1, 5000, "  77", "12a"), "20260105", "CT0001.invalidOrder"},
        {"volume 0", fill_of("T3", 0), "20260105", "CT0001.reconciliationRequired"},
        {"no real day", fill_of("T3", 1), "20260230", "CT0001.reconciliationRequired"},
    };
    for (const Refused& r : refused) {
        auto built = build_ctp_fill_event("ctp-1", "8001234", "client-1", r.fill, r.day);
        ASSERT_FALSE(built) << r.name;
        EXPECT_EQ(built.error().error_key, r.key) << r.name;
    }
}

// Takes the path from registry to text and back: an order is registered, given an error,
// serialized with the registry's target around it, and parsed by the shared reader. The fill event
// goes the same way.
TEST(CtpOrderPublication, ThePublishedTextsReadBackWithTheirTargetFirst) {
    CtpOrderRegistry registry = fresh_registry();
    ASSERT_TRUE(register_ctp_order(registry, "client-1", sent_order()));
    ASSERT_TRUE(store_ctp_order_error(registry, "client-1",
                                      tessaro::adapters::ctp::ctp_error("orderRejected")));
    const std::string published_at = "2026-01-05T09:30:01.5+08:00";
    auto update = serialize_ctp_order_update(registry, "client-1", published_at);
    ASSERT_TRUE(update);
    // The comparison is on the leading characters, so it fails if another member is written before
    // the target or if the error does not follow it directly.
    EXPECT_TRUE(update->starts_with(
        R"({"target":{"adapter_type":"ctp","connection_id":"ctp-1","worker_generation":7},)"
        R"("error":{)"))
        << *update;
    auto order = ozmira_shared::codec::read_text<payload::OrderEvent>(*update);
    ASSERT_TRUE(order) << *update;
    EXPECT_EQ(order->target, registry.target);
    // The expected order comes from the builder with the registry's own progress. The error and
    // the time are then added by hand, because the serializer supplies those two on top of what
    // the builder returns.
    payload::Order expected =
        build_ctp_order_update("ctp-1", "8001234", "client-1", sent_order(),
                               registry.orders.at("client-1").progress, std::nullopt);
    expected.error = tessaro::adapters::ctp::ctp_error("orderRejected");
    // The front's records carry no time: the change is dated by its publication.
    expected.last_updated_time = published_at;
    EXPECT_EQ(order->payload, expected);

    // The outcome detail of the order session is the same text, undated.
    tessaro::adapters::ctp::services::orders::CtpOrderSession session;
    // The session receives a copy of the registry, so both sides of the comparison below describe
    // the same order with the same stored error.
    session.registry = registry;
    EXPECT_EQ(
        tessaro::adapters::ctp::services::orders::ctp_order_failure_detail(session, "client-1"),
        serialize_ctp_order_update(registry, "client-1", std::nullopt));

    // A reference the registry does not hold yields an error and no text, so a caller cannot
    // publish an update about an unknown order.
    auto missing = serialize_ctp_order_update(registry, "client-2", published_at);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().error_key, "CT0001.invalidOrder");

    // Connection and account are not arguments here; they come from the registry, and the
    // reference paired with the fill says which order it belongs to.
    auto fill_text =
        serialize_ctp_fill_event(registry, {"client-1", fill_of("T1", 2)}, published_at);
    ASSERT_TRUE(fill_text);
    EXPECT_TRUE(fill_text->starts_with(R"({"target":{"adapter_type":"ctp")")) << *fill_text;
    auto fill = ozmira_shared::codec::read_text<payload::TradeFillEvent>(*fill_text);
    ASSERT_TRUE(fill) << *fill_text;
    EXPECT_EQ(fill->target, registry.target);
    auto expected_fill =
        *build_ctp_fill_event("ctp-1", "8001234", "client-1", fill_of("T1", 2), "20260105");
    // The publication time is the one member the serializer adds to the built fill event.
    expected_fill.timestamp = published_at;
    EXPECT_EQ(fill->payload, expected_fill);
}

// The exchanges' time of an instant: eight hours ahead of UTC, across the day's end, the fraction
// only as long as it needs.
TEST(CtpOrderPublication, AnInstantReadsInTheExchangesTime) {
    using namespace std::chrono;
    // 01:30 UTC becomes 09:30. 16:00:01.5 UTC passes midnight into December 31 and keeps ".5", not
    // ".500". The last row crosses the year and needs all three digits; the first has no fraction
    // at all.
    const struct {
        sys_time<milliseconds> instant;
        const char* text;
    } rows[] = {
        {sys_days{2026y / 12 / 30} + 1h + 30min, "2026-12-30T09:30:00+08:00"},
        {sys_days{2026y / 12 / 30} + 16h + 1s + 500ms, "2026-12-31T00:00:01.5+08:00"},
        {sys_days{2026y / 12 / 31} + 23h + 59min + 59s + 999ms, "2027-01-01T07:59:59.999+08:00"},
    };
    // The function takes milliseconds since the epoch as an unsigned count. The rows lie after
    // 1970, so the cast does not change their value.
    for (const auto& row : rows)
        EXPECT_EQ(tessaro::adapters::ctp::domain::orders::ctp_timestamp_text_at(
                      static_cast<std::uint64_t>(row.instant.time_since_epoch().count())),
                  row.text);
}

}  // namespace ctp_order_publication_test
