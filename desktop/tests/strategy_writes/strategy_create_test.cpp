// Strategy contract creates as a page sends them, through the command frame on the headless shell,
// against a real NATS server where scripted responders stand in for the VKM worker: what each way
// the worker request can end leaves in the list and tells the windows, which creates are admitted
// (one change at a time, never queued), and the change's guard freed on every path. The
// application's clock is virtual and only the test moves it, so the 5 second deadline passes
// without waiting and never passes by accident on a slow machine.
#include "ozmira_shared/utils/white_space.hpp"
#include "write_fixture.hpp"

namespace ozmira_halvo::services::strategy_services {
namespace {

using namespace write_test;
using namespace std::chrono_literals;
using command_frame_test::CommandAnswer;
using command_frame_test::invocation;
using ozmira_shared::testing::FakeReply;
using test_support::eventually;
using TessaroKind = domain::broker_connection_dm::TessaroKind;

// Each row runs one create against a fresh fixture whose list starts at r2. A known success
// commits at r3 and stays ready. An unknown outcome keeps the old names but goes to r3 stale and
// tells the windows. A refusal leaves r2 as it was.
TEST(StrategyContractCreate, EachEndOfTheWorkerRequestLeavesTheListAsItsOutcomeIsKnown) {
    const auto committed = EventKinds{"strategy-contracts-committed"};
    const auto invalidated = EventKinds{"strategy-contracts-invalidated"};
    struct Row {
        std::string name;
        // The worker's answer to the create, given the fixture; none: nobody answers.
        std::function<WorkerAnswer(WriteFixture&)> worker;
        std::string reply;
        std::string cache_after;
        EventKinds events;
        // Whether the next create is refused at admission with "ST0007" (a refresh is needed).
        bool refresh_required = false;
    };
    // The worker normalises what it stores: the reply and the list show its version.
    auto stored = writable_spread("Created");
    stored.price_formula = "p1-p2";
    const Row rows[] = {
        {"success",
         [&](WriteFixture&) -> WorkerAnswer {
             // The inner lambda refers to the test's own stored, which outlives every row's
             // fixture, so it is still there when the worker answers after this factory has
             // returned.
             return [&](const std::string&) { return FakeReply{worker_ok(contract_text(stored))}; };
         },
         "Listed,Created, r3", "Listed,Created, r3 ready", committed},
        {"success after the change was lost",
         [](WriteFixture& f) -> WorkerAnswer {
             // Clearing the state inside the worker's answer places the loss after admission and
             // before the reply is handled. The clear itself empties the list and moves it to r3
             // stale, so the success has no change left to commit: the caller gets ST0006 and no
             // event goes out.
             return [&f](const std::string&) {
                 state::broker_state::strategy_contract_state_clear(f.strategy());
                 return FakeReply{worker_ok(contract_text(writable_spread("Created")))};
             };
         },
         "error ST0006",
         " r3 stale",
         {}},
        {"the worker's own unknown outcome",
         [](WriteFixture&) -> WorkerAnswer {
             // An ST0007 sent by the worker ends the same way as a lost reply: the old names stay,
             // the list turns stale and a refresh is demanded.
             return [](const std::string&) {
                 return FakeReply{worker_error_reply("ST0007", "back end timed out")};
             };
         },
         "error ST0007", "Listed, r3 stale", invalidated, true},
        {"unknown outcome after the change was lost",
         [](WriteFixture& f) -> WorkerAnswer {
             // The loss outranks the worker's answer. The reply is ST0006 instead of the worker's
             // ST0007, and no invalidated event is sent for a list that is already gone.
             return [&f](const std::string&) {
                 state::broker_state::strategy_contract_state_clear(f.strategy());
                 return FakeReply{worker_error_reply("ST0007", "back end timed out")};
             };
         },
         "error ST0006",
         " r3 stale",
         {}},
        {"no worker answers the subject", nullptr, "error ST0007: no responders",
         "Listed, r3 stale", invalidated, true},
        {"an unreadable reply",
         [](WriteFixture&) -> WorkerAnswer {
             // An answer that cannot be parsed does not say whether the contract was stored, so it
             // counts as unknown and not as a refusal. The text starts like null and breaks off at
             // its second character, hence column 2.
             return [](const std::string&) { return FakeReply{"not json"}; };
         },
         "error ST0007: expected ident at line 1 column 2", "Listed, r3 stale", invalidated, true},
        {"the route changed while the change was in flight",
         [](WriteFixture& f) -> WorkerAnswer {
             // The adapter revision moves on before the reply leaves, so even a well-formed
             // success is not committed: it belongs to a route that is no longer the current one.
             return [&f](const std::string&) {
                 (void)f.driver.broker.revisions->begin_adapter_revision(f.id);
                 return FakeReply{worker_ok(contract_text(writable_spread("Created")))};
             };
         },
         "error ST0007: the adapter route changed while the change was in flight",
         "Listed, r3 stale", invalidated, true},
        {"a refusal of the worker",
         [](WriteFixture&) -> WorkerAnswer {
             // A refusal is a known outcome. Nothing changed, so the list keeps its revision,
             // stays ready and can take the next create at once.
             return [](const std::string&) {
                 return FakeReply{worker_error_reply("ST0002", "name taken on the back end")};
             };
         },
         "error ST0002",
         "Listed, r2 ready",
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFixture f;
        REQUIRE_WRITE_WORKER(f);
        // With no worker set the subject has no subscriber, and NATS reports that by itself, so
        // this row ends without the clock being moved.
        if (row.worker) f.worker_answers(row.worker(f));
        const auto answer = f.create(writable_spread("Created"));
        EXPECT_EQ(create_summary(answer), row.reply) << answer;
        EXPECT_EQ(cached_list_summary(f.strategy()), row.cache_after);
        EXPECT_EQ(f.events_seen(), row.events);
        // Trying to begin another change shows two things at once: whether the create gave its
        // guard back, and whether the state it left admits a change.
        auto next = f.strategy().begin_strategy_mutation(std::nullopt);
        if (row.refresh_required) {
            ASSERT_FALSE(next);
            EXPECT_EQ(next.error().error_code, "ST0007");
        } else if (row.reply.starts_with("error ST0006")) {
            ASSERT_FALSE(next) << "the list the loss left is not ready";
            EXPECT_EQ(next.error().error_code, "ST0006");
        } else {
            EXPECT_TRUE(next) << "the change's guard was freed";
        }
    }
}

TEST(StrategyContractCreate, AWorkerSilentForFiveSecondsLeavesTheOutcomeUnknown) {
    WriteFixture f;
    REQUIRE_WRITE_WORKER(f);
    test_support::Gate gate;
    f.worker_answers([&](const std::string&) {
        gate.wait();
        return FakeReply{worker_ok(contract_text(writable_spread("Created")))};
    });
    auto slot = f.send(writable_spread("Created"));
    // The request must have reached the worker before the clock moves, otherwise the advance could
    // fall before the deadline starts to count.
    ASSERT_TRUE(gate.wait_for_waiter());
    f.clock->advance(4999ms);
    // This wait is in real time and gives a deadline that fires too early the chance to show. The
    // two advances add up to 4999 + 1 = 5000 ms, so the answer is due exactly at the second one.
    EXPECT_FALSE(slot->wait(200ms)) << "not yet at 4.999 s";
    f.clock->advance(1ms);
    auto answer = slot->wait(30s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(create_summary(*answer), "error ST0007") << *answer;
    const auto error =
        ozmira_shared::codec::read_text<ozmira_shared::error::ApiError>(answer->json).value();
    EXPECT_EQ(error.error_msg,
              "The Strategy Contract change may have completed. Refresh the list before retrying.");
    EXPECT_FALSE(error.error_action) << "an unknown outcome invites no retry";
    EXPECT_EQ(cached_list_summary(f.strategy()), "Listed, r3 stale");
    EXPECT_EQ(f.events_seen(), EventKinds{"strategy-contracts-invalidated"});

    // The late answer changes nothing, and no create is admitted until a list is read again.
    gate.open();
    // The worker would now answer with success, so the ST0007 comes from admission. The count of
    // one request below confirms that this create was never sent.
    EXPECT_EQ(create_summary(f.create(writable_spread("Again"))), "error ST0007");
    EXPECT_EQ(f.creates_sent(), 1u);
    // Reading the list is what lifts the refresh requirement. It takes the stale r3 to r4, and the
    // create after it commits at r5.
    EXPECT_EQ(create_summary(f.harness.call(invocation("strategy_contract_list"))), "Listed, r4");
    f.worker_answers([&](const std::string&) {
        return FakeReply{worker_ok(contract_text(writable_spread("Again")))};
    });
    EXPECT_EQ(create_summary(f.create(writable_spread("Again"))), "Listed,Again, r5");
}

// The rows also fix the order of the checks: where several reasons to refuse apply, the expected
// code is that of the check that comes first.
TEST(StrategyContractCreate, RefusalsBeforeAnythingIsSent) {
    struct Row {
        std::string name;
        std::function<void(WriteFixture&)> arrange;
        StrategyContract contract;
        std::string reply;
        bool listed = true;
        std::string configured_type = "vkm";
    };
    // A name of blanks alone counts as missing.
    auto unnamed = writable_spread("  ");
    const Row rows[] = {
        {"invalid contract, even with nothing listed or connected",
         [](WriteFixture& f) { f.driver.broker.records->clear_records(); }, unnamed, "error ST0002",
         false},
        {"no list read yet", {}, writable_spread("A"), "error ST0006", false},
        {"a refresh is required",
         [](WriteFixture& f) {
             // The guard lives only until this lambda returns, so the create that follows is
             // refused for the unknown outcome and not because another change is running.
             auto guard = f.strategy().begin_strategy_mutation(std::nullopt);
             ASSERT_TRUE(guard);
             ASSERT_TRUE(f.strategy().mark_strategy_mutation_outcome_unknown(*guard));
         },
         writable_spread("A"), "error ST0007"},
        {"only other kinds configured",
         [](WriteFixture& f) { f.driver.broker.add_connection("c1", TessaroKind::cqg); },
         writable_spread("A"), "error ST0005", true, "cqg"},
        {"configured VKM not connected, only CQG connected",
         [](WriteFixture& f) {
             // The records are rebuilt with the VKM connection present but not connected. The
             // connected CQG must not be used in its place.
             f.driver.broker.records->clear_records();
             f.driver.broker.add_connection(f.id, TessaroKind::vkm, false);
             f.driver.broker.add_connection("c1", TessaroKind::cqg);
             f.driver.configure("c1", "cqg");
         },
         writable_spread("A"), "error IN0001"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A list is set up only for a VKM fixture. The CQG row therefore has none either, and its
        // ST0005 shows that the configured kind is checked before the list.
        WriteFixture f(row.listed && row.configured_type == "vkm", row.configured_type);
        REQUIRE_WRITE_WORKER(f);
        // The worker is ready to accept, so a create that slipped past the checks would be counted
        // and would change the reply.
        f.worker_answers([](const std::string&) {
            return FakeReply{worker_ok(contract_text(writable_spread("A")))};
        });
        // Taken before the row's arrangement and compared only for the invalid contract, since
        // other rows may move the revision themselves while arranging.
        const auto revision = f.strategy().strategy_contract_state_revision();
        if (row.arrange) row.arrange(f);
        const auto answer = f.create(row.contract);
        EXPECT_EQ(create_summary(answer), row.reply) << answer;
        EXPECT_EQ(f.creates_sent(), 0u);
        EXPECT_TRUE(f.events_seen().empty());
        if (row.reply == "error IN0001") {
            EXPECT_NE(answer.json.find("IN0001.runtimeAdapterUnavailable"), std::string::npos);
        }
        if (row.reply == "error ST0002") {
            EXPECT_NE(answer.json.find(R"("errorMsg":"contract_name is required")"),
                      std::string::npos)
                << answer;
            EXPECT_EQ(f.strategy().strategy_contract_state_revision(), revision);
        }
    }
}

TEST(StrategyContractCreate, OneChangeAtATimeAndEveryWayOutFreesTheGuard) {
    WriteFixture f;
    REQUIRE_WRITE_WORKER(f);
    test_support::Gate gate;
    // Only the body that holds the quoted name First waits at the gate. Second is answered at
    // once, so one responder serves both creates.
    f.worker_answers([&](const std::string& body) -> std::optional<FakeReply> {
        if (body.find("\"First\"") != std::string::npos) gate.wait();
        auto name = body.find("\"First\"") != std::string::npos ? "First" : "Second";
        return FakeReply{worker_ok(contract_text(writable_spread(name)))};
    });
    auto first = f.send(writable_spread("First"));
    ASSERT_TRUE(gate.wait_for_waiter());
    // While the first waits for the worker, another window's create is refused at once.
    EXPECT_EQ(create_summary(f.create(writable_spread("Second"))), "error ST0008");
    // Still one request: the refused create was neither sent nor kept for later.
    EXPECT_EQ(f.creates_sent(), 1u);
    gate.open();
    auto answer = first->wait(30s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(create_summary(*answer), "Listed,First, r3");
    EXPECT_EQ(create_summary(f.create(writable_spread("Second"))), "Listed,First,Second, r4")
        << "the committed change freed the guard";

    // A task dropped while the worker holds its answer frees the guard too.
    test_support::Gate held;
    f.worker_answers([&](const std::string&) {
        held.wait();
        return FakeReply{worker_ok(contract_text(writable_spread("Dropped")))};
    });
    // Spawning the service call directly gives the test a task handle it can abort.
    auto dropped = f.driver.test.runtime.spawn(
        strategy_contract_create(f.driver.test.app, writable_spread("Dropped")));
    // Aborting only after the worker has the request makes sure the task holds the guard at that
    // moment.
    ASSERT_TRUE(held.wait_for_waiter());
    dropped.abort();
    // The join returns once the task has really ended, so the guard is not tested while the task
    // is still unwinding.
    auto ended = f.driver.test.block_on(dropped.join());
    ASSERT_FALSE(ended);
    EXPECT_TRUE(ended.error().is_aborted());
    // Releases the responder while the gate still exists, and lets the late answer go out to a
    // task that is gone.
    held.open();
    EXPECT_TRUE(f.strategy().begin_strategy_mutation(std::nullopt))
        << "the dropped task's guard is free";
    EXPECT_EQ(cached_list_summary(f.strategy()), "Listed,First,Second, r4 ready")
        << "the dropped task's late answer is not committed";
}

TEST(StrategyContractCreate, TheWorkersContractReplacesAnExactMatchAndACaseVariantIsAppended) {
    WriteFixture f;
    REQUIRE_WRITE_WORKER(f);
    // The worker echoes the contract it was sent, changed as a back end would, so the list has to
    // follow the reply and not the request.
    f.worker_answers([](const std::string& body) {
        auto request = ozmira_shared::codec::parse_value(body).value();
        auto contract =
            ozmira_shared::codec::read_value<StrategyContract>(*request.find("strategy_contract"))
                .value();
        // The back end keeps names and dates trimmed, and its own form of the formula.
        contract.contract_name = std::string(
            ozmira_shared::utils::white_space::trim_white_space(contract.contract_name));
        contract.price_formula = "p1*2";
        return FakeReply{worker_ok(contract_text(contract))};
    });
    // The stored name comes back as Listed, which matches the entry already there: one entry
    // remains, and r2 becomes r3.
    auto spaced = writable_spread(" Listed ");
    EXPECT_EQ(create_summary(f.create(spaced)), "Listed, r3")
        << "the same name and date once trimmed";
    EXPECT_NE(f.create_worker->received().at(0).find(R"("contract_name":" Listed ")"),
              std::string::npos)
        << "the contract goes to the worker as the page wrote it";
    // The names alone could not tell a replaced entry from an untouched one; the worker's formula
    // can.
    EXPECT_EQ(f.strategy().strategy_contract_list_snapshot().list.contracts.at(0).price_formula,
              "p1*2");
    // Matching is exact on letter case, so LISTED joins Listed as a second entry at r4.
    EXPECT_EQ(create_summary(f.create(writable_spread("LISTED"))), "Listed,LISTED, r4");
}

}  // namespace
}  // namespace ozmira_halvo::services::strategy_services
