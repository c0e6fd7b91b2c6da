// The settlement paths of a CTP connection through the route fence, over the real states and a
// real worker entry: an observation retires the connection's unchanged live positions only while
// the path is authorized and the settlement ordering lets it; a session reply is admitted, refused
// as stale, or dropped unauthorized; what was applied is pushed after the fence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../adapter_drivers/driver_support.hpp"
#include "child_log.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "services/metadata_services/worker_event_routes.hpp"
#include "state/trades_state/trader_position_state.hpp"
#include "state/trading_account_state/settlement_state.hpp"

namespace {

using namespace ozmira_halvo;
using domain::broker_connection_dm::TessaroKind;
using services::metadata_services::route_settlement_observation;
using services::metadata_services::route_settlement_request;
using state::trading_account_state::SettlementRoute;
namespace np = ozmira_shared::nats::nats_payload;

// The row is built with no connection id. The fixture sets one on the packet itself, while the
// reply test passes the packet as it is and expects the stored row to carry the fixture's id.
np::TraderAccountPositionsPacket investor_packet(const std::string& contract) {
    np::TraderAccountPosition row;
    row.trader_account = "investor";
    row.contract_name = contract;
    return {std::nullopt, "investor", {row}};
}

// A signed-in program with a connected CTP connection whose worker runs, its position row, and a
// settlement entry admitted for session "s1" at revision 3.
struct SettlementRoutes : test_support::DriverApp {
    SettlementRoutes() {
        // Leaves the fixture half built: the generation stays 0, the token empty and no state is
        // managed, so a test has to check readiness before it uses anything else.
        if (!ready()) return;
        identity = broker.sign_in("alice");
        revision = broker.add_connection(id, TessaroKind::ctp);
        // The routes under test are handed only the app, so they reach these states through it.
        // The fixture keeps its own pointers to the same objects, which lets a test read what a
        // route changed.
        test.app.manage(settlement);
        test.app.manage(positions);
        test.app.manage(std::make_shared<outbound_events::AppEventBus>(
            [this](const std::optional<std::string>&, std::string_view event,
                   std::string_view json) {
                std::lock_guard lock(mutex);
                pushes.push_back(std::string(event) + " " + std::string(json));
            }));
        EXPECT_TRUE(
            supervisor->spawn_worker(TessaroKind::ctp, id, {server->url(), server->password()}));
        // Read only after the spawn, since there is no worker to find before it; route() must
        // carry this generation to match the running worker.
        generation = supervisor->find_worker("ctp", id)->worker_generation;
        // Seeded straight into the state, not through a route, so a test starts with one row and
        // no push recorded.
        auto packet = investor_packet("rb2510");
        packet.connection_id = id;
        (void)state::trades_state::trader_positions_apply_snapshot(*positions, std::move(packet));
        EXPECT_EQ(settlement->settlement_snapshot_order_c(route(), "s1", 3),
                  state::trading_account_state::SettlementAdmission::advanced);
        // Taken after revision 3 was admitted. A later admission moves the ordering past this
        // token, and an observation holding it then retires nothing.
        token = settlement->settlement_snapshot_order_e(route());
    }

    // Built from values saved at setup, not looked up again: if the adapter revision moves on in
    // the app, the route returned here still names the old one.
    SettlementRoute route() const { return {identity, "ctp", id, generation, revision}; }
    std::size_t rows() const {
        return state::trades_state::trader_positions_snapshot(*positions).positions.size();
    }
    // Returns a copy made under the lock that the bus callback also takes, so a caller can walk
    // the list while pushes may still arrive.
    std::vector<std::string> pushed() {
        std::lock_guard lock(mutex);
        return pushes;
    }

    std::string id = test_support::unique_id("ctp");
    std::string identity;
    std::uint64_t revision = 0;
    std::uint64_t generation = 0;
    std::optional<std::uint64_t> token;
    std::shared_ptr<state::trading_account_state::SettlementState> settlement =
        std::make_shared<state::trading_account_state::SettlementState>();
    std::shared_ptr<state::trades_state::TraderPositionState> positions =
        std::make_shared<state::trades_state::TraderPositionState>();
    std::mutex mutex;
    std::vector<std::string> pushes;
};

TEST(SettlementRoutes, AnObservationRetiresPositionsOnlyWhileAuthorizedAndCurrent) {
    struct Case {
        const char* what;
        // Runs after setup and before the observation, so a case may change the app's state, alter
        // the route, or both.
        std::function<SettlementRoute(SettlementRoutes&)> route;
        // The expected return value. It is separate from retiring: the outdated token case returns
        // true and still keeps its row.
        bool authorized;
        bool retires;
    };
    const std::vector<Case> cases{
        {"the current route", [](SettlementRoutes& f) { return f.route(); }, true, true},
        {"an admission since its token",
         [](SettlementRoutes& f) {
             // Revision 4 follows the 3 admitted at setup. The route itself still matches, so only
             // the ordering holds the retirement back.
             EXPECT_EQ(f.settlement->settlement_snapshot_order_c(f.route(), "s1", 4),
                       state::trading_account_state::SettlementAdmission::advanced);
             return f.route();
         },
         true, false},
        {"an older worker generation",
         [](SettlementRoutes& f) {
             auto r = f.route();
             --r.worker_generation;
             return r;
         },
         false, false},
        {"a replaced adapter revision",
         [](SettlementRoutes& f) {
             (void)f.broker.revisions->begin_adapter_revision(f.id);
             return f.route();
         },
         false, false},
        {"a disabled record",
         [](SettlementRoutes& f) {
             // Every field of the route still matches here; the record's enabled flag alone makes
             // the difference.
             auto record = *f.broker.records->get(f.id);
             record.enabled = false;
             f.broker.records->upsert(record);
             return f.route();
         },
         false, false},
        {"a CQG connection's",
         [](SettlementRoutes& f) {
             auto r = f.route();
             r.adapter_type = "cqg";
             return r;
         },
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each case, because a case may disable the record, replace the revision
        // or retire the only row.
        SettlementRoutes f;
        REQUIRE_NATS(f);
        const auto route = c.route(f);
        EXPECT_EQ(route_settlement_observation(f.test.app, route, f.token, "CT0001.timeout"),
                  c.authorized);
        EXPECT_EQ(f.rows(), c.retires ? 0u : 1u);
        const auto pushed = f.pushed();
        if (!c.retires) {
            EXPECT_TRUE(pushed.empty());
            continue;
        }
        ASSERT_EQ(pushed.size(), 1u);
        EXPECT_TRUE(pushed[0].starts_with("trade:positions ")) << pushed[0];
        // The pattern ends with an opening brace, so an empty list of removed positions would not
        // match.
        EXPECT_NE(pushed[0].find(R"("removed_positions":[{)"), std::string::npos) << pushed[0];
        // The entry went with the positions: the same observation again retires nothing.
        EXPECT_TRUE(route_settlement_observation(f.test.app, route, f.token, "CT0001.timeout"));
        EXPECT_EQ(f.pushed().size(), 1u);
    }
}

TEST(SettlementRoutes, ASessionReplyIsAdmittedRefusedOrDropped) {
    SettlementRoutes f;
    REQUIRE_NATS(f);
    // The same revision again: admitted before, nothing new.
    auto same = route_settlement_request(f.test.app, f.route(), "s1", 3, {investor_packet("ag")});
    // Two layers: the outer value is empty when the path is not authorized, and the inner one
    // holds success or the refusal's error.
    ASSERT_TRUE(same);
    EXPECT_TRUE(*same);
    EXPECT_EQ(f.rows(), 1u);
    // Revision 0 is never a current snapshot.
    auto stale = route_settlement_request(f.test.app, f.route(), "s1", 0, {investor_packet("ag")});
    ASSERT_TRUE(stale);
    ASSERT_FALSE(*stale);
    EXPECT_EQ(stale->error().error_key, "AS0001.staleSession");
    // The list is cumulative, so this covers both calls above: neither the repeated revision nor
    // the stale one pushed anything.
    EXPECT_TRUE(f.pushed().empty());
    // A newer snapshot: its packets replace the account's rows, pushed after the fence.
    auto newer = route_settlement_request(f.test.app, f.route(), "s1", 4, {investor_packet("ag")});
    ASSERT_TRUE(newer);
    EXPECT_TRUE(*newer);
    const auto table = state::trades_state::trader_positions_snapshot(*f.positions);
    ASSERT_EQ(table.positions.size(), 1u);
    // The count is 1 before and after, so the name shows the replacement: "rb2510" from setup gave
    // way to "ag".
    EXPECT_EQ(table.positions[0].contract_name, "ag");
    EXPECT_EQ(table.positions[0].connection_id, f.id);
    ASSERT_EQ(f.pushed().size(), 1u);
    // Not authorized (the session ended): nothing, and nothing changes.
    f.broker.session->end_for_logout();
    // Revision 5 is newer than the admitted 4, so the ordering would not refuse it; the ended
    // session is what does.
    EXPECT_FALSE(route_settlement_request(f.test.app, f.route(), "s1", 5, {investor_packet("cu")}));
    EXPECT_EQ(state::trades_state::trader_positions_snapshot(*f.positions).positions,
              table.positions);
    EXPECT_EQ(f.pushed().size(), 1u);
}

// The retirement is announced once, with the observation's route and key; a retirement that found
// nothing to retire says nothing.
TEST(SettlementRoutesLogDeathTest, ARetirementIsWarnedAboutOnce) {
    // This style runs the test binary afresh for the child instead of carrying on from a bare
    // fork, which matters in a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto in_child = [] {
        bool retired = false;
        std::string id;
        std::string generation;
        // The id and generation are copied out because the fixture is gone when the expected line
        // is built.
        const auto text = test_support::logged_in_child([&] {
            SettlementRoutes f;
            if (!f.ready()) std::_Exit(4);
            id = f.id;
            generation = std::to_string(f.generation);
            // The order matters: the first call retires the row, the count confirms it, and the
            // second call is still authorized but finds nothing, so one warning must remain.
            retired =
                route_settlement_observation(f.test.app, f.route(), f.token, "CT0001.timeout") &&
                f.rows() == 0 &&
                route_settlement_observation(f.test.app, f.route(), f.token, "CT0001.timeout");
        });
        const std::string line =
            "WARN Settlement observation lost authority; unchanged live positions retired "
            "stage=settlement_observation adapter_type=ctp connection_id=" +
            id + " worker_generation=" + generation + " error_key=CT0001.timeout";
        // Exit codes tell the outcomes apart: 0 passed, 2 a wrong result or warning count, 4 a
        // fixture that was not ready.
        std::_Exit(retired && test_support::occurrences(text, line) == 1 ? 0 : 2);
    };
    // Checked in the parent, since a child without the server would exit with 4 and fail the test
    // instead of skipping it.
    if (ozmira_shared::testing::nats_server_program().empty()) GTEST_SKIP() << "no nats-server";
    EXPECT_EXIT(in_child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
