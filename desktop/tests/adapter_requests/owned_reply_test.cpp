// Waiting for an owned operation: the caller gets the reply, or "AM0001.outcomeUnknown" once the
// deadline passes or the reply is lost, while the work itself is never cut short. Virtual time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "infra/runtime/bounded_request_queue.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/config_services/adapter_management_client.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "virtual_time.hpp"

namespace ozmira_halvo {
namespace {

using services::config_services::await_owned_reply;
using services::config_services::OwnedOperation;
using namespace std::chrono_literals;

struct OwnedReplyCase {
    const char* name;
    std::string_view operation;
    // When the working task answers (none: it ends without answering at 1 s).
    std::optional<std::chrono::seconds> answer_after;
    std::string expected;  // "value" or the error key
    std::chrono::seconds returned_at;
    bool announces;  // "adapter-management-changed" sent
};

// The working task: answers 7 after `after`, or ends without answering after 1 s.
boost::asio::awaitable<void> owned_work(test_support::VirtualRuntime& runtime,
                                        ozmira_shared::async::OneshotSender<int> reply,
                                        std::optional<std::chrono::seconds> after, bool& finished) {
    co_await ozmira_shared::async::sleep_for(after.value_or(1s));
    if (after) (void)reply.send(7);
    finished = true;
}

TEST(OwnedReply, TheCallerWaitsAtMostItsDeadlineAndTheWorkGoesOn) {
    const std::vector<OwnedReplyCase> cases = {
        {"answered in time", "save", 30s, "value", 30s, false},
        // A save that ends after its caller gave up still reaches the windows: the caller's own
        // announcement went out before the save was done.
        {"a save answered after the deadline announces its end", "save", 200s,
         "AM0001.outcomeUnknown", 120s, true},
        {"a connect answered after the deadline announces nothing here", "connection", 200s,
         "AM0001.outcomeUnknown", 120s, false},
        {"a lost save reply announces a change", "save", std::nullopt, "AM0001.outcomeUnknown", 1s,
         true},
        {"a lost connection reply announces a change", "connection", std::nullopt,
         "AM0001.outcomeUnknown", 1s, true},
        {"a lost preference reply announces nothing", "startup_preferences", std::nullopt,
         "AM0001.outcomeUnknown", 1s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::VirtualRuntime vt;
        auto core = std::make_shared<platform::shell::AppCore>();
        core->runtime = &vt.rt;
        platform::shell::AppHandle app{core};
        std::vector<std::string> events;
        app.manage(std::make_shared<outbound_events::AppEventBus>(
            [&events](const std::optional<std::string>&, std::string_view event, std::string_view) {
                events.emplace_back(event);
            }));
        // What a lost reply's notice goes through: the route fence, and the states it consults
        // under it (nobody is signed in here).
        auto lifecycle =
            std::make_shared<services::application_services::AppLifecycleCoordinator>();
        app.manage(lifecycle);
        app.manage(std::make_shared<state::auth_state::SessionState>(lifecycle->transition_gate()));
        app.manage(std::make_shared<state::broker_state::MetadataRouteFenceState>());
        app.manage(std::make_shared<state::config_state::RuntimeConfigState>());
        app.manage(std::make_shared<state::broker_connection_state::AdapterConnectionState>(
            infra::runtime::bounded_request_queue<
                dtos::broker_connection_dtos::AdapterConnectionRequest,
                dtos::broker_connection_dtos::AdapterConnectionReply>("adapter_connections", 1)
                .first));
        bool work_finished = false;
        std::string outcome;
        std::chrono::milliseconds returned{};
        // Made outside the coroutine: g++ 12 cannot keep a braced list of literals in its frame.
        const std::vector<std::string> ids{"main"};
        std::function<boost::asio::awaitable<void>(boost::asio::any_io_executor)> scenario =
            [&](boost::asio::any_io_executor executor) -> boost::asio::awaitable<void> {
            auto channel = ozmira_shared::async::oneshot<int>();
            ozmira_shared::async::spawn(
                executor, owned_work(vt, std::move(channel.first), c.answer_after, work_finished))
                .detach();
            // Named first: g++ 12 copies a braced temporary argument of a coroutine byte by
            // byte, and the copy's vector is then freed twice.
            OwnedOperation operation{c.operation, ids};
            auto got = co_await await_owned_reply<int>(app, std::move(operation),
                                                       std::move(channel.second));
            returned = vt.now();
            if (got) {
                outcome = *got == 7 ? std::string("value") : std::string("wrong");
            } else {
                outcome = got.error().error_key.value_or(got.error().error_code);
            }
            co_await ozmira_shared::async::sleep_for(300s);
        };
        ASSERT_TRUE(test_support::run_scenario(vt, scenario));
        EXPECT_EQ(outcome, c.expected);
        EXPECT_EQ(returned, c.returned_at);
        EXPECT_TRUE(work_finished);
        EXPECT_EQ(!events.empty(), c.announces);
    }
}

// The caller that gives up at its deadline leaves one warning: the operation, its connections,
// the stage and the deadline. Read from a child process, where logging is installed once.
TEST(OwnedReplyLogDeathTest, AnElapsedDeadlineWarnsThatTheOperationRemainsOwned) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto in_child = [] {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        ::setenv("NO_COLOR", "1", 1);
        ::unsetenv("RUST_LOG");
        {
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            test_support::VirtualRuntime vt;
            auto core = std::make_shared<platform::shell::AppCore>();
            core->runtime = &vt.rt;
            platform::shell::AppHandle app{core};
            app.manage(std::make_shared<outbound_events::AppEventBus>(
                [](const std::optional<std::string>&, std::string_view, std::string_view) {}));
            bool finished = false;
            bool gave_up = false;
            const std::vector<std::string> ids{"main"};
            std::function<boost::asio::awaitable<void>(boost::asio::any_io_executor)> scenario =
                [&](boost::asio::any_io_executor executor) -> boost::asio::awaitable<void> {
                auto channel = ozmira_shared::async::oneshot<int>();
                ozmira_shared::async::spawn(
                    executor, owned_work(vt, std::move(channel.first), 200s, finished))
                    .detach();
                OwnedOperation operation{"save", ids};
                auto got = co_await await_owned_reply<int>(app, std::move(operation),
                                                           std::move(channel.second));
                gave_up = !got;
                co_await ozmira_shared::async::sleep_for(300s);
            };
            if (!test_support::run_scenario(vt, scenario) || !gave_up) std::_Exit(2);
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(in_child(), ::testing::ExitedWithCode(0),
                "WARN Owned reply deadline elapsed; operation remains owned, refresh required "
                "operation=save connection_ids=.*main.* stage=reply timeout_ms=120000");
}

}  // namespace
}  // namespace ozmira_halvo
