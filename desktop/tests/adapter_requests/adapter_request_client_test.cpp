// The one door of adapter management requests: the session gate, the snapshot and start-up
// preference roads through "adapter_management", and a save through "adapter_connections" after
// its snapshot and dry run. Every wait ends by its deadline with its own AM0001 reason while the
// work handed on goes on. Virtual time; the real runner where the user's files matter.
#include <gtest/gtest.h>

#include "adapter_request_rig.hpp"
#include "domain/config_dm/adapter_instance_rules.hpp"
#include "services/config_services/adapter_management_client.hpp"

namespace ozmira_halvo {
namespace {

using namespace std::chrono_literals;
using dtos::broker_connection_dtos::AdapterManagementMutation;
using dtos::broker_connection_dtos::AdapterManagementSnapshot;
using dtos::broker_connection_dtos::DeleteAdapterInstance;
using dtos::broker_connection_dtos::DeleteAdapterInstances;
using dtos::broker_connection_dtos::SetLoadOnLogin;
using services::config_services::submit_adapter_management_request;
using state::config_state::AdapterManagementReply;
using state::config_state::AdapterManagementRequest;
using state::config_state::AdapterSnapshotRequest;
using test_support::AdapterRequestRig;
using test_support::outcome_key;
using test_support::ScriptedAnswer;

// Submits `request` in a task of its own and journals "done <key> @<ms>" when it returns.
void spawn_submit(AdapterRequestRig& rig, boost::asio::any_io_executor executor,
                  AdapterManagementRequest request,
                  ozmira_shared::async::TaskHandle<void>* handle = nullptr) {
    auto task = ozmira_shared::async::spawn(
        executor,
        ozmira_shared::async::co_invoke(
            [&rig, request = std::move(request)]() mutable -> boost::asio::awaitable<void> {
                auto what = std::move(request);
                auto got = co_await submit_adapter_management_request(rig.app, std::move(what));
                rig.journal->add("done " + outcome_key(got) + " @" +
                                 std::to_string(rig.vt.now().count()));
            }));
    if (handle) *handle = std::move(task);
}

TEST(AdapterRequestClient, TheSessionGateTouchesNoQueue) {
    struct Case {
        const char* name;
        std::optional<std::string> user;  // none: nobody signed in
        std::string expected;
    };
    const Case cases[] = {{"nobody signed in", std::nullopt, "US0002"},
                          {"a blank user name", "  ", "AM0001.unauthenticated"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterRequestRig rig(false);
        if (c.user) rig.sign_in(*c.user);
        ASSERT_TRUE(rig.run([&](auto executor) -> boost::asio::awaitable<void> {
            spawn_submit(rig, executor, AdapterSnapshotRequest{});
            CO_EXPECT(co_await rig.journal->wait_for("done " + c.expected + " @0"));
        }));
        EXPECT_EQ(rig.journal->count("management " + c.user.value_or("")), 0u);
    }
}

TEST(AdapterRequestClient, ASnapshotWaitsAtMostItsDeadlines) {
    struct Case {
        const char* name;
        std::chrono::seconds owner_delay;  // how long the owner takes with each request
        int earlier_requests;              // submitted before ours
        bool logout_while_queued;
        std::string expected;
        bool ours_dropped_unrun;
    };
    const Case cases[] = {
        // Ours is submitted at 1 ms.
        {"answered in time", 5s, 0, false, "done ok @5001", false},
        // One request running, one waiting in the channel's one place: ours never gets in.
        {"a queue full for the admission deadline", 300s, 2, false, "done AM0001.busy @120001",
         false},
        {"an answer after the reply deadline", 200s, 0, false, "done AM0001.outcomeUnknown @120001",
         false},
        // Ours waits behind a long request; the owner drops it unrun once it comes to it.
        {"given up while queued", 300s, 1, false, "done AM0001.outcomeUnknown @120001", true},
        // Answered at 10 s, after the earlier request's 5 s.
        {"a logout while queued", 5s, 1, true, "done AM0001.unauthenticated @10000", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterRequestRig rig(false, 1);
        rig.management_script = [&](const auto&) {
            return std::pair{std::chrono::milliseconds(c.owner_delay),
                             AdapterManagementReply(AdapterManagementSnapshot{})};
        };
        rig.sign_in();
        ASSERT_TRUE(rig.run([&](auto executor) -> boost::asio::awaitable<void> {
            for (int i = 0; i < c.earlier_requests; ++i) {
                auto queue = rig.management->queue();
                state::config_state::AdapterManagementCommand earlier{"earlier", "key",
                                                                      AdapterSnapshotRequest{}};
                ozmira_shared::async::spawn(
                    executor,
                    queue.request_reply_without_deadline(std::move(earlier), std::chrono::hours(1)))
                    .detach();
            }
            co_await ozmira_shared::async::sleep_for(1ms);
            if (c.earlier_requests > 0) {
                CO_EXPECT(co_await rig.journal->wait_for("management earlier"));
            }
            spawn_submit(rig, executor, AdapterSnapshotRequest{});
            if (c.logout_while_queued) rig.session->end_for_logout();
            CO_EXPECT(co_await rig.journal->wait_for(c.expected));
            co_await ozmira_shared::async::sleep_for(700s);
        }));
        EXPECT_EQ(rig.journal->contains("management dropped"), c.ours_dropped_unrun);
    }
}

TEST(AdapterRequestClient, AStartUpPreferenceChangeIsOwnedAndAnnouncedWhenItEnds) {
    struct Case {
        const char* name;
        std::chrono::seconds owner_delay;
        std::string expected;
    };
    const Case cases[] = {
        {"answered in time", 5s, "done ok @5000"},
        {"longer than the owned deadline", 200s, "done AM0001.outcomeUnknown @120000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterRequestRig rig(false);
        rig.management_script = [&](const auto&) {
            return std::pair{std::chrono::milliseconds(c.owner_delay),
                             AdapterManagementReply(AdapterManagementSnapshot{})};
        };
        rig.sign_in();
        std::chrono::milliseconds announced{-1};
        ASSERT_TRUE(rig.run([&](auto executor) -> boost::asio::awaitable<void> {
            spawn_submit(rig, executor, AdapterManagementMutation(SetLoadOnLogin{0, "main", true}));
            CO_EXPECT(co_await rig.journal->wait_for(c.expected));
            CO_EXPECT(co_await rig.journal->wait_for("event adapter-preferences-changed"));
            announced = rig.vt.now();
        }));
        // The change was announced when the work ended, whoever still waited.
        EXPECT_EQ(announced, std::chrono::milliseconds(c.owner_delay));
        EXPECT_EQ(rig.journal->count("management alice"), 1u);
        EXPECT_FALSE(rig.journal->contains("event adapter-management-changed"));
    }
}

// A save after a first snapshot of the real runner, which gives alice her file of three instances
// at revision `revision`.
class AdapterSaveRoad : public ::testing::Test {
protected:
    void SetUp() override {
        key = rig.sign_in();
        ASSERT_TRUE(rig.run([&](auto) -> boost::asio::awaitable<void> {
            auto first =
                co_await submit_adapter_management_request(rig.app, AdapterSnapshotRequest{});
            EXPECT_TRUE(first) << outcome_key(first);
            if (first) {
                revision = first->revision;
                instances = first->instances.size();
            }
        }));
        ASSERT_EQ(instances, 3u);
    }

    AdapterRequestRig rig;
    std::string key;
    std::uint32_t revision = 0;
    std::size_t instances = 0;
};

TEST_F(AdapterSaveRoad, EachOutcomeOfTheCoordinatorIsAnsweredAndAnnounced) {
    struct Case {
        const char* name;
        bool stale;  // the edit's expected revision is not the file's
        ScriptedAnswer answer;
        std::string expected;
        bool reaches_coordinator;
    };
    AdapterManagementSnapshot saved;
    saved.revision = 99;
    const Case cases[] = {
        {"a saved edit answers the coordinator's snapshot", false, {1s, saved}, "ok", true},
        {"a stale edit is refused by the dry run", true, {}, "AM0001.staleEdit", false},
        {"a refusal of the coordinator",
         false,
         {1s, ozmira_shared::Err(domain::config_dm::adapter_management_error("busy"))},
         "AM0001.busy",
         true},
        {"an answer of another kind", false, {1s, {}}, "AM0001.outcomeUnknown", true},
        {"an answer after the owned deadline", false, {200s, saved}, "AM0001.outcomeUnknown", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = static_cast<std::ptrdiff_t>(rig.journal->events().size());
        rig.coordinator->script = [&](const auto&) { return c.answer; };
        std::optional<std::string> got;
        ASSERT_TRUE(rig.run([&](auto) -> boost::asio::awaitable<void> {
            AdapterManagementRequest edit = AdapterManagementMutation(
                DeleteAdapterInstance{c.stale ? revision + 5 : revision, "spare"});
            auto answer = co_await submit_adapter_management_request(rig.app, std::move(edit));
            got = outcome_key(answer);
            if (answer) {
                EXPECT_EQ(answer->revision, 99u);
            }
            // The coordinator's work is never cut short.
            if (c.reaches_coordinator) {
                CO_EXPECT(co_await rig.journal->wait_for("coordinator done"));
            }
        }));
        EXPECT_EQ(got, c.expected);
        const std::vector<std::string> seen(rig.journal->events().begin() + before,
                                            rig.journal->events().end());
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "event adapter-management-changed"), 1);
        EXPECT_EQ(std::count_if(
                      seen.begin(), seen.end(),
                      [](const std::string& e) { return e.starts_with("coordinator management"); }),
                  c.reaches_coordinator ? 1 : 0);
    }
}

TEST_F(AdapterSaveRoad, ADeleteOfThreeAdvancesTheirRoutesBeforeTheCoordinatorHearsOfIt) {
    rig.coordinator->script = [&](const auto&) {
        return ScriptedAnswer{0ms, AdapterManagementSnapshot{}};
    };
    ASSERT_TRUE(rig.run([&](auto) -> boost::asio::awaitable<void> {
        AdapterManagementRequest edit =
            AdapterManagementMutation(DeleteAdapterInstances{revision, {"spare", "main", "feed"}});
        auto answer = co_await submit_adapter_management_request(rig.app, std::move(edit));
        EXPECT_TRUE(answer) << outcome_key(answer);
    }));
    EXPECT_TRUE(rig.journal->contains("coordinator management spare@1 main@1 feed@1"));
    // Their runtimes no longer count as current.
    for (const char* id : {"spare", "main", "feed"})
        EXPECT_TRUE(rig.runtime->contains_key(id)) << id;
}

TEST_F(AdapterSaveRoad, ACallerThatStopsWaitingAfterAdmissionLeavesTheSaveToRun) {
    rig.coordinator->script = [&](const auto&) {
        return ScriptedAnswer{30s, AdapterManagementSnapshot{}};
    };
    const auto before = static_cast<std::ptrdiff_t>(rig.journal->events().size());
    ASSERT_TRUE(rig.run([&](auto executor) -> boost::asio::awaitable<void> {
        ozmira_shared::async::TaskHandle<void> caller;
        spawn_submit(rig, executor,
                     AdapterManagementMutation(DeleteAdapterInstance{revision, "spare"}), &caller);
        CO_EXPECT(co_await rig.journal->wait_for("coordinator management spare@1"));
        caller.abort();
        CO_EXPECT(co_await rig.journal->wait_for("coordinator done"));
    }));
    const std::vector<std::string> seen(rig.journal->events().begin() + before,
                                        rig.journal->events().end());
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [](const std::string& e) { return e.starts_with("done"); }),
              0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "event adapter-management-changed"), 0);
}

// A save whose reply is lost (the queue's owner went with it unanswered) tells the windows through
// the route fence for the connections it touched: each route advances once more, and each is
// marked "failed" while its user is signed in, as no runtime is known to be behind it; the save
// began a new adapter revision for every one, also for one that had none ("feed"). The save's
// own notice follows.
TEST(AdapterRequestClient, ALostSaveReplyMarksTheConnectionsItLeftFailed) {
    using dtos::broker_connection_dtos::AdapterRuntimePhase;
    AdapterRequestRig rig(true, 64, true, {}, /*unserved_connections=*/true);
    rig.sign_in();
    std::optional<std::string> got;
    std::uint64_t spare_route = 0;
    std::uint64_t feed_route = 0;
    std::size_t notices = 0;
    ASSERT_TRUE(rig.run([&](auto executor) -> boost::asio::awaitable<void> {
        auto first = co_await submit_adapter_management_request(rig.app, AdapterSnapshotRequest{});
        CO_EXPECT(first.has_value());
        // Set after the first snapshot, which makes alice's record the one in use.
        (void)rig.connections->begin_adapter_revision("spare");
        for (const char* id : {"spare", "feed"})
            rig.runtime->put_value(id, AdapterRuntimePhase::loaded);
        spare_route = rig.fence->route_revision("spare");
        feed_route = rig.fence->route_revision("feed");
        notices = rig.journal->count("event adapter-management-changed");
        AdapterManagementRequest edit =
            AdapterManagementMutation(DeleteAdapterInstances{first->revision, {"spare", "feed"}});
        ozmira_shared::async::spawn(
            executor, ozmira_shared::async::co_invoke([&rig, &got, edit = std::move(edit)]() mutable
                                                      -> boost::asio::awaitable<void> {
                auto answer = co_await submit_adapter_management_request(rig.app, std::move(edit));
                got = outcome_key(answer);
                rig.journal->add("saved");
            }))
            .detach();
        auto taken = co_await rig.connection_requests.recv();
        CO_EXPECT(taken.has_value());
        taken.reset();
        CO_EXPECT(co_await rig.journal->wait_for("saved"));
    }));
    EXPECT_EQ(got, "AM0001.outcomeUnknown");
    EXPECT_EQ(rig.runtime->value_for_key("spare"), AdapterRuntimePhase::failed);
    EXPECT_EQ(rig.runtime->value_for_key("feed"), AdapterRuntimePhase::failed);
    EXPECT_EQ(rig.fence->route_revision("spare"), spare_route + 2)
        << "the save's step, then the notice";
    EXPECT_EQ(rig.fence->route_revision("feed"), feed_route + 2);
    EXPECT_EQ(rig.journal->count("event adapter-management-changed"), notices + 2);
}

}  // namespace
}  // namespace ozmira_halvo
