// The route fence's operations on their own: tickets against every kind of route change, leases of
// which only the newest holds, saturation, routes keyed without regard to ASCII case, bumps of
// several routes, and commits racing bumps and all-route advances.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/result.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"

namespace ozmira_halvo::state::broker_state {
// Writes the fence's counters directly, so a test can start at the largest 64-bit value instead of
// advancing its way there. The setters take no lock of their own: call them while no other thread
// uses the fence.
struct MetadataRouteFenceTestPeer {
    static void set_epoch(MetadataRouteFenceState& fence, std::uint64_t epoch) {
        fence.epoch_ = epoch;
    }
    static void set_revision(MetadataRouteFenceState& fence, const std::string& id,
                             std::uint64_t revision) {
        // The id goes through route_fence_key so that the value lands on the entry advance_route
        // and route_revision use. A raw "Conn1" would miss the entry that all spellings share. The
        // subscript creates the entry when the route has none yet.
        fence.route_revisions_[route_fence_key(id)] = revision;
    }
};
}  // namespace ozmira_halvo::state::broker_state

namespace {

using namespace ozmira_halvo::state::broker_state;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
const auto always = [] { return true; };

// A fence and the route its resolver currently finds (none: the route is gone).
struct FenceRoutes {
    MetadataRouteFenceState fence;
    std::optional<RouteIdentity> current = RouteIdentity{"c1", "cqg"};
    bool fails = false;

    ozmira_shared::Result<RouteIdentity> resolve() const {
        if (fails) return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("IN0001"));
        if (!current)
            return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("IN0001"));
        return *current;
    }
    // Asks for "c1" on "cqg" whatever `current` holds, so call it while the resolver still finds
    // that route. The check is an EXPECT because gtest's ASSERT macros need a function returning
    // void; on failure the caller goes on with a default ticket.
    RouteTicket ticket() {
        auto ticket =
            fence.with_current_route(RouteIdentity{"c1", "cqg"}, [&] { return resolve(); });
        EXPECT_TRUE(ticket);
        return ticket.value_or(RouteTicket{});
    }
    std::optional<int> commit(RouteTicket ticket, std::optional<std::uint64_t> lease = {}) {
        return fence.with_current_route_checked(
            std::move(ticket), lease, [&] { return resolve(); }, [] { return 7; });
    }
};

TEST(RouteFenceOperations, ACommitAppliesOnlyWhileNothingChangedSinceItsTicket) {
    struct Case {
        const char* change;
        void (*apply)(FenceRoutes&);
        bool commits;
    };
    const Case cases[] = {
        {"nothing", [](FenceRoutes&) {}, true},
        {"a bump of the route", [](FenceRoutes& f) { f.fence.advance_route("c1", [] {}); }, false},
        {"a bump of another route", [](FenceRoutes& f) { f.fence.advance_route("c2", [] {}); },
         true},
        {"an all-route advance", [](FenceRoutes& f) { f.fence.advance_all_routes(always, [] {}); },
         false},
        {"an all-route advance refused by its guard",
         [](FenceRoutes& f) { f.fence.advance_all_routes([] { return false; }, [] {}); }, true},
        {"the route now of another kind",
         [](FenceRoutes& f) {
             // Epoch and revision both stay at 0 here. The refusal comes from comparing the route
             // the resolver finds at commit time with the one in the ticket.
             f.current = RouteIdentity{"c1", "ctp"};
         },
         false},
        {"the route now another connection",
         [](FenceRoutes& f) {
             f.current = RouteIdentity{"c2", "cqg"};
         },
         false},
        {"the same connection in another case",
         [](FenceRoutes& f) {
             // Revisions are shared by all ASCII-case spellings of an id, but the route itself is
             // compared exactly: "C1" is not the ticket's "c1", even with an unchanged revision.
             f.current = RouteIdentity{"C1", "cqg"};
         },
         false},
        {"the resolver failing", [](FenceRoutes& f) { f.fails = true; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        FenceRoutes f;
        auto ticket = f.ticket();
        EXPECT_EQ(ticket.epoch, 0u);
        EXPECT_EQ(ticket.revision, 0u);
        c.apply(f);
        // Commits a copy, because the same ticket is tried again below. A commit does not use a
        // ticket up: in the cases that commit, both tries succeed.
        EXPECT_EQ(f.commit(ticket).has_value(), c.commits);
        // A commit without a result of its own answers whether it ran.
        bool ran = false;
        EXPECT_EQ(
            f.fence.with_current_route_checked(
                std::move(ticket), std::nullopt, [&] { return f.resolve(); }, [&] { ran = true; }),
            c.commits);
        EXPECT_EQ(ran, c.commits);
    }
}

TEST(RouteFenceOperations, NoTicketForARouteThatResolvesOtherwise) {
    FenceRoutes f;
    for (const auto& current :
         {std::optional<RouteIdentity>{}, std::optional<RouteIdentity>{{"c1", "vkm"}},
          std::optional<RouteIdentity>{{"c9", "cqg"}}}) {
        f.current = current;
        EXPECT_FALSE(
            f.fence.with_current_route(RouteIdentity{"c1", "cqg"}, [&] { return f.resolve(); }));
        EXPECT_FALSE(
            f.fence.with_current_route(RouteIdentity{"c1", "cqg"}, [&] { return f.current; }));
    }
}

TEST(RouteFenceOperations, AnAllRouteAdvanceStalesTicketsThoughRevisionsRestart) {
    FenceRoutes f;
    f.fence.advance_route("c1", [] {});
    auto ticket = f.ticket();
    EXPECT_EQ(ticket.revision, 1u);
    // An all-route advance hands back what its action returned. It also starts the route revisions
    // over, so "c1" goes from 1 to 0, and the next bump makes it 1 again, equal to the old
    // ticket's. The epoch then tells the two apart.
    const int answered = f.fence.advance_all_routes(always, [] { return 3; });
    EXPECT_EQ(answered, 3);
    EXPECT_EQ(f.fence.route_revision("c1"), 0u);
    f.fence.advance_route("c1", [] {});
    EXPECT_EQ(f.fence.route_revision("c1"), 1u);  // the ticket's revision again, a new epoch
    EXPECT_FALSE(f.commit(ticket));
    EXPECT_TRUE(f.commit(f.ticket()));
}

TEST(RouteFenceOperations, OnlyTheNewestLeaseOfARouteHolds) {
    FenceRoutes f;
    auto ticket = f.ticket();
    // Though it reads like a query, this call also registers a lease when the ticket is current.
    // The second call, with the same ticket, therefore takes the route away from the first token.
    const auto first = f.fence.route_revision_is_current(ticket);
    const auto second = f.fence.route_revision_is_current(ticket);
    ASSERT_TRUE(first.current);
    ASSERT_TRUE(second.current);
    EXPECT_GT(second.token, first.token);
    EXPECT_FALSE(f.commit(ticket, first.token));
    EXPECT_TRUE(f.commit(ticket, second.token));
    EXPECT_TRUE(f.commit(ticket));  // no token: the leases are not consulted

    // A bump of the route leaves the lease registered; the revision alone refuses the ticket.
    f.fence.advance_route("c1", [] {});
    EXPECT_FALSE(f.commit(ticket, second.token));
    // A stale ticket gets no lease, and the failed try does not displace the registered one: a
    // fresh ticket can still commit with the second token below.
    EXPECT_FALSE(f.fence.route_revision_is_current(ticket).current);
    auto fresh = f.ticket();
    EXPECT_TRUE(f.commit(fresh, second.token));

    // The counter keeps rising across an all-route advance, which drops every lease.
    f.fence.advance_all_routes(always, [] {});
    EXPECT_FALSE(f.commit(f.ticket(), second.token));
    const auto third = f.fence.route_revision_is_current(f.ticket());
    ASSERT_TRUE(third.current);
    // If the counter began again after the advance, a token handed out earlier could equal a new
    // one and pass for it.
    EXPECT_GT(third.token, second.token);
    EXPECT_TRUE(f.commit(f.ticket(), third.token));
}

TEST(RouteFenceOperations, RevisionAndEpochStayAtTheirLargestValue) {
    FenceRoutes f;
    MetadataRouteFenceTestPeer::set_revision(f.fence, "c1", kMax);
    // A bump at the largest value must leave it there. Wrapping round would give 0, the revision
    // of a route not yet bumped, and old tickets from that time would match again.
    f.fence.advance_route("c1", [] {});
    EXPECT_EQ(f.fence.route_revision("c1"), kMax);
    auto at_max = f.ticket();
    EXPECT_EQ(at_max.revision, kMax);
    EXPECT_TRUE(f.commit(at_max));

    MetadataRouteFenceTestPeer::set_epoch(f.fence, kMax);
    f.fence.advance_all_routes(always, [] {});
    EXPECT_EQ(f.fence.global_epoch(), kMax);
    EXPECT_EQ(f.fence.route_revision("c1"), 0u);
}

TEST(RouteFenceOperations, RoutesAreOneWhateverTheirIdsAsciiCase) {
    // The record says "conn1", the instance "Conn1": a reconnect's bump under the record's id
    // stales the preload ticket taken under the instance's.
    MetadataRouteFenceState fence;
    const RouteIdentity instance{"Conn1", "cqg"};
    // The resolver repeats the instance's own spelling throughout this test, so no refusal below
    // comes from comparing ids.
    auto ticket = fence.with_current_route(instance, [&] { return std::optional(instance); });
    ASSERT_TRUE(ticket);
    const auto lease = fence.route_revision_is_current(*ticket);
    ASSERT_TRUE(lease.current);
    fence.advance_route("conn1", [] {});
    EXPECT_EQ(fence.route_revision("CONN1"), 1u);
    EXPECT_FALSE(fence.with_current_route_checked(
        RouteTicket(*ticket), lease.token, [&] { return std::optional(instance); }, [] {}));
    // The lease scope is shared by both spellings: a lease under "conn1" replaces "Conn1"'s.
    auto again = fence.with_current_route(instance, [&] { return std::optional(instance); });
    // `again` was taken after the bump, so its epoch, revision and route are all current. The
    // lease taken next under the record's spelling is then the one thing that can refuse the
    // commit.
    const auto mine = fence.route_revision_is_current(*again);
    const RouteIdentity record{"conn1", "cqg"};
    (void)fence.route_revision_is_current(RouteTicket{record, again->epoch, again->revision});
    EXPECT_FALSE(fence.with_current_route_checked(
        RouteTicket(*again), mine.token, [&] { return std::optional(instance); }, [] {}));
    // The length is given because the string holds a NUL: 3 characters of "cqg", the NUL and 2 of
    // "c1" make 6. Without it the constructor would stop at the NUL and yield "cqg".
    EXPECT_EQ(route_lease_scope({"C1", "cqg"}), std::string("cqg\0c1", 6));
}

TEST(RouteFenceOperations, ABumpOfSeveralRoutesRunsInOrderAndStaysWhenTheActionFails) {
    MetadataRouteFenceState fence;
    const std::vector<std::string> twice{"a", "b", "a"};
    fence.advance_route(twice, [] {});
    EXPECT_EQ(fence.route_revision("a"), 2u);
    EXPECT_EQ(fence.route_revision("b"), 1u);

    // Three routes, the second's step failing: its error is the answer, all three are bumped,
    // and the first keeps what its step did.
    const std::vector<std::string> three{"x", "y", "z"};
    std::vector<std::string> begun;
    // "x" is recorded, "y" returns the error before its push_back, and "z" is not reached. The
    // revisions still read 1 for all three, so the bumps do not depend on how far the action came.
    const auto answer = fence.advance_route(three, [&]() -> ozmira_shared::Result<void> {
        for (const auto& id : three) {
            if (id == "y")
                return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("AM0001"));
            begun.push_back(id);
        }
        return ozmira_shared::Ok;
    });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().error_code, "AM0001");
    EXPECT_EQ(begun, std::vector<std::string>{"x"});
    for (const auto& id : three) EXPECT_EQ(fence.route_revision(id), 1u) << id;
}

TEST(RouteFenceOperations, ARetirementBumpsOnlyWhenItsChecksHold) {
    MetadataRouteFenceState fence;
    bool retired = false;
    EXPECT_FALSE(fence.advance_route_for_account(
        "c1", [] { return false; }, [&] { retired = true; }));
    EXPECT_FALSE(retired);
    EXPECT_EQ(fence.route_revision("c1"), 0u);
    EXPECT_TRUE(fence.advance_route_for_account("c1", always, [&] { retired = true; }));
    EXPECT_TRUE(retired);
    EXPECT_EQ(fence.route_revision("c1"), 1u);
}

TEST(RouteFenceOperations, AWorkerRouteAppliesOnlyWhatItsAuthorizationNamesAndPublishesAfter) {
    MetadataRouteFenceState fence;
    const RouteIdentity route{"c1", "ctp"};
    struct Case {
        const char* authorization;
        std::optional<RouteIdentity> authorized;
        bool applies;
    };
    const Case cases[] = {
        {"the event's route", route, true},
        {"nothing", std::nullopt, false},
        {"another kind", RouteIdentity{"c1", "cqg"}, false},
        {"another connection", RouteIdentity{"c2", "ctp"}, false},
        {"the connection in another case", RouteIdentity{"C1", "ctp"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authorization);
        std::vector<std::string> steps;
        // The event is a move-only pointer, so this compiles only if the fence moves it through to
        // the apply step. Each case makes a new one, since the call takes it.
        auto event = std::make_unique<std::string>("fill");
        const auto published = fence.with_authorized_worker_route(
            route, [&] { return c.authorized; },
            [&](std::unique_ptr<std::string> taken) {
                steps.push_back("apply " + *taken);
                return taken->size();
            },
            [&](std::size_t size) {
                // The lock is released: the fence can be taken again.
                fence.advance_route("c1", [] {});
                steps.push_back("publish " + std::to_string(size));
                return size * 2;
            },
            std::move(event));
        // With "fill", the apply step returns its size, 4; the publish step receives that 4 and
        // returns 8, which becomes the answer. When the authorization is refused, neither step
        // runs and the answer is empty.
        EXPECT_EQ(published, c.applies ? std::optional<std::size_t>(8) : std::nullopt);
        const std::vector<std::string> expected{"apply fill", "publish 4"};
        EXPECT_EQ(steps, c.applies ? expected : std::vector<std::string>{});
    }
    // An apply step and a publish step that return nothing: whether the event was applied.
    int applied = 0;
    // The authorization may be a pointer as well as an optional, with null meaning refused. The
    // apply step returns nothing, so the publish step takes no argument: 2 is added, then 1,
    // giving 3.
    EXPECT_TRUE(fence.with_authorized_worker_route(
        route, [&] { return &route; }, [&](int n) { applied += n; }, [&] { ++applied; }, 2));
    EXPECT_EQ(applied, 3);
    EXPECT_FALSE(fence.with_authorized_worker_route(
        route, [] { return static_cast<const RouteIdentity*>(nullptr); },
        [&](int n) { applied += n; }, [&] { ++applied; }, 2));
    EXPECT_EQ(applied, 3);
}

// Commits race bumps and all-route advances. Each bump records, under the fence, that it
// happened; a commit whose ticket predates a bump must never run after it.
TEST(RouteFenceOperations, NoCommitRunsAfterABumpThatPrecededIt) {
    for (int round = 0; round < 10; ++round) {
        MetadataRouteFenceState fence;
        const std::vector<std::string> routes{"r0", "r1", "r2", "r3"};
        std::vector<std::uint64_t> bumps(routes.size(), 0);  // guarded by the fence
        std::uint64_t advances = 0;                          // guarded by the fence
        std::atomic<bool> stale_applied{false};
        std::atomic<int> applied{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                // With four threads and four routes each thread has its own route, so no thread's
                // lease displaces another's; refusals come from the bumps and advances.
                const std::size_t r = t % routes.size();
                const RouteIdentity route{routes[r], "vkm"};
                while (!stop.load()) {
                    std::uint64_t seen_bumps = 0;
                    std::uint64_t seen_advances = 0;
                    // The resolver runs under the fence, so the counts it copies belong to the
                    // same moment as the ticket. Reading them before or after the call would let a
                    // bump slip between and give false alarms or hide a real one.
                    auto ticket = fence.with_current_route(route, [&] {
                        seen_bumps = bumps[r];
                        seen_advances = advances;
                        return std::optional(route);
                    });
                    if (!ticket) continue;
                    const auto lease = fence.route_revision_is_current(*ticket);
                    if (!lease.current) continue;
                    (void)fence.with_current_route_checked(
                        std::move(*ticket), lease.token, [&] { return std::optional(route); },
                        [&] {
                            // Either count having moved means the commit ran on an outdated
                            // ticket. The counters are plain integers: the bumps write them and
                            // this reads them inside the fence.
                            if (bumps[r] != seen_bumps || advances != seen_advances)
                                stale_applied = true;
                            ++applied;
                        });
                    // The bumping thread is let in between tries: on a busy machine the four
                    // spinning here would otherwise starve it, and a round of 400 bumps took
                    // minutes.
                    std::this_thread::yield();
                }
            });
        }
        threads.emplace_back([&] {
            for (int i = 0; i < 400; ++i) {
                const std::size_t r = static_cast<std::size_t>(i) % routes.size();
                // Of the 400 steps, the 58 multiples of 7 from 0 to 399 advance every route and
                // the other 342 bump one, so both ways of staling a ticket are mixed.
                if (i % 7 == 0)
                    fence.advance_all_routes(always, [&] { ++advances; });
                else
                    fence.advance_route(routes[r], [&] { ++bumps[r]; });
                std::this_thread::yield();
            }
            stop = true;
        });
        for (auto& thread : threads) thread.join();
        EXPECT_FALSE(stale_applied.load()) << "round " << round;
    }
}

}  // namespace
