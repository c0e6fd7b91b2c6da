// The worker's account store: keys, generations, sessions and the initial wait.
#include "state/accounts/account_state.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {
using namespace tessaro::state::accounts::account_state;
using ozmira_shared::async::VirtualClock;
using ozmira_shared::domain::accounts::AccountDataStatus;

// The default balance of 1 lets a test tell an untouched record from a rewritten one, which is
// given another figure such as 7 or 9.
AccountRecord account(std::string id, std::optional<std::string> currency = std::nullopt,
                      AccountDataStatus status = AccountDataStatus::ready, double balance = 1) {
    AccountRecord record;
    record.account_id = std::move(id);
    record.currency = std::move(currency);
    record.status = status;
    record.values.balance = balance;
    return record;
}

// Renders each record as id/currency, with "-" for no currency, in snapshot order. Comparing these
// lists therefore checks positions as well as keys.
std::vector<std::string> keys(const AdapterAccountSnapshot& snapshot) {
    std::vector<std::string> out;
    for (const auto& r : snapshot.records)
        out.push_back(r.account_id + "/" + r.currency.value_or("-"));
    return out;
}

class AccountStore : public ::testing::Test {
protected:
    // The clock must stay declared before the store: members are built in declaration order, and
    // the store is built from the clock.
    VirtualClock clock;
    AccountStateStore store{clock};
};

TEST_F(AccountStore, BeforeTheFirstResetTheSnapshotIsEmptyWithoutASession) {
    auto snapshot = store.lock_account_state().snapshot_account_store();
    EXPECT_EQ(snapshot.session_id, "");
    EXPECT_TRUE(snapshot.records.empty());
}

TEST_F(AccountStore, AResetOpensANewSessionAndGeneration) {
    auto guard = store.lock_account_state();
    const auto first = guard.reset_account_store({});
    // Copied into a string of its own, because the next reset gives the guard a new session id to
    // compare with this one.
    const std::string first_session = guard.session_id();
    // Both records share the key A/USD, so they collapse into one entry holding the later record's
    // error status.
    const auto second = guard.reset_account_store(
        {account("A", "USD"), account("A", "USD", AccountDataStatus::error)});
    EXPECT_EQ(second, first + 1);
    EXPECT_NE(guard.session_id(), first_session);
    EXPECT_EQ(guard.session_id().size(), 36u);
    auto snapshot = guard.snapshot_account_store();
    ASSERT_EQ(snapshot.records.size(), 1u) << "a later duplicate wins";
    EXPECT_EQ(snapshot.records[0].status, AccountDataStatus::error);
}

TEST_F(AccountStore, ACurrencyReplacesTheCurrencylessPlaceholder) {
    auto guard = store.lock_account_state();
    const auto g = guard.reset_account_store({account("A"), account("B")});
    // The entry A/- gives way to A/USD, which goes to the end. B/- therefore moves up to first
    // place.
    guard.upsert_account_entry(g, account("A", "USD"));
    EXPECT_EQ(keys(guard.snapshot_account_store()), (std::vector<std::string>{"B/-", "A/USD"}));
}

TEST_F(AccountStore, ReplaceKeepsThePositionOfTheOneSameCurrencyEntryOtherwiseAppends) {
    auto guard = store.lock_account_state();
    // A has one entry, in the currency being replaced, so it stays at position 0 and takes the
    // balance of 7. B has USD and EUR but no JPY, so both its entries go and B/JPY is appended,
    // which leaves A/USD, C/-, B/JPY.
    const auto g = guard.reset_account_store(
        {account("A", "USD"), account("B", "USD"), account("B", "EUR"), account("C")});
    guard.replace_account_entries(g, account("A", "USD", AccountDataStatus::ready, 7));
    auto snapshot = guard.snapshot_account_store();
    EXPECT_EQ(snapshot.records[0].account_id, "A");
    EXPECT_EQ(snapshot.records[0].values.balance, 7);

    guard.replace_account_entries(g, account("B", "JPY"));
    EXPECT_EQ(keys(guard.snapshot_account_store()),
              (std::vector<std::string>{"A/USD", "C/-", "B/JPY"}));
}

TEST_F(AccountStore, RemovingAMiddleEntryMovesTheLastIntoItsPlace) {
    auto guard = store.lock_account_state();
    const auto g = guard.reset_account_store({account("A"), account("B"), account("C")});
    auto position = guard.find_account_entry("B", std::nullopt);
    ASSERT_TRUE(position);
    // Removing position 1 of A, B, C puts C there. Positions found earlier may then be stale, so
    // the lookup of C is repeated below and must give 1, not its old 2.
    guard.swap_remove_account_entry(*position);
    EXPECT_EQ(keys(guard.snapshot_account_store()), (std::vector<std::string>{"A/-", "C/-"}));
    ASSERT_TRUE(guard.find_account_entry("C", std::nullopt));
    EXPECT_EQ(*guard.find_account_entry("C", std::nullopt), 1u);
    guard.remove_account_entries(g, "C");
    EXPECT_EQ(keys(guard.snapshot_account_store()), (std::vector<std::string>{"A/-"}));
}

TEST_F(AccountStore, ADisconnectMarkingEndsTheSessionsRightToWrite) {
    auto guard = store.lock_account_state();
    const auto g = guard.reset_account_store({account("A")});
    const std::string session = guard.session_id();
    guard.mark_accounts_disconnected(g + 1);  // not the current generation: nothing happens
    EXPECT_EQ(guard.snapshot_account_store().records[0].status, AccountDataStatus::ready);

    // With the current generation the marking takes hold, and later writes under that same
    // generation are dropped: B is not added and A keeps its balance of 1 instead of 9. The
    // session id does not change.
    guard.mark_accounts_disconnected(g);
    guard.upsert_account_entry(g, account("B"));
    guard.replace_account_entries(g, account("A", std::nullopt, AccountDataStatus::ready, 9));
    auto snapshot = guard.snapshot_account_store();
    EXPECT_EQ(snapshot.session_id, session);
    ASSERT_EQ(snapshot.records.size(), 1u);
    EXPECT_EQ(snapshot.records[0].status, AccountDataStatus::disconnected);
    EXPECT_EQ(snapshot.records[0].values.balance, 1);
}

TEST_F(AccountStore, WaitingEntriesBecomeErrorsThirtyWholeSecondsAfterTheReset) {
    {
        // The inner block ends this guard's life before the store is locked again below.
        auto guard = store.lock_account_state();
        guard.reset_account_store({account("A", std::nullopt, AccountDataStatus::waiting),
                                   account("B", std::nullopt, AccountDataStatus::unsupported)});
    }
    // The limit is inclusive: at 29,999 ms nothing expires, and one more millisecond makes exactly
    // 30,000 and does.
    clock.advance(std::chrono::milliseconds(29'999));
    EXPECT_FALSE(store.lock_account_state().expire_initial_wait(std::chrono::seconds(30)));
    clock.advance(std::chrono::milliseconds(1));
    auto guard = store.lock_account_state();
    EXPECT_TRUE(guard.expire_initial_wait(std::chrono::seconds(30)));
    EXPECT_FALSE(guard.expire_initial_wait(std::chrono::seconds(30))) << "only once";
    auto snapshot = guard.snapshot_account_store();
    // Only the waiting entry turns into an error. The unsupported one was not waiting for data and
    // keeps its status.
    EXPECT_EQ(snapshot.records[0].status, AccountDataStatus::error);
    EXPECT_EQ(snapshot.records[1].status, AccountDataStatus::unsupported);
}

}  // namespace
