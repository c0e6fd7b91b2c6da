// An admitted operation's later steps are refused once anything it was admitted under changed:
// the route lease, the signed-in user, the journal, the session, the account registry or the
// worker process; each refusal names the first change, and the check itself changes nothing.
#include "services/orders_services/operation_authority.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "amendment_fixture.hpp"

namespace amendment_tests {
namespace {

// What the check reads, as it stands: comparing two shows the check wrote nothing.
struct AuthorityPicture {
    std::uint64_t epoch = 0;
    std::uint64_t revision = 0;
    std::string session_key;
    std::uint64_t account_revision = 0;
    std::optional<np::AuthDisconnectRequest> worker;
    bool journal_closed = false;

    friend bool operator==(const AuthorityPicture&, const AuthorityPicture&) = default;
};

struct AuthorityFixture : AmendmentFixture {
    // Uses EXPECT because a function that returns a value cannot contain ASSERT. If preparing
    // fails, the caller gets a default authority and the failure is already reported.
    svc::OrderOperationAuthority admit() {
        auto route = test.block_on(svc::prepare_order_amendment_reconcile(test.app, conn, "ACC"));
        EXPECT_TRUE(route) << (route ? "" : route.error().error_key.value_or("?"));
        return route ? route->authority : svc::OrderOperationAuthority{};
    }
    // Reads the same sources the check depends on, without going through the check. An empty
    // session key stands for a session with no error to report.
    AuthorityPicture picture() const {
        auto key = ozmira_halvo::state::auth_state::session_unavailable_error(*broker.session);
        return {broker.fence->global_epoch(),
                broker.fence->route_revision(conn),
                key ? *key : std::string(),
                accounts->trading_account_get(),
                supervisor->find_worker(TessaroKind::ctp, conn),
                test.app.state<svc::OrderOperationState>()->closed->load()};
    }
    // The old worker is retired before the new one starts, so the connection and the user stay the
    // same and only the process behind them differs.
    void restart_worker() {
        ASSERT_TRUE(supervisor->retire_worker("ctp-" + conn, std::nullopt));
        start_worker({});
    }
};

// The rows share one fixture and run in order, each leaving the state the next one needs. Moving a
// row can therefore change what it tests.
TEST_F(AuthorityFixture, EachChangeSinceAdmissionRefusesWithTheFirstChecksError) {
    start_worker({});
    // Ends the session first even when the user stays the same, so signing in again always makes a
    // new session.
    const auto sign_in_again = [&](const std::string& user, const std::string& token) {
        broker.session->end_for_logout();
        broker.sign_in(user, token);
    };
    struct Row {
        const char* what;
        std::function<void()> change;    // after admission
        std::optional<std::string> key;  // the refusal's key; none: the check passes
        // Empty where the changed state is good enough to admit again: after the second login as
        // alice, the next row is simply admitted under the new session.
        std::function<void()> restore;   // what the next row needs
    };
    // "OR0001.operationInvalid" gives "OR0001". A key without a dot, such as "US0002", comes back
    // whole, because substr takes a not-found position as the full length.
    const auto code_of = [](const std::string& key) { return key.substr(0, key.find('.')); };
    const std::vector<Row> rows = {
        {"nothing changed", [] {}, std::nullopt, [] {}},
        {"the fence's epoch moved",
         [&] { broker.fence->advance_all_routes([] { return true; }, [] {}); },
         "IN0001.runtimeAdapterUnavailable", [] {}},
        {"the connection's route moved", [&] { broker.fence->advance_route(conn, [] {}); },
         "IN0001.runtimeAdapterUnavailable", [] {}},
        {"the route moved while nobody is signed in",
         [&] {
             // Two changes at once show the order of the checks: the refusal carries the route's
             // key and not the "US0002" that a missing session gives by itself.
             broker.fence->advance_route(conn, [] {});
             broker.session->end_for_logout();
         },
         "IN0001.runtimeAdapterUnavailable", [&] { broker.sign_in("alice", "app-token"); }},
        {"nobody is signed in", [&] { broker.session->end_for_logout(); }, "US0002",
         [&] { broker.sign_in("alice", "app-token"); }},
        {"another user signed in", [&] { sign_in_again("bob", "app-token"); },
         "OR0001.operationInvalid", [&] { sign_in_again("alice", "app-token"); }},
        {"the same user signed in again", [&] { sign_in_again("alice", "token-2"); },
         "OR0001.operationInvalid", [] {}},
        {"an account snapshot replaced the registry",
         [&] {
             accounts->trading_account_replace_all(
                 {ozmira_halvo::state::trading_account_state::AccountOwnerKey::Source::session,
                  TessaroKind::ctp, conn, "trader"},
                 {"ACC", "ACC-2"});
         },
         "OR0001.operationInvalid", [] {}},
        {"the worker restarted", [&] { restart_worker(); }, "OR0001.operationInvalid", [] {}},
        {"the worker stopped",
         [&] { ASSERT_TRUE(supervisor->retire_worker("ctp-" + conn, std::nullopt)); },
         "OR0001.operationInvalid", [&] { start_worker({}); }},
        // Last: a drained journal stays closed.
        {"the journal was drained for exit", [&] { svc::drain_operation_journal(test.app); },
         "OR0001.operationInvalid", [] {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Admitted afresh for each row, after the previous restore, so the row's own change is the
        // only difference the check can find.
        const auto authority = admit();
        row.change();
        // Taken after the change and not before it: the comparison concerns what the check does,
        // not what the row did.
        const auto before = picture();
        const auto checked = svc::operation_state_route_check(test.app, authority);
        EXPECT_EQ(picture(), before);
        if (!row.key) {
            EXPECT_TRUE(checked) << checked.error().error_key.value_or("?");
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().error_code, code_of(*row.key));
            // A missing session is compared by its code alone; the other refusals must match the
            // full key too.
            if (*row.key != "US0002") {
                EXPECT_EQ(checked.error().error_key, row.key);
            }
        }
        row.restore();
    }
}

// Checks run on threads of their own while a logout, a new login of the same user and a worker
// restart complete; once all three are done no check passes.
TEST_F(AuthorityFixture, NoCheckPassesOnceLogoutLoginAndRestartAreDone) {
    start_worker({});
    const auto authority = admit();
    // The authority has to pass once at the start, otherwise a count of zero at the end would
    // prove nothing.
    ASSERT_TRUE(svc::operation_state_route_check(test.app, authority));
    std::atomic<bool> done{false};
    // The threads only count, and the main thread does the asserting after they have joined.
    std::atomic<int> passed_after{0};
    std::vector<std::thread> checkers;
    for (int i = 0; i < 3; ++i) {
        // Checks made before done is set may pass or fail and are ignored; they are there to
        // overlap with the changes. Each of the 3 threads then makes 20 checks that count, 60 in
        // all.
        checkers.emplace_back([&] {
            while (!done.load()) (void)svc::operation_state_route_check(test.app, authority);
            for (int n = 0; n < 20; ++n)
                if (svc::operation_state_route_check(test.app, authority))
                    passed_after.fetch_add(1);
        });
    }
    broker.session->end_for_logout();
    broker.sign_in("alice", "token-2");
    restart_worker();
    // Set only after all three changes have returned, so a thread that sees it true also sees the
    // changes. A failed ASSERT inside restart_worker leaves just that helper, so this line and the
    // joins still run.
    done.store(true);
    for (auto& checker : checkers) checker.join();
    EXPECT_EQ(passed_after.load(), 0);
    // The user is the same alice and a worker is running again, but the refusal stays: equal names
    // do not revive an old authority.
    const auto checked = svc::operation_state_route_check(test.app, authority);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().error_key, "OR0001.operationInvalid");
}

}  // namespace
}  // namespace amendment_tests
