// Strategy contract updates as a page sends them, on the frame every change runs in: admitted only
// at the caller's revision, refused when the worker's own list (read again under the guard) no
// longer holds the original unchanged, the worker's contract put in place of the original (at the
// end of the list), renames published with the list, and refusals carrying the revision the
// windows can retry against.
#include "ozmira_shared/utils/white_space.hpp"
#include "state/monitoring/monitor_state.hpp"
#include "write_fixture.hpp"

namespace ozmira_halvo::services::strategy_services {
namespace {

using namespace write_test;
using namespace std::chrono_literals;
using ozmira_shared::testing::FakeReply;

// The worker applies the update as sent, keeping names and dates trimmed.
std::optional<FakeReply> applies_update(const std::string& body) {
    // This runs on the responder's thread. The page sends the contract as
    // modifiedStrategyContract, but the body that reaches the worker must carry it as
    // modified_strategy_contract. The value() calls and the dereferenced find have no fallback, so
    // a body in another shape ends the script instead of producing a refusal.
    auto request = ozmira_shared::codec::parse_value(body).value();
    auto contract = ozmira_shared::codec::read_value<StrategyContract>(
                        *request.find("modified_strategy_contract"))
                        .value();
    // The trimmed name goes back in the reply, and the list and the rename are expected to follow
    // the reply: "Spread A  " comes back as "Spread A", which is no rename.
    contract.contract_name =
        std::string(ozmira_shared::utils::white_space::trim_white_space(contract.contract_name));
    return FakeReply{worker_ok(contract_text(contract))};
}

// Takes the contract by value, so the caller's copy keeps its formula and the same a can serve as
// both the original and the base of the modified contract.
StrategyContract with_formula(StrategyContract contract, std::string formula) {
    contract.price_formula = std::move(formula);
    return contract;
}

// The rename a committed event carried, "null" when none.
std::string published_rename(const std::string& event) {
    // The text must be a committed event. The table test sorts out invalidations before it calls
    // this.
    auto value = ozmira_shared::codec::parse_value(event).value();
    const auto* rename = value.find("rename");
    // A missing rename and an explicit null read the same, so the rows cannot tell the two apart.
    if (!rename || rename->is_null()) return "null";
    return rename->find("old_key")->as_string() + " -> " + rename->find("new_key")->as_string();
}

// Each row sends one update to a fresh application whose cache holds a and b at revision 2. The
// answer, the cache, the events and the worker's received requests are then checked together,
// since a refusal may still have moved the cache.
TEST(StrategyContractUpdate, WhatEachUpdateLeavesInTheListAndTellsTheWindows) {
    const auto a = writable_spread("Spread A");
    const auto b = writable_spread("Spread B");
    struct Row {
        std::string name;
        std::string original_name;
        StrategyContract modified;
        // The fixture leaves the list at revision 2, so 2 is the current revision and 1 a stale
        // one.
        std::uint64_t expected_revision;
        // What the worker's list holds when it is read again; empty: as before.
        std::vector<StrategyContract> worker_list;
        // In the form of create_summary, where each name is followed by a comma: "Spread B,Spread
        // A, r4".
        std::string reply;
        std::string cache_after;
        // The committed events' renames, in order ("null" for none); an invalidation as "stale".
        std::vector<std::string> published;
        // Whether the update reached the worker. It is false for each refusal here, as they are
        // all decided before the worker is asked to change anything.
        bool sent;
    };
    // The revisions show how far an update came. A stale revision or an invalid contract stops it
    // before the second read: still r2, no event. A mismatch found by that read leaves the list
    // just read at r3, with one event. A success takes r3 for the read and r4 for the commit, yet
    // publishes one event only. In the rename rows the old key keeps the original's name as the
    // page spelled it ("spread a"), while the new key uses the name the worker returned.
    const Row rows[] = {
        {"a new formula moves the contract to the end",
         "Spread A",
         with_formula(a, "p1*3"),
         2,
         {},
         "Spread B,Spread A, r4",
         "Spread B,Spread A, r4 ready",
         {"null"},
         true},
        {"a stale revision",
         "Spread A",
         with_formula(a, "p1*3"),
         1,
         {},
         "error ST0006",
         "Spread A,Spread B, r2 ready",
         {},
         false},
        {"changed on the back end meanwhile",
         "Spread A",
         with_formula(a, "p1*3"),
         2,
         {with_formula(a, "p1*9"), b},
         "error ST0006",
         "Spread A,Spread B, r3 ready",
         {"null"},
         false},
        {"deleted on the back end meanwhile",
         "Spread A",
         with_formula(a, "p1*3"),
         2,
         {b},
         "error ST0006",
         "Spread B, r3 ready",
         {"null"},
         false},
        {"no original named",
         "",
         with_formula(a, "p1*3"),
         2,
         {},
         "error ST0006",
         "Spread A,Spread B, r3 ready",
         {"null"},
         false},
        {"trailing spaces trimmed: no rename",
         "Spread A",
         writable_spread("Spread A  "),
         2,
         {},
         "Spread B,Spread A, r4",
         "Spread B,Spread A, r4 ready",
         {"null"},
         true},
        {"letter case changed: a rename",
         "Spread A",
         writable_spread("SPREAD A"),
         2,
         {},
         "Spread B,SPREAD A, r4",
         "Spread B,SPREAD A, r4 ready",
         {"STRATEGY\\Spread A\\202512 -> STRATEGY\\SPREAD A\\202512"},
         true},
        {"the original named in another letter case replaces the matched entry",
         "spread a",
         with_formula(a, "p1*3"),
         2,
         {},
         "Spread B,Spread A, r4",
         "Spread B,Spread A, r4 ready",
         {"STRATEGY\\spread a\\202512 -> STRATEGY\\Spread A\\202512"},
         true},
        {"renamed onto another contract: the list shrinks",
         "Spread A",
         b,
         2,
         {},
         "Spread B, r4",
         "Spread B, r4 ready",
         {"STRATEGY\\Spread A\\202512 -> STRATEGY\\Spread B\\202512"},
         true},
        {"an invalid contract",
         "Spread A",
         writable_spread(""),
         2,
         {},
         "error ST0003",
         "Spread A,Spread B, r2 ready",
         {},
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Built anew for each row, so that every row starts at r2 with no events recorded and a
        // free guard.
        WriteFixture f(true, "vkm", {a, b});
        REQUIRE_WRITE_WORKER(f);
        f.worker_updates(applies_update);
        // Set only after the fixture has read a and b into the cache. The cache is thus behind the
        // worker, and the difference comes to light when the update reads the list again.
        if (!row.worker_list.empty()) f.worker_lists(row.worker_list);
        const auto answer =
            f.update(row.original_name, "202512", row.modified, row.expected_revision);
        EXPECT_EQ(create_summary(answer), row.reply) << answer;
        EXPECT_EQ(cached_list_summary(f.strategy()), row.cache_after);
        std::vector<std::string> published;
        // Invalidations are recognised by their text first, because published_rename would report
        // them as "null", the same as a commit without a rename.
        for (const auto& event : f.event_texts_seen())
            published.push_back(event.find("strategy-contracts-invalidated") != std::string::npos
                                    ? "stale"
                                    : published_rename(event));
        EXPECT_EQ(published, row.published);
        // Counts requests rather than looking at the reply, so an update that was sent and then
        // refused would not pass as unsent.
        EXPECT_EQ(f.update_worker->received().size(), row.sent ? 1u : 0u);
        // Checked after refusals as well as successes: a guard still held on any path would block
        // every later change.
        EXPECT_TRUE(f.strategy().begin_strategy_mutation(std::nullopt)) << "the guard was freed";
    }
}

// The monitoring serves the signed-in session with a rule linked to Spread A; an update that
// renames the contract carries the rule to the new key, which the next synchronisation hands over
// for the rules file.
TEST(StrategyContractUpdate, ARenameReachesTheLinkedMonitoringRuleAndItsNextWrite) {
    // The only contract in the list, so the rename ends with a single entry and revision 4.
    const auto a = writable_spread("Spread A");
    WriteFixture f(true, "vkm", {a});
    REQUIRE_WRITE_WORKER(f);
    auto monitor = std::make_shared<state::monitoring::MonitorState>();
    domain::monitoring::MonitorRule rule;
    // The operands are plain legs and do not name the contract. Only the key in rule.strategy
    // links the rule to Spread A, and it must match the old key of the rename exactly. The "G"
    // beside it is the same text the fixture's list reply gives as st_group.
    rule.id = "spread-watch";
    rule.name = "Spread A widening";
    rule.enabled = true;
    rule.left = domain::monitoring::MonitorMarketDataOperand{"CME\\ZC\\202512"};
    rule.right = domain::monitoring::MonitorMarketDataOperand{"CME\\ZC\\202603"};
    rule.stale_after_seconds = 60;
    rule.strategy = domain::monitoring::MonitorStrategy{"STRATEGY\\Spread A\\202512", "G",
                                                        std::nullopt, std::nullopt};
    // The rules are loaded under the same user and token the fixture signed in with. This and the
    // manage call come before the update, so the monitor is in place when the rename is committed.
    ASSERT_TRUE(monitor->hydrate_rules(monitor->bind_session({"alice", "app-token"}), {rule}));
    f.driver.test.app.manage(monitor);
    f.worker_updates(applies_update);

    EXPECT_EQ(create_summary(f.update("Spread A", "202512", writable_spread("SPREAD A"), 2)),
              "SPREAD A, r4");
    // Read before any synchronisation has run, so this is the state the commit alone leaves the
    // rule in.
    EXPECT_EQ(monitor->current_snapshot().rows.at(0).status,
              domain::monitoring::MonitorStatus::needs_attention);
    // One snapshot supplies both the revision and the contracts below, so the request is resolved
    // against the very list it was prepared for.
    const auto committed = f.strategy().strategy_contract_list_snapshot();
    auto request = monitor->prepare_strategy_sync(committed.list.revision, {});
    ASSERT_TRUE(request);
    // The request is moved from here and cannot be used again.
    const auto resolved =
        state::monitoring::resolve_strategy_sync(std::move(*request), committed.list);
    // The key changed in memory only so far, so the rules have to be marked for writing or the
    // rename would not reach the file.
    EXPECT_TRUE(resolved.write);
    ASSERT_EQ(resolved.rules.size(), 1u);
    EXPECT_EQ(resolved.rules[0].strategy->key, "STRATEGY\\SPREAD A\\202512");
}

TEST(StrategyContractUpdate, ARefusalCarriesTheRevisionToRetryAgainst) {
    const auto a = writable_spread("Spread A");
    WriteFixture f(true, "vkm", {a});
    REQUIRE_WRITE_WORKER(f);
    // Atomic because the script below runs on the responder's thread. Only the first request is
    // refused; later ones are applied.
    std::atomic<int> asked{0};
    f.worker_updates([&](const std::string& body) -> std::optional<FakeReply> {
        if (asked++ == 0) return FakeReply{worker_error_reply("ST0003", "bad formula")};
        return applies_update(body);
    });
    // The revision and the contract are accepted and the second read has brought the cache to r3
    // by the time the worker refuses.
    const auto refused = f.update("Spread A", "202512", with_formula(a, "p1*"), 2);
    ASSERT_FALSE(refused.ok);
    // Read in full here because create_summary shows only the code and a "detail" field, and would
    // hide retry_revision.
    const auto error =
        ozmira_shared::codec::read_text<ozmira_shared::error::ApiError>(refused.json).value();
    EXPECT_EQ(error.error_code, "ST0003");
    EXPECT_EQ(error.error_msg, "bad formula") << "the worker's error as it gave it";
    ASSERT_EQ(error.error_fields.size(), 1u);
    EXPECT_EQ(error.error_fields[0].key, "retry_revision");
    EXPECT_EQ(error.error_fields[0].value, "3");
    // The one event comes from the second read at r3; the refusal itself publishes nothing more.
    EXPECT_EQ(f.events_seen(), std::vector<std::string>{"strategy-contracts-committed"})
        << "the windows hold the list the refusal was given against";

    // The worker's list still holds the p1 formula, which matches the cache because the refused
    // update changed nothing. The retry reads it at r4 and commits at r5.
    EXPECT_EQ(create_summary(f.update("Spread A", "202512", with_formula(a, "p1*2"), 3)),
              "Spread A, r5")
        << "retried at the given revision without a refresh";

    // A worker that never answers the update: the outcome is unknown after 5 seconds.
    f.worker_lists({with_formula(a, "p1*2")});
    // The list set just above holds p1*2, as the cache does at r5. With the old formula the second
    // read would refuse the update and nothing would ever wait at the gate.
    test_support::Gate gate;
    f.worker_updates([&](const std::string& body) {
        gate.wait();
        return applies_update(body);
    });
    // Sent without waiting, unlike f.update, because this thread has to move the clock before an
    // answer can come.
    auto slot = f.harness.send(command_frame_test::invocation(
        "strategy_contract_update",
        R"({"originalContractName":"Spread A","originalContractDate":"202512",)"
        R"("modifiedStrategyContract":)" +
            contract_text(with_formula(a, "p1*4")) + R"(,"expectedRevision":5})"));
    // The clock may move only once the worker holds the request. Moved earlier, the 5 seconds
    // could pass before the wait for the worker's answer had begun.
    ASSERT_TRUE(gate.wait_for_waiter());
    f.clock->advance(5s);
    auto late = slot->wait(30s);
    ASSERT_TRUE(late);
    EXPECT_EQ(create_summary(*late), "error ST0007");
    EXPECT_EQ(cached_list_summary(f.strategy()), "Spread A, r7 stale")
        << "read again at r6, then marked unknown";
    // The responder's thread is still held at the gate and must be let go before the fixture is
    // torn down.
    gate.open();
}

TEST(StrategyContractUpdate, ARevisionThatIsNoWholeNumberIsAnArgumentError) {
    WriteFixture f;
    REQUIRE_WRITE_WORKER(f);
    // Each text is spliced into the arguments as raw JSON, so "\"2\"" is a string and null a null.
    // f.update takes an unsigned integer and could not send any of these.
    for (const char* revision : {"-1", "1.5", "\"2\"", "null"}) {
        SCOPED_TRACE(revision);
        auto answer = f.harness.call(command_frame_test::invocation(
            "strategy_contract_update",
            R"({"originalContractName":"Listed","originalContractDate":"202512",)"
            R"("modifiedStrategyContract":)" +
                contract_text(writable_spread("Listed")) + R"(,"expectedRevision":)" + revision +
                "}"));
        EXPECT_FALSE(answer.ok);
        EXPECT_NE(answer.json.find("invalid args `expectedRevision`"), std::string::npos) << answer;
    }
    // Still r2 after all four, so none of them came as far as reading the list again.
    EXPECT_EQ(cached_list_summary(f.strategy()), "Listed, r2 ready");
}

}  // namespace
}  // namespace ozmira_halvo::services::strategy_services
