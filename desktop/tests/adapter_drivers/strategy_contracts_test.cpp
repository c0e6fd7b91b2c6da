// The strategy contract requests to the serving VKM connection's worker (a scripted responder on
// a real NATS server stands in for it) and the refresh of the cached list: routes, bodies, the
// checks before and after a request, the change guard, and what a refresh commits and publishes.
#include <mutex>

#include "driver_support.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/testing/fake_responder.hpp"
#include "push_topics.hpp"
#include "services/broker_services/adapter_query_service.hpp"
#include "services/strategy_services/strategy_contract_service.hpp"

namespace ozmira_halvo::services::broker_services {
namespace {

using namespace std::chrono_literals;
using ozmira_shared::testing::FakeReply;
using ozmira_shared::testing::FakeResponder;
using strategy_services::LinkedWindowStrategyUpdate;
using strategy_services::StrategyContractSubscribers;
using test_support::DriverApp;
using TessaroKind = domain::broker_connection_dm::TessaroKind;

// Written exactly as the codec writes a contract, member order included. The tests paste this text
// into the request bodies they expect, so changing its order or spacing breaks those comparisons
// even if the contract means the same.
const char* kContract =
    R"({"contract_name":"ZC Spread","contract_date":"202512","price_formula":"p1-p2","tick_size":0.25,)"
    R"("min_active_vol":1.0,"max_vol":"10","leg_contracts":[]})";

// When ready() is false the constructor returns early, with no sign-in, connection or event bus.
// Tests therefore call REQUIRE_NATS before they use the fixture.
struct StrategyFixture : DriverApp {
    StrategyFixture() {
        if (!ready()) return;
        identity = broker.sign_in("alice", "app-token");
        broker.add_connection(id, TessaroKind::vkm);
        // Differs from the sign-in's "app-token", so the request bodies show which of the two was
        // sent.
        broker.session->store_adapter_login({"vkm", id, "trader"}, {"trader", "broker-token", {}});
        configure(id, "vkm");
        // The sink captures its own shared pointer to the recorder, so the recorder lives at least
        // as long as the bus that writes to it.
        test.app.manage(std::make_shared<outbound_events::AppEventBus>(
            [events = events](const std::optional<std::string>& label, std::string_view event,
                              std::string_view json) {
                // Events may be pushed from another thread than the test's, and events_snapshot
                // reads the same vector.
                std::lock_guard lock(events->mutex);
                // One line per event: the window label, or "*" for all windows, then the event and
                // its JSON, separated by spaces. The destructor splits at the first two spaces, so
                // a label or event name must not contain one; the JSON may.
                events->lines.push_back(label.value_or("*") + " " + std::string(event) + " " +
                                        std::string(json));
            }));
    }

    // For a connection x1 and the action contract-list this gives
    // broker.vkm.x1.strategy.contract-list.req. Requests and responder meet on this subject, so
    // both must use the fixture's id.
    std::string subject(const std::string& action) const {
        return "broker.vkm." + id + ".strategy." + action + ".req";
    }

    // A responder answering `reply` on the action's subject, after `before` runs.
    std::unique_ptr<FakeResponder> responder(const std::string& action, std::string reply,
                                             std::function<void()> before = {}) const {
        // Since `before` runs after the request has arrived and before the answer leaves, a test
        // can use it to change state while a request is under way.
        auto started = FakeResponder::start(
            server->url(), server->password(), subject(action),
            [reply = std::move(reply), before](const std::string&) -> std::optional<FakeReply> {
                if (before) before();
                return FakeReply{reply};
            });
        // A failed start is recorded as a test failure here and gives a null pointer.
        EXPECT_TRUE(started);
        return started ? std::move(*started) : nullptr;
    }

    // A ready list cached for this connection, and a change begun on it.
    state::broker_state::StrategyContractState::StrategyMutationGuard begin_change() {
        // Bound before the revision is read below, because binding a connection raises the
        // revision and the commit has to name the current one.
        state::broker_state::strategy_contract_state_set_adapter(*broker.strategy, id);
        EXPECT_TRUE(broker.strategy->strategy_contract_commit_refresh(
            broker.strategy->strategy_contract_state_revision(), {}));
        // The guard passes to the caller and the change lasts as long as the guard does:
        // destroying it lets a waiting refresh go on.
        return std::move(*broker.strategy->begin_strategy_mutation({}));
    }

    // Returns a copy made under the lock, so callers can go through it while events still arrive.
    std::vector<std::string> events_snapshot() {
        std::lock_guard lock(events->mutex);
        return events->lines;
    }

    // Whatever a test made the service push stood on its kind's table topic, to every window or
    // to one as the kind's row says.
    ~StrategyFixture() {
        // Done in the destructor so that the events of every test using this fixture are checked,
        // including those a test does not look at itself.
        for (const auto& line : events_snapshot()) {
            // For "main t {}" label_end is 4 and topic_end is 6: the topic is the 1 character from
            // 5, "t", and the body starts at 7. The last argument tells whether the event went to
            // one window, which is when the label is not "*".
            const auto label_end = line.find(' ');
            const auto topic_end = line.find(' ', label_end + 1);
            EXPECT_EQ(
                test_support::push_off_its_topic(
                    std::string_view(line).substr(label_end + 1, topic_end - label_end - 1),
                    std::string_view(line).substr(topic_end + 1), line.substr(0, label_end) != "*"),
                "");
        }
    }

    struct Events {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    // A new id for each fixture gives it subjects of its own, so a responder doesn't hear another
    // fixture's requests.
    std::string id = test_support::unique_id("vkm");
    std::string identity;
    // Shared with the sink registered in the constructor, which may outlast a single statement of
    // the test that reads it.
    std::shared_ptr<Events> events = std::make_shared<Events>();
};

// The key is the more precise of the two, so it wins when present. An error without one is
// compared by its code, as with ST0006 below.
std::string key_of(const ApiError& error) {
    return error.error_key.value_or(error.error_code);
}

TEST(StrategyContractList, AsksTheServingWorkerWithItsBrokerToken) {
    StrategyFixture f;
    REQUIRE_NATS(f);
    auto worker =
        f.responder("contract-list", std::string(R"({"ok":true,"data":{"contracts":[)") +
                                         kContract + R"(],"st_group":"G1","revision":0}})");
    auto list = f.test.block_on(request_adapter_strategy_contracts(f.test.app));
    ASSERT_TRUE(list) << list.error().error_msg;
    ASSERT_EQ(list->contracts.size(), 1u);
    EXPECT_EQ(list->contracts[0].contract_name, "ZC Spread");
    EXPECT_EQ(list->st_group, "G1");
    // One request, whose body holds nothing but the broker's token.
    EXPECT_EQ(worker->received(), std::vector<std::string>{R"({"token":"broker-token"})"});
    EXPECT_EQ(f.broker.strategy->strategy_contract_state_adapter(), f.id)
        << "the serving connection is recorded";
}

TEST(StrategyContractList, FailsWithoutAServingConnectionOrWorker) {
    StrategyFixture f;
    REQUIRE_NATS(f);
    // The connection is there but nobody listens on the subject. NATS reports that at once instead
    // of letting the request time out, and the report ends up in the first field of the ST0001
    // error.
    auto none = f.test.block_on(request_adapter_strategy_contracts(f.test.app));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().error_code, "ST0001");
    EXPECT_NE(none.error().error_fields.at(0).value.find("no responders"), std::string::npos);

    // Now a connection exists, but of a kind that does not serve this purpose. The failure comes
    // from choosing the route, hence another error than above.
    f.broker.records->clear_records();
    f.broker.add_connection("c1", TessaroKind::cqg);
    auto unavailable = f.test.block_on(request_adapter_strategy_contracts(f.test.app));
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(key_of(unavailable.error()), "IN0001.runtimeAdapterUnavailable");
    EXPECT_EQ(unavailable.error().error_msg,
              "No connected adapter instance is available for 'strategy-contracts'");
}

TEST(StrategyContractList, AReplyForARouteThatChangedIsDropped) {
    StrategyFixture f;
    REQUIRE_NATS(f);
    // The callback moves the adapter revision on while the worker holds the request, so the route
    // was valid on sending and is not on return. The worker also answers with an error of its own,
    // VKM0001, which shows that the route is tested before the reply is passed on.
    auto worker = f.responder(
        "contract-list",
        R"({"ok":false,"error":{"errorCode":"VKM0001","errorMsg":"down","errorAction":null}})",
        [&] { (void)f.broker.revisions->begin_adapter_revision(f.id); });
    auto list = f.test.block_on(request_adapter_strategy_contracts(f.test.app));
    ASSERT_FALSE(list);
    EXPECT_EQ(key_of(list.error()), "IN0001.runtimeAdapterUnavailable") << "not the worker's error";
    // The request is not repeated after the route changed.
    EXPECT_EQ(worker->received().size(), 1u);
}

TEST(StrategyContractChanges, SendTheirBodiesOnlyWhileHoldingTheChange) {
    StrategyFixture f;
    REQUIRE_NATS(f);
    const auto contract = ozmira_shared::codec::read_text<StrategyContract>(kContract).value();
    // Made to differ from the contract that is sent, so the check on price_formula below proves
    // that the result is read from the reply and not copied from the argument.
    auto stored = contract;
    stored.price_formula = "p1-2*p2";
    auto create =
        f.responder("contract-create", R"({"ok":true,"data":)" +
                                           ozmira_shared::codec::write_text(stored).value() + "}");
    auto update =
        f.responder("contract-update", R"({"ok":true,"data":)" + std::string(kContract) + "}");
    auto erase = f.responder("contract-delete", R"({"ok":true,"data":["ZC Spread"]})");

    // One guard covers the requests that follow; a request doesn't use it up.
    auto guard = f.begin_change();
    auto created = f.test.block_on(request_strategy_contract_create(f.test.app, contract, guard));
    ASSERT_TRUE(created) << created.error().error_msg;
    EXPECT_EQ(created->price_formula, "p1-2*p2") << "the contract as the back end stored it";
    EXPECT_EQ(create->received(),
              std::vector<std::string>{R"({"token":"broker-token","strategy_contract":)" +
                                       std::string(kContract) + "}"});

    // The name and date passed separately say which contract to change, and the contract says what
    // it becomes. Here the date moves from 202511 to 202512, so the body has to carry both.
    ASSERT_TRUE(f.test.block_on(
        request_strategy_contract_update(f.test.app, "ZC Spread", "202511", contract, guard)));
    EXPECT_EQ(update->received(),
              std::vector<std::string>{
                  R"({"token":"broker-token","original_contract_name":"ZC Spread",)"
                  R"("original_contract_date":"202511","modified_strategy_contract":)" +
                  std::string(kContract) + "}"});

    // The pair names the session on whose behalf the delete is made. It matches the fixture's
    // sign-in, so the request goes out.
    auto deleted = f.test.block_on(
        request_strategy_contract_delete(f.test.app, {"ZC Spread"}, {"alice", "app-token"}, guard));
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*deleted, std::vector<std::string>{"ZC Spread"});
    // Same user and same valid guard, but another session's token. The refusal comes before
    // anything is sent, so the worker still counts one delete.
    auto other_session = f.test.block_on(
        request_strategy_contract_delete(f.test.app, {"ZC Spread"}, {"alice", "old-token"}, guard));
    EXPECT_EQ(key_of(other_session.error()), "ST0006");
    EXPECT_EQ(erase->received().size(), 1u) << "a delete for another session sends nothing";
}

TEST(StrategyContractChanges, AnUnansweredChangeHasAnUnknownOutcome) {
    StrategyFixture f;
    REQUIRE_NATS(f);
    // No responder is started for contract-create, so the request stays unanswered.
    auto guard = f.begin_change();
    const auto contract = ozmira_shared::codec::read_text<StrategyContract>(kContract).value();
    auto created = f.test.block_on(request_strategy_contract_create(f.test.app, contract, guard));
    ASSERT_FALSE(created);
    // The unanswered list request fails with ST0001, but a change gets a code of its own: whether
    // it took effect is not known, so the caller is told to refresh before trying again.
    EXPECT_EQ(created.error().error_code, "ST0007");
    EXPECT_EQ(created.error().error_msg,
              "The Strategy Contract change may have completed. Refresh the list before retrying.");
}

TEST(StrategyContractChanges, AGuardThatNoLongerHoldsTheChangeSendsNothing) {
    StrategyFixture f;
    REQUIRE_NATS(f);
    // A responder is running, so the empty received() at the end means that nothing was sent, not
    // that nobody could have noted it.
    auto create =
        f.responder("contract-create", R"({"ok":true,"data":)" + std::string(kContract) + "}");
    const auto contract = ozmira_shared::codec::read_text<StrategyContract>(kContract).value();
    std::optional<state::broker_state::StrategyContractState::StrategyMutationGuard> stale;
    stale.emplace(f.begin_change());
    // moved still holds the change until the end of the test. The refusal is thus about the guard
    // that was passed in, not about there being no change under way.
    auto moved = std::move(*stale);  // the moved-from guard no longer holds anything
    auto refused = f.test.block_on(request_strategy_contract_create(f.test.app, contract, *stale));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "ST0006");
    EXPECT_TRUE(create->received().empty());
}

// ---- the refresh
// ---------------------------------------------------------------------------------

TEST(StrategyContractRefresh, CommitsAFreshListAndPublishesIt) {
    StrategyFixture f;
    REQUIRE_NATS(f);
    // The reply leaves out st_group and revision. The group is published as null, and the revision
    // comes from the local state.
    auto worker = f.responder(
        "contract-list", std::string(R"({"ok":true,"data":{"contracts":[)") + kContract + R"(]}})");
    std::vector<std::string> calls;
    auto subscribers = std::make_shared<StrategyContractSubscribers>();
    subscribers->active_workspace = [] { return std::optional<std::string>("ws-1"); };
    // Stands in for the linked windows: it notes its arguments and returns updates for the refresh
    // to publish. It captures the test's locals by reference, which holds because the test blocks
    // until the refresh is done.
    subscribers->reconcile_linked_windows =
        [&](std::string workspace, std::uint64_t revision, std::vector<std::string> keys,
            std::optional<dtos::events_dtos::StrategyContractRename> rename)
        -> boost::asio::awaitable<std::vector<LinkedWindowStrategyUpdate>> {
        calls.push_back("reconcile " + workspace + " " + std::to_string(revision) + " " +
                        keys.at(0) + (rename ? " renamed" : ""));
        infra::persistence::dtos::LinkedWindowGroupState state;
        state.group_id = "red";
        // Two updates, one for the window "main" and one with an empty label. Just the first may
        // become an event.
        co_return std::vector<LinkedWindowStrategyUpdate>{{"main", state}, {"", state}};
    };
    subscribers->bump_persist_generation = [&](const std::string& workspace) {
        calls.push_back("bump " + workspace);
    };
    // The refresh finds the subscribers through the app, so they have to be managed before it
    // starts.
    f.test.app.manage(subscribers);

    ASSERT_TRUE(f.test.block_on(strategy_services::refresh_adapter_strategy_contracts(f.test.app)));
    const auto snapshot = f.broker.strategy->strategy_contract_state_cached_list();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->list.revision, 2u)
        << "raised once when the serving connection was set, once by the commit";
    // The windows are reconciled with the committed revision 2 and the contract's key, built from
    // its name and date, and the workspace's generation is bumped afterwards. There is no "
    // renamed", since a refresh passes no rename.
    EXPECT_EQ(calls, (std::vector<std::string>{"reconcile ws-1 2 STRATEGY\\ZC Spread\\202512",
                                               "bump ws-1"}));
    const auto events = f.events_snapshot();
    ASSERT_EQ(events.size(), 2u) << "the window without a label is told nothing";
    // Through the event bus: members in key order.
    EXPECT_TRUE(events[0].starts_with(
        R"(* frontend:strategy-contracts {"kind":"strategy-contracts-committed","rename":null,"snapshot":{)"))
        << events[0];
    // The published revision equals that of the cached list, so a window can match the event to
    // the snapshot.
    EXPECT_TRUE(events[0].ends_with(R"("revision":2,"st_group":null}})")) << events[0];
    EXPECT_TRUE(events[1].starts_with(
        R"(main frontend:linked-window-state {"kind":"linked-window-state-updated","state":{"groupId":"red")"))
        << events[1];
}

TEST(StrategyContractRefresh, OneAtATimeAndNeverDuringAChange) {
    StrategyFixture f;
    REQUIRE_NATS(f);
    auto worker = f.responder("contract-list", R"({"ok":true,"data":{"contracts":[]}})");
    // Bound first: binding another connection would empty the refresh slot.
    state::broker_state::strategy_contract_state_set_adapter(*f.broker.strategy, f.id);
    {
        // Holding the slot plays the part of a refresh under way. The second one is refused with
        // ST0009 at once instead of queueing, and asks the worker nothing. The slot is given back
        // at the end of the block, which the refresh further down needs.
        auto slot = f.broker.strategy->strategy_contract_begin_refresh();
        auto refused =
            f.test.block_on(strategy_services::refresh_adapter_strategy_contracts(f.test.app));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_code, "ST0009");
        EXPECT_TRUE(worker->received().empty());
    }

    std::optional<state::broker_state::StrategyContractState::StrategyMutationGuard> change;
    change.emplace(f.begin_change());
    // Spawned and not blocked on: the refresh waits for a guard that this thread holds, so
    // blocking here would never end.
    auto refresh =
        f.test.runtime.spawn(strategy_services::refresh_adapter_strategy_contracts(f.test.app));
    // Leaves the refresh time to reach the worker if it did not wait; the empty received() then
    // means something.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(worker->received().empty()) << "waiting for the change";
    change.reset();
    auto done = f.test.runtime.block_on(refresh.join());
    // The first test is for the join, the second for the refresh's own result.
    ASSERT_TRUE(done && *done);
    EXPECT_EQ(worker->received().size(), 1u);
    EXPECT_TRUE(f.broker.strategy->strategy_contract_state_cached_list())
        << "an empty list is committed like any other";
}

TEST(StrategyContractRefresh, AsksAgainWhenTheListChangedMeanwhile) {
    StrategyFixture f;
    REQUIRE_NATS(f);
    // Counted in the responder's callback, which may run on another thread than the test.
    std::atomic<int> asked{0};
    auto worker = f.responder("contract-list", R"({"ok":true,"data":{"contracts":[]}})", [&] {
        // The first answer arrives after the serving connection changed and changed back.
        if (asked++ == 0) {
            // At the end the same connection serves as before, so comparing ids would show no
            // difference. The revision raised by the rebinding gives the change away.
            state::broker_state::strategy_contract_state_set_adapter(*f.broker.strategy,
                                                                     "elsewhere");
            state::broker_state::strategy_contract_state_set_adapter(*f.broker.strategy, f.id);
        }
    });
    ASSERT_TRUE(f.test.block_on(strategy_services::refresh_adapter_strategy_contracts(f.test.app)));
    // The first answer is thrown away and the second, which nothing disturbs, is committed: two
    // requests, not more.
    EXPECT_EQ(worker->received().size(), 2u);
}

TEST(StrategyContractRefresh, NeedsAConfiguredAndAConnectedVkmInstance) {
    StrategyFixture f;
    REQUIRE_NATS(f);
    // Empties the configuration and leaves the connection record in place, so the missing instance
    // alone causes the failure.
    f.config->store_config({});
    auto unconfigured =
        f.test.block_on(strategy_services::refresh_adapter_strategy_contracts(f.test.app));
    // Only configured instances are resolved: an unconfigured one serves nothing.
    EXPECT_EQ(key_of(unconfigured.error()), "IN0001.runtimeAdapterUnavailable");

    // Configured again, but no record connected.
    f.configure(f.id, "vkm");
    // The reverse case: configured, but without a record. Either half missing gives the same key.
    f.broker.records->clear_records();
    auto unconnected =
        f.test.block_on(strategy_services::refresh_adapter_strategy_contracts(f.test.app));
    EXPECT_EQ(key_of(unconnected.error()), "IN0001.runtimeAdapterUnavailable");
}

}  // namespace
}  // namespace ozmira_halvo::services::broker_services
