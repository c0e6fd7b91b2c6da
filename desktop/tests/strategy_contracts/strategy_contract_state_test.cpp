// The strategy contract cache: what it keeps of a worker's list, what a delete key removes, the
// order of a change's refusals, when a refresh may commit, the state machine as readers see it,
// the waits (on a single-threaded runtime: every interleaving below is the one written), and the
// whole state raced from many tasks.
#include "state/broker_state/strategy_contract_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <vector>

#include "ozmira_shared/async/completion_signal.hpp"
#include "ozmira_shared/async/runtime.hpp"

namespace ozmira_halvo::state::broker_state {
namespace {

namespace asio = boost::asio;
using Guard = StrategyContractState::StrategyMutationGuard;

// The formula doubles as a content mark: keys_of prints it beside the key, so a test can tell
// which version of a contract the cache kept.
StrategyContract strategy(std::string name, std::string date, std::string formula = "p1-p2") {
    StrategyContract contract;
    contract.contract_name = std::move(name);
    contract.contract_date = std::move(date);
    contract.price_formula = std::move(formula);
    contract.tick_size = 0.25;
    contract.min_active_vol = 1;
    contract.max_vol = "10";
    return contract;
}

StrategyContractList worker_list(std::vector<StrategyContract> contracts,
                                 std::optional<std::string> group = "G") {
    StrategyContractList list;
    list.contracts = std::move(contracts);
    list.st_group = std::move(group);
    list.revision = 77;  // a worker's own revision, which the cache ignores
    return list;
}

// Renders each contract as key=formula, such as A\2506=second, so one comparison covers order,
// identity and content. The key is trimmed, so padding in the stored name does not show here.
std::vector<std::string> keys_of(const StrategyContractSnapshot& snapshot) {
    std::vector<std::string> keys;
    for (const auto& contract : snapshot.list.contracts)
        keys.push_back(strategy_contract_cache_key(contract) + "=" + contract.price_formula);
    return keys;
}

// A state serving "vkm-1" with `contracts` committed.
std::shared_ptr<StrategyContractState> ready_state(std::vector<StrategyContract> contracts) {
    auto state = std::make_shared<StrategyContractState>();
    // Comes before the commit because setting a new adapter resets the cache and would drop the
    // list. The two steps raise the revision to 1 and then 2, which is where each test using this
    // helper starts.
    strategy_contract_state_set_adapter(*state, "vkm-1");
    EXPECT_TRUE(state->strategy_contract_commit_refresh(state->strategy_contract_state_revision(),
                                                        worker_list(std::move(contracts))));
    return state;
}

// A change begun on `state`, or none when refused.
std::optional<Guard> begun(StrategyContractState& state,
                           std::optional<std::uint64_t> expected_revision = {}) {
    auto guard = state.begin_strategy_mutation(expected_revision);
    if (!guard) return std::nullopt;
    // The guard is moved out, and the change has to survive that: the emptied guard dies with this
    // function while the caller's change is still running. Holding it in an optional lets a test
    // end it early with reset().
    return std::optional<Guard>(std::move(*guard));
}

std::string code_of(const ozmira_shared::error::ApiError& error) {
    // The state's refusals carry the code alone: the catalogue's default key, no fields.
    EXPECT_EQ(error.error_key.value_or(""), error.error_code);
    EXPECT_TRUE(error.error_fields.empty());
    return error.error_code;
}

TEST(StrategyContractCache, DuplicateKeysKeepTheFirstPositionAndTheLastContent) {
    // " A " and "A" share the key A\2506. The first sets the position, index 1 between X and Y,
    // and the second supplies the content, so four contracts become three.
    auto state = ready_state({strategy("X", "1"), strategy(" A ", "2506", "first"),
                              strategy("Y", "1"), strategy("A", "2506", "second")});
    const auto snapshot = state->strategy_contract_list_snapshot();
    EXPECT_EQ(keys_of(snapshot),
              (std::vector<std::string>{"X\\1=p1-p2", "A\\2506=second", "Y\\1=p1-p2"}));
    EXPECT_EQ(snapshot.list.contracts[1].contract_name, "A") << "the last one's fields, untrimmed";
    EXPECT_EQ(snapshot.list.st_group, "G");
    EXPECT_EQ(snapshot.list.revision, 2u) << "the state's revision, not the worker's";
}

TEST(StrategyContractCache, DeleteKeysAsTheWindowsSendThem) {
    struct Case {
        const char* key;
        bool removes;
    };
    const Case cases[] = {
        {"strategy\\A\\B", true},
        {"  STRATEGY\\ A \\ B  ", true},
        {"A\\B", true},
        {" A\\B ", true},
        {"STRATEGY\\A\\B\\trailing", true},  // pieces after the third are ignored
        {"STRATEGY \\A\\B", false},          // a space before the backslash: not a source key
        {"STRATEGY\\\\B", false},            // an empty name part
        {"STRATEGY\\A\\", false},            // an empty date part
        {"STRATEGY\\a\\B", false},           // the cache's keys are case-sensitive
        {"Unknown\\Key", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Each case gets its own state, since even a delete that matches nothing raises the
        // revision. The target stands in the middle, so removing it shifts E\F from index 2 to
        // index 1.
        auto state = ready_state({strategy("C", "D"), strategy("A", "B"), strategy("E", "F")});
        const auto before = state->strategy_contract_state_revision();
        auto guard = state->begin_strategy_mutation(before);
        ASSERT_TRUE(guard);
        // A key that matches nothing is not an error: the delete succeeds, finishes the change and
        // returns the list as it was, under a new revision.
        auto deleted = state->strategy_contract_delete_guarded(*guard, {c.key});
        ASSERT_TRUE(deleted);
        EXPECT_EQ(deleted->list.revision, before + 1) << "raised whether or not anything matched";
        const auto expected =
            c.removes ? std::vector<std::string>{"C\\D=p1-p2", "E\\F=p1-p2"}
                      : std::vector<std::string>{"C\\D=p1-p2", "A\\B=p1-p2", "E\\F=p1-p2"};
        EXPECT_EQ(keys_of(*deleted), expected);
        // The index follows the list: a later create of a kept key replaces it in place.
        auto again = begun(*state);
        // A second change can begin here although `guard` is still in scope, because the
        // successful delete has already ended the first one.
        ASSERT_TRUE(again);
        ASSERT_TRUE(state->strategy_contract_create_guarded(*again, strategy("E", "F", "again")));
        EXPECT_EQ(keys_of(state->strategy_contract_list_snapshot()).back(), "E\\F=again");
    }
}

TEST(StrategyContractCache, UpdatesMoveReplaceOrInsert) {
    struct Case {
        const char* what;
        const char* original_name;
        StrategyContract modified;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"renamed: out of its position, appended under the new key",
         "B",
         strategy("Z", "1", "new"),
         {"A\\1=p1-p2", "C\\1=p1-p2", "Z\\1=new"}},
        {"same key: replaced where it stood (the old key went first, so appended)",
         " B ",
         strategy("B", "1", "new"),
         {"A\\1=p1-p2", "C\\1=p1-p2", "B\\1=new"}},
        {"renamed onto another cached key: that one is replaced in its position",
         "A",
         strategy("C", "1", "new"),
         {"B\\1=p1-p2", "C\\1=new"}},
        {"an original that is not cached: still inserted",
         "Q",
         strategy("Q", "1", "new"),
         {"A\\1=p1-p2", "B\\1=p1-p2", "C\\1=p1-p2", "Q\\1=new"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto state = ready_state({strategy("A", "1"), strategy("B", "1"), strategy("C", "1")});
        auto guard = state->begin_strategy_mutation(state->strategy_contract_state_revision());
        ASSERT_TRUE(guard);
        // The original key is taken out first, then the modified contract goes in under its own
        // key, replacing a cached one or else being appended. Renaming A to C: removing A leaves
        // B, C; C is already cached at index 1, so the result is B, C=new.
        auto updated =
            state->strategy_contract_update_guarded(*guard, c.original_name, "1", c.modified);
        ASSERT_TRUE(updated);
        EXPECT_EQ(keys_of(*updated), c.expected);
    }
}

TEST(StrategyContractCache, ChangesAreRefusedInOrder) {
    // Two orders are pinned below: a wrong revision (ST0006) is reported before a running change
    // (ST0008), and so is an unknown outcome (ST0007). Swapping the checks would tell a window to
    // wait when it needs a fresh list.
    auto empty = std::make_shared<StrategyContractState>();
    EXPECT_EQ(code_of(empty->begin_strategy_mutation({}).error()), "ST0006") << "nothing cached";

    auto state = ready_state({strategy("A", "B")});
    const auto revision = state->strategy_contract_state_revision();
    EXPECT_EQ(code_of(state->begin_strategy_mutation(revision - 1).error()), "ST0006")
        << "a window's stale revision";
    auto running = begun(*state, revision);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->token(), 1u) << "the first token is 1";
    EXPECT_EQ(code_of(state->begin_strategy_mutation({}).error()), "ST0008");
    // The state is at 2 and the caller claims 7. A revision ahead of the state is refused like one
    // behind it, so the check is for equality.
    EXPECT_EQ(code_of(state->begin_strategy_mutation(revision + 5).error()), "ST0006")
        << "the stale revision is checked before the running change";

    // Marking does not end the change: the guard is still held. It raises the revision and
    // withdraws readiness, but keeps the contracts.
    const auto marked = state->mark_strategy_mutation_outcome_unknown(*running);
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->list.revision, revision + 1);
    EXPECT_FALSE(marked->ready);
    EXPECT_EQ(marked->list.contracts.size(), 1u) << "the contracts stay as they were";
    EXPECT_EQ(code_of(state->begin_strategy_mutation({}).error()), "ST0007")
        << "the unknown outcome before the running change";
    // The change that was marked is itself shut out from here on: its own guard can no longer put
    // a list in.
    EXPECT_EQ(
        code_of(state->replace_strategy_contracts_in_mutation(*running, worker_list({})).error()),
        "ST0007");
    // Dropping the guard ends the running change but leaves the mark in place, so abandoning a
    // change cannot hide that its outcome is unknown.
    running.reset();
    EXPECT_EQ(code_of(state->begin_strategy_mutation({}).error()), "ST0007")
        << "still, with the change dropped";

    // The revision has to be read afresh, because the marking raised it after `revision` was
    // taken.
    ASSERT_TRUE(state->strategy_contract_commit_refresh(state->strategy_contract_state_revision(),
                                                        worker_list({strategy("A", "B")})));
    EXPECT_TRUE(state->begin_strategy_mutation({})) << "a fresh list lifts it";
}

TEST(StrategyContractCache, ARefreshCommitsOnlyOnTheRevisionItRead) {
    auto state = ready_state({strategy("A", "B")});
    // Up to revision 5.
    while (state->strategy_contract_state_revision() < 5) {
        // ready_state leaves the revision at 2 and each finished create adds one, so three rounds
        // reach 5. The key is the same each time, so the list stays at one contract.
        auto guard = state->begin_strategy_mutation({});
        ASSERT_TRUE(state->strategy_contract_create_guarded(*guard, strategy("A", "B")));
    }
    const auto read = state->strategy_contract_state_revision();
    ASSERT_EQ(read, 5u);
    {
        auto guard = state->begin_strategy_mutation(read);
        // This is the change that overtakes the refresh: `read` stays at 5 while the state goes to
        // 6 with a second contract.
        ASSERT_TRUE(state->strategy_contract_create_guarded(*guard, strategy("N", "1")));
    }
    EXPECT_FALSE(state->strategy_contract_commit_refresh(read, worker_list({})))
        << "revision 6 was committed meanwhile";
    EXPECT_EQ(state->strategy_contract_list_snapshot().list.contracts.size(), 2u)
        << "the stale list is dropped";

    auto guard = begun(*state);
    // Revision 6 is current this time, so the running change is the one thing that blocks the
    // commit.
    EXPECT_FALSE(state->strategy_contract_commit_refresh(6, worker_list({})))
        << "nor while a change runs";
    // Dropped without finishing, the change raises nothing, so 6 is still the revision to commit
    // on.
    guard.reset();
    // An empty list is a full commit: it raises the revision and makes the state ready. Ready
    // means that a list was received, not that it has contracts in it.
    const auto committed = state->strategy_contract_commit_refresh(6, worker_list({}));
    ASSERT_TRUE(committed);
    EXPECT_EQ(committed->list.revision, 7u);
    EXPECT_TRUE(committed->ready);
}

TEST(StrategyContractCache, AFinishedChangeIsNotEndedAgainByItsGuard) {
    auto state = ready_state({strategy("A", "B")});
    auto first = begun(*state);
    ASSERT_TRUE(first);
    ASSERT_TRUE(state->strategy_contract_create_guarded(*first, strategy("C", "D")));
    EXPECT_TRUE(first->released());
    // The guard object is still there but spent, and using it gives the same code as a stale
    // revision.
    EXPECT_EQ(code_of(state->strategy_contract_create_guarded(*first, strategy("E", "F")).error()),
              "ST0006")
        << "a finished change cannot finish twice";
    auto second = state->begin_strategy_mutation({});
    ASSERT_TRUE(second) << "the finish ended the change";
    const auto revision = state->strategy_contract_state_revision();
    // The destructor must end its own change and no other. If it cleared whatever change was
    // running, `second` would lose its claim and a third change could start beside it.
    first.reset();
    EXPECT_TRUE(check_strategy_mutation_guard(*state, *second))
        << "dropping the finished guard leaves the next change alone";
    EXPECT_EQ(state->strategy_contract_state_revision(), revision);
}

TEST(StrategyContractCache, TheServingConnectionResetsEverything) {
    auto state = ready_state({strategy("A", "B")});
    const auto revision = state->strategy_contract_state_revision();
    // Naming the connection that is already serving does nothing, so a repeated call does not cost
    // the cached list.
    strategy_contract_state_set_adapter(*state, "vkm-1");
    EXPECT_EQ(state->strategy_contract_state_revision(), revision) << "the same id: untouched";
    EXPECT_TRUE(state->strategy_contract_state_cached_list());
    strategy_contract_state_forget_adapter(*state, "vkm-2");
    EXPECT_TRUE(state->strategy_contract_state_cached_list()) << "another id is not forgotten";

    auto change = state->begin_strategy_mutation({});
    ASSERT_TRUE(change);
    // Changes and refreshes are tracked apart: a refresh may begin while a change runs, though it
    // could not commit until that change is over.
    auto refresh = state->strategy_contract_begin_refresh();
    ASSERT_TRUE(refresh);
    // The reset happens under a live change and a live refresh. It empties the list and the group,
    // withdraws readiness, releases both slots and raises the revision by one; the two old guards
    // are left without effect.
    strategy_contract_state_set_adapter(*state, "vkm-2");
    const auto reset = state->strategy_contract_list_snapshot();
    EXPECT_TRUE(reset.list.contracts.empty());
    EXPECT_FALSE(reset.list.st_group);
    EXPECT_FALSE(reset.ready);
    EXPECT_EQ(reset.list.revision, revision + 1);
    EXPECT_EQ(state->strategy_contract_state_adapter(), "vkm-2");
    EXPECT_EQ(code_of(check_strategy_mutation_guard(*state, *change).error()), "ST0006");
    EXPECT_TRUE(state->strategy_contract_begin_refresh()) << "the refresh slot was emptied";
    refresh.reset();  // the old refresh's guard frees nothing of the new one's

    strategy_contract_state_forget_adapter(*state, "vkm-2");
    EXPECT_FALSE(state->strategy_contract_state_adapter());
    EXPECT_EQ(state->strategy_contract_state_revision(), revision + 2);
    // Nothing is cached or served at this point, yet the clear still raises the revision, unlike
    // setting the same adapter twice.
    strategy_contract_state_clear(*state);
    EXPECT_EQ(state->strategy_contract_state_revision(), revision + 3) << "the logout's reset";
}

TEST(StrategyContractCache, EveryRaisingOperationCountsOnce) {
    auto state = std::make_shared<StrategyContractState>();
    // The expected revision, counted by hand. It is also passed to the commits and changes below,
    // which would be refused if the state's own count drifted from it.
    std::uint64_t n = 0;
    const auto counted = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(state->strategy_contract_state_revision(), ++n);
    };
    strategy_contract_state_set_adapter(*state, "vkm-1");
    counted("set adapter");
    ASSERT_TRUE(state->strategy_contract_commit_refresh(n, worker_list({strategy("A", "B")})));
    counted("refresh committed");
    {
        auto guard = begun(*state, n);
        ASSERT_TRUE(guard);
        // Replacing the list raises the revision while the change goes on. The guard has to follow
        // to the new number, or the update below would be refused as stale: the change begins at
        // 2, the replace makes it 3 and the update 4.
        ASSERT_TRUE(state->replace_strategy_contracts_in_mutation(
            *guard, worker_list({strategy("A", "B")})));
        counted("replaced during the change");
        EXPECT_TRUE(check_strategy_mutation_guard(*state, *guard)) << "bound to its own replace";
        ASSERT_TRUE(state->strategy_contract_update_guarded(*guard, "A", "B", strategy("A", "C")));
        counted("update finished");
    }
    {
        auto guard = begun(*state, n);
        // The update above renamed A\B to A\C, so this empties the list. The next change still
        // begins, since an empty committed list counts as cached.
        ASSERT_TRUE(state->strategy_contract_delete_guarded(*guard, {"STRATEGY\\A\\C"}));
        counted("delete finished");
    }
    {
        auto guard = begun(*state, n);
        ASSERT_TRUE(state->mark_strategy_mutation_outcome_unknown(*guard));
        counted("outcome unknown");
    }
    strategy_contract_state_clear(*state);
    counted("cleared");
    // The same id was set at the start and would be ignored if still held. That this call counts
    // shows that the clear dropped the connection as well as the list.
    strategy_contract_state_set_adapter(*state, "vkm-1");
    counted("set adapter after the clear");
    EXPECT_FALSE(begun(*state)) << "nothing cached after a reset";
}

// ---- the state machine as readers see it ----

enum class Phase { empty, ready, changing, unknown_changing, unknown };

// Checks each way of reading the state against one phase. The two unknown phases look alike from
// here, not served but with their contracts still visible; they differ in whether the guard is
// alive.
void expect_phase(const StrategyContractState& state, Phase phase, const char* step) {
    SCOPED_TRACE(step);
    const bool served = phase == Phase::ready;
    EXPECT_EQ(state.strategy_contract_state_cached_list().has_value(), served);
    EXPECT_EQ(state.strategy_contract_state_is_ready().has_value(), served);
    if (served) {
        // The readiness query yields the revision that is ready rather than a plain yes, so it
        // must agree with the state's own number.
        EXPECT_EQ(*state.strategy_contract_state_is_ready(),
                  state.strategy_contract_state_revision());
    }
    const auto snapshot = state.strategy_contract_list_snapshot();
    // The two views part during a change: the snapshot still reports ready, while the cached list
    // above is withheld.
    EXPECT_EQ(snapshot.ready, phase == Phase::ready || phase == Phase::changing);
    // Holds because no scenario in this test commits an empty list; one would look like the empty
    // phase here.
    EXPECT_EQ(snapshot.list.contracts.empty(), phase == Phase::empty);
}

TEST(StrategyContractCache, ReadersAreServedOnlyWhenReady) {
    auto state = std::make_shared<StrategyContractState>();
    expect_phase(*state, Phase::empty, "fresh");
    // No adapter has been set, so the revision is still 0 and that is the number to commit on. A
    // commit does not need a serving connection.
    ASSERT_TRUE(state->strategy_contract_commit_refresh(0, worker_list({strategy("A", "B")})));
    expect_phase(*state, Phase::ready, "refresh committed");
    {
        auto guard = state->begin_strategy_mutation({});
        expect_phase(*state, Phase::changing, "change begins");
        ASSERT_TRUE(state->replace_strategy_contracts_in_mutation(
            *guard, worker_list({strategy("A", "B"), strategy("C", "D")})));
        expect_phase(*state, Phase::changing, "list replaced during the change");
        ASSERT_TRUE(state->strategy_contract_create_guarded(*guard, strategy("E", "F")));
        expect_phase(*state, Phase::ready, "change finished");
    }
    {
        auto guard = begun(*state);
        const auto revision = state->strategy_contract_state_revision();
        // An abandoned change leaves no trace: readers are served again, with the same list under
        // the same revision.
        guard.reset();
        expect_phase(*state, Phase::ready, "guard dropped without finishing");
        EXPECT_EQ(state->strategy_contract_state_revision(), revision);
    }
    {
        auto guard = state->begin_strategy_mutation({});
        ASSERT_TRUE(state->mark_strategy_mutation_outcome_unknown(*guard));
        expect_phase(*state, Phase::unknown_changing, "outcome marked unknown");
    }
    expect_phase(*state, Phase::unknown, "guard dropped");
    ASSERT_TRUE(state->strategy_contract_commit_refresh(state->strategy_contract_state_revision(),
                                                        worker_list({strategy("A", "B")})));
    expect_phase(*state, Phase::ready, "refresh committed after the unknown outcome");
    strategy_contract_state_set_adapter(*state, "vkm-9");
    expect_phase(*state, Phase::empty, "reset");
}

// ---- waits ----

// A runtime with no threads of its own: tasks run only inside block_on, in the order they were
// posted, so "the waiter parked before the end" is a fact of the test, not a race.
struct SingleThread {
    ozmira_shared::async::Runtime runtime{{.worker_threads = 0, .blocking_threads = 1}};
    template <class T>
    T run(asio::awaitable<T> body) {
        auto done = runtime.block_on(std::move(body));
        EXPECT_TRUE(done);
        return std::move(*done);
    }
};

// Each post puts the caller behind the tasks already queued, so those run first. Eight turns give
// a spawned task that needs several steps time to reach its wait.
asio::awaitable<void> let_others_run() {
    for (int i = 0; i < 8; ++i)
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST(StrategyContractWaits, ASignalIsSeenByWhoeverSubscribedBeforeItsEnd) {
    SingleThread t;
    // An optional, so that the waiter can be made inside the block and outlive the signal it came
    // from.
    std::optional<ozmira_shared::async::CompletionWaiter> late;
    {
        ozmira_shared::async::CompletionSignal unseen;
        // With no subscriber the firing is lost: one who subscribes afterwards sees an unfired
        // signal. Code that waits must therefore subscribe before the event can happen.
        unseen.fire();
        EXPECT_EQ(unseen.subscriber_count(), 0u);
        auto after = unseen.subscribe();
        EXPECT_FALSE(after.fired()) << "set only with a subscriber";

        ozmira_shared::async::CompletionSignal signal;
        late.emplace(signal.subscribe());
        signal.fire();
    }  // the owner is gone before the waiter waits
    // The lambda is a temporary that holds the coroutine's captures. It lives to the end of this
    // statement, and run blocks until the body is done, so the references stay valid.
    t.run([&]() -> asio::awaitable<int> {
        // The signal has fired and is gone, so nothing could wake a waiter that missed it; this
        // wait would then hang.
        co_await late->wait();
        co_return 0;
    }());
    EXPECT_TRUE(late->fired());

    std::optional<ozmira_shared::async::CompletionWaiter> closed;
    { closed.emplace(ozmira_shared::async::CompletionSignal().subscribe()); }
    t.run([&]() -> asio::awaitable<int> {
        // A signal destroyed without firing releases its waiter as well, so returning from wait is
        // no proof that it fired; fired() tells the two apart.
        co_await closed->wait();
        co_return 0;
    }());
    EXPECT_FALSE(closed->fired()) << "closed, not fired: still woken";
}

TEST(StrategyContractWaits, WaitersWakeWhenTheChangeOrRefreshEnds) {
    SingleThread t;
    auto state = ready_state({strategy("A", "B")});
    // False means there was nothing to wait for; true, further down, means that a wait took place
    // and ended.
    EXPECT_FALSE(t.run(state->wait_strategy_mutation())) << "nothing runs";
    EXPECT_FALSE(t.run(state->wait_strategy_contract_refresh()));

    auto change = begun(*state);
    auto refresh = state->strategy_contract_begin_refresh();
    // Spawning merely queues the task: this runtime has no worker threads, so the waiter starts
    // inside the run below.
    auto change_waiter = t.runtime.spawn(state->wait_strategy_mutation());
    auto refresh_waiter = t.runtime.spawn(state->wait_strategy_contract_refresh());
    const auto ended = t.run([&]() -> asio::awaitable<std::pair<bool, bool>> {
        co_await let_others_run();  // both are parked now
        EXPECT_FALSE(change_waiter.is_finished());
        EXPECT_FALSE(refresh_waiter.is_finished());
        // Finishing the change wakes one waiter and dropping the refresh guard wakes the other.
        // Neither waits for the other's event.
        EXPECT_TRUE(state->strategy_contract_create_guarded(*change, strategy("C", "D")));
        refresh.reset();
        auto a = co_await change_waiter.join();
        auto b = co_await refresh_waiter.join();
        // Each join gives a wrapped result: `a` tells whether the task completed, `*a` is the
        // waiter's own answer.
        co_return std::pair{a && *a, b && *b};
    }());
    EXPECT_TRUE(ended.first);
    EXPECT_TRUE(ended.second);
}

TEST(StrategyContractWaits, AResetWakesBothWaiters) {
    SingleThread t;
    auto state = ready_state({strategy("A", "B")});
    auto change = state->begin_strategy_mutation({});
    auto refresh = state->strategy_contract_begin_refresh();
    auto change_waiter = t.runtime.spawn(state->wait_strategy_mutation());
    auto refresh_waiter = t.runtime.spawn(state->wait_strategy_contract_refresh());
    const auto woken = t.run([&]() -> asio::awaitable<int> {
        co_await let_others_run();
        EXPECT_FALSE(change_waiter.is_finished());
        // Both guards are still alive here, so the reset itself has to wake the waiters. If that
        // were left to the guards' destructors, the joins below would hang.
        strategy_contract_state_set_adapter(*state, "vkm-2");
        int count = 0;
        if (auto a = co_await change_waiter.join(); a && *a) ++count;
        if (auto b = co_await refresh_waiter.join(); b && *b) ++count;
        co_return count;
    }());
    EXPECT_EQ(woken, 2);
    EXPECT_FALSE(t.run(state->wait_strategy_mutation())) << "the reset took the change out";
}

// ---- raced ----

// Changes, refreshes, resets and readers from many tasks on a pool. Every operation that raises
// the revision is counted where it succeeded: the final revision is their number, so no commit
// slipped in on a revision it did not read, and every task ends (no waiter is left behind).
TEST(StrategyContractRaces, ChangesRefreshesAndResetsKeepTheRevisionHonest) {
    ozmira_shared::async::Runtime runtime{{.worker_threads = 3, .blocking_threads = 1}};
    auto state = std::make_shared<StrategyContractState>();
    // Starts at 0 like the state's revision, so at the end the two can be compared directly.
    std::atomic<std::uint64_t> raised{0};
    std::atomic<int> stale_commit{0};

    // The coroutine lambdas are named locals because a running coroutine reaches its captures
    // through the lambda object. They must live until the tasks are joined at the end.
    const auto refresher = [&](int rounds) -> asio::awaitable<void> {
        for (int i = 0; i < rounds; ++i) {
            // This wait improves the odds of a commit but promises nothing: another change may
            // begin right after it, and the commit makes its own check.
            co_await state->wait_strategy_mutation();
            auto slot = state->strategy_contract_begin_refresh();
            if (!slot) {
                // Another refresher holds the slot. The failed attempt uses up a round, so the
                // loop ends after a fixed number of tries.
                co_await state->wait_strategy_contract_refresh();
                continue;
            }
            const auto read = state->strategy_contract_state_revision();
            // Yields between reading the revision and committing, to give the other tasks room to
            // move the state. The commit must then refuse the list.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            if (auto committed = state->strategy_contract_commit_refresh(
                    read, worker_list({strategy("A", std::to_string(i))}))) {
                ++raised;
                if (committed->list.revision != read + 1) ++stale_commit;
            }
        }
    };
    const auto changer = [&](int rounds) -> asio::awaitable<void> {
        for (int i = 0; i < rounds; ++i) {
            auto guard = state->begin_strategy_mutation({});
            if (!guard) {
                // A refusal need not mean that a change is running; the cache may be empty or the
                // outcome unknown. The wait then returns at once, and the post below lets a
                // refresher get in.
                co_await state->wait_strategy_mutation();
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                continue;
            }
            // A reset may have cut the guard off since the change began, so a failure is expected
            // here and just the successes are counted. The steps below follow the same rule.
            if (state->replace_strategy_contracts_in_mutation(*guard, worker_list({}))) ++raised;
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            switch (i % 3) {
                case 0:
                    if (state->strategy_contract_create_guarded(*guard, strategy("C", "1")))
                        ++raised;
                    break;
                case 1:
                    if (state->mark_strategy_mutation_outcome_unknown(*guard)) ++raised;
                    break;
                default:
                    break;  // dropped without finishing
            }
        }
    };
    const auto resetter = [&](int rounds) -> asio::awaitable<void> {
        for (int i = 0; i < rounds; ++i) {
            // The ids alternate, so each call names a different connection from the last and
            // raises the revision. This relies on there being a single resetter: two could set the
            // same id in a row, and the count would run ahead.
            strategy_contract_state_set_adapter(*state, i % 2 ? "vkm-1" : "vkm-2");
            ++raised;
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        }
    };
    const auto reader = [&](int rounds) -> asio::awaitable<void> {
        for (int i = 0; i < rounds; ++i) {
            if (auto cached = state->strategy_contract_state_cached_list()) {
                // Even in the middle of a race, a cached list that is handed out must be marked
                // ready.
                EXPECT_TRUE(cached->ready);
            }
            (void)state->strategy_contract_list_snapshot();
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        }
    };

    std::vector<ozmira_shared::async::TaskHandle<void>> tasks;
    for (int i = 0; i < 3; ++i) tasks.push_back(runtime.spawn(refresher(300)));
    for (int i = 0; i < 3; ++i) tasks.push_back(runtime.spawn(changer(300)));
    tasks.push_back(runtime.spawn(resetter(100)));
    for (int i = 0; i < 2; ++i) tasks.push_back(runtime.spawn(reader(300)));
    for (auto& task : tasks) {
        auto done = runtime.block_on(task.join());
        EXPECT_TRUE(done);
    }
    EXPECT_EQ(stale_commit.load(), 0);
    // Compared after the joins, when no task can raise the revision any more. While they run, the
    // counter trails the state, since each increment follows its operation.
    EXPECT_EQ(state->strategy_contract_state_revision(), raised.load());
}

}  // namespace
}  // namespace ozmira_halvo::state::broker_state
