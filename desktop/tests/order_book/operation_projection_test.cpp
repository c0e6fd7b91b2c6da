// An operation's outcome projected onto the order book, batch by batch: markers of an unknown
// outcome appear once and go when the account settles, a definite error is written into the
// orders that carried the marker unless the broker accepted their account, amendments show with
// the orders they reach, and a reset or purge ends a projection prepared before it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "order_book_fixture.hpp"
#include "state/orders_state/order_state.hpp"

namespace {

namespace np = ozmira_shared::nats::nats_payload;
namespace orders = ozmira_shared::domain::orders;
using namespace ozmira_halvo::test_support;
using ozmira_halvo::state::orders_state::OrderState;

std::string numbered(int i) {
    char id[16];
    std::snprintf(id, sizeof id, "ID-%03d", i);
    return id;
}

std::vector<std::string> store_numbered(OrderState& book, int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) {
        ids.push_back(numbered(i));
        auto order = book_order(ids.back());
        order.status = np::CanonicalOrderStatus::queued;  // tells nothing of the outcome
        (void)stored_view(book, order);
    }
    return ids;
}

TEST(OperationProjection, AHundredOrdersWalkedInBatchesOfSixtyFour) {
    OrderState book;
    const auto ids = store_numbered(book, 100);
    const auto operation = unknown_operation("op-1", {"A1"}, ids);
    auto context = book.prepare_operation_apply(operation);
    const auto first_seq = book.snapshot().last_seq;

    // Two calls infer, the second also lays the markers; two more stamp; then it is done.
    const auto call1 = book.apply_operation_event(context);
    const auto call2 = book.apply_operation_event(context);
    const auto call3 = book.apply_operation_event(context);
    const auto call4 = book.apply_operation_event(context);
    const auto call5 = book.apply_operation_event(context);
    ASSERT_TRUE(call1 && call2 && call3 && call4);
    EXPECT_TRUE(call1->empty());
    EXPECT_TRUE(call2->empty());
    ASSERT_EQ(call3->size(), 64U);
    ASSERT_EQ(call4->size(), 36U);
    EXPECT_FALSE(call5);

    std::set<std::string> seen;
    std::uint64_t last = first_seq + 1;  // the floor the marker step raised
    for (const auto* call : {&*call3, &*call4})
        for (const auto& view : *call) {
            EXPECT_TRUE(seen.insert(*view.order.client_order_id).second);
            EXPECT_GT(view.seq, last);
            last = view.seq;
            EXPECT_EQ(marker_operation_id(view), "op-1");
        }
    EXPECT_EQ(seen.size(), 100U);
    EXPECT_EQ(book.snapshot().last_seq, last);

    // The same projection again: nothing changed, nothing shown, no number used.
    const auto again = project(book, operation);
    ASSERT_EQ(again.size(), 1U);
    EXPECT_TRUE(again[0].empty());
    EXPECT_EQ(book.snapshot().last_seq, last);
}

TEST(OperationProjection, ADefiniteOutcomeReplacesTheMarkerUnlessTheAccountWasAccepted) {
    OrderState book;
    for (const char* account : {"A1", "A2"}) {
        auto order = book_order(std::string("O-") + account, "c1", account);
        order.status = np::CanonicalOrderStatus::queued;
        (void)stored_view(book, order);
    }
    const std::vector<std::string> accounts = {"A1", "A2"};
    const std::vector<std::string> ids = {"O-A1", "O-A2"};
    (void)project(book, unknown_operation("op-1", accounts, ids));
    EXPECT_EQ(marker_operation_id(view_of(book, "O-A1", "A1")), "op-1");
    EXPECT_EQ(marker_operation_id(view_of(book, "O-A2", "A2")), "op-1");

    auto rejected = book_operation("op-1", accounts, ids);
    rejected.progress.error = orders::order_error("operationRejected");
    rejected.account_results["A1"] = orders::ProviderStage::accepted;
    const auto calls = project(book, rejected);
    std::vector<std::string> emitted;
    for (const auto& call : calls)
        for (const auto& view : call) emitted.push_back(*view.order.client_order_id);
    EXPECT_EQ(emitted, (std::vector<std::string>{"O-A1", "O-A2"}));

    const auto a1 = view_of(book, "O-A1", "A1");
    EXPECT_FALSE(a1.order.error);  // accepted: the marker goes, nothing is written
    const auto a2 = view_of(book, "O-A2", "A2");
    ASSERT_TRUE(a2.order.error);
    EXPECT_EQ(a2.order.error->error_key, "OR0001.operationRejected");
    EXPECT_EQ(marker_operation_id(a2), "");
}

TEST(OperationProjection, AmendmentsShowWithTheOrdersTheyReach) {
    OrderState book;
    (void)stored_view(book, book_order("ORIG"));
    auto amend = book_operation("op-a", {"A1"}, {"ORIG", "CHILD"});
    amend.amendment = orders::Amendment{};
    amend.amendment->original_id = "ORIG";
    amend.amendment->child_id = "CHILD";
    amend.amendment->phase = orders::AmendmentPhase::submitting;
    const auto shown = project(book, amend);
    ASSERT_EQ(shown.size(), 1U);
    ASSERT_EQ(shown[0].size(), 1U);
    EXPECT_EQ(shown[0][0].amendment->phase, orders::AmendmentPhase::submitting);

    // An update stored under an overlaid id already shows the chain.
    EXPECT_EQ(stored_view(book, book_order("ORIG")).amendment->child_id, "CHILD");

    // The chain ends without a child: the child's overlay goes, the original's stays.
    amend.amendment->phase = orders::AmendmentPhase::completed;
    (void)project(book, amend);
    EXPECT_EQ(view_of(book, "ORIG").amendment->phase, orders::AmendmentPhase::completed);
    EXPECT_FALSE(stored_view(book, book_order("CHILD")).amendment);

    // A purge of the connection after preparing: nothing changes.
    amend.amendment->phase = orders::AmendmentPhase::failed;
    auto context = book.prepare_operation_apply(amend);
    book.purge_connection("c1");
    (void)stored_view(book, book_order("ORIG"));
    EXPECT_FALSE(book.apply_operation_event(context));
    EXPECT_FALSE(view_of(book, "ORIG").amendment);
}

TEST(OperationProjection, AnAmendmentChildNativeIdReachesItsOrder) {
    OrderState book;
    auto native = book_order("ANY");
    native.order_id = "NATIVE-7";
    (void)stored_view(book, native);
    auto amend = book_operation("op-a", {"A1"}, {"ORIG"});
    amend.amendment = orders::Amendment{};
    amend.amendment->child_id = "CHILD";
    amend.amendment->child_native_id = "NATIVE-7";
    const auto shown = project(book, amend);
    ASSERT_EQ(shown.size(), 1U);
    ASSERT_EQ(shown[0].size(), 1U);
    EXPECT_EQ(shown[0][0].order.client_order_id, "ANY");
    EXPECT_EQ(shown[0][0].amendment->child_native_id, "NATIVE-7");
}

}  // namespace
