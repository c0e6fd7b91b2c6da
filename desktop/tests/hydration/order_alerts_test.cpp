// The order alerts file as start-up reads it.
#include <gtest/gtest.h>

#include <fstream>

#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/orders_services/order_alert_service.hpp"

namespace fs = std::filesystem;
using ozmira_halvo::services::orders_services::load_order_alerts_at_start;
using ozmira_halvo::state::orders_state::OrderAlertState;

// A missing order-alerts.json counts as nothing to restore: the first load, on an empty folder,
// succeeds and leaves the alert list empty.
TEST(OrderAlertsAtStart, TheFileFillsTheStoreAndAMissingOneChangesNothing) {
    ozmira_shared::testing::TempFolder dir;
    OrderAlertState state;
    ASSERT_TRUE(load_order_alerts_at_start(dir.path(), state));
    EXPECT_TRUE(state.snapshot().alerts.empty());

    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the load opens the file.
    std::ofstream(dir.path() / "order-alerts.json")
        << R"({"lastSeq": 7, "alerts": [{"seq": 7, "alert": {"alertId": "a1", "action": "submit",)"
           R"( "status": "watching", "matchKey": "client_order_id", "matchValue": "c1",)"
           R"( "createdAtMs": 1, "deadlineMs": 2}}]})";
    ASSERT_TRUE(load_order_alerts_at_start(dir.path(), state));
    const auto snapshot = state.snapshot();
    EXPECT_EQ(snapshot.last_seq, 7u);
    ASSERT_EQ(snapshot.alerts.size(), 1u);
    EXPECT_EQ(snapshot.alerts[0].alert.alert_id, "a1");
    EXPECT_EQ(snapshot.alerts[0].alert.match_value, "c1");
}

TEST(OrderAlertsAtStart, ABrokenFileIsRefusedAndTheStoreKeepsWhatItHad) {
    ozmira_shared::testing::TempFolder dir;
    OrderAlertState state;
    // This good load puts 1 in last_seq. The broken texts that carry a lastSeq carry 2, so a load
    // that stored the number before it failed on an alert would show as 2 below.
    std::ofstream(dir.path() / "order-alerts.json") << R"({"lastSeq": 1, "alerts": []})";
    ASSERT_TRUE(load_order_alerts_at_start(dir.path(), state));
    // One unreadable alert makes the whole file unreadable.
    for (const char* text :
         {R"({"alerts": []})", R"({"lastSeq": 2, "alerts": [{"alert": {}}]})",
          R"({"lastSeq": 2, "alerts": [{"seq": 2, "alert": {}}]})", "not json"}) {
        SCOPED_TRACE(text);
        // Opening the stream truncates the file, so each text replaces the one before. The state
        // is shared by the cases and must still hold 1 after each.
        std::ofstream(dir.path() / "order-alerts.json") << text;
        EXPECT_FALSE(load_order_alerts_at_start(dir.path(), state));
        EXPECT_EQ(state.snapshot().last_seq, 1u);
    }
}
