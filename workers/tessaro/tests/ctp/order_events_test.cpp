// Native events of the order lane applied to a registry: order and trade records, the broker's
// insert and cancel refusals, instrument status changes, and the requests in flight they settle.
#include "adapters/ctp/services/orders/order_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/ctp_account_records.hpp"
#include "../support/ctp_order_records.hpp"

namespace ctp_order_events_test {
using namespace tessaro::adapters::ctp::domain::orders;
using namespace tessaro::adapters::ctp::services::orders;
using tessaro::adapters::ctp::native::CtpNativeEvent;
using tessaro_test::ctp_orders::native_instrument;
using tessaro_test::ctp_orders::native_order;
using tessaro_test::ctp_orders::native_trade;
using tessaro_test::ctp_orders::NativeRecord;
using tessaro_test::ctp_records::put_i32;
using tessaro_test::ctp_records::put_text;
using Status = ozmira_shared::nats::nats_payload::CanonicalOrderStatus;

// The broker's refusal of request `request_id`'s order `order_ref`.
NativeRecord refusal(std::int32_t error_id, const std::string& order_ref = "42",
                     const std::string& broker = "9999", const std::string& number = "") {
    // The fields take 11, 13, 13, 9 and 21 bytes, which ends the text at byte 67. One byte of
    // padding puts the 32-bit error id at 68, and the record ends at 72.
    NativeRecord record(72, 0);
    put_text(record, 0, 11, broker);
    put_text(record, 11, 13, "00012345");
    put_text(record, 24, 13, order_ref);
    put_text(record, 37, 9, "SHFE");
    // Empty by default: the refusal then names no exchange order number and cannot contradict the
    // one the order holds.
    put_text(record, 46, 21, number);
    put_i32(record, 68, error_id);
    return record;
}

NativeRecord instrument_status(const std::string& exchange, const std::string& instrument,
                               std::int32_t status) {
    // The exchange and instrument fill bytes 0 to 89. The status follows at 92, the next multiple
    // of four, and completes the 96 bytes.
    NativeRecord record(96, 0);
    put_text(record, 0, 9, exchange);
    put_text(record, 9, 81, instrument);
    put_i32(record, 92, status);
    return record;
}

// A request id of 0, the default, stands for an event that does not say which request it answers.
// Several tests below depend on that difference.
CtpNativeEvent event(std::uint32_t kind, NativeRecord payload, std::int32_t request_id = 0) {
    return CtpNativeEvent{std::move(payload), kind, 0, request_id, true};
}

// The session's registry with "client-1" (order ref 42, 3 lots) sent, its insert in flight as
// request 5 of operation "op-1", and a cancel of it in flight as request 6.
struct EventsFixture {
    EventsFixture() {
        // The last used reference is 41, so the registered order with reference 42 is the next in
        // line.
        auto made = new_ctp_order_registry("ctp-1", "00012345", "20260105", "41");
        registry = std::move(*made);
        // These match the defaults in refusal(), so an unedited refusal belongs to the session's
        // account.
        registry.broker_id = "9999";
        registry.investor_id = "00012345";
        EXPECT_TRUE(tessaro::adapters::ctp::domain::marketdata::insert_ctp_catalogue_entry(
            catalogue, native_instrument()));
        // EXPECT is used because the fatal ASSERT macros return from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(register_ctp_order(registry, "client-1",
                                       tessaro_test::ctp_orders::sent_native_order()));
        // The third member tells a cancel from an insert: false here, true for request 6. The
        // operation id is present on the insert only, and a refusal of that insert has to carry it
        // on.
        registry.in_flight_requests[5] = {"client-1", "op-1", false, {}};
        registry.in_flight_requests[6] = {"client-1", std::nullopt, true, {}};
    }
    // Applies one event and folds the result into a string: "ok" for success, otherwise the
    // error's key. The registry is changed in place, so tests look at it afterwards.
    std::string handle(const CtpNativeEvent& native) {
        auto handled = handle_ctp_order_event(registry, native, catalogue);
        return handled ? "ok" : handled.error().error_key.value_or("");
    }
    const CtpOrderEntry& order() const { return registry.orders.at("client-1"); }

    CtpOrderRegistry registry;
    tessaro::adapters::ctp::domain::marketdata::CtpInstrumentCatalogue catalogue;
};

TEST(CtpOrderEvents, OrderRecordsMoveTheOrderAndSettleItsRequests) {
    EventsFixture f;
    // Working: the insert is answered, the cancel still waits.
    ASSERT_EQ(f.handle(event(kCtpOrderEventKind, native_order("42", "  77", '3', 0))), "ok");
    EXPECT_EQ(f.order().progress.status, Status::working);
    EXPECT_EQ(f.registry.changed_orders, (std::set<std::string, std::less<>>{"client-1"}));
    // The working order answers insert request 5 and leaves cancel request 6 waiting. An order
    // that still works says nothing about whether its cancel will succeed.
    EXPECT_EQ(f.registry.in_flight_requests.size(), 1u);
    EXPECT_TRUE(f.registry.in_flight_requests.contains(6));
    // A settled insert is simply removed, while a settled cancel is moved to the answered
    // requests, as the second half shows.
    EXPECT_TRUE(f.registry.answered_requests.empty());

    // Cancelled: the cancel is answered and kept among the answered requests.
    ASSERT_EQ(f.handle(event(kCtpOrderRowKind, native_order("42", "  77", '5', 0))), "ok");
    EXPECT_EQ(f.order().progress.status, Status::cancelled);
    EXPECT_TRUE(f.registry.in_flight_requests.empty());
    EXPECT_TRUE(f.registry.answered_requests.contains(6));
}

// A trade names its order by the exchange's number, which the order does not have until its own
// record arrives. The three steps are a trade that comes too early, the order record that releases
// it, and a trade that arrives twice.
TEST(CtpOrderEvents, AnEarlyTradeWaitsForItsOrderAndAReplayedOneChangesNothing) {
    EventsFixture f;
    ASSERT_EQ(f.handle(event(kCtpTradeEventKind, native_trade("  901", 1))), "ok");
    EXPECT_TRUE(f.registry.pending_fills.empty()) << "parked until its order is numbered";
    EXPECT_TRUE(f.registry.changed_orders.empty());
    EXPECT_TRUE(f.registry.fills_changed) << "the positions moved";

    ASSERT_EQ(f.handle(event(kCtpOrderEventKind, native_order("42", "  77", '1', 1))), "ok");
    // The order record brings the number 77 that the parked trade refers to, and the trade becomes
    // a pending fill under the order's own key.
    ASSERT_EQ(f.registry.pending_fills.size(), 1u);
    EXPECT_EQ(f.registry.pending_fills[0].order_reference, "client-1");
    EXPECT_EQ(f.registry.pending_fills[0].fill.trade_id, "  901");

    ASSERT_EQ(f.handle(event(kCtpTradeEventKind, native_trade("  902", 2))), "ok");
    // One lot from trade 901 and two from 902 make the 3 ordered, so the trades alone fill the
    // order without a further order record.
    EXPECT_EQ(f.order().progress.status, Status::filled);
    EXPECT_EQ(f.registry.pending_fills.size(), 2u);
    EXPECT_TRUE(f.registry.in_flight_requests.empty()) << "a filled order settles its cancel";

    // Cleared before the copy is taken, so a replay that set it again would make the two
    // registries differ.
    f.registry.fills_changed = false;
    const auto before = f.registry;
    // The replay comes with the row kind and the first delivery with the event kind. The same
    // trade must be recognised across both and not counted twice.
    ASSERT_EQ(f.handle(event(kCtpTradeRowKind, native_trade("  902", 2))), "ok");
    EXPECT_EQ(f.registry, before) << "the same trade twice";
}

TEST(CtpOrderEvents, EventsTheRegistryCannotTakeAreRefused) {
    EventsFixture f;
    NativeRecord short_order = native_order();
    // One byte short of 224: the size is refused although the fields that remain are valid.
    short_order.pop_back();
    NativeRecord unknown = native_order();
    // The catalogue holds ag2502 alone, so a record for ag2503 has no instrument to be converted
    // with.
    put_text(unknown, 37, 81, "ag2503");
    NativeRecord unknown_trade = native_trade();
    put_text(unknown_trade, 37, 81, "ag2503");
    struct Case {
        const char* name;
        CtpNativeEvent native;
        const char* key;
    };
    // Request 6 is a cancel, so an insert refusal that names it does not fit. Reference 43 belongs
    // to no registered order. An error id of 0 reports no error and therefore cannot be a refusal.
    const Case cases[] = {
        {"kind 24", event(24, native_order()), "CT0001.reconciliationRequired"},
        {"kind 8", event(8, native_order()), "CT0001.reconciliationRequired"},
        {"223 bytes", event(kCtpOrderEventKind, short_order), "CT0001.nativeIncompatible"},
        {"an unknown instrument", event(kCtpOrderEventKind, unknown),
         "CT0001.reconciliationRequired"},
        {"a trade of an unknown instrument", event(kCtpTradeEventKind, unknown_trade),
         "CT0001.reconciliationRequired"},
        {"error id 0", event(kCtpInsertErrorKind, refusal(0), 5), "CT0001.nativeFailure"},
        {"another broker", event(kCtpInsertErrorKind, refusal(31, "42", "8888"), 5),
         "CT0001.accountAuthority"},
        {"an insert refusal answering a cancel", event(kCtpInsertErrorKind, refusal(31), 6),
         "CT0001.reconciliationRequired"},
        {"a refusal of no order", event(kCtpInsertErrorKind, refusal(31, "43")),
         "CT0001.reconciliationRequired"},
        {"a status beyond '6'",
         event(kCtpInstrumentStatusKind, instrument_status("SHFE", "ag2502", '7')),
         "CT0001.reconciliationRequired"},
        {"a status without exchange",
         event(kCtpInstrumentStatusKind, instrument_status("", "ag2502", '2')),
         "CT0001.reconciliationRequired"},
    };
    // The rows share one fixture, which works because each refusal must leave the registry
    // untouched. The comparison after each row checks that, so an earlier row cannot influence a
    // later one.
    for (const Case& c : cases) {
        const auto before = f.registry;
        EXPECT_EQ(f.handle(c.native), c.key) << c.name;
        EXPECT_EQ(f.registry, before) << c.name;
    }
}

TEST(CtpOrderEvents, TheBrokersRefusalsBecomeStoredOutcomes) {
    {
        // An insert refused: rejected, the operation named, every insert of the order dropped.
        EventsFixture f;
        // A second insert of the same order, not named by the refusal. It has to go too: of
        // requests 5, 6 and 7, the cancel 6 is left.
        f.registry.in_flight_requests[7] = {"client-1", std::nullopt, false, {}};
        ASSERT_EQ(f.handle(event(kCtpInsertErrorKind, refusal(31, "42", ""), 5)), "ok")
            << "an empty broker id is the session's";
        EXPECT_EQ(f.order().progress.status, Status::rejected);
        ASSERT_TRUE(f.order().last_error);
        const auto& fields = f.order().last_error->error_fields;
        // The operation id is taken from request 5, the one the refusal answers, so the caller can
        // match the stored error to its operation.
        EXPECT_NE(std::find(fields.begin(), fields.end(),
                            ozmira_shared::error::ApiErrorField{"order_operation_id", "op-1"}),
                  fields.end());
        EXPECT_EQ(f.registry.in_flight_requests.size(), 1u);
        EXPECT_TRUE(f.registry.in_flight_requests.contains(6)) << "the cancel stays";
        EXPECT_TRUE(f.registry.changed_orders.contains("client-1"));
    }
    {
        // An insert refusal of an order already working contradicts it.
        EventsFixture f;
        ASSERT_EQ(f.handle(event(kCtpOrderEventKind, native_order("42", "  77", '3', 0))), "ok");
        const auto before = f.registry;
        // The order was already accepted, so a later refusal of its insert cannot be true. It is
        // reported as a contradiction and the working order stays as it is.
        EXPECT_EQ(f.handle(event(kCtpInsertErrorKind, refusal(31))),
                  "CT0001.reconciliationRequired");
        EXPECT_EQ(f.registry, before) << "nothing stored";
    }
    {
        // A cancel refused with its request id: answered, the order stays as it was.
        EventsFixture f;
        ASSERT_EQ(f.handle(event(kCtpOrderEventKind, native_order("42", "  77", '3', 0))), "ok");
        // Request id 6 says exactly which cancel was refused, so that request can be settled while
        // the order goes on working.
        ASSERT_EQ(f.handle(event(kCtpCancelErrorKind, refusal(26), 6)), "ok");
        EXPECT_EQ(f.order().progress.status, Status::working);
        EXPECT_TRUE(f.registry.answered_requests.contains(6));
        EXPECT_TRUE(f.registry.in_flight_requests.empty());
        // A second refusal of the answered request finds it there.
        EXPECT_EQ(f.handle(event(kCtpCancelErrorKind, refusal(26), 6)), "ok");
    }
    {
        // A cancel refused without request id while one is in flight: which is unknown.
        EventsFixture f;
        ASSERT_EQ(f.handle(event(kCtpOrderEventKind, native_order("42", "  77", '3', 0))), "ok");
        // Emptied because the working record has already marked the order; the check below then
        // shows that the refusal marked it again.
        f.registry.changed_orders.clear();
        // An error is returned and yet the registry changes: the order is flagged unresolved, the
        // error is stored and the order is marked as changed. A caller must not take an error from
        // this handler to mean that nothing happened.
        EXPECT_EQ(f.handle(event(kCtpCancelErrorKind, refusal(26, "42", "9999", "  77"))),
                  "CT0001.orderUnresolved");
        EXPECT_TRUE(f.order().unresolved);
        EXPECT_EQ(f.order().last_error->error_key, "CT0001.orderUnresolved");
        EXPECT_TRUE(f.registry.changed_orders.contains("client-1"));
        EXPECT_TRUE(f.registry.in_flight_requests.contains(6)) << "nothing leaves";
    }
    {
        // The same refusal with no cancel of the order in flight is an ordinary stored refusal.
        EventsFixture f;
        ASSERT_EQ(f.handle(event(kCtpOrderEventKind, native_order("42", "  77", '3', 0))), "ok");
        // With request 6 gone there is no open cancel the refusal could belong to. The same event
        // as in the block above is then stored as a plain error, and the order is not flagged.
        f.registry.in_flight_requests.erase(6);
        f.registry.changed_orders.clear();
        ASSERT_EQ(f.handle(event(kCtpCancelErrorKind, refusal(26, "42", "9999", "  77"))), "ok");
        EXPECT_FALSE(f.order().unresolved);
        EXPECT_EQ(f.order().progress.status, Status::working);
        ASSERT_TRUE(f.order().last_error);
        EXPECT_NE(f.order().last_error->error_key, "CT0001.orderUnresolved");
        EXPECT_TRUE(f.registry.changed_orders.contains("client-1"));
    }
    {
        // A refusal naming another exchange order number than the order's own contradicts it
        // and stores nothing.
        EventsFixture f;
        ASSERT_EQ(f.handle(event(kCtpOrderEventKind, native_order("42", "  77", '3', 0))), "ok");
        const auto before = f.registry;
        // The request id fits, but the number 78 is not the order's 77. The contradiction
        // outweighs the matching id, and even the cancel request stays in flight.
        EXPECT_EQ(f.handle(event(kCtpCancelErrorKind, refusal(26, "42", "9999", "  78"), 6)),
                  "CT0001.reconciliationRequired");
        EXPECT_EQ(f.registry, before);
    }
}

TEST(CtpOrderEvents, InstrumentStatusesAreKeptUpToTheirBound) {
    EventsFixture f;
    ASSERT_EQ(f.handle(event(kCtpInstrumentStatusKind, instrument_status("SHFE", "ag2502", '2'))),
              "ok");
    // The key is the pair of exchange and instrument, so equal instrument names on two exchanges
    // do not overwrite each other.
    EXPECT_EQ(f.registry.instrument_statuses.at({"SHFE", "ag2502"}), '2');

    std::map<CtpInstrumentKey, char> full;
    // Fills the map to its bound of 100000 directly, without going through events.
    for (int i = 0; i < 100'000; ++i) full.emplace(CtpInstrumentKey{"X", std::to_string(i)}, '0');
    EXPECT_TRUE(store_ctp_instrument_status(full, {"X", "7"}, '2')) << "a known key is updated";
    EXPECT_EQ(full.at({"X", "7"}), '2');
    // The bound limits the number of keys, not of updates: "7" was accepted because it adds no
    // entry, while this new key would be number 100001. The map is left at its old size.
    auto refused = store_ctp_instrument_status(full, {"X", "new"}, '2');
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_key, "CT0001.callbackOverflow");
    EXPECT_EQ(full.size(), 100'000u);
}

}  // namespace ctp_order_events_test
