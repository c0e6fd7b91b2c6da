// The order book's own rules: the snapshot and its numbering, the two finds, the overlays' owner
// and resets, how a view shows outcome-unknown markers, the connection purge and the fill match.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "order_book_fixture.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "state/orders_state/order_state.hpp"
#include "state/orders_state/order_state_emitters.hpp"
#include "test_app.hpp"

namespace {

namespace np = ozmira_shared::nats::nats_payload;
namespace orders = ozmira_shared::domain::orders;
using namespace ozmira_halvo::test_support;
using ozmira_halvo::state::orders_state::OrderState;

TEST(OrderBook, TheSnapshotNumbersFromOneInTheOrderOfChange) {
    OrderState book;
    const auto empty = book.snapshot();
    EXPECT_EQ(empty.last_seq, 0U);
    EXPECT_TRUE(empty.orders.empty());
    // The empty book is written with its zero and an empty list; neither member is left out.
    EXPECT_EQ(ozmira_shared::codec::write_text(empty).value_or(""), R"({"lastSeq":0,"orders":[]})");

    (void)stored_view(book, book_order("B"));
    (void)stored_view(book, book_order("A"));
    (void)stored_view(book, book_order("B"));  // a change of B: B moves after A
    const auto snapshot = book.snapshot();
    // Three stores took the numbers 1, 2 and 3. B's second update replaced its 1 with 3, so the
    // number counts changes, not orders, and sorting by it puts A (2) before B (3).
    EXPECT_EQ(snapshot.last_seq, 3U);
    ASSERT_EQ(snapshot.orders.size(), 2U);
    EXPECT_EQ(snapshot.orders[0].order.client_order_id, "A");
    EXPECT_EQ(snapshot.orders[0].seq, 2U);
    EXPECT_EQ(snapshot.orders[1].order.client_order_id, "B");
    EXPECT_EQ(snapshot.orders[1].seq, 3U);
}

// The page's ticket names its orders "<user>|<epoch ms>", longer than a short text's inline room:
// every update of one order is one entry under its own id, whatever the id's length.
TEST(OrderBook, EveryUpdateOfAnOrderIsOneEntryUnderItsIdWhateverItsLength) {
    // A short id, one with a bar and a long number, and one padded with two spaces on either side,
    // so that length and trimming are both covered.
    for (const std::string id :
         {"T-1", "trader one|1798652835621", "  a client id of some length  "}) {
        SCOPED_TRACE(id);
        OrderState book;
        // For the padded id the first character is at 2 and the last at 27, so 27 - 2 + 1 = 26
        // characters remain. The other two ids come out unchanged.
        const std::string trimmed = id.substr(
            id.find_first_not_of(' '), id.find_last_not_of(' ') - id.find_first_not_of(' ') + 1);
        // The key is a JSON array written as text, such as ["c1","A1","client_order_id:T-1"]. The
        // quoting keeps the parts apart whatever characters an id contains.
        EXPECT_EQ(ozmira_halvo::state::orders_state::order_entry_key(book_order(id)),
                  ozmira_shared::codec::write_text(
                      std::vector<std::string>{"c1", "A1", "client_order_id:" + trimmed})
                      .value_or(""));
        // The statuses move forward and carry no times, so the stale rules let all three through
        // and the last one stands.
        for (const auto status : {np::CanonicalOrderStatus::sent, np::CanonicalOrderStatus::working,
                                  np::CanonicalOrderStatus::filled}) {
            auto update = book_order(id);
            update.status = status;
            (void)stored_view(book, update);
        }
        const auto snapshot = book.snapshot();
        // If the key came out differently from one update to the next, the book would hold two or
        // three entries here.
        ASSERT_EQ(snapshot.orders.size(), 1U);
        EXPECT_EQ(snapshot.orders[0].order.status, np::CanonicalOrderStatus::filled);
        EXPECT_TRUE(book.find_by_client_order_id(trimmed, "c1", "A1"));
    }
}

// A find returns an order only if exactly one fits. Two candidates give nothing, as picking one
// could name the wrong connection's or account's order.
TEST(OrderBook, FindsNameOneOrderOrNone) {
    OrderState book;
    (void)stored_view(book, book_order(" X1 ", "c1", "A1"));
    (void)stored_view(book, book_order("X1", "c2", "A1"));
    (void)stored_view(book, book_order("Y1", "c1", "A1"));
    (void)stored_view(book, book_order("Y1", "c1", "A2"));
    // The order id is a separate field from the client order id, and the second find, further
    // down, looks for that one.
    auto order_with_id = book_order("Z1", "c1", "A1");
    order_with_id.order_id = "N-7";
    (void)stored_view(book, order_with_id);

    struct Row {
        const char* what;
        std::string id;
        std::optional<std::string> connection, account;
        // Tells which candidate was found; nullopt means the find must return nothing.
        std::optional<std::string> found_connection;
    };
    const std::vector<Row> rows = {
        {"one id on two connections, none named", "X1", std::nullopt, std::nullopt, std::nullopt},
        {"the connection named", " X1", "c2", std::nullopt, "c2"},
        {"the other connection, the stored id padded", "X1 ", "c1", "A1", "c1"},
        {"two accounts of one connection", "Y1", "c1", std::nullopt, std::nullopt},
        {"the account named", "Y1", "c1", "A2", "c1"},
        {"only spaces", "   ", std::nullopt, std::nullopt, std::nullopt},
        {"unknown", "Q", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto found = book.find_by_client_order_id(row.id, row.connection, row.account);
        // X1 alone fits an order on c1 and another on c2 and so finds none, while naming c2 leaves
        // one. The padding is ignored both in the stored id and in the one asked for.
        EXPECT_EQ(found ? found->order.connection_id : std::nullopt, row.found_connection)
            << row.what;
    }
    EXPECT_EQ(book.find_by_order_id("N-7", "c1", "A1")->order.client_order_id, "Z1");
    EXPECT_FALSE(book.find_by_order_id("N-7", "c1", "A2"));
    EXPECT_FALSE(book.find_by_order_id("N-7 ", "c1", "A1"));  // order ids are not trimmed
    // A second order with the same order id, connection and account. The find that returned Z1
    // above now has two candidates and returns none.
    auto twin = book_order("Z2", "c1", "A1");
    twin.order_id = "N-7";
    (void)stored_view(book, twin);
    EXPECT_FALSE(book.find_by_order_id("N-7", "c1", "A1"));
}

TEST(OrderBook, AnOwnerChangeOrResetDropsTheOverlaysNotTheOrders) {
    OrderState book;
    (void)stored_view(book, book_order("O1"));
    book.bind_owner(std::string(64, 'a'));
    book.bind_owner(std::string(64, 'a'));
    // The 1 is from storing O1. The first binding used no number either, as there was no overlay
    // to drop.
    EXPECT_EQ(book.snapshot().last_seq, 1U);  // the same owner twice: nothing changed

    // An empty overlay: a reset uses no number, yet a projection prepared before it is stale.
    auto stale = book.prepare_operation_apply(unknown_operation("op-1", {"A1"}, {"O1"}));
    book.reset();
    EXPECT_EQ(book.snapshot().last_seq, 1U);
    EXPECT_FALSE(book.apply_operation_event(stale));

    // The default owner of book_operation() is the same text as the owner bound above, so this
    // projection belongs to the bound owner.
    auto amend = book_operation("op-2", {"A1"}, {"O1"});
    amend.amendment = orders::Amendment{};
    amend.amendment->chain_id = "chain-1";
    const auto calls = project(book, amend);
    ASSERT_EQ(calls.size(), 1U);
    ASSERT_EQ(calls[0].size(), 1U);
    EXPECT_EQ(calls[0][0].amendment->chain_id, "chain-1");
    // Taken after the projection, so that the step of one below is the owner change alone.
    const auto before = book.snapshot().last_seq;

    book.bind_owner(std::string(64, 'b'));
    const auto after = book.snapshot();
    // This time there was an overlay to drop, so the change takes a number, unlike the bindings
    // and the reset above.
    EXPECT_EQ(after.last_seq, before + 1);
    ASSERT_EQ(after.orders.size(), 1U);
    EXPECT_FALSE(after.orders[0].amendment);
    // The order itself was not updated, but its view lost the amendment. Its number is raised
    // along with the book's, so that it counts as changed.
    EXPECT_GE(after.orders[0].seq, after.last_seq);
}

TEST(OrderBook, AViewShowsTheMarkerOfTheSmallestOperationId) {
    OrderState book;
    (void)stored_view(book, book_order("O1"));
    // O1 has no error of its own and O2 has an unknown outcome from the worker. The two show the
    // marker differently below.
    auto own = book_order("O2");
    own.error = orders::outcome_unknown_error().with_field("detail", "the worker's own");
    (void)stored_view(book, own);

    // The ids differ in their first character, so a sorts before b. The operation of b is
    // projected first, so coming first does not decide which marker shows.
    const std::string a = "a1b2c3d4-0000-4000-8000-000000000001";
    const std::string b = "b1b2c3d4-0000-4000-8000-000000000001";
    (void)project(book, unknown_operation(b, {"A1"}, {"O1", "O2"}, "from b"));
    (void)project(book, unknown_operation(a, {"A1"}, {"O1", "O2"}, "from a"));

    const auto o1 = view_of(book, "O1");
    EXPECT_EQ(marker_operation_id(o1), a);
    // The text comes from the same operation as the id, so the marker is not pieced together from
    // two of them.
    EXPECT_NE(ozmira_shared::codec::write_text(*o1.order.error)->find("from a"), std::string::npos);
    // An order whose own error is an unknown outcome keeps its text, named by the marker.
    const auto o2 = view_of(book, "O2");
    // Here just the operation id is taken from the marker; the detail stays what the worker wrote.
    EXPECT_EQ(marker_operation_id(o2), a);
    EXPECT_NE(ozmira_shared::codec::write_text(*o2.order.error)->find("the worker's own"),
              std::string::npos);

    // a settles: b's marker shows.
    auto settled = unknown_operation(a, {"A1"}, {"O1", "O2"}, "from a");
    // The operation still carries its unknown error, but the account's acceptance, with its
    // reference, settles it for A1. That removes the marker of a and leaves the other operation's
    // alone.
    settled.account_results["A1"] = orders::ProviderStage::accepted;
    settled.account_references["A1"] = a;
    (void)project(book, settled);
    // The marker of b was hidden behind the one of a and not overwritten, so it can show again
    // without another projection.
    EXPECT_EQ(marker_operation_id(view_of(book, "O1")), b);
}

TEST(OrderBook, APurgeTakesTheConnectionWholeAndOnlyIt) {
    OrderState book;
    EXPECT_EQ(book.snapshot().last_seq, 0U);
    book.purge_connection("none");
    EXPECT_EQ(book.snapshot().last_seq, 1U);  // a purge of nothing still moves the number

    // Builds the broker-side ids from the order's id, so order 1 has B-1 and S-1 and the fills
    // below can be made to match. The trade date has eight digits here and dashes in the fill, and
    // the two must still meet.
    auto ctp_order = [](const std::string& connection, const std::string& id) {
        auto order = book_order(id, connection);
        order.trade_date = "20260317";
        order.exchange_name = "SHFE";
        order.broker_order_id = "B-" + id;
        order.original_order_id = "S-" + id;
        return order;
    };
    (void)stored_view(book, ctp_order("cA", "1"), true);
    (void)stored_view(book, ctp_order("cB", "2"), true);
    // Prepared before either purge. Its target is c1, the fixed connection of book_operation(),
    // although the order it names sits on cA.
    auto prepared = book.prepare_operation_apply(unknown_operation("op-1", {"A1"}, {"1"}));
    // Leaves the client order id out, so a result can come only from the identity match.
    auto fill_of = [](const std::string& connection, const std::string& id) {
        np::TradeFill fill;
        fill.connection_id = connection;
        fill.trader_account = "A1";
        fill.trade_date = "2026-03-17";
        fill.exchange_name = "SHFE";
        fill.broker_order_id = "B-" + id;
        fill.original_order_id = "S-" + id;
        return fill;
    };
    // Shows that the match works before the purge; without this, the empty result afterwards would
    // prove nothing.
    EXPECT_EQ(book.fill_client_order_id(fill_of("cA", "1")), "1");

    book.purge_connection("cA");
    const auto snapshot = book.snapshot();
    ASSERT_EQ(snapshot.orders.size(), 1U);
    EXPECT_EQ(snapshot.orders[0].order.connection_id, "cB");
    // The way from a fill's identity to its order must go along with the order, or the fill would
    // be given the id of an order no longer in the book. The entry of cB is untouched.
    EXPECT_FALSE(book.fill_client_order_id(fill_of("cA", "1")));
    EXPECT_EQ(book.fill_client_order_id(fill_of("cB", "2")), "2");
    // Prepared for connection c1, whose epoch the operation took: only a purge of c1 ends it.
    book.purge_connection("c1");
    // No order was ever stored on c1, yet its purge still makes the prepared projection stale.
    EXPECT_FALSE(book.apply_operation_event(prepared));
}

// A sign-out's clearing: every connection's orders go, and with them every way to reach them (a
// fill's identity, an id); the overlays stay for the orders a connection reports again.
TEST(OrderBook, AClearingTakesEveryOrderAndKeepsTheOverlaysForTheirReturn) {
    // The orders sit on two connections, cA and c1, and just O1 is stored with the CTP identity.
    // The clearing therefore has to reach across connections and both ways of finding an order.
    OrderState book;
    auto ctp_order = book_order("O1", "cA");
    ctp_order.trade_date = "20260317";
    ctp_order.exchange_name = "SHFE";
    ctp_order.broker_order_id = "B-1";
    ctp_order.original_order_id = "S-1";
    (void)stored_view(book, ctp_order, true);
    (void)stored_view(book, book_order("O2"));
    auto amend = book_operation("op-1", {"A1"}, {"O2"});
    amend.amendment = orders::Amendment{};
    amend.amendment->chain_id = "chain-1";
    ASSERT_EQ(project(book, amend).size(), 1U);
    const auto before = book.snapshot();
    ASSERT_EQ(before.orders.size(), 2U);

    book.clear_orders();
    const auto cleared = book.snapshot();
    EXPECT_TRUE(cleared.orders.empty());
    // The clearing takes one number however many orders go, here two.
    EXPECT_EQ(cleared.last_seq, before.last_seq + 1);
    np::TradeFill fill;
    fill.connection_id = "cA";
    fill.trader_account = "A1";
    fill.trade_date = "2026-03-17";
    fill.exchange_name = "SHFE";
    fill.broker_order_id = "B-1";
    fill.original_order_id = "S-1";
    // The fill repeats the stored identity of O1, so an identity entry left behind would return O1
    // here.
    EXPECT_FALSE(book.fill_client_order_id(fill));
    // With neither connection nor account named, the search is not narrowed, so an empty result
    // means O2 is gone everywhere.
    EXPECT_FALSE(book.find_by_client_order_id("O2", std::nullopt, std::nullopt));

    // The order reported again after the connection's login shows its amendment chain still.
    auto back = stored_view(book, book_order("O2"));
    ASSERT_TRUE(back.amendment);
    EXPECT_EQ(back.amendment->chain_id, "chain-1");
    // The numbering carries on after a clearing instead of starting again, so the returned order
    // is newer than anything in the earlier snapshot.
    EXPECT_GT(back.seq, before.last_seq);
}

TEST(OrderBook, AFillTakesTheClientOrderIdOfTheOrderItsIdentityFinds) {
    ozmira_halvo::test_support::TestApp test;
    auto book = std::make_shared<OrderState>();
    test.app.manage(book);
    auto order = book_order("CL-9", "ctp-1", "8800");
    order.trade_date = "2026-03-17";
    order.exchange_name = "SHFE";
    // The fills below have the same leading spaces, so these rows do not depend on how padding is
    // treated.
    order.broker_order_id = "  1042";
    order.original_order_id = "OS-5";
    (void)stored_view(*book, order, true);

    struct Row {
        const char* what;
        std::optional<std::string> trade_date;
        // The id the fill arrives with, followed by the one it must have afterwards. They differ
        // where an order was found and are equal where none was.
        std::optional<std::string> carried;
        std::optional<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"same identity, another id carried", "2026-03-17", "OTHER", "CL-9"},
        {"the date written as eight digits", "20260317", std::nullopt, "CL-9"},
        {"a date in no known form", "17.03.2026", "KEEP", "KEEP"},
        {"another day", "2026-03-18", std::nullopt, std::nullopt},
        {"no trade date", std::nullopt, "KEEP", "KEEP"},
    };
    // A match replaces the carried id, as OTHER becomes CL-9. Without one, the carried id stays,
    // or stays absent: KEEP remains KEEP, and the fill of another day still has none.
    for (const auto& row : rows) {
        np::TradeFill fill;
        fill.connection_id = "ctp-1";
        fill.trader_account = "8800";
        fill.trade_date = row.trade_date;
        fill.exchange_name = "SHFE";
        fill.broker_order_id = "  1042";
        fill.original_order_id = "OS-5";
        fill.client_order_id = row.carried;
        // Reaches the book through the app, which is why the test manages it there. The fill is
        // changed in place.
        ozmira_halvo::state::orders_state::enrich_fill_client_order_id(test.app, fill);
        EXPECT_EQ(fill.client_order_id, row.expected) << row.what;
        EXPECT_EQ(fill.trade_date, row.trade_date) << row.what;  // the fill's own text stays
    }
}

}  // namespace
