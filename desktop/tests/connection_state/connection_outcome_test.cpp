// What a connect records: "connecting" before its login, then the outcome, each only while the
// work's session and adapter revision are current, through the route fence when one is given.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../common/registry_accounts.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/broker_connection_services/broker_connection_service.hpp"
#include "state/trading_account_state/account_registry_state.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::services::broker_connection_services {
namespace {

using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::TessaroKind;
using ozmira_shared::error::api_error_from_code;
using state::trading_account_state::TradingAccountState;

// The members build on one another in declaration order: the broker uses the app, the accounts
// take the broker's gate, and signing in comes before the constructor body adds the connection.
struct OutcomeFixture {
    test_support::TestApp test;
    test_support::BrokerApp broker{test};
    // Takes the gate the broker's lifecycle already uses, not one of its own, so account changes
    // and lifecycle transitions pass the same gate.
    std::shared_ptr<TradingAccountState> accounts =
        std::make_shared<TradingAccountState>(broker.lifecycle->transition_gate());
    std::string identity = broker.sign_in();
    std::uint64_t token = 0;
    BrokerConnectionRecord stored;

    OutcomeFixture() {
        test.app.manage(accounts);
        // The returned adapter revision is kept because the work below is current only while this
        // is the connection's newest one.
        token = broker.add_connection("c1", TessaroKind::cqg, false);
        stored = *broker.records->get("c1");
        // These values differ from what the outcomes below bring, so both a field left alone and a
        // field overwritten can be recognised. The same record is stored and kept here for
        // comparison.
        stored.discovered_accounts = {"OLD"};
        stored.credentials_ready = false;
        stored.rtt_ms = 5;
        broker.records->upsert(stored);
        // The registry starts with the account the record names. A stale outcome must leave it
        // there, and a failed one must remove it.
        accounts->trading_account_replace_all(
            {state::trading_account_state::AccountOwnerKey::Source::connection, TessaroKind::cqg,
             "c1", "trader"},
            {"OLD"});
    }
    // Built from the values noted at setup. A stale case changes the app but not these, so the
    // same call then describes outdated work.
    ConnectionWork work() const { return {identity, "c1", token}; }
    std::vector<std::string> registry_accounts() const {
        return ozmira_halvo::test_support::registry_connection_accounts(*accounts, "c1");
    }
};

// Each change leaves the stored record and the registry alone and only makes the noted session or
// adapter revision outdated.
struct StaleCase {
    const char* name;
    std::function<void(OutcomeFixture&)> make_stale;
};

// A function-local static, built on the first call and shared by the two tests that run through
// the stale cases.
const std::vector<StaleCase>& stale_cases() {
    static const std::vector<StaleCase> cases = {
        {"another sign-in of the same user",
         [](OutcomeFixture& f) {
             // Signing in again as the same user starts a new session, so a matching user name
             // does not keep older work current.
             f.broker.session->end_for_logout();
             (void)f.broker.sign_in("alice", "new-token");
         }},
        {"signed out", [](OutcomeFixture& f) { f.broker.session->end_for_logout(); }},
        {"a newer adapter revision",
         [](OutcomeFixture& f) { (void)f.broker.revisions->begin_adapter_revision("c1"); }},
    };
    return cases;
}

TEST(ConnectionOutcome, MarkingConnectingStoresItWhileCurrentAndRefusesStaleWork) {
    {
        OutcomeFixture f;
        auto working = f.stored;
        // An error from an earlier attempt is put into the working copy to show that marking
        // clears it.
        working.last_error = "KQ0014";
        // The working record is changed in place as well as stored, which is why both are compared
        // below.
        ASSERT_TRUE(mark_connection_connecting(f.test.app, f.work(), working, *f.broker.records));
        // Starting from the stored record shows what connecting keeps: the old accounts, the round
        // trip of 5 and the credentials flag stay until the outcome is known.
        auto expected = f.stored;
        expected.status = BrokerConnectionStatus::connecting;
        expected.enabled = true;
        expected.last_error.reset();
        EXPECT_EQ(working, expected);
        EXPECT_EQ(*f.broker.records->get("c1"), expected);
    }
    for (const auto& c : stale_cases()) {
        SCOPED_TRACE(c.name);
        OutcomeFixture f;
        c.make_stale(f);
        auto working = f.stored;
        auto refused = mark_connection_connecting(f.test.app, f.work(), working, *f.broker.records);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_code, "AM0001");
        EXPECT_EQ(refused.error().error_key, "AM0001.staleEdit");
        // A refusal changes neither the caller's copy nor the stored record.
        EXPECT_EQ(working, f.stored);
        EXPECT_EQ(*f.broker.records->get("c1"), f.stored);
    }
}

TEST(ConnectionOutcome, AnOutcomeIsRecordedWhileCurrentWithItsAccountsOrItsErrorsKey) {
    // The expect function edits a copy of the stored record that is already enabled and free of
    // errors, so it names only what the outcome itself changes. The registry list is what must
    // remain there afterwards.
    struct OutcomeCase {
        const char* name;
        ozmira_shared::Result<ConnectionOutcome> result;
        std::function<void(BrokerConnectionRecord&)> expect;
        std::vector<std::string> registry;
    };
    const std::vector<OutcomeCase> cases = {
        {"connected",
         ConnectionOutcome{12, {"A1", "A2"}},
         [](auto& r) {
             r.status = BrokerConnectionStatus::connected;
             r.credentials_ready = true;
             r.enabled = true;
             r.rtt_ms = 12;
             r.discovered_accounts = {"A1", "A2"};
         },
         {"A1", "A2"}},
        {"connected without a round trip",
         ConnectionOutcome{std::nullopt, {}},
         [](auto& r) {
             r.status = BrokerConnectionStatus::connected;
             r.credentials_ready = true;
             r.enabled = true;
             // A connect that measured no round trip clears the old 5 instead of keeping it.
             r.rtt_ms.reset();
             r.discovered_accounts = {};
         },
         {}},
        {"failed with a key",
         ozmira_shared::Err(
             api_error_from_code("KQ0014").with_key("KQ0014.credentialsRequiredForConnect")),
         [](auto& r) {
             // A failure leaves the record's old account list and credentials flag alone, yet the
             // registry is emptied. The record still names "OLD" while the registry holds nothing
             // for the connection.
             r.status = BrokerConnectionStatus::failed;
             r.enabled = false;
             r.rtt_ms.reset();
             // The more precise key is recorded when the error has one; the next case shows the
             // bare code used otherwise.
             r.last_error = "KQ0014.credentialsRequiredForConnect";
         },
         {}},
        {"failed without a key",
         ozmira_shared::Err(api_error_from_code("KQ0014")),
         [](auto& r) {
             r.status = BrokerConnectionStatus::failed;
             r.enabled = false;
             r.rtt_ms.reset();
             r.last_error = "KQ0014";
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutcomeFixture f;
        auto working = f.stored;
        // Brings the copy to the state a connect is in before its outcome, with a leftover error
        // added to show that success clears it and failure replaces it.
        working.enabled = true;
        working.status = BrokerConnectionStatus::connecting;
        working.last_error = "earlier";
        EXPECT_TRUE(apply_connection_outcome(f.test.app, f.work(), working, *f.broker.records,
                                             *f.accounts, c.result));
        // For the first case this turns the round trip of 5 into 12 and the account "OLD" into
        // "A1" and "A2", with the status connected.
        auto expected = f.stored;
        expected.enabled = true;
        expected.last_error.reset();
        c.expect(expected);
        EXPECT_EQ(working, expected);
        EXPECT_EQ(*f.broker.records->get("c1"), expected);
        EXPECT_EQ(f.registry_accounts(), c.registry);
    }
    for (const auto& c : stale_cases()) {
        SCOPED_TRACE(std::string("stale: ") + c.name);
        OutcomeFixture f;
        c.make_stale(f);
        auto working = f.stored;
        // The outcome carries a round trip and an account found nowhere else, so any part of it
        // that got through would show in the three checks below.
        EXPECT_FALSE(apply_connection_outcome(f.test.app, f.work(), working, *f.broker.records,
                                              *f.accounts, ConnectionOutcome{1, {"NEW"}}));
        EXPECT_EQ(working, f.stored);
        EXPECT_EQ(*f.broker.records->get("c1"), f.stored);
        EXPECT_EQ(f.registry_accounts(), std::vector<std::string>{"OLD"});
    }
}

// With a fence, the connection's route (or, without a route key, every route) moves on whether or
// not the work is still current, so that work routed before the change drops its result.
TEST(ConnectionOutcome, TheFenceAdvancesTheRouteOrEveryRouteEvenForStaleWork) {
    // Runs all four combinations, since the fence has to move in the same way whether or not the
    // work is refused.
    for (const bool stale : {false, true}) {
        for (const bool keyed : {true, false}) {
            SCOPED_TRACE(std::string(stale ? "stale" : "current") +
                         (keyed ? ", route key" : ", no key"));
            OutcomeFixture f;
            auto& fence = *f.broker.fence;
            (void)fence.advance_route("other", [] {});
            if (stale) (void)f.broker.revisions->begin_adapter_revision("c1");
            // Read after the setup and after the work was made stale, so the difference below
            // comes from the two calls alone.
            const auto epoch = fence.global_epoch();
            // With a key only that route advances; without one the fence advances every route.
            ConnectionFence through{&fence,
                                    keyed ? std::optional<std::string>("c1") : std::nullopt};
            auto working = f.stored;
            const bool marked = static_cast<bool>(mark_connection_connecting(
                f.test.app, f.work(), working, *f.broker.records, through));
            EXPECT_EQ(marked, !stale);
            // The same fence is passed again, so marking and outcome each advance it once.
            EXPECT_EQ(apply_connection_outcome(f.test.app, f.work(), working, *f.broker.records,
                                               *f.accounts, ConnectionOutcome{}, through),
                      !stale);
            if (keyed) {
                // One step for connecting and one for the outcome give 2, even when both were
                // refused. The other route stays at the 1 it got above.
                EXPECT_EQ(fence.route_revision("c1"), 2U);
                EXPECT_EQ(fence.route_revision("other"), 1U);
                EXPECT_EQ(fence.global_epoch(), epoch);
            } else {
                // Each of the two calls raises the epoch by one. Advancing every route also sets
                // the other route's revision back from 1 to 0, so a route revision can be compared
                // only together with its epoch.
                EXPECT_EQ(fence.global_epoch(), epoch + 2);
                EXPECT_EQ(fence.route_revision("other"), 0U) << "every route moved on";
            }
        }
    }
}

}  // namespace
}  // namespace ozmira_halvo::services::broker_connection_services
