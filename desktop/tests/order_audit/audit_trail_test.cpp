// The in-memory audit trail: numbers from 1, ids trimmed and kept once, the newest 50,000 held,
// the filtered snapshot with its limit, the read-back at sign-in and the emptying at sign-out; and
// the folder each profile's trail is written to.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "services/orders_services/order_audit_persistence.hpp"
#include "state/orders_state/order_audit_state.hpp"
#include "test_app.hpp"

namespace {

using ozmira_halvo::dtos::orders_dtos::OrderAuditEvent;
using ozmira_halvo::dtos::orders_dtos::OrderAuditEventInput;
using ozmira_halvo::dtos::orders_dtos::OrderAuditFilter;
using ozmira_halvo::state::orders_state::OrderAuditState;

// Fills the five required members with fixed values. The id is what the trail tells entries apart
// by, and the action is what the filter test varies.
OrderAuditEventInput trail_input(std::string id, std::string action = "submit") {
    OrderAuditEventInput input;
    input.audit_id = std::move(id);
    input.timestamp_ms = 1'700'000'000'000;
    input.action = std::move(action);
    input.status = "pending";
    input.source = "frontend";
    return input;
}

OrderAuditEvent stored_event(std::uint64_t seq, std::string id) {
    return {seq, trail_input(std::move(id))};
}

// Keeps the order of the events, so comparing the result checks both which events are held and how
// they are arranged.
std::vector<std::uint64_t> seqs_of(const std::vector<OrderAuditEvent>& events) {
    std::vector<std::uint64_t> seqs;
    for (const auto& event : events) seqs.push_back(event.seq);
    return seqs;
}

TEST(OrderAuditTrail, NumbersFromOneWithTrimmedIdsKeptOnce) {
    OrderAuditState trail;
    EXPECT_EQ(trail.snapshot({}).last_seq, 0U);  // empty: nothing seen yet
    // A space, a tab and a no-break space trim to nothing, which makes the id blank, and a blank
    // id is refused.
    EXPECT_EQ(trail.append(trail_input(" \t\u00a0 ")), std::nullopt);
    EXPECT_EQ(trail.append(trail_input("")), std::nullopt);
    const auto first = trail.append(trail_input("  a1 \n"));
    ASSERT_TRUE(first);
    // Still 1 after the two refusals above, so a refused entry uses up no number.
    EXPECT_EQ(first->seq, 1U);
    EXPECT_EQ(first->input.audit_id, "a1");
    EXPECT_EQ(trail.snapshot({}).last_seq, 1U);
    EXPECT_EQ(trail.append(trail_input("a1")), std::nullopt);
    // Ids are compared after trimming, here of an em space, so this is "a1" again.
    EXPECT_EQ(trail.append(trail_input("\u2003a1")), std::nullopt);
    const auto second = trail.append(trail_input("a2"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->seq, 2U);
    // Refusals neither number nor keep anything.
    EXPECT_EQ(seqs_of(trail.events()), (std::vector<std::uint64_t>{1, 2}));
    // Every other member is kept as it came.
    auto padded = trail_input("a3", " SUBMIT ");
    padded.account = " acc ";
    // An empty category replaces the default "order", which shows that appending does not put the
    // default back.
    padded.event_category = "";
    const auto third = trail.append(padded);
    ASSERT_TRUE(third);
    padded.audit_id = "a3";
    EXPECT_EQ(third->input, padded);
}

// Stored events keep both their numbers and their order: 7, 3, 12 stays as it is and the next is
// 13, one above the highest rather than one above the last. A stored 0 gives 1, the same as an
// empty trail. At the largest 64-bit number there is nothing higher, so the next entry gets that
// number again instead of wrapping to 0.
TEST(OrderAuditTrail, HydrationKeepsStoredNumbersAndNumberingGoesOnAfterTheHighest) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> stored;
        std::uint64_t next;
    };
    const Case cases[] = {
        {"7, 3, 12", {7, 3, 12}, 13},
        {"nothing stored", {}, 1},
        {"only 0", {0}, 1},
        {"the largest number", {18'446'744'073'709'551'615ULL}, 18'446'744'073'709'551'615ULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OrderAuditState trail;
        std::vector<OrderAuditEvent> events;
        // Ids made from the numbers differ within a case, so none is dropped as repeated and the
        // count returned equals the number stored.
        for (const auto seq : c.stored)
            events.push_back(stored_event(seq, "s" + std::to_string(seq)));
        EXPECT_EQ(trail.hydrate(events), c.stored.size());
        EXPECT_EQ(seqs_of(trail.events()), c.stored);
        const auto next = trail.append(trail_input("fresh"));
        ASSERT_TRUE(next);
        EXPECT_EQ(next->seq, c.next);
    }
    // Blank and repeated ids are dropped (trimmed first); the count is of those taken in.
    OrderAuditState trail;
    // " x " trims to "x" and is taken with number 1; the second "x" repeats it, the third id is
    // blank, and "y" is taken with number 4. The first of two equal ids wins.
    EXPECT_EQ(trail.hydrate({stored_event(1, " x "), stored_event(2, "x"), stored_event(3, "  "),
                             stored_event(4, "y")}),
              2U);
    EXPECT_EQ(seqs_of(trail.events()), (std::vector<std::uint64_t>{1, 4}));
    EXPECT_EQ(trail.events().front().input.audit_id, "x");
    // Ids read back count as held, so a later append of the same id is refused.
    EXPECT_EQ(trail.append(trail_input("y")), std::nullopt);
}

TEST(OrderAuditTrail, TheNewestAreKeptAndADroppedIdMayComeAgain) {
    OrderAuditState trail;
    // One more than the trail holds, so exactly one event, "e1", has been dropped by the end.
    for (int i = 1; i <= 50'001; ++i)
        ASSERT_TRUE(trail.append(trail_input("e" + std::to_string(i))));
    auto held = trail.snapshot({});
    // Has to stop the test on a wrong size, since front() and back() are undefined on an empty
    // vector.
    ASSERT_EQ(held.events.size(), 50'000U);
    EXPECT_EQ(held.events.front().input.audit_id, "e2");
    EXPECT_EQ(held.events.back().seq, 50'001U);
    EXPECT_EQ(held.last_seq, 50'001U);
    // Checked before "e1" is added again, because that append pushes "e2" out and its id would
    // then be new.
    EXPECT_EQ(trail.append(trail_input("e2")), std::nullopt);  // still held
    const auto again = trail.append(trail_input("e1"));
    ASSERT_TRUE(again);
    // The returning id gets a fresh number, not its old 1. The trail was full, so "e2" went and
    // "e3" is now the oldest.
    EXPECT_EQ(again->seq, 50'002U);
    EXPECT_EQ(trail.snapshot({}).events.front().input.audit_id, "e3");

    // Hydration counts what it took in before cutting the oldest.
    OrderAuditState small(1, 3);
    std::vector<OrderAuditEvent> five;
    for (std::uint64_t i = 1; i <= 5; ++i) five.push_back(stored_event(i, std::to_string(i)));
    EXPECT_EQ(small.hydrate(five), 5U);
    EXPECT_EQ(seqs_of(small.events()), (std::vector<std::uint64_t>{3, 4, 5}));
    EXPECT_TRUE(small.append(trail_input("1")));  // cut, so new again
}

TEST(OrderAuditTrail, SnapshotsFilterThenKeepTheNewestLimit) {
    OrderAuditState trail;
    // Odd numbers are submits and even ones cancels, so a filter on the action selects 1, 3 and 5.
    for (int i = 1; i <= 6; ++i)
        (void)trail.append(trail_input("e" + std::to_string(i), i % 2 ? "submit" : "cancel"));
    struct Case {
        const char* name;
        OrderAuditFilter filter;
        std::vector<std::uint64_t> seqs;
    };
    OrderAuditFilter submits;
    submits.action = " SUBMIT ";
    // The limited filters are copies of `submits`, so their limits are tested together with a
    // condition.
    OrderAuditFilter none = submits;
    none.limit = 0;
    OrderAuditFilter ten = submits;
    ten.limit = 10;
    OrderAuditFilter two = submits;
    two.limit = 2;
    OrderAuditFilter by_order;
    by_order.order_id = "o1";
    OrderAuditFilter blank;
    blank.order_id = "   ";
    // The limit applies after the filter. With limit 2 the matches 1, 3, 5 are cut to 3 and 5;
    // taking the newest two events first would give 5 and 6 and leave only 5.
    const Case cases[] = {
        {"everything", {}, {1, 2, 3, 4, 5, 6}},
        {"the submits", submits, {1, 3, 5}},
        {"limit 0: none, lastSeq still", none, {}},
        {"limit 10 over 3 matches", ten, {1, 3, 5}},
        {"limit 2: the newest two, oldest first", two, {3, 5}},
        {"an order id no event has", by_order, {}},
        {"a blank order id asks nothing", blank, {1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto snapshot = trail.snapshot(c.filter);
        EXPECT_EQ(seqs_of(snapshot.events), c.seqs);
        // The last number describes the whole trail, so it is 6 for each filter here, even when no
        // event is returned.
        EXPECT_EQ(snapshot.last_seq, 6U);
    }
}

TEST(OrderAuditTrail, ClearEmptiesTheTrailAndNumberingGoesOn) {
    OrderAuditState trail;
    (void)trail.append(trail_input("a"));
    (void)trail.append(trail_input("b"));
    trail.clear();
    EXPECT_TRUE(trail.snapshot({}).events.empty());
    // Clearing leaves the last number at 2 although no event is held.
    EXPECT_EQ(trail.snapshot({}).last_seq, 2U);
    // The ids went with their events; the numbers only grow, so a page that saw 2 sees 3 as new.
    const auto again = trail.append(trail_input("a"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->seq, 3U);
    // The next profile's trail read back keeps its own numbers, and numbering stays above both.
    EXPECT_EQ(trail.hydrate({stored_event(1, "b-1")}), 1U);
    // Reading back a stored 1 does not pull the numbering down: the trail had already given out 3,
    // so the next is 4, not 2.
    EXPECT_EQ(trail.append(trail_input("b-2"))->seq, 4U);
}

// Three writers with 400 entries each make 1200 appends into a trail that holds 500, so events are
// also being dropped while snapshots are taken.
TEST(OrderAuditTrail, ConcurrentAppendsAndSnapshotsSeeOneOrder) {
    OrderAuditState trail(1, 500);
    constexpr int kWriters = 3;
    constexpr int kEach = 400;
    std::vector<std::thread> threads;
    // The writer's number is captured by value because the loop changes `w` while the threads run.
    // It also starts the id, as in "2:17", so no two appends share an id and none is refused as
    // repeated.
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i)
                (void)trail.append(trail_input(std::to_string(w) + ":" + std::to_string(i)));
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            const auto snapshot = trail.snapshot({});
            // Starts at 1 because each event is compared with the one before it; an empty snapshot
            // or one with a single event skips the loop.
            for (std::size_t k = 1; k < snapshot.events.size(); ++k) {
                // Inside a thread's lambda a failing ASSERT leaves only the lambda, so the joins
                // below still take place.
                ASSERT_LT(snapshot.events[k - 1].seq, snapshot.events[k].seq);
            }
            if (!snapshot.events.empty()) {
                // Events and last number must come from the same moment: an event numbered above
                // last_seq would mean an append slipped in between the two.
                ASSERT_LE(snapshot.events.back().seq, snapshot.last_seq);
            }
        }
    });
    // The threads refer to the trail, so they must end before it is checked and before it goes out
    // of scope; destroying a std::thread that is still joinable ends the program.
    for (auto& t : threads) t.join();
    // 3 times 400 is 1200, so no append was lost and no number was given out twice.
    EXPECT_EQ(trail.last_seq(), static_cast<std::uint64_t>(kWriters * kEach));
    EXPECT_EQ(trail.events().size(), 500U);
}

TEST(OrderAuditFolders, EachProfileHasItsOwnAndNoneWithoutAKey) {
    namespace svc = ozmira_halvo::services::orders_services;
    ozmira_halvo::test_support::TestApp test;
    // Has to run before the data folder is set below; a valid key alone is not enough to name a
    // folder.
    EXPECT_EQ(svc::order_audit_folder(test.app, std::string(64, 'a')).error().error_code,
              "OR0001");  // no application data folder known
    const std::filesystem::path data = "/data/ozmira";
    test.core->folders.data = data;
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    const auto folder_a = svc::order_audit_folder(test.app, a);
    const auto folder_b = svc::order_audit_folder(test.app, b);
    ASSERT_TRUE(folder_a);
    ASSERT_TRUE(folder_b);
    EXPECT_EQ(*folder_a, data / "profiles" / a / "order-audit");
    EXPECT_NE(*folder_a, *folder_b);
    // The old shared folder is no profile's.
    EXPECT_NE(*folder_a, data / "order-audit");
    // The key becomes one folder name below "profiles". An empty key or "." would name that folder
    // itself, ".." its parent, and a separator of either kind would make more than one level.
    for (const char* key : {"", ".", "..", "a/b", "a\\b"}) {
        SCOPED_TRACE(key);
        const auto refused = svc::order_audit_folder(test.app, key);
        ASSERT_FALSE(refused);
        // A different code from the missing data folder's OR0001, so the two refusals can be told
        // apart.
        EXPECT_EQ(refused.error().error_code, "PV0002");
    }
}

}  // namespace
