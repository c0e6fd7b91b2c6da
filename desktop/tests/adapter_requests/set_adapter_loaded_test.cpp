// The load command's wait for a place on "adapter_connections", in virtual time: at most 120 s,
// and a logout meanwhile ends it before anything is sent (the owned wait for the answer is the
// coordination tests'). The real runner gives alice her file first; the connection coordinator is
// scripted.
#include <gtest/gtest.h>

#include "adapter_request_rig.hpp"
#include "api/config_api/adapter_management_api.hpp"
#include "services/config_services/adapter_management_client.hpp"

namespace ozmira_halvo {
namespace {

using namespace std::chrono_literals;
using dtos::broker_connection_dtos::AdapterConnectionRequest;
using dtos::broker_connection_dtos::AdapterLifecycleRequest;
using dtos::broker_connection_dtos::AdapterManagementSnapshot;
using dtos::broker_connection_dtos::DisconnectRequest;
using test_support::AdapterRequestRig;
using test_support::outcome_key;
using test_support::ScriptedAnswer;

// More requests than "adapter_connections" holds (its channel and its owner's running ones).
constexpr int kMoreThanTheQueueHolds = 40;

// A rig whose alice has her file (the real runner's first snapshot), at `revision`.
struct LoadRig {
    LoadRig() {
        key = rig.sign_in();
        EXPECT_TRUE(rig.run([&](auto) -> boost::asio::awaitable<void> {
            auto first = co_await services::config_services::submit_adapter_management_request(
                rig.app, state::config_state::AdapterSnapshotRequest{});
            EXPECT_TRUE(first) << outcome_key(first);
            if (first) revision = first->revision;
        }));
    }

    // Runs the command in a task of its own; "done <key> @<ms>" when it answers.
    void spawn_load(boost::asio::any_io_executor executor) {
        ozmira_shared::async::spawn(
            executor, ozmira_shared::async::co_invoke([this]() -> boost::asio::awaitable<void> {
                auto loading = api::config_api::set_adapter_loaded(
                    rig.app, AdapterLifecycleRequest{revision, "cqg", "feed", true});
                auto got = co_await std::move(loading);
                rig.journal->add("done " + outcome_key(got) + " @" +
                                 std::to_string(rig.vt.now().count()));
            }))
            .detach();
    }

    // Disconnects of other connections that fill every place of the queue.
    void fill_queue(boost::asio::any_io_executor executor) {
        for (int i = 0; i < kMoreThanTheQueueHolds; ++i) {
            AdapterConnectionRequest request = DisconnectRequest{"other-" + std::to_string(i), key};
            ozmira_shared::async::spawn(executor,
                                        rig.connections->queue().request_reply_without_deadline(
                                            std::move(request), std::chrono::hours(1)))
                .detach();
        }
    }

    AdapterRequestRig rig;
    std::string key;
    std::uint32_t revision = 0;
};

TEST(SetAdapterLoaded, TheWaitForAPlaceEndsByItsDeadlineOrTheSessionsEnd) {
    struct Case {
        const char* name;
        std::chrono::seconds others_take;  // each disconnect that fills the queue
        bool logout_while_waiting;
        std::string expected;
        std::uint64_t route_revision;  // of the connection afterwards
    };
    const Case cases[] = {
        {"no place within 120 s", 300s, false, "done AM0001.busy @120000", 0},
        // The places free at 10 s; the session ended at 1 s. The route step still moves the
        // connection's route (work of the old one drops out) before it refuses.
        {"a logout while waiting for a place", 10s, true, "done AM0001.unauthenticated @10000", 1},
    };
    // The times are the virtual clock's, which the rig's first snapshot leaves at 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadRig f;
        ASSERT_NE(f.revision, 0u);
        f.rig.coordinator->script = [&](const AdapterConnectionRequest&) {
            return ScriptedAnswer{c.others_take, AdapterManagementSnapshot{}};
        };
        ASSERT_TRUE(f.rig.run([&](auto executor) -> boost::asio::awaitable<void> {
            f.fill_queue(executor);
            CO_EXPECT(co_await f.rig.journal->wait_for("coordinator disconnect other-0@0"));
            f.spawn_load(executor);
            if (c.logout_while_waiting) {
                co_await ozmira_shared::async::sleep_for(1s);
                f.rig.session->end_for_logout();
            }
            CO_EXPECT(co_await f.rig.journal->wait_for(c.expected));
            // Everything queued runs to its end; ours was never sent.
            co_await ozmira_shared::async::sleep_for(700s);
        }));
        EXPECT_EQ(f.rig.journal->count("coordinator lifecycle feed@1"), 0u);
        EXPECT_EQ(f.rig.fence->route_revision("feed"), c.route_revision);
    }
}

}  // namespace
}  // namespace ozmira_halvo
