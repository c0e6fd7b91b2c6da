// CQG account summaries merged into the account store.
#include "state/accounts/cqg_account_feed.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {
using namespace tessaro::state::accounts::cqg_account_feed;
using ozmira_shared::async::VirtualClock;

// A summary counts only if it lists this subscription id, so a test can have one skipped by
// listing another number.
constexpr std::int32_t kSubscription = 11;

class CqgFeed : public ::testing::Test {
protected:
    void SetUp() override {
        // The flag at the end of each account decides its placeholder: true starts ACC-1 as
        // waiting, false starts ACC-2 as unsupported. The returned generation is kept so that a
        // test can mark the accounts disconnected later.
        generation = feed.reset_cqg_account_feed(store, kSubscription,
                                                 {{"ACC-1", 1, true}, {"ACC-2", 2, false}});
    }

    // Carries just the account and the subscription. Figures a test does not set are absent from
    // the update, which is different from listing them as cleared or failed.
    CqgAccountSummary summary(std::int32_t account = 1) {
        CqgAccountSummary s;
        s.account_id = account;
        s.subscription_ids = {kSubscription};
        return s;
    }

    void apply(CqgAccountSummary s) {
        // The three lists of a message are subscription states, summaries and snapshot
        // completions, in that order.
        feed.apply_account_batch(store, CqgAccountMessage{{}, {std::move(s)}, {}});
    }

    // The store entry of an account (a currency change moves an entry to the end of the list).
    AccountRecord stored(const std::string& name = "ACC-1") {
        for (auto& record : store.lock_account_state().snapshot_account_store().records) {
            if (record.account_id == name) return record;
        }
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded and the test goes on with a default record.
        ADD_FAILURE() << "no entry for " << name;
        return {};
    }

    VirtualClock clock;
    AccountStateStore store{clock};
    CqgAccountFeed feed;
    std::uint64_t generation = 0;
};

TEST_F(CqgFeed, AResetWritesPlaceholders) {
    auto snapshot = store.lock_account_state().snapshot_account_store();
    ASSERT_EQ(snapshot.records.size(), 2u);
    EXPECT_EQ(snapshot.records[0].status, AccountDataStatus::waiting);
    EXPECT_EQ(snapshot.records[1].status, AccountDataStatus::unsupported);
    // The generation returned by the feed's reset is the store's current one, so the feed's writes
    // are accepted until a later reset or a disconnect marking.
    EXPECT_EQ(store.lock_account_state().generation(), generation);
}

TEST_F(CqgFeed, FailedFieldsMakeAnErrorUntilTheFigureArrives) {
    auto failed = summary();
    failed.failed_fields = {field::total_margin};
    apply(failed);
    EXPECT_EQ(stored().status, AccountDataStatus::error);
    EXPECT_FALSE(stored().values.total_margin);

    auto recovered = summary();
    // A figure for the failed field is enough to lift the error; no separate signal is needed.
    recovered.total_margin = 10.5;
    apply(recovered);
    EXPECT_EQ(stored().status, AccountDataStatus::ready);
    EXPECT_EQ(stored().values.total_margin, 10.5);
    EXPECT_TRUE(stored().received_at_ms);
}

// The steps build on each other: every summary is merged into what the earlier ones left for
// ACC-1, so their order matters.
TEST_F(CqgFeed, ClearedFieldsCurrenciesAndNonFiniteFigures) {
    auto first = summary();
    first.currency = "USD";
    first.current_balance = 100;
    first.ote = std::numeric_limits<double>::infinity();
    apply(first);
    EXPECT_EQ(stored().currency, "USD");
    EXPECT_EQ(stored().values.balance, 100);
    EXPECT_FALSE(stored().values.futures_ote) << "a non-finite figure is stored as absent";

    auto cleared = summary();
    cleared.cleared_fields = {field::current_balance};
    apply(cleared);
    EXPECT_FALSE(stored().values.balance);

    auto other_currency = summary();
    other_currency.currency = "EUR";
    other_currency.cash_excess = 3;
    first.current_balance = 100;
    // Applied again to put back the balance that the previous step cleared. Without it, the
    // missing balance after the change to EUR would prove nothing.
    apply(first);
    apply(other_currency);
    EXPECT_EQ(stored().currency, "EUR");
    EXPECT_FALSE(stored().values.balance) << "a new currency clears the figures first";
    EXPECT_EQ(stored().values.cash_excess, 3);

    auto blank = summary();
    // A currency of nothing but spaces counts as none, and it replaces the EUR stored before.
    blank.currency = "  ";
    apply(blank);
    EXPECT_FALSE(stored().currency);

    auto currency_failed = summary();
    currency_failed.currency = "USD";
    currency_failed.cash_excess = 5;
    // A failed currency outweighs the rest of its own summary: the USD and the cash excess of 5
    // sent with it are not stored, and the figures held before are emptied too.
    currency_failed.failed_fields = {field::currency};
    apply(currency_failed);
    EXPECT_FALSE(stored().currency);
    EXPECT_EQ(stored().values, ozmira_shared::domain::accounts::AccountValues{});
    EXPECT_EQ(stored().status, AccountDataStatus::error);
}

TEST_F(CqgFeed, ADeletedAccountBecomesOneTombstone) {
    auto usd = summary();
    usd.currency = "USD";
    apply(usd);
    auto deleted = summary();
    deleted.deleted = true;
    apply(deleted);
    auto snapshot = store.lock_account_state().snapshot_account_store();
    // The deletion must replace the USD entry, not add a second one beside it. The entries of
    // ACC-1 are therefore counted, and the one left has no currency.
    std::size_t entries = 0;
    for (const auto& r : snapshot.records) {
        if (r.account_id != "ACC-1") continue;
        ++entries;
        EXPECT_TRUE(r.removed);
        EXPECT_EQ(r.status, AccountDataStatus::no_data);
        EXPECT_FALSE(r.currency);
    }
    EXPECT_EQ(entries, 1u);
}

TEST_F(CqgFeed, SummariesOfOtherSubscriptionsOrAccountsAreSkipped) {
    auto other = summary();
    // Any of these three summaries would move ACC-1 out of waiting if it were merged, as an empty
    // summary already makes an account ready. The unchanged status at the end shows that all were
    // skipped.
    other.subscription_ids = {kSubscription + 1};
    other.current_balance = 1;
    apply(other);
    auto unknown = summary(99);
    apply(unknown);
    auto no_id = summary();
    no_id.account_id.reset();
    apply(no_id);
    EXPECT_EQ(stored().status, AccountDataStatus::waiting);
}

TEST_F(CqgFeed, TheSubscriptionStateOverridesWhatIsWritten) {
    struct Case {
        std::uint32_t code;
        std::optional<AccountDataStatus> status;
    };
    // Code 0 sets no override, so the summary shows as ready. The codes 1 and 99 give
    // disconnected, and 100 gives error.
    const Case cases[] = {{0, std::nullopt},
                          {1, AccountDataStatus::disconnected},
                          {99, AccountDataStatus::disconnected},
                          {100, AccountDataStatus::error}};
    for (const Case& c : cases) {
        // The state and the summary travel in one message, and the override already applies to
        // that summary. The feed is not reset between rows, so each code replaces the one before.
        feed.apply_account_batch(store,
                                 CqgAccountMessage{{{kSubscription, c.code}}, {summary()}, {}});
        EXPECT_EQ(stored().status, c.status.value_or(AccountDataStatus::ready)) << c.code;
        EXPECT_EQ(stored("ACC-2").status, AccountDataStatus::unsupported) << c.code;
    }
}

TEST_F(CqgFeed, ASnapshotCompletionEndsTheWaitButTheOverrideStillApplies) {
    // The override of code 100 outlives its message and still decides the status written for the
    // completion that follows.
    feed.apply_account_batch(store, CqgAccountMessage{{{kSubscription, 100}}, {}, {}});
    feed.apply_account_batch(store,
                             CqgAccountMessage{{}, {}, {{kSubscription, {kAccountSummaryScope}}}});
    EXPECT_EQ(stored().status, AccountDataStatus::error)
        << "no_data in the feed, the override in the store";
    EXPECT_EQ(stored("ACC-2").status, AccountDataStatus::unsupported);

    // Without an override the feed's no_data shows; a completion without scope 4 changes nothing.
    feed.reset_cqg_account_feed(store, kSubscription, {{"ACC-1", 1, true}});
    // Scope 1 is not the account summary scope, so the account goes on waiting until the next
    // message completes the right one.
    feed.apply_account_batch(store, CqgAccountMessage{{}, {}, {{kSubscription, {1}}}});
    EXPECT_EQ(stored().status, AccountDataStatus::waiting);
    feed.apply_account_batch(store,
                             CqgAccountMessage{{}, {}, {{kSubscription, {kAccountSummaryScope}}}});
    EXPECT_EQ(stored().status, AccountDataStatus::no_data);
}

TEST_F(CqgFeed, AfterADisconnectMarkingTheFeedsWritesAreDropped) {
    // The marking is made on the store and not through the feed. The feed's next write under its
    // old generation is dropped, so the balance of 5 is not stored.
    store.lock_account_state().mark_accounts_disconnected(generation);
    auto update = summary();
    update.current_balance = 5;
    apply(update);
    EXPECT_EQ(stored().status, AccountDataStatus::disconnected);
    EXPECT_FALSE(stored().values.balance);
}

}  // namespace
