// The session state: who is signed in across sign-ins that race, fail or end, the broker sessions
// per connection, the "only while this session is current" runs that hold the transition gate,
// and the small checks other areas make of the session.
#include "state/auth_state/session_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/app_handle.hpp"
#include "state/auth_state/session_checks.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace {

using namespace std::chrono_literals;
using ozmira_halvo::state::TransitionGate;
using ozmira_halvo::state::auth_state::SessionIdentity;
using ozmira_halvo::state::auth_state::SessionState;
using ozmira_halvo::state::auth_state::UserSession;

constexpr auto kSessionDeadline = 10s;

UserSession session_of(const std::string& user, const std::string& token) {
    return {user, token, {}};
}

TEST(SessionState, TransitionsKeepTheRightSession) {
    // Each scenario runs its steps in order on a fresh state and ends with the session it names.
    enum class Op { begin, end, logout };
    struct Step {
        Op op;
        const char* user_or_token;  // begin: "user:token"; end: the token
        bool installs = true;       // begin only: what try_begin answers
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::optional<SessionIdentity> left;
    } cases[] = {
        {"a second sign-in is refused and the first stays",
         {{Op::begin, "alice:t1"}, {Op::begin, "bob:t2", false}},
         SessionIdentity{"alice", "t1"}},
        {"the same user again is refused too",
         {{Op::begin, "alice:t1"}, {Op::begin, "alice:t2", false}},
         SessionIdentity{"alice", "t1"}},
        {"end with the session's token ends it", {{Op::begin, "alice:t1"}, {Op::end, "t1"}}, {}},
        {"end with another token changes nothing",
         {{Op::begin, "alice:t1"}, {Op::end, "t2"}},
         SessionIdentity{"alice", "t1"}},
        {"end of a token that differs only in case or length",
         {{Op::begin, "alice:t1"}, {Op::end, "T1"}, {Op::end, "t"}, {Op::end, "t1 "}},
         SessionIdentity{"alice", "t1"}},
        {"an older sign-in's end leaves the newer session",
         {{Op::begin, "alice:t1"}, {Op::logout, ""}, {Op::begin, "alice:t2"}, {Op::end, "t1"}},
         SessionIdentity{"alice", "t2"}},
        {"end without a session is no error", {{Op::end, "t1"}}, {}},
        {"logout without a session is no error", {{Op::logout, ""}}, {}},
        {"logout ends whoever is signed in", {{Op::begin, "bob:t9"}, {Op::logout, ""}}, {}},
        {"a sign-in after logout",
         {{Op::begin, "a:t1"}, {Op::logout, ""}, {Op::begin, "b:t2"}},
         SessionIdentity{"b", "t2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionState state(std::make_shared<TransitionGate>());
        for (const auto& step : c.steps) {
            const std::string arg = step.user_or_token;
            switch (step.op) {
                case Op::begin: {
                    const auto colon = arg.find(':');
                    EXPECT_EQ(
                        state.try_begin(session_of(arg.substr(0, colon), arg.substr(colon + 1))),
                        step.installs)
                        << arg;
                    break;
                }
                case Op::end:
                    state.end(arg);
                    break;
                case Op::logout:
                    state.end_for_logout();
                    break;
            }
        }
        EXPECT_EQ(state.identity(), c.left);
        EXPECT_EQ(state.is_logged_in(), c.left.has_value());
        const auto snapshot = state.snapshot();
        ASSERT_EQ(snapshot.has_value(), c.left.has_value());
        if (snapshot) {
            EXPECT_EQ(SessionIdentity(snapshot->username, snapshot->token), *c.left);
        }
    }
}

TEST(SessionState, EightSignInsAtOnceExactlyOneWins) {
    SessionState state(std::make_shared<TransitionGate>());
    constexpr int kSignIns = 8;
    std::latch start(kSignIns);
    std::vector<std::future<bool>> won;
    for (int i = 0; i < kSignIns; ++i) {
        won.push_back(std::async(std::launch::async, [&, i] {
            start.arrive_and_wait();
            return state.try_begin(session_of("user" + std::to_string(i), "t" + std::to_string(i)));
        }));
    }
    int winners = 0;
    std::string winner;
    for (int i = 0; i < kSignIns; ++i) {
        ASSERT_EQ(won[i].wait_for(kSessionDeadline), std::future_status::ready);
        if (won[i].get()) {
            ++winners;
            winner = "t" + std::to_string(i);
        }
    }
    EXPECT_EQ(winners, 1);
    ASSERT_TRUE(state.identity());
    EXPECT_EQ(state.identity()->second, winner);
}

TEST(SessionState, BrokerSessionsAreFoundOnlyWhenOneIsStoredForTheConnection) {
    SessionState state(std::make_shared<TransitionGate>());
    const auto broker = [](const std::string& user) { return session_of(user, user + "-token"); };
    EXPECT_EQ(state.adapter_session_for("vkm", "v1"), std::nullopt) << "none stored";

    state.store_adapter_login({"vkm", "v1", "trader"}, broker("trader"));
    state.store_adapter_login({"cqg", "v1", "trader"}, broker("cqg-user"));
    state.store_adapter_login({"vkm", "v2", "other"}, broker("other"));
    EXPECT_EQ(state.adapter_session_for("vkm", "v1"), broker("trader")) << "exactly one";
    EXPECT_EQ(state.adapter_session_for("VKM", "v1"), std::nullopt) << "texts compare exactly";

    // An equal key replaces its session; one that differs in the user name alone is a second.
    state.store_adapter_login({"vkm", "v1", "trader"}, broker("trader-again"));
    EXPECT_EQ(state.adapter_session_for("vkm", "v1"), broker("trader-again"));
    state.store_adapter_login({"vkm", "v1", "second"}, broker("second"));
    EXPECT_EQ(state.adapter_session_for("vkm", "v1"), std::nullopt) << "two broker users";
    EXPECT_EQ(state.adapter_session_count(), 4u);

    state.remove_adapter_sessions("vkm", "v1");
    EXPECT_EQ(state.adapter_session_for("vkm", "v1"), std::nullopt);
    EXPECT_EQ(state.adapter_session_count(), 2u) << "both users of the connection went";
    EXPECT_EQ(state.adapter_session_for("cqg", "v1"), broker("cqg-user")) << "another kind stays";
    state.clear_adapter_sessions();
    EXPECT_EQ(state.adapter_session_count(), 0u);
}

TEST(SessionState, RunIfCurrentRunsOnlyForTheCurrentSession) {
    SessionState state(std::make_shared<TransitionGate>());
    int ran = 0;
    const auto count = [&] { ++ran; };
    EXPECT_FALSE(state.run_if_current({"alice", "t1"}, count)) << "nobody signed in";
    ASSERT_TRUE(state.try_begin(session_of("alice", "t1")));
    EXPECT_FALSE(state.run_if_current({"alice", "t2"}, count)) << "another token";
    EXPECT_FALSE(state.run_if_current({"bob", "t1"}, count)) << "another user";
    EXPECT_FALSE(state.run_if_current({"alice", "t1 "}, count)) << "compared byte for byte";
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(state.run_if_current({"alice", "t1"}, count));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(state.run_if_current({"alice", "t1"}, [] { return 7; }), std::optional<int>(7));
    EXPECT_EQ(state.run_if_current({"alice", "t2"}, [] { return 7; }), std::nullopt);
}

TEST(SessionState, RunIfCurrentHoldsTheGateWhileItsActionRuns) {
    SessionState state(std::make_shared<TransitionGate>());
    ASSERT_TRUE(state.try_begin(session_of("alice", "t1")));
    std::atomic<bool> logout_started{false};
    std::atomic<bool> logout_done{false};
    std::future<void> logout;
    const bool ran = state.run_if_current({"alice", "t1"}, [&] {
        logout = std::async(std::launch::async, [&] {
            logout_started = true;
            state.end_for_logout();
            logout_done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + kSessionDeadline;
        while (!logout_started && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // However long the action takes, the logout waits for the gate: the session stays.
        const auto hold_until = std::chrono::steady_clock::now() + 100ms;
        while (std::chrono::steady_clock::now() < hold_until) {
            EXPECT_FALSE(logout_done);
            EXPECT_TRUE(state.is_logged_in());
            std::this_thread::sleep_for(5ms);
        }
    });
    EXPECT_TRUE(ran);
    ASSERT_EQ(logout.wait_for(kSessionDeadline), std::future_status::ready)
        << "the logout got the gate once the action ended";
    EXPECT_FALSE(state.is_logged_in());
}

TEST(SessionState, RunIfCurrentFreesTheGateWhenTheActionThrows) {
    SessionState state(std::make_shared<TransitionGate>());
    ASSERT_TRUE(state.try_begin(session_of("alice", "t1")));
    EXPECT_THROW(
        state.run_if_current({"alice", "t1"}, []() -> int { throw std::runtime_error("x"); }),
        std::runtime_error);
    auto logout = std::async(std::launch::async, [&] { state.end_for_logout(); });
    ASSERT_EQ(logout.wait_for(kSessionDeadline), std::future_status::ready);
    EXPECT_FALSE(state.is_logged_in());
}

// The managed state the checks look up, registered as at start-up.
struct CheckedApp {
    CheckedApp() {
        app.manage(session);
        app.manage(connections);
        app.manage(accounts);
        app.manage(fence);
    }
    std::shared_ptr<TransitionGate> gate = std::make_shared<TransitionGate>();
    ozmira_halvo::platform::shell::AppHandle app{
        std::make_shared<ozmira_halvo::platform::shell::AppCore>()};
    std::shared_ptr<SessionState> session = std::make_shared<SessionState>(gate);
    std::shared_ptr<ozmira_halvo::state::broker_connection_state::BrokerConnectionState>
        connections =
            std::make_shared<ozmira_halvo::state::broker_connection_state::BrokerConnectionState>(
                gate);
    std::shared_ptr<ozmira_halvo::state::trading_account_state::TradingAccountState> accounts =
        std::make_shared<ozmira_halvo::state::trading_account_state::TradingAccountState>(gate);
    std::shared_ptr<ozmira_halvo::state::broker_state::MetadataRouteFenceState> fence =
        std::make_shared<ozmira_halvo::state::broker_state::MetadataRouteFenceState>();
};

TEST(SessionChecks, EachCheckAsksTheSessionItFinds) {
    namespace checks = ozmira_halvo::state::auth_state;
    CheckedApp f;

    // Nobody signed in.
    EXPECT_EQ(checks::current_user_session(f.app), std::nullopt);
    const auto refused = checks::require_login_for_broker_connections(f.app);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "KQ_AUTH_REQUIRED");
    EXPECT_EQ(refused.error().error_msg,
              "Ozmira Halvo login is required before persisting broker connections");
    EXPECT_EQ(refused.error().error_key, std::nullopt);
    EXPECT_EQ(refused.error().error_action, std::nullopt);
    EXPECT_TRUE(refused.error().error_fields.empty());
    const auto no_handle = checks::session_state_handle(f.app);
    ASSERT_FALSE(no_handle);
    EXPECT_EQ(no_handle.error().error_code, "US0002");

    // Signed in: the user, the session key (NUL between the texts) and no catalogue yet.
    ASSERT_TRUE(f.session->try_begin({"alice", "local-token-alice-1", {"A1"}}));
    EXPECT_EQ(checks::current_user_session(f.app),
              (UserSession{"alice", "local-token-alice-1", {"A1"}}));
    EXPECT_EQ(checks::require_login_for_broker_connections(f.app).value(), "alice");
    const auto handle = checks::session_state_handle(f.app);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->session_key, std::string("alice\0local-token-alice-1", 25));
    EXPECT_EQ(handle->catalog_revision, 0u);

    const auto states = checks::broker_connection_state_handle(f.app);
    EXPECT_EQ(states.connections, f.connections);
    EXPECT_EQ(states.session, f.session);
    EXPECT_EQ(states.accounts, f.accounts);
    EXPECT_EQ(states.route_fence, f.fence);
}

}  // namespace
