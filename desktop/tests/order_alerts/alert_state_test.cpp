// The alert store's rules: numbering, the life of an alert, which order updates reach which
// alerts and what they do, and what stays when the store is full.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "state/orders_state/order_alert_state.hpp"

namespace {

namespace dm = ozmira_halvo::domain::tessaro_dm;
namespace np = ozmira_shared::nats::nats_payload;
using ozmira_halvo::state::orders_state::new_order_alert;
using ozmira_halvo::state::orders_state::OrderAlertState;
using S = np::CanonicalOrderStatus;

constexpr std::uint64_t kNow = 1'700'000'000'000;

// The match value is padded with blanks while the client order id is not; the alert id expected
// below contains a bare "c1", which shows that the blanks are trimmed. The connection is set
// afterwards because new_order_alert is not given one here. With a timeout of 30'000 the deadline
// is created + 30'000.
dm::OrderAlert armed(dm::OrderAlertAction action, const std::string& client_order_id,
                     std::uint64_t created = kNow) {
    auto alert = new_order_alert(action, dm::OrderAlertMatchKey::client_order_id,
                                 " " + client_order_id + " ", client_order_id, std::nullopt, "ACC",
                                 std::nullopt, std::nullopt, std::nullopt, 30'000, created);
    alert.connection_id = "conn";
    return alert;
}

// Connection and account are the same as those of armed(), so an update reaches an armed alert
// whenever the client order id agrees. No broker order id is set, and the status may be absent.
np::Order order_update(const std::string& client_order_id, std::optional<S> status) {
    np::Order order;
    order.connection_id = "conn";
    order.trader_account = "ACC";
    order.client_order_id = client_order_id;
    order.status = status;
    return order;
}

// Looks the alert up in what the store holds, so tests can compare it with what a call returned.
// An unknown id records a failure and yields a default alert, letting the test run on.
dm::OrderAlert held(const OrderAlertState& store, const std::string& id) {
    for (const auto& entry : store.snapshot().alerts)
        if (entry.alert.alert_id == id) return entry.alert;
    ADD_FAILURE() << "no alert " << id;
    return {};
}

TEST(OrderAlertStore, NumberingStartsAtOneAndNeverWraps) {
    OrderAlertState store;
    EXPECT_EQ(store.snapshot().last_seq, 0U);
    const auto first = store.register_alert(armed(dm::OrderAlertAction::submit, "c1"));
    EXPECT_EQ(first.seq, 1U);
    // The id joins action, match key, match value, creation time and the sequence number. The last
    // part is known only once register_alert has numbered the alert.
    EXPECT_EQ(first.alert.alert_id, "submit:client_order_id:c1:1700000000000:1");
    EXPECT_EQ(store.snapshot().last_seq, 1U);

    struct Row {
        const char* name;
        std::uint64_t last_seq;
        std::vector<std::uint64_t> seqs;
        std::uint64_t next;
    };
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // The next number is one more than the larger of the snapshot's number and the highest number
    // among its alerts: 5 with an alert at 9 gives 10, and 7 with an alert at 3 gives 8. At the
    // top of the range it stays there and does not wrap to 0.
    const Row rows[] = {
        {"empty", 0, {}, 1},
        {"an alert newer than the snapshot's number", 5, {9}, 10},
        {"the snapshot's number", 7, {3}, 8},
        {"at the top", max, {}, max},
    };
    for (const auto& row : rows) {
        OrderAlertState hydrated;
        dm::OrderAlertSnapshot snapshot{row.last_seq, {}};
        for (std::size_t i = 0; i < row.seqs.size(); ++i) {
            dm::OrderAlertWithSeq entry{row.seqs[i], armed(dm::OrderAlertAction::submit, "h")};
            // These entries never pass through register_alert, which completes the id, so each
            // gets a distinct one by hand.
            entry.alert.alert_id = "h" + std::to_string(i);
            snapshot.alerts.push_back(entry);
        }
        hydrated.hydrate(snapshot);
        EXPECT_EQ(hydrated.register_alert(armed(dm::OrderAlertAction::submit, "n")).seq, row.next)
            << row.name;
        // The next change gets the same number once at the top.
        EXPECT_EQ(hydrated.register_alert(armed(dm::OrderAlertAction::submit, "m")).seq,
                  row.next == max ? max : row.next + 1)
            << row.name;
    }
}

TEST(OrderAlertStore, DeadlinesAreClampedAndSaturate) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // The timeout is held between 1 and 60'000 ms before it is added, so 0 gives created + 1 and
    // 120'000 gives created + 60'000. In the last row, max - 5 + 30'000 would wrap round to
    // 29'994, a deadline long past; the sum stops at max instead.
    const struct {
        std::uint64_t timeout, created, deadline;
    } rows[] = {{0, kNow, kNow + 1},
                {120'000, kNow, kNow + 60'000},
                {30'000, kNow, kNow + 30'000},
                {30'000, max - 5, max}};
    for (const auto& row : rows) {
        const auto alert =
            new_order_alert(dm::OrderAlertAction::submit, dm::OrderAlertMatchKey::client_order_id,
                            "c", "c", {}, {}, {}, {}, {}, row.timeout, row.created);
        EXPECT_EQ(alert.deadline_ms, row.deadline) << row.timeout;
        EXPECT_EQ(alert.status, dm::OrderAlertStatus::watching);
    }
}

// Each accepted step takes the next sequence number: 1 for registering, 2 for activating, 3 for
// acknowledging and 4 for resolving. The refused calls in between return nothing and use no
// number, which is why last_seq ends at 4.
TEST(OrderAlertStore, TheLifeOfAnAlert) {
    OrderAlertState store;
    const auto id = store.register_alert(armed(dm::OrderAlertAction::submit, "c1")).alert.alert_id;
    const std::uint64_t deadline = kNow + 30'000;
    EXPECT_FALSE(store.acknowledge(id, deadline));  // watching: nothing to acknowledge
    // The deadline itself counts as timed out: one millisecond earlier is refused and the exact
    // time is accepted.
    EXPECT_FALSE(store.activate_timed_out(id, deadline - 1));
    const auto active = store.activate_timed_out(id, deadline);
    ASSERT_TRUE(active);
    EXPECT_EQ(active->seq, 2U);
    EXPECT_EQ(active->alert.status, dm::OrderAlertStatus::active);
    EXPECT_EQ(active->alert.triggered_at_ms, deadline);
    EXPECT_EQ(active->alert.latest_activity_kind, dm::OrderAlertActivityKind::timeout);
    // Only a watching alert can be activated, so a second timeout changes nothing and the first
    // trigger time stands.
    EXPECT_FALSE(store.activate_timed_out(id, deadline + 1));

    const auto acknowledged = store.acknowledge(id, deadline + 5);
    ASSERT_TRUE(acknowledged);
    EXPECT_EQ(acknowledged->seq, 3U);
    EXPECT_EQ(acknowledged->alert.acknowledged_at_ms, deadline + 5);
    EXPECT_FALSE(store.acknowledge(id, deadline + 6));
    // Out of the index: updates no longer reach it, the user still resolves it.
    EXPECT_TRUE(store.apply_order_update(order_update("c1", S::working), deadline + 7).empty());

    // Resolving works from the acknowledged state as well. No order status is passed, so
    // latest_status stays absent.
    const auto resolved = store.resolve(id, deadline + 8, dm::OrderAlertResolveReason::manual, {});
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->alert.resolve_reason, dm::OrderAlertResolveReason::manual);
    EXPECT_EQ(resolved->alert.latest_status, std::nullopt);
    // Resolved is final: a second resolve is refused. An unknown id gives the same empty result,
    // not an error.
    EXPECT_FALSE(store.resolve(id, deadline + 9, dm::OrderAlertResolveReason::manual, {}));
    EXPECT_FALSE(store.acknowledge("unknown", deadline));
    EXPECT_EQ(store.snapshot().last_seq, 4U);
    EXPECT_EQ(held(store, id), resolved->alert);
}

// Each row: the alert's action, the update's status, and what becomes of a watching alert.
TEST(OrderAlertStore, WhatAnUpdateDoesByActionAndStatus) {
    enum Effect { none, activity, resolve };
    // The statuses that settle a watching submit or amend alert. Those not listed, such as
    // part_filled, are only recorded and the alert goes on watching.
    const std::vector<S> ends = {S::working,
                                 S::filled,
                                 S::cancelled,
                                 S::expired,
                                 S::rejected,
                                 S::armed,
                                 S::bal_cancelled,
                                 S::cancel_held_order,
                                 S::external_cancelled,
                                 S::completed,
                                 S::paused,
                                 S::parked};
    // The loop walks the enum by number from 0 up to parked and makes one more pass for an absent
    // status. It relies on the values being contiguous and on parked being the last; a status
    // declared after parked would not be covered.
    for (std::size_t n = 0; n <= static_cast<std::size_t>(S::parked) + 1; ++n) {
        const bool absent = n > static_cast<std::size_t>(S::parked);
        // The extra pass is turned into an empty optional before any cast, so no number beyond the
        // last status becomes an enum value.
        const std::optional<S> status = absent ? std::nullopt : std::optional<S>(static_cast<S>(n));
        const bool ending = status && std::find(ends.begin(), ends.end(), *status) != ends.end();
        for (auto action : {dm::OrderAlertAction::submit, dm::OrderAlertAction::amend,
                            dm::OrderAlertAction::cancel}) {
            Effect expected = ending ? resolve : activity;
            // Cancel alerts ignore the list above: working and cancelled resolve them, and any
            // other status, or none, does nothing. So filled resolves a submit alert but leaves a
            // cancel alert untouched.
            if (action == dm::OrderAlertAction::cancel)
                expected = status == S::working || status == S::cancelled ? resolve : none;
            // A fresh store for each combination is needed because a resolved alert no longer
            // takes updates. The update comes at kNow + 1, well before the deadline, so the alert
            // is still watching.
            OrderAlertState store;
            const auto id = store.register_alert(armed(action, "c1")).alert.alert_id;
            auto changed = store.apply_order_update(order_update("c1", status), kNow + 1);
            const auto trace = *ozmira_shared::codec::write_text(status) + " " +
                               *ozmira_shared::codec::write_text(action);
            if (expected == none) {
                EXPECT_TRUE(changed.empty()) << trace;
                continue;
            }
            // Absent on a watching submit: nothing recorded differs, so nothing changes.
            if (expected == activity && !status) {
                EXPECT_TRUE(changed.empty()) << trace;
                continue;
            }
            ASSERT_EQ(changed.size(), 1U) << trace;
            const auto& alert = changed[0].alert;
            // The status is recorded whether the update resolves the alert or only counts as
            // activity.
            EXPECT_EQ(alert.latest_status, status) << trace;
            EXPECT_EQ(alert.status, expected == resolve ? dm::OrderAlertStatus::resolved
                                                        : dm::OrderAlertStatus::watching)
                << trace;
            if (expected == resolve) {
                EXPECT_EQ(alert.resolve_reason, dm::OrderAlertResolveReason::expected_status);
                EXPECT_EQ(alert.resolved_at_ms, kNow + 1);
            }
            // The returned copy must equal the stored alert; otherwise callers would be told of a
            // change that the store did not keep.
            EXPECT_EQ(held(store, id), alert) << trace;
        }
    }
}

TEST(OrderAlertStore, ActivityOnAnActiveAlertAndRepeatedUpdates) {
    OrderAlertState store;
    const auto id = store.register_alert(armed(dm::OrderAlertAction::submit, "c1")).alert.alert_id;
    // part_filled does not settle a submit alert, so the alert stays open and can take the ids
    // this update brings.
    auto update = order_update("c1", S::part_filled);
    update.order_id = " B-7 ";
    update.related_order_id = "R-1";
    // Child ids are trimmed, empty ones are dropped and repeats are removed after trimming, so "
    // k1", "", "k1", "k2" becomes k1, k2. The order id " B-7 " is trimmed in the same way.
    update.process_status_child_client_order_ids = std::vector<std::string>{" k1", "", "k1", "k2"};
    auto changed = store.apply_order_update(update, kNow + 1);
    ASSERT_EQ(changed.size(), 1U);
    EXPECT_EQ(changed[0].alert.parent_order_id, "B-7");
    EXPECT_EQ(changed[0].alert.parent_related_order_ids, std::vector<std::string>{"R-1"});
    EXPECT_EQ(changed[0].alert.child_client_order_ids, (std::vector<std::string>{"k1", "k2"}));
    EXPECT_EQ(changed[0].alert.latest_activity_kind, std::nullopt);  // watching: no activity
    // The same update again: nothing differs, nothing changes.
    EXPECT_TRUE(store.apply_order_update(update, kNow + 2).empty());

    ASSERT_TRUE(store.activate_timed_out(id, kNow + 30'000));
    // Reached by the broker's order id alone, merged from the first update.
    np::Order by_order_id;
    by_order_id.connection_id = "conn";
    by_order_id.trader_account = "ACC";
    by_order_id.order_id = "B-7";
    by_order_id.status = S::part_filled;
    // The status is the same part_filled already recorded, yet this counts as a change: on an
    // active alert a matching update also records the time and kind of the activity.
    changed = store.apply_order_update(by_order_id, kNow + 30'005);
    ASSERT_EQ(changed.size(), 1U);
    EXPECT_EQ(changed[0].alert.status, dm::OrderAlertStatus::active);
    EXPECT_EQ(changed[0].alert.latest_activity_at_ms, kNow + 30'005);
    EXPECT_EQ(changed[0].alert.latest_activity_kind,
              dm::OrderAlertActivityKind::matched_active_order);
    EXPECT_EQ(changed[0].alert.parent_order_id, "B-7");  // set once, never replaced
}

TEST(OrderAlertStore, WhichUpdatesReachWhichAlerts) {
    // A new alert for each row, so that one row's edits do not carry over into the next.
    const auto base = [] { return armed(dm::OrderAlertAction::submit, "c1"); };
    struct Row {
        const char* name;
        dm::OrderAlert alert;
        np::Order order;
        bool reached;
    };
    std::vector<Row> rows;
    rows.push_back(
        {"same connection, account and id", base(), order_update("c1", S::working), true});
    {
        auto order = order_update("c1", S::working);
        order.connection_id.reset();
        rows.push_back({"an order without a connection", base(), order, false});
    }
    {
        auto order = order_update("c1", S::working);
        order.trader_account = "OTHER";
        rows.push_back({"another account", base(), order, false});
    }
    {
        auto order = order_update("c1", S::working);
        order.connection_id = "conn-2";
        rows.push_back({"another connection", base(), order, false});
    }
    {
        auto alert = base();
        // An empty list means no account, not any account, even though the alert's own account is
        // still "ACC" and equals the order's.
        alert.accounts = std::vector<std::string>{};
        rows.push_back({"an empty account list", alert, order_update("c1", S::working), false});
    }
    {
        auto alert = base();
        // The order's account may stand anywhere in the list; here it is second.
        alert.accounts = std::vector<std::string>{"A1", "ACC"};
        rows.push_back({"one of its accounts", alert, order_update("c1", S::working), true});
    }
    {
        auto alert = base();
        // With no scope on either side, the empty connections agree and so do the absent accounts,
        // and the update gets through.
        alert.connection_id = "";
        alert.account.reset();
        auto order = order_update("c1", S::working);
        order.connection_id = "";
        order.trader_account.reset();
        rows.push_back({"neither scoped", alert, order, true});
    }
    {
        auto order = order_update("c2", S::working);
        order.original_order_id = "c1";  // an original id is not a client id
        rows.push_back({"another kind of id", base(), order, false});
    }
    for (auto& row : rows) {
        OrderAlertState store;
        const auto id = store.register_alert(row.alert).alert.alert_id;
        // The updates in these rows carry the working status, which resolves a submit alert, so a
        // match shows up as exactly one change.
        EXPECT_EQ(store.apply_order_update(row.order, kNow + 1).size(), row.reached ? 1U : 0U)
            << row.name;
        // Still reachable by its id, whatever the updates did.
        EXPECT_TRUE(store.resolve(id, kNow + 2, dm::OrderAlertResolveReason::send_failed, {}) ||
                    row.reached)
            << row.name;
    }
}

TEST(OrderAlertStore, AFullStoreDropsTheOldestClosedAlertsOnly) {
    OrderAlertState store;
    // Each alert is created one millisecond after the one before, which gives them a clear age
    // order from o0 to o1000.
    for (std::uint64_t i = 0; i < 1'001; ++i)
        store.register_alert(
            armed(dm::OrderAlertAction::submit, "o" + std::to_string(i), kNow + i));
    EXPECT_EQ(store.size(), 1'001U);  // every one still waits for its answer

    // Close three, the youngest first: the two older closed ones go at the next registration
    // (1,002 held), the open ones stay.
    const auto snapshot = store.snapshot();
    const std::string third = snapshot.alerts[2].alert.alert_id;
    // The closing order is the reverse of the creation order on purpose. If the store dropped by
    // time of closing, o2 would go first; that it survives below shows that age decides.
    for (int i = 2; i >= 0; --i)
        ASSERT_TRUE(store.resolve(snapshot.alerts[static_cast<std::size_t>(i)].alert.alert_id, kNow,
                                  dm::OrderAlertResolveReason::manual, {}));
    // This makes 1'002 alerts, two over the capacity of 1'000, so o0 and o1 are dropped and o2,
    // still closed, is now the oldest.
    store.register_alert(armed(dm::OrderAlertAction::submit, "late", kNow + 5'000));
    EXPECT_EQ(store.size(), 1'000U);
    const auto after = store.snapshot();
    EXPECT_EQ(after.alerts[0].alert.alert_id, third);
    EXPECT_EQ(after.alerts[0].alert.status, dm::OrderAlertStatus::resolved);
    EXPECT_EQ(after.alerts[1].alert.status, dm::OrderAlertStatus::watching);

    // A closed alert that changes again (acknowledged, then resolved) keeps one place in the drop
    // order, by its creation: the next two registrations drop the older closed one, then it.
    const std::string oldest_open = after.alerts[1].alert.alert_id;
    // o3 is taken through active, acknowledged and resolved. It is already closed once
    // acknowledged, so resolving it is a second change to a closed alert and must not enter it in
    // the drop order twice.
    ASSERT_TRUE(store.activate_timed_out(oldest_open, after.alerts[1].alert.deadline_ms));
    ASSERT_TRUE(store.acknowledge(oldest_open, kNow));
    ASSERT_TRUE(store.resolve(oldest_open, kNow, dm::OrderAlertResolveReason::manual, {}));
    // The store briefly holds 1'001 and drops o2, which leaves o3 at the front.
    store.register_alert(armed(dm::OrderAlertAction::submit, "later", kNow + 6'000));
    EXPECT_EQ(store.size(), 1'000U);
    EXPECT_EQ(store.snapshot().alerts[0].alert.alert_id, oldest_open);
    store.register_alert(armed(dm::OrderAlertAction::submit, "latest", kNow + 7'000));
    EXPECT_EQ(store.size(), 1'000U);
    // With o3 gone as well, no closed alert is left, and none of the open ones was dropped in its
    // place.
    for (const auto& entry : store.snapshot().alerts)
        EXPECT_EQ(entry.alert.status, dm::OrderAlertStatus::watching);
    // Nothing closed is left to drop: the store grows past its capacity.
    store.register_alert(armed(dm::OrderAlertAction::submit, "last", kNow + 8'000));
    EXPECT_EQ(store.size(), 1'001U);

    // Hydration keeps the same rule.
    OrderAlertState hydrated;
    // The copy dates from before anything was closed, so its 1'001 alerts are all watching except
    // the one acknowledged here. Hydrating drops that one to get down to 1'000, although three
    // older open alerts stand before it.
    auto big = snapshot;
    big.alerts[3].alert.status = dm::OrderAlertStatus::acknowledged;
    hydrated.hydrate(big);
    EXPECT_EQ(hydrated.size(), 1'000U);
    for (const auto& entry : hydrated.snapshot().alerts)
        EXPECT_NE(entry.alert.alert_id, big.alerts[3].alert.alert_id);
}

TEST(OrderAlertStore, ClearForgetsAlertsButNotTheNumbering) {
    OrderAlertState store;
    store.register_alert(armed(dm::OrderAlertAction::submit, "c1"));
    store.clear();
    EXPECT_TRUE(store.snapshot().alerts.empty());
    EXPECT_EQ(store.snapshot().last_seq, 1U);
    // Clearing also empties the index that leads updates to alerts, so the same client order id no
    // longer finds anything.
    EXPECT_TRUE(store.apply_order_update(order_update("c1", S::working), kNow).empty());
    // The cleared alert had number 1, and the next gets 2. Since the number is part of the alert
    // id, registering the same order again at the same time still gives a new id.
    EXPECT_EQ(store.register_alert(armed(dm::OrderAlertAction::submit, "c1")).seq, 2U);
}

}  // namespace
