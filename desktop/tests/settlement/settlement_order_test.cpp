// The settlement ordering of a CTP connection: which snapshots are admitted (in order, one session
// per route, a new route starting over), which requests and watches are still current, and what a
// drop releases.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "state/trading_account_state/settlement_state.hpp"

namespace ozmira_halvo::state::trading_account_state {
namespace {

// Only the connection and the worker generation vary between cases; the key, the kind and the
// closing 4 stay fixed. Two routes from here therefore differ exactly where their arguments do.
SettlementRoute settlement_route(std::string connection = "ctp-1", std::uint64_t generation = 1) {
    return {"session-key", "ctp", std::move(connection), generation, 4};
}

// One step of a case: an admission with its outcome, a currency check, a token taken or used
// (the last one taken), a drop.
struct Admit {
    SettlementRoute route;
    std::string session;
    std::uint32_t revision;
    SettlementAdmission expected;
};
// Asks without changing the entry: true only for the route, session and revision admitted last and
// still held.
struct Current {
    SettlementRoute route;
    std::string session;
    std::uint32_t revision;
    bool expected;
};
// Expects the exact token number, or nothing when the route has no entry. The token is also kept
// for later Retire steps.
struct TakeToken {
    SettlementRoute route;
    std::optional<std::uint64_t> expected;
};
// Holds no token of its own: the runner supplies the one from the latest TakeToken, which may be
// out of date or empty, and cases rely on both.
struct Retire {
    SettlementRoute route;
    bool expected;
};
// Names a connection and not a route, so it applies whatever the generation or letter case. It has
// no outcome to compare; the steps after it show its effect.
struct Drop {
    std::string connection;
};
using SettlementStep = std::variant<Admit, Current, TakeToken, Retire, Drop>;

constexpr auto kAdvanced = SettlementAdmission::advanced;
constexpr auto kUnchanged = SettlementAdmission::unchanged;
constexpr auto kRejected = SettlementAdmission::rejected;

// Runs each case as a script against its own state, comparing every step that has an expected
// outcome.
TEST(SettlementOrder, AdmitsSnapshotsInOrderForTheConnectionsCurrentRouteAndSession) {
    const auto r = settlement_route();
    const auto next_generation = settlement_route("ctp-1", 2);
    struct Case {
        std::string name;
        std::vector<SettlementStep> steps;
    };
    // Expected tokens follow from counting admissions. In the case of a token taken before an
    // admission, revision 5 draws token 1 and its repeat, though unchanged, draws 2. Retiring with
    // 1 then fails; with 2 it fails for the other generation and succeeds for r, after which
    // revision 1 advances again because no entry is left to compare it with. A drop does not
    // restart the count: in the double drop case the next admission draws 2. Revision 0 and an
    // empty session draw none, so the first valid admission after them still gets 1.
    const std::vector<Case> cases = {
        {"5, 5 again, 4, 6",
         {Admit{r, "s1", 5, kAdvanced}, Admit{r, "s1", 5, kUnchanged}, Admit{r, "s1", 4, kRejected},
          Admit{r, "s1", 6, kAdvanced}}},
        {"only the last admitted revision is current",
         {Admit{r, "s1", 5, kAdvanced}, Admit{r, "s1", 6, kAdvanced}, Current{r, "s1", 5, false},
          Current{r, "s1", 6, true}, Current{r, "s2", 6, false},
          Current{next_generation, "s1", 6, false}}},
        {"another session under the same route is refused until the entry is dropped",
         {Admit{r, "s1", 5, kAdvanced}, Admit{r, "s2", 9, kRejected}, Current{r, "s1", 5, true},
          Drop{"ctp-1"}, Admit{r, "s2", 9, kAdvanced}}},
        {"a new worker generation starts over",
         {Admit{r, "s1", 9, kAdvanced}, Admit{next_generation, "s2", 1, kAdvanced},
          Current{next_generation, "s2", 1, true}, Current{r, "s1", 9, false},
          Admit{r, "s1", 10, kAdvanced}}},
        {"a token taken before an admission retires nothing after it",
         {Admit{r, "s1", 5, kAdvanced}, TakeToken{r, 1}, Admit{r, "s1", 5, kUnchanged},
          Retire{r, false}, TakeToken{r, 2}, Retire{next_generation, false}, Retire{r, true},
          Current{r, "s1", 5, false}, TakeToken{r, std::nullopt}, Admit{r, "s1", 1, kAdvanced}}},
        {"a drop without an entry still releases the token",
         {Admit{r, "s1", 5, kAdvanced}, TakeToken{r, 1}, Drop{"ctp-1"}, Drop{"ctp-1"},
          TakeToken{r, std::nullopt}, Retire{r, false}, Admit{r, "s1", 5, kAdvanced},
          TakeToken{r, 2}}},
        {"revision 0 and an empty session draw nothing",
         {Admit{r, "s1", 0, kRejected}, Admit{r, "", 5, kRejected}, TakeToken{r, std::nullopt},
          Current{r, "", 0, false}, Admit{r, "s1", 1, kAdvanced}, TakeToken{r, 1}}},
        {"tokens come from one counter over every connection",
         {Admit{settlement_route("ctp-1"), "s1", 1, kAdvanced},
          Admit{settlement_route("ctp-2"), "s1", 1, kAdvanced},
          TakeToken{settlement_route("ctp-1"), 1}, TakeToken{settlement_route("ctp-2"), 2}}},
        {"one entry whatever the letter case of the connection",
         {Admit{settlement_route("Conn1"), "s1", 5, kAdvanced},
          Admit{settlement_route("Conn1"), "s1", 4, kRejected},
          Current{settlement_route("Conn1"), "s1", 5, true},
          // Another spelling is another route: it replaces the entry, never a second one.
          Admit{settlement_route("conn1"), "s1", 1, kAdvanced},
          Current{settlement_route("Conn1"), "s1", 5, false}, Drop{"CONN1"},
          Current{settlement_route("conn1"), "s1", 1, false},
          TakeToken{settlement_route("conn1"), std::nullopt}}},
        {"a stale snapshot still replaces the token",
         {Admit{r, "s1", 6, kAdvanced}, TakeToken{r, 1}, Admit{r, "s1", 4, kRejected},
          TakeToken{r, 2}, Current{r, "s1", 6, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state per case restarts the token counter, which lets the cases name tokens from 1
        // whatever ran before them.
        SettlementState state;
        // Lives outside the step loop so that a token taken in one step is still there for a
        // Retire several steps later.
        std::optional<std::uint64_t> token;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            // Counted from 1, so a failure names the step by its place in the case's list.
            SCOPED_TRACE("step " + std::to_string(i + 1));
            std::visit(
                [&](const auto& step) {
                    using Step = std::decay_t<decltype(step)>;
                    // The lambda is compiled once per step type, and the types have different
                    // members; if constexpr discards the branches that would not compile for the
                    // others.
                    if constexpr (std::is_same_v<Step, Admit>) {
                        EXPECT_EQ(state.settlement_snapshot_order_c(step.route, step.session,
                                                                    step.revision),
                                  step.expected);
                    } else if constexpr (std::is_same_v<Step, Current>) {
                        EXPECT_EQ(state.settlement_snapshot_order_d(step.route, step.session,
                                                                    step.revision),
                                  step.expected);
                    } else if constexpr (std::is_same_v<Step, TakeToken>) {
                        // Overwrites the kept token even with an empty result: in the double drop
                        // case the Retire that follows runs with no token and must return false.
                        token = state.settlement_snapshot_order_e(step.route);
                        EXPECT_EQ(token, step.expected);
                    } else if constexpr (std::is_same_v<Step, Retire>) {
                        EXPECT_EQ(state.settlement_snapshot_order_b(step.route, token),
                                  step.expected);
                    } else {
                        // Only Drop is left here. A new step type needs its own branch above, or
                        // it lands in this one.
                        state.settlement_snapshot_order_a(step.connection);
                    }
                },
                c.steps[i]);
        }
    }
}

}  // namespace
}  // namespace ozmira_halvo::state::trading_account_state
