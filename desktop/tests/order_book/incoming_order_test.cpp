// A worker's order update from the book to everyone who hears of it: whether it is stored (stale
// rules, identity, CTP merge with the time it keeps, trade date), and for each outcome what the
// alerts, "trade:orders", the operation journal, the audit trail and "sys:error" receive.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "order_book_fixture.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/orders_services/order_audit_persistence.hpp"
#include "services/orders_services/order_update_emit.hpp"
#include "state/orders_state/order_alert_state.hpp"
#include "state/orders_state/order_operation_state.hpp"
#include "state/orders_state/order_state_emitters.hpp"
#include "test_app.hpp"

namespace {

namespace np = ozmira_shared::nats::nats_payload;
namespace ost = ozmira_halvo::state::orders_state;
using namespace ozmira_halvo::test_support;
using Kind = ost::IncomingOrderResult::Kind;
using S = np::CanonicalOrderStatus;

// The book with everything an update reaches: alerts, the audit trail, a journal whose queue the
// test reads, the pushes recorded by topic, a signed-in user.
struct UpdateRig {
    // The states are managed before the sign-in at the end, so the app already holds the book,
    // alerts, trail, journal and event bus when a user appears. The event bus callback captures
    // this, so the rig has to stay where it was built; its mutex member already rules out copying
    // and moving it.
    UpdateRig() {
        test.app.manage(book);
        test.app.manage(alerts);
        test.app.manage(trail);
        test.app.manage(
            std::make_shared<ozmira_halvo::services::orders_services::OrderAuditPersistence>(
                trail, [] { return std::uint64_t{1'700'000'000'000}; }));
        // The journal gets the sending end and the rig keeps the receiving one. Nothing here runs
        // the commands, so they wait in the queue until observed() takes them out.
        auto [sender, receiver] = ozmira_shared::async::unbounded<ost::JournalRequest>();
        journal->commands = std::move(sender);
        journal_queue.emplace(std::move(receiver));
        test.app.manage(journal);
        test.app.manage(std::make_shared<ozmira_halvo::outbound_events::AppEventBus>(
            [this](const std::optional<std::string>&, std::string_view topic,
                   std::string_view json) {
                // The callback gets string views, which need not outlive the call, so it stores
                // its own strings. The lock is the one pushed_on() takes, since a push may come
                // from another thread than the test's.
                std::lock_guard lock(pushed_mutex);
                pushed.emplace_back(std::string(topic), std::string(json));
            }));
        (void)broker.sign_in();
    }

    // Takes an update down the whole path: first into the book and the alerts, then out to the
    // listeners. The returned record tells what the first step decided, while pushed_on(), trail
    // and observed() tell what the second one sent.
    ost::OrderEmitRecord apply(np::Order order, bool ctp) {
        auto record = ost::order_state_apply_and_alert(test.app, std::move(order), ctp);
        // The emit step takes its record by move, so it gets a copy and the caller can still read
        // the result and its view.
        auto copy = record;
        ozmira_halvo::services::orders_services::emit_orders_changed(test.app, std::move(copy),
                                                                     std::string("vkm"));
        return record;
    }
    // Returns copies in the order they were pushed. Nothing is removed, so a second call returns
    // the earlier pushes again along with the new ones.
    std::vector<std::string> pushed_on(std::string_view topic) {
        std::lock_guard lock(pushed_mutex);
        std::vector<std::string> out;
        for (const auto& [t, json] : pushed)
            if (t == topic) out.push_back(json);
        return out;
    }
    // The orders the journal was handed, in order.
    std::vector<ost::journal_command::OrderEmitted> observed() {
        // Unlike pushed_on(), this empties the queue: a second call returns only what was sent in
        // between. Commands of another kind are taken out too and dropped.
        std::vector<ost::journal_command::OrderEmitted> out;
        while (auto request = journal_queue->try_recv())
            if (auto* emitted = std::get_if<ost::journal_command::OrderEmitted>(&request->command))
                out.push_back(*emitted);
        return out;
    }

    // Declared first and so destroyed last, because broker is built on it and would otherwise
    // outlive what it works with.
    TestApp test;
    BrokerApp broker{test};
    std::shared_ptr<ost::OrderState> book = std::make_shared<ost::OrderState>();
    std::shared_ptr<ost::OrderAlertState> alerts = std::make_shared<ost::OrderAlertState>();
    std::shared_ptr<ost::OrderAuditState> trail = std::make_shared<ost::OrderAuditState>();
    std::shared_ptr<ost::OrderOperationState> journal =
        std::make_shared<ost::OrderOperationState>();
    // Empty until the constructor body makes the channel, as both ends come into being together
    // there.
    std::optional<ozmira_shared::async::Receiver<ost::JournalRequest>> journal_queue;
    std::mutex pushed_mutex;
    std::vector<std::pair<std::string, std::string>> pushed;
};

// A null time leaves the order's own time as it was, which for book_order() is none. The status is
// overwritten even by nullopt.
np::Order timed(np::Order order, std::optional<S> status, const char* last_updated) {
    order.status = status;
    if (last_updated != nullptr) order.last_updated_time = last_updated;
    return order;
}

// An order that can be recognised without a client order id, by connection, account, trade date,
// exchange and the two broker-side ids. Passing nullopt gives an update that carries just that
// identity; the assignment below replaces the empty text book_order() was given with no value at
// all.
np::Order ctp(const std::optional<std::string>& client_order_id) {
    auto order = book_order(client_order_id.value_or(""), "ctp-1", "8800");
    order.client_order_id = client_order_id;
    order.trade_date = "20260317";
    order.exchange_name = "SHFE";
    order.broker_order_id = "1042";
    order.original_order_id = "OS-5";
    // The remaining quantities expected below come from these lots: with 3 filled, 5 - 3 = 2
    // remain.
    order.lots = 5;
    return order;
}

// One table covers the three outcomes. The columns state what goes in and the kind expected; the
// loop derives from the kind alone how many pushes, audit events, journal commands and sequence
// numbers there must be. A row adds a check where the stored order itself has something to show.
TEST(IncomingOrder, EachOutcomeReachesWhoItShould) {
    struct Row {
        const char* what;
        // Stored with the same CTP flag as the incoming update, and expected to be stored without
        // trouble; otherwise stored_view() fails the test.
        std::vector<np::Order> before;
        np::Order incoming;
        bool ctp_identity;
        Kind kind;
        std::function<void(const np::Order& stored)> check;
    };
    // Five seconds apart, so that rows can put the update before, after or level with the stored
    // order.
    const char* t1 = "2026-03-17T01:30:00Z";
    const char* t2 = "2026-03-17T01:30:05Z";
    auto filled3 = ctp("CL-9");
    filled3.amount_filled = 3;
    filled3.average_price = 10.5;
    // Deliberately poorer than filled3: no client order id, no average price and a smaller fill, 1
    // against 3. Whatever the merged order has beyond that must come from the stored one.
    auto partial1 = ctp(std::nullopt);
    partial1.amount_filled = 1;
    partial1.status = S::working;
    auto rejected = ctp("CL-9");
    rejected.status = S::rejected;
    auto cancelled = ctp("CL-9");
    cancelled.status = S::cancelled;
    auto now_filled = ctp(std::nullopt);
    now_filled.status = S::filled;
    // Both times are set here, while partial1_at_t2 below sets just the last update. That
    // difference shows whether the submit time is carried over on its own.
    auto filled3_at_t1 = filled3;
    filled3_at_t1.last_updated_time = t1;
    filled3_at_t1.submit_time = t1;
    auto partial1_at_t2 = partial1;
    partial1_at_t2.last_updated_time = t2;
    auto bad_date = book_order("D1");
    bad_date.trade_date = "17/03/2026";
    // The error rides on an otherwise ordinary working order, so the update is stored and its
    // error must come through to the journal unchanged.
    auto with_error = book_order("E1");
    with_error.error = ozmira_shared::domain::orders::order_error("brokerRefused");

    const std::vector<Row> rows = {
        {"submitted after working, though later",
         {timed(book_order("O1"), S::working, t1)},
         timed(book_order("O1"), S::submitted, t2),
         false,
         Kind::ignored,
         nullptr},
        {"older than the stored update",
         {timed(book_order("O1"), S::working, t2)},
         timed(book_order("O1"), S::filled, t1),
         false,
         Kind::ignored,
         nullptr},
        {"an equal time passes",
         {timed(book_order("O1"), S::working, t1)},
         timed(book_order("O1"), S::filled, t1),
         false,
         Kind::stored,
         [](const np::Order& o) { EXPECT_EQ(o.status, S::filled); }},
        {"no time at all passes",
         {timed(book_order("O1"), S::working, t2)},
         timed(book_order("O1"), S::cancelled, nullptr),
         false,
         Kind::stored,
         nullptr},
        {"a scoped order with a blank account",
         {},
         book_order("O1", "c1", " "),
         false,
         Kind::failed,
         nullptr},
        {"the same without a connection",
         {},
         book_order("O1", std::nullopt, " "),
         false,
         Kind::stored,
         nullptr},
        {"a padded client order id reaches the same entry",
         {book_order(" O1 ")},
         timed(book_order("O1"), S::filled, nullptr),
         false,
         Kind::stored,
         [](const np::Order& o) { EXPECT_EQ(o.client_order_id, "O1"); }},
        {"CTP: fills kept, the entry found by identity",
         {filled3},
         partial1,
         true,
         Kind::stored,
         [](const np::Order& o) {
             // The update brought no id, no price and 1 filled, so these three values are the
             // stored order's. The status is neither side's: the update said working, but 3 of 5
             // lots are filled, which makes it part_filled with 2 remaining.
             EXPECT_EQ(o.client_order_id, "CL-9");
             EXPECT_EQ(o.amount_filled, 3);
             EXPECT_EQ(o.average_price, 10.5);
             EXPECT_EQ(o.status, S::part_filled);
             EXPECT_EQ(o.remaining_qty, 2);
         }},
        {"CTP: a rejected order stays rejected",
         {rejected},
         partial1,
         true,
         Kind::stored,
         [](const np::Order& o) {
             // The incoming status is working with 1 lot filled, yet the rejection wins. Nothing
             // remains on an ended order, so the quantity is 0 and not 5 - 1 = 4.
             EXPECT_EQ(o.status, S::rejected);
             EXPECT_EQ(o.remaining_qty, 0);
         }},
        {"CTP: an ended order may still fill",
         {cancelled},
         now_filled,
         true,
         Kind::stored,
         [](const np::Order& o) {
             // Unlike a rejection, a stored cancellation gives way to a fill. Neither order states
             // a filled amount, and still 0 remains, since the order has ended.
             EXPECT_EQ(o.status, S::filled);
             EXPECT_EQ(o.remaining_qty, 0);
         }},
        {"CTP: an update without a time keeps the stored order's",
         {filled3_at_t1},
         partial1,
         true,
         Kind::stored,
         [&](const np::Order& o) {
             // The two times are kept together: the update had neither, so both are the stored
             // order's.
             EXPECT_EQ(o.last_updated_time, t1);
             EXPECT_EQ(o.submit_time, t1);
         }},
        {"CTP: an update with a time of its own shows it",
         {filled3_at_t1},
         partial1_at_t2,
         true,
         Kind::stored,
         [&](const np::Order& o) {
             // The stored submit time is not mixed with the update's own time, so the order shows
             // t2 and no submit time.
             EXPECT_EQ(o.last_updated_time, t2);
             EXPECT_FALSE(o.submit_time);
         }},
        {"without the CTP flag no identity merge",
         {filled3},
         partial1,
         false,
         Kind::failed,
         nullptr},
        {"the trade date rewritten",
         {},
         ctp("CL-9"),
         true,
         Kind::stored,
         [](const np::Order& o) { EXPECT_EQ(o.trade_date, "2026-03-17"); }},
        {"a trade date in no known form dropped",
         {},
         bad_date,
         false,
         Kind::stored,
         [](const np::Order& o) { EXPECT_FALSE(o.trade_date); }},
        {"the worker's error handed to the journal", {}, with_error, false, Kind::stored, nullptr},
    };

    // Each row gets a fresh rig, so the counts below start from nothing and no row depends on
    // another.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        UpdateRig rig;
        // These go straight into the book and not through apply(), so they leave no push, audit
        // event or journal command. The counts below belong to the incoming update alone.
        for (const auto& order : row.before) (void)stored_view(*rig.book, order, row.ctp_identity);
        const auto before_seq = rig.book->snapshot().last_seq;
        const auto record = rig.apply(row.incoming, row.ctp_identity);
        ASSERT_EQ(record.result.kind, row.kind);
        const bool stored = row.kind == Kind::stored;
        // An ignored or failed update must not use up a number.
        EXPECT_EQ(rig.book->snapshot().last_seq, before_seq + (stored ? 1 : 0));
        EXPECT_EQ(rig.pushed_on("trade:orders").size(), stored ? 1U : 0U);
        EXPECT_EQ(rig.trail->events().size(), stored ? 1U : 0U);
        const auto errors = rig.pushed_on("sys:error");
        // An ignored update is dropped silently; a failed one is reported. The failing rows are a
        // connection with a blank account, and an order without a client order id when the CTP
        // identity may not stand in for it.
        ASSERT_EQ(errors.size(), row.kind == Kind::failed ? 1U : 0U);
        if (!errors.empty()) {
            EXPECT_NE(errors[0].find("OR0001.identityIncomplete"), std::string::npos) << errors[0];
        }
        const auto observed = rig.observed();
        ASSERT_EQ(observed.size(), stored ? 1U : 0U);
        // The lines below read the view and the journal's first command, which are expected for a
        // stored update alone.
        if (!stored) continue;
        EXPECT_EQ(record.result.view->seq, before_seq + 1);
        // No row sets this field, so a value above zero shows it was stamped on the way in.
        EXPECT_GT(record.result.view->order.latency.backend_received_ms, 0U);
        EXPECT_EQ(observed[0].adapter_type, "vkm");
        EXPECT_EQ(observed[0].order.error, row.incoming.error);
        if (row.check) row.check(record.result.view->order);
        // The rows with an order beforehand have one, and the update must land on it instead of
        // adding a second. Without one, the update itself makes the single entry.
        EXPECT_EQ(rig.book->snapshot().orders.size(), row.before.empty() ? 1U : row.before.size());
    }
}

// A CTP order the program sent, which a worker published only as submitted before it went, and the
// broker's report of it after the next login, which the new worker publishes under the order's
// "ctp:" id: the native identity both carry (front, session and order reference) makes them one
// row, under the client order id it was sent with; any other identity is another order.
TEST(IncomingOrder, ACtpOrderReadAgainUnderItsCtpIdIsTheRowItWasSentAs) {
    // Both texts open with connection, account and trade date. This one goes on with the front,
    // session and order reference, while the next has the exchange and the broker order id that
    // ctp() sets.
    const std::string native = R"(ctp:["ctp-1","8800","20260317",1,7,"3"])";
    const std::string read_id = R"(ctp:["ctp-1","8800","20260317","SHFE","1042"])";
    // Without the two broker-side ids the stored row cannot be matched by them. The related order
    // id is the one link left to the later report.
    const auto sent = [&] {
        auto order = ctp("CL-9");
        order.broker_order_id.reset();
        order.original_order_id.reset();
        order.status = S::submitted;
        order.last_updated_time = "2026-03-17T01:30:00Z";
        order.related_order_id = native;
        return order;
    };
    // The report carries read_id in its client, order and original order ids, so none of them
    // equals CL-9. It fills 5 of 5 lots and brings no time.
    const auto read_again = [&](const std::string& related, const std::string& account) {
        auto order = ctp(read_id);
        order.order_id = read_id;
        order.original_order_id = read_id;
        order.trader_account = account;
        order.status = S::filled;
        order.amount_filled = 5;
        order.related_order_id = related;
        return order;
    };
    // The same sent order with that link taken away, to show that equal account and date do not
    // join two orders.
    auto unnamed = sent();
    unnamed.related_order_id.reset();
    const struct {
        const char* what;
        np::Order stored;
        np::Order incoming;
        bool ctp_identity;
        // How many entries the book holds afterwards: 1 when the report joined the sent order, 2
        // when it became an order of its own. For example, session 8 instead of 7 gives 2.
        std::size_t rows;
        std::string client_order_id;  // of the incoming update's row
    } rows[] = {
        {"the same native identity", sent(), read_again(native, "8800"), true, 1, "CL-9"},
        {"another session's order", sent(),
         read_again(R"(ctp:["ctp-1","8800","20260317",1,8,"3"])", "8800"), true, 2, read_id},
        {"another account's", sent(), read_again(native, "8801"), true, 2, read_id},
        {"a connection of another broker", sent(), read_again(native, "8800"), false, 2, read_id},
        {"a sent row that names no native identity", unnamed, read_again(native, "8800"), true, 2,
         read_id},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        UpdateRig rig;
        (void)stored_view(*rig.book, row.stored, row.ctp_identity);
        const auto record = rig.apply(row.incoming, row.ctp_identity);
        // A report that matches nothing is still stored; it just keeps its own id.
        ASSERT_EQ(record.result.kind, Kind::stored);
        EXPECT_EQ(record.result.view->order.client_order_id, row.client_order_id);
        EXPECT_EQ(record.result.view->order.status, S::filled);
        // The broker's report carries no time: the row it settles keeps the time it was sent at.
        EXPECT_EQ(
            record.result.view->order.last_updated_time,
            row.rows == 1 ? std::optional<std::string>("2026-03-17T01:30:00Z") : std::nullopt);
        EXPECT_EQ(rig.book->snapshot().orders.size(), row.rows);
        // The journal hears of the order under the id it was sent with, and settles it.
        const auto observed = rig.observed();
        // The sent order was put into the book directly, so the one command here is the report's.
        ASSERT_EQ(observed.size(), 1U);
        EXPECT_EQ(observed[0].order.client_order_id, row.client_order_id);
    }
}

TEST(IncomingOrder, AStoredUpdateMovesTheAlertsItConcerns) {
    UpdateRig rig;
    auto alert =
        ost::new_order_alert(ozmira_halvo::domain::tessaro_dm::OrderAlertAction::submit,
                             ozmira_halvo::domain::tessaro_dm::OrderAlertMatchKey::client_order_id,
                             "O1", "O1", {}, "A1", {}, {}, {}, 30'000, 1'700'000'000'000);
    // Equal to the connection book_order() uses by default, so the alert and the order below agree
    // on connection, account and client order id.
    alert.connection_id = "c1";
    (void)rig.alerts->register_alert(std::move(alert));

    // A refused update touches no alert.
    const auto refused = rig.apply(book_order("O1", "c1", ""), false);
    // The client order id and connection are the alert's own, but the empty account leaves the
    // identity incomplete, so the update fails before it can move the alert.
    EXPECT_TRUE(refused.changed_alerts.empty());
    const auto record = rig.apply(book_order("O1"), false);
    ASSERT_EQ(record.changed_alerts.size(), 1U);
    EXPECT_EQ(record.changed_alerts[0].alert.latest_status, S::working);
    // Counts both calls to apply(), so it also shows that the refused update pushed nothing on
    // this topic.
    EXPECT_EQ(rig.pushed_on("trade:order-alerts").size(), 1U);
    EXPECT_TRUE(record.owner_profile);
}

}  // namespace
