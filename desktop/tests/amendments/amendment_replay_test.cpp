// The amendment displays a connect shows again: over the real journal and order book, each chain
// the journal holds for the connection is shown again on its original order once the connection
// is back (its orders having left the book with their overlays when it went down), as its running
// worker's; a connection's replay shows nothing of another's chains.
#include <gtest/gtest.h>

#include "amendment_fixture.hpp"
#include "services/broker_connection_services/post_connect_tasks.hpp"

namespace amendment_tests {
namespace {

namespace bcs = ozmira_halvo::services::broker_connection_services;

TEST_F(ReconcileFixture, AConnectShowsTheJournaledChainsOfItsConnectionAgain) {
    struct Row {
        const char* name;
        ChainSetup setup;
    };
    const std::vector<Row> rows = {
        {"a chain left unknown", {}},
        {"a failed chain", {false, std::nullopt, AmendmentPhase::failed}},
        {"a submitted chain left unknown", {true, std::nullopt, AmendmentPhase::unknown}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        use_connection();
        start_worker({});
        auto route = test.block_on(svc::prepare_order_amendment_reconcile(test.app, conn, "ACC"));
        ASSERT_TRUE(route) << route.error().error_msg;
        (void)cache->apply_incoming_order(original_order(10), false);
        (void)journal_chain(*route, row.setup);
        ASSERT_EQ(shown_phase(), row.setup.phase);
        // The connection went down (its orders left the book with their overlays) and came back:
        // its worker's first updates bring the original order without the chain.
        cache->purge_connection(conn);
        (void)cache->apply_incoming_order(original_order(10), false);
        ASSERT_EQ(shown_phase(), std::nullopt);

        test.block_on(bcs::replay_amendment_display_on_connect(test.app, conn));
        EXPECT_EQ(shown_phase(), row.setup.phase);
    }
}

TEST_F(ReconcileFixture, AConnectionsReplayShowsNothingOfAnothersChains) {
    const auto first = conn;
    start_worker({});
    auto first_route =
        test.block_on(svc::prepare_order_amendment_reconcile(test.app, first, "ACC"));
    ASSERT_TRUE(first_route);
    (void)cache->apply_incoming_order(original_order(10), false);
    (void)journal_chain(*first_route, {});
    cache->purge_connection(first);
    (void)cache->apply_incoming_order(original_order(10), false);

    // A second connection with a chain of its own.
    use_connection();
    start_worker({});
    auto second_route =
        test.block_on(svc::prepare_order_amendment_reconcile(test.app, conn, "ACC"));
    ASSERT_TRUE(second_route);
    (void)journal_chain(*second_route, {false, std::nullopt, AmendmentPhase::failed});

    test.block_on(bcs::replay_amendment_display_on_connect(test.app, conn));
    conn = first;
    EXPECT_EQ(shown_phase(), std::nullopt) << "the other connection's chain is not shown";

    test.block_on(bcs::replay_amendment_display_on_connect(test.app, first));
    EXPECT_EQ(shown_phase(), AmendmentPhase::unknown);
}

}  // namespace
}  // namespace amendment_tests
