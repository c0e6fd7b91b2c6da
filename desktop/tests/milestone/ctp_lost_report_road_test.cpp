// A CTP order whose worker dies before the broker's report of it arrives, with the bundled CTP
// stand-in playing the README's broker: trader one adds the README's CTP adapter (under a
// connection id of the run's own), connects it, acknowledges the day's statement and buys at 7810,
// which the broker fills at once; but the line drops the broker's reports of the order, so Orders
// shows it Submitted, and the worker is killed, as a crashed one dies. Connect again: the broker
// reports the day, and the order the program sent is the one row it showed, now Filled, beside its
// one fill, at the time it showed (the broker's records carry none).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "milestone_run.hpp"
#include "page_roads.hpp"
#include "private_secret_service.hpp"

namespace ozmira_milestone_test {
namespace {

// The stand-in's switch that drops the records an order insert triggers, for the workers started
// while it is held.
class LostOrderReports {
public:
    LostOrderReports() { ::setenv(kName, "1", 1); }
    ~LostOrderReports() { restore(); }
    LostOrderReports(const LostOrderReports&) = delete;
    LostOrderReports& operator=(const LostOrderReports&) = delete;
    void restore() { ::unsetenv(kName); }

private:
    static constexpr const char* kName = "OZMIRA_CTP_STAND_IN_LOSE_ORDER_REPORTS";
};

TEST(CtpLostReportRoad, AnOrderFilledAsItsWorkerDiedIsItsOneRowFilledOnceConnectedAgain) {
    std::string why;
    auto keyring = ozmira_secret_service_test::PrivateSecretService::start(true, why);
    ASSERT_TRUE(keyring) << why;
    const CtpStandInScenario scenario(OZMIRA_CTP_TRY_IT_SCENARIO);
    LostOrderReports lost;
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    const RunConnectionIds ids;
    const std::string label = "CTP stand-in (" + ids.ctp + ") · 100001";
    ASSERT_EQ(sign_in_to_main(run, "trader one"), "");
    auto connected = run.in_window("main", card_with_ids(ids, R"(
    await openCard()
    await addCtp(ctp)
    return { status: await connectRow(ctp) }
)"),
                                   240s);
    ASSERT_TRUE(connected) << connected.error();
    auto confirmed = run.in_window("main", settlement_confirm_script(label), 180s);
    ASSERT_TRUE(confirmed) << confirmed.error();

    // The buy fills at the broker at once; no report of it reaches the worker.
    auto ticket = run.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(ticket) << ticket.error();
    auto sent =
        run.in_window("main", ticket_order_script("100001", "SHFE\\ag\\202606", "7810"), 120s);
    ASSERT_TRUE(sent) << sent.error();
    auto submitted =
        run.in_window("main", order_row_script("SHFE\\ag\\202606", "Submitted", "7810"), 120s);
    ASSERT_TRUE(submitted) << submitted.error();
    auto before = run.in_window(
        "main", grid_rows_script("Orders", "orders-panel", {"price", "status", "orderRef", "time"}),
        60s);
    ASSERT_TRUE(before) << before.error();
    const auto rows_before = grid_rows_of(before->at("rows"));
    ASSERT_EQ(rows_before.size(), 1u) << before->at("rows");

    // The worker dies before the report; the next one started reads the day as the broker keeps it.
    lost.restore();
    ASSERT_EQ(kill_broker_worker(ids.ctp), "");
    auto told = run.in_window("main", kFirstLostNotice, 120s);
    ASSERT_TRUE(told) << told.error();
    auto again = run.in_window("main", card_with_ids(ids, R"(
    await openCard()
    return { status: await connectRow(ctp) }
)"),
                               240s);
    ASSERT_TRUE(again) << again.error();
    auto dashboard =
        run.in_window("main", dashboard_tab_script("Orders", R"([data-test="orders-panel"])"), 60s);
    ASSERT_TRUE(dashboard) << dashboard.error();

    // One broker order, one row: the one the program sent, Filled, with its one fill.
    auto filled =
        run.in_window("main", order_row_script("SHFE\\ag\\202606", "Filled", "7810"), 120s);
    ASSERT_TRUE(filled) << filled.error();
    auto fill = run.in_window("main", fills_rows_matching_script("^(7799|780[0-3])$"), 120s);
    ASSERT_TRUE(fill) << fill.error();
    auto after = run.in_window(
        "main", grid_rows_script("Orders", "orders-panel", {"price", "status", "orderRef", "time"}),
        60s);
    ASSERT_TRUE(after) << after.error();
    const auto rows_after = grid_rows_of(after->at("rows"));
    ASSERT_EQ(rows_after.size(), 1u) << before->at("rows") << " then " << after->at("rows");
    EXPECT_EQ(rows_after[0].at("id"), rows_before[0].at("id")) << after->at("rows");
    EXPECT_EQ(rows_after[0].at("orderRef"), rows_before[0].at("orderRef")) << after->at("rows");
    EXPECT_EQ(rows_after[0].at("status"), "Filled") << after->at("rows");
    EXPECT_NE(rows_before[0].at("time"), "") << before->at("rows");
    EXPECT_EQ(rows_after[0].at("time"), rows_before[0].at("time")) << after->at("rows");
    auto quiet = run.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(quiet) << quiet.error();
}

}  // namespace
}  // namespace ozmira_milestone_test
