// The lifecycle gate: every transition and query from every phase, as a table, plus the paths
// that only show over several steps (stale tokens, an exit during a hand-over, the shared gate).
#include "services/application_services/app_lifecycle_coordinator.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "state/auth_state/session_state.hpp"

namespace ozmira_halvo::services::application_services {
namespace {

using Phase = LifecyclePhase;

// The starting states of the table, reached through the coordinator's own transitions; every
// logout in them has the token 1.
enum class Start { Idle, Requested, Running, Handover, HandoverExitClaimed, Terminal };

void reach(AppLifecycleCoordinator& c, Start start) {
    if (start == Start::Terminal) {
        ASSERT_TRUE(c.enter_terminal_if_idle());
        return;
    }
    if (start == Start::Idle) return;
    ASSERT_EQ(c.begin_logout(), 1u);
    if (start == Start::Requested) return;
    ASSERT_TRUE(c.start_logout_run(1));
    if (start == Start::Running) return;
    ASSERT_TRUE(c.begin_handover(1));
    if (start == Start::HandoverExitClaimed) {
        ASSERT_EQ(c.claim_terminal_exit(), TerminalExitClaim::Deferred);
    }
}

std::string text(bool b) {
    return b ? "true" : "false";
}
std::string text(const std::optional<std::uint64_t>& t) {
    return t ? std::to_string(*t) : "none";
}
std::string text(const std::optional<bool>& b) {
    return b ? text(*b) : "none";
}
std::string text(TerminalExitClaim claim) {
    switch (claim) {
        case TerminalExitClaim::Claimed:
            return "Claimed";
        case TerminalExitClaim::Deferred:
            return "Deferred";
        case TerminalExitClaim::AlreadyTerminal:
            return "AlreadyTerminal";
    }
    return "?";
}
std::string text(const ExitDecision& d) {
    switch (d.kind) {
        case ExitDecision::Kind::Proceed:
            return "Proceed";
        case ExitDecision::Kind::Defer:
            return "Defer " + std::to_string(d.token);
        case ExitDecision::Kind::AlreadyExiting:
            return "AlreadyExiting";
    }
    return "?";
}

struct Request {
    const char* name;
    std::function<std::string(AppLifecycleCoordinator&)> run;
};

const Request kBeginLogout{"begin_logout", [](auto& c) { return text(c.begin_logout()); }};
const Request kStartRun{"start_logout_run(1)", [](auto& c) { return text(c.start_logout_run(1)); }};
const Request kStartRunStale{"start_logout_run(2)",
                             [](auto& c) { return text(c.start_logout_run(2)); }};
const Request kBeginHandover{"begin_handover(1)",
                             [](auto& c) { return text(c.begin_handover(1)); }};
const Request kBeginHandoverStale{"begin_handover(2)",
                                  [](auto& c) { return text(c.begin_handover(2)); }};
const Request kFinish{"finish_handover(1)", [](auto& c) { return text(c.finish_handover(1)); }};
const Request kFinishStale{"finish_handover(2)",
                           [](auto& c) { return text(c.finish_handover(2)); }};
const Request kEscalate{"escalate_to_terminal(1)",
                        [](auto& c) { return text(c.escalate_to_terminal(1)); }};
const Request kEscalateStale{"escalate_to_terminal(2)",
                             [](auto& c) { return text(c.escalate_to_terminal(2)); }};
const Request kCancel{"cancel_logout(1)", [](auto& c) { return text(c.cancel_logout(1)); }};
const Request kCancelStale{"cancel_logout(2)", [](auto& c) { return text(c.cancel_logout(2)); }};
const Request kTerminalIfIdle{"enter_terminal_if_idle",
                              [](auto& c) { return text(c.enter_terminal_if_idle()); }};
const Request kClaim{"claim_terminal_exit", [](auto& c) { return text(c.claim_terminal_exit()); }};
const Request kRequestExit{"request_exit", [](auto& c) { return text(c.request_exit()); }};

struct Row {
    Start start;
    const Request* request;
    std::string result;
    LifecycleSnapshot after;
};

constexpr LifecycleSnapshot idle{Phase::Idle, 0};
constexpr LifecycleSnapshot requested{Phase::LogoutRequested, 1};
constexpr LifecycleSnapshot running{Phase::LogoutRunning, 1};
constexpr LifecycleSnapshot handover{Phase::LogoutHandover, 1};
constexpr LifecycleSnapshot terminal{Phase::Terminal, 0};

const std::vector<Row> kTable = {
    {Start::Idle, &kBeginLogout, "1", requested},
    {Start::Idle, &kStartRun, "false", idle},
    {Start::Idle, &kBeginHandover, "false", idle},
    {Start::Idle, &kFinish, "none", idle},
    {Start::Idle, &kEscalate, "false", idle},
    {Start::Idle, &kCancel, "false", idle},
    {Start::Idle, &kTerminalIfIdle, "true", terminal},
    {Start::Idle, &kClaim, "Claimed", terminal},
    {Start::Idle, &kRequestExit, "Proceed", terminal},

    {Start::Requested, &kBeginLogout, "none", requested},
    {Start::Requested, &kStartRun, "true", running},
    {Start::Requested, &kStartRunStale, "false", requested},
    {Start::Requested, &kBeginHandover, "false", requested},
    {Start::Requested, &kFinish, "none", requested},
    {Start::Requested, &kEscalate, "false", requested},
    {Start::Requested, &kCancel, "true", idle},
    {Start::Requested, &kCancelStale, "false", requested},
    {Start::Requested, &kTerminalIfIdle, "false", requested},
    {Start::Requested, &kClaim, "Claimed", terminal},
    {Start::Requested, &kRequestExit, "Proceed", terminal},

    {Start::Running, &kBeginLogout, "none", running},
    {Start::Running, &kStartRun, "false", running},
    {Start::Running, &kBeginHandover, "true", handover},
    {Start::Running, &kBeginHandoverStale, "false", running},
    {Start::Running, &kFinish, "none", running},
    {Start::Running, &kEscalate, "false", running},
    {Start::Running, &kCancel, "false", running},
    {Start::Running, &kTerminalIfIdle, "false", running},
    {Start::Running, &kClaim, "Claimed", terminal},
    {Start::Running, &kRequestExit, "Defer 1", running},

    {Start::Handover, &kBeginLogout, "none", handover},
    {Start::Handover, &kStartRun, "false", handover},
    {Start::Handover, &kBeginHandover, "false", handover},
    {Start::Handover, &kFinish, "false", idle},
    {Start::Handover, &kFinishStale, "none", handover},
    {Start::Handover, &kEscalate, "true", terminal},
    {Start::Handover, &kEscalateStale, "false", handover},
    {Start::Handover, &kCancel, "false", handover},
    {Start::Handover, &kTerminalIfIdle, "false", handover},
    {Start::Handover, &kClaim, "Deferred", handover},
    {Start::Handover, &kRequestExit, "Defer 1", handover},

    {Start::HandoverExitClaimed, &kFinish, "true", terminal},
    {Start::HandoverExitClaimed, &kFinishStale, "none", handover},
    {Start::HandoverExitClaimed, &kClaim, "Deferred", handover},
    {Start::HandoverExitClaimed, &kRequestExit, "Defer 1", handover},
    {Start::HandoverExitClaimed, &kEscalate, "true", terminal},

    {Start::Terminal, &kBeginLogout, "none", terminal},
    {Start::Terminal, &kStartRun, "false", terminal},
    {Start::Terminal, &kFinish, "none", terminal},
    {Start::Terminal, &kEscalate, "false", terminal},
    {Start::Terminal, &kCancel, "false", terminal},
    {Start::Terminal, &kTerminalIfIdle, "false", terminal},
    {Start::Terminal, &kClaim, "AlreadyTerminal", terminal},
    {Start::Terminal, &kRequestExit, "AlreadyExiting", terminal},
};

const char* start_name(Start s) {
    switch (s) {
        case Start::Idle:
            return "Idle";
        case Start::Requested:
            return "LogoutRequested(1)";
        case Start::Running:
            return "LogoutRunning(1)";
        case Start::Handover:
            return "LogoutHandover(1)";
        case Start::HandoverExitClaimed:
            return "LogoutHandover(1) with an exit claimed";
        case Start::Terminal:
            return "Terminal";
    }
    return "?";
}

TEST(AppLifecycleCoordinator, TransitionTable) {
    for (const auto& row : kTable) {
        SCOPED_TRACE(std::string(start_name(row.start)) + " + " + row.request->name);
        AppLifecycleCoordinator c;
        reach(c, row.start);
        EXPECT_EQ(row.request->run(c), row.result);
        const auto after = c.snapshot();
        EXPECT_EQ(lifecycle_phase_name(after.phase), lifecycle_phase_name(row.after.phase));
        EXPECT_EQ(after.token, row.after.token);
    }
}

// The queries agree with the phase they are asked in.
TEST(AppLifecycleCoordinator, QueriesPerPhase) {
    struct Q {
        Start start;
        bool accepting, logout_active, handover, handover_for_1, logout_for_1, terminal;
        std::optional<std::uint64_t> token;
    };
    const Q rows[] = {
        {Start::Idle, true, false, false, false, false, false, std::nullopt},
        {Start::Requested, false, true, false, false, true, false, 1},
        {Start::Running, false, true, false, false, true, false, 1},
        {Start::Handover, false, true, true, true, true, false, 1},
        {Start::Terminal, false, false, false, false, false, true, std::nullopt},
    };
    for (const auto& q : rows) {
        SCOPED_TRACE(start_name(q.start));
        AppLifecycleCoordinator c;
        reach(c, q.start);
        EXPECT_EQ(c.is_accepting(), q.accepting);
        EXPECT_EQ(c.is_logout_active(), q.logout_active);
        EXPECT_EQ(c.is_handover(), q.handover);
        EXPECT_EQ(c.is_handover_for(1), q.handover_for_1);
        EXPECT_FALSE(c.is_handover_for(2));
        EXPECT_EQ(c.is_logout_for(1), q.logout_for_1);
        EXPECT_FALSE(c.is_logout_for(2));
        EXPECT_EQ(c.is_terminal(), q.terminal);
        EXPECT_EQ(c.logout_token(), q.token);
    }
}

// A cancelled or finished logout's token never matches a later logout.
TEST(AppLifecycleCoordinator, TokensOfEndedLogoutsGoStale) {
    AppLifecycleCoordinator c;
    ASSERT_EQ(c.begin_logout(), 1u);
    ASSERT_TRUE(c.cancel_logout(1));
    ASSERT_EQ(c.begin_logout(), 2u);
    EXPECT_FALSE(c.start_logout_run(1));
    ASSERT_TRUE(c.start_logout_run(2));
    ASSERT_TRUE(c.begin_handover(2));
    ASSERT_EQ(c.finish_handover(2), false);
    EXPECT_EQ(c.begin_logout(), 3u);
}

// An exit asked for while the logout runs is told to wait and is not remembered: the hand-over
// ends in Idle. A terminal claim during the hand-over is remembered and ends the program.
TEST(AppLifecycleCoordinator, ExitDuringLogoutRequestVersusClaim) {
    AppLifecycleCoordinator asked;
    const auto t = *asked.begin_logout();
    ASSERT_TRUE(asked.start_logout_run(t));
    EXPECT_EQ(asked.request_exit(), (ExitDecision{ExitDecision::Kind::Defer, t}));
    ASSERT_TRUE(asked.begin_handover(t));
    EXPECT_FALSE(finish_handover_for_app(asked, t));
    EXPECT_EQ(asked.snapshot().phase, Phase::Idle);

    AppLifecycleCoordinator claimed;
    const auto u = *claimed.begin_logout();
    ASSERT_TRUE(claimed.start_logout_run(u));
    ASSERT_TRUE(claimed.begin_handover(u));
    EXPECT_EQ(claimed.claim_terminal_exit(), TerminalExitClaim::Deferred);
    EXPECT_TRUE(finish_handover_for_app(claimed, u));
    EXPECT_EQ(claimed.snapshot().phase, Phase::Terminal);
    // A second exit request after the program became terminal runs the clean-up again.
    EXPECT_EQ(claimed.request_exit().kind, ExitDecision::Kind::AlreadyExiting);
}

// Transitions wait while another holder of the shared gate (a session change, say) is inside;
// queries never do. The transition goes through once the holder leaves.
TEST(AppLifecycleCoordinator, TransitionsWaitForTheSharedGateQueriesDoNot) {
    AppLifecycleCoordinator c;
    std::atomic<bool> done{false};
    std::optional<std::uint64_t> token;
    std::thread logout;
    {
        auto pass = c.transition_gate()->enter(state::GateEntry::Mutation);
        logout = std::thread([&] {
            token = c.begin_logout();
            done = true;
        });
        // The coordinator answers queries while its gate is held elsewhere.
        EXPECT_TRUE(c.is_accepting());
        EXPECT_EQ(c.snapshot().phase, Phase::Idle);
    }
    logout.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(token, 1u);
    EXPECT_EQ(c.transition_gate()->mutation_count(), 1u)
        << "a coordinator transition is not a mutation";
}

// A step that throws inside the gate still leaves it open for the next transition.
TEST(AppLifecycleCoordinator, GateIsLeftWhenAStepThrows) {
    AppLifecycleCoordinator c;
    EXPECT_THROW(c.transition_gate()->run(state::GateEntry::Mutation,
                                          []() -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(c.begin_logout(), 1u);
}

// Many threads racing for the logout: exactly one begins it, and tokens stay unique.
TEST(AppLifecycleCoordinator, ConcurrentLogoutsBeginOnce) {
    AppLifecycleCoordinator c;
    std::atomic<int> begun{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (c.begin_logout()) ++begun;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(begun.load(), 1);
    EXPECT_EQ(c.logout_token(), 1u);
}

TEST(SessionMatchesUser, OnlyTheSameSignInWhileAccepting) {
    AppLifecycleCoordinator c;
    state::auth_state::SessionState session(c.transition_gate());
    const std::string alice1 = std::string("alice") + '\0' + "tok-1";
    EXPECT_FALSE(session_matches_user(c, session, alice1)) << "nobody signed in";

    ASSERT_TRUE(session.try_begin({"alice", "tok-1", {}}));
    EXPECT_TRUE(session_matches_user(c, session, alice1));
    EXPECT_FALSE(session_matches_user(c, session, "alice")) << "the key is compared whole";
    EXPECT_FALSE(session_matches_user(c, session, std::string("alice") + '\0' + "tok-2"));

    // Any logout phase refuses, even for the current key.
    const auto t = *c.begin_logout();
    EXPECT_FALSE(session_matches_user(c, session, alice1));
    ASSERT_TRUE(c.start_logout_run(t));
    ASSERT_TRUE(c.begin_handover(t));
    EXPECT_FALSE(session_matches_user(c, session, alice1));

    // After the logout, keys compare with whoever signed in next: the same user with a new
    // token does not match the old key.
    session.end_for_logout();
    ASSERT_TRUE(session.try_begin({"alice", "tok-2", {}}));
    ASSERT_EQ(c.finish_handover(t), false);
    EXPECT_FALSE(session_matches_user(c, session, alice1));
    EXPECT_TRUE(session_matches_user(c, session, std::string("alice") + '\0' + "tok-2"));
}

}  // namespace
}  // namespace ozmira_halvo::services::application_services
