/*
 * Checks the admission registry on a single thread: a resource is admitted, its lease moves the
 * entry through the phases, and a release removes it. Most tests build a fresh registry, bring an
 * entry to a starting phase with admit_in_phase, try one operation, and compare both the refusal
 * and the entry left behind, since a refused call must change nothing. Expected generations and
 * lease numbers are literal values, so they depend on the exact order of admissions in each test.
 * The lease-taking operations are also run as a table, to show that they judge a stale lease
 * alike.
 */
#include "ozmira_runtime_safety/admission_registry.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "admission_support.hpp"

namespace ozmira_runtime_safety {

// The counters cannot be driven to the end of their range by admissions in a test.
struct AdmissionRegistryTestPeer {
    // Sets the numbers last handed out, so the next admission gets the ones after them. It writes
    // the registry's private fields directly and therefore has to run before the admissions under
    // test.
    template <class Owner>
    static void set_counters(AdmissionRegistry<Owner>& registry, std::uint64_t generation,
                             std::uint64_t lease_number) {
        registry.last_generation_ = generation;
        registry.last_lease_number_ = lease_number;
    }
};

namespace {

using namespace testing_support;  // NOLINT(google-build-using-namespace)
using P = AdmissionPhase;
using R = AdmissionRefusal;

constexpr std::uint64_t kMaxCounter = std::numeric_limits<std::uint64_t>::max();

// Admits `resource` and walks it into `phase` along allowed moves.
TextLease admit_in_phase(TextRegistry& registry, const std::string& resource, P phase) {
    // Uses EXPECT rather than ASSERT below, because a fatal assertion cannot be used in a function
    // that returns a value.
    TextLease lease = must_admit(registry, resource);
    // Committed cannot be reached directly from Admitted, so it passes through Started first.
    if (phase == P::Started || phase == P::Committed) {
        EXPECT_TRUE(registry.advance_phase(lease, P::Admitted, P::Started));
    }
    if (phase == P::Committed) {
        EXPECT_TRUE(registry.advance_phase(lease, P::Started, P::Committed));
    }
    // The release begins straight from Admitted, so Admitted is the phase such an entry had before
    // its release.
    if (phase == P::Releasing) {
        EXPECT_TRUE(registry.begin_release(lease));
    }
    return lease;
}

// An empty result means the resource has no entry, which keeps "removed" distinct from every
// phase.
std::optional<P> phase_of(const TextRegistry& registry, const std::string& resource) {
    auto found = registry.lookup(resource);
    if (!found) return std::nullopt;
    return found->phase;
}

// Every operation that takes a lease, as one callable each, for checks that hold for all of them.
struct LeaseOperation {
    const char* name;
    // Returns the refusal, or nothing when the operation succeeded.
    std::function<std::optional<R>(TextRegistry&, const TextLease&)> run;
};

// The phases passed here are fixed, so an operation may also be wrong for the entry's phase. The
// tests using this list rely on the lease being checked before the phase.
const std::vector<LeaseOperation>& lease_operations() {
    static const std::vector<LeaseOperation> operations = {
        {"advance_phase",
         [](TextRegistry& r, const TextLease& l) {
             return refusal(r.advance_phase(l, P::Admitted, P::Started));
         }},
        {"begin_release",
         [](TextRegistry& r, const TextLease& l) { return refusal(r.begin_release(l)); }},
        {"restore_phase",
         [](TextRegistry& r, const TextLease& l) {
             return refusal(r.restore_phase(l, P::Admitted));
         }},
        {"finish_release",
         [](TextRegistry& r, const TextLease& l) { return refusal(r.finish_release(l)); }},
    };
    return operations;
}

TEST(AdmissionRegistry, AdmitsOnceWithConsecutiveNumbers) {
    TextRegistry registry;
    auto first = registry.admit("embedded-nats", "app");
    ASSERT_TRUE(first);
    // Both counters start at 1, and the lease has the order resource, generation, owner, lease
    // number.
    EXPECT_EQ(*first, (TextLease{"embedded-nats", 1, "app", 1}));
    EXPECT_EQ(registry.lookup("embedded-nats"), (PhasedLease<std::string>{*first, P::Admitted}));
    // Resource names are compared byte for byte: a trailing space makes another resource, unlike
    // scopes, which are trimmed.
    EXPECT_EQ(registry.lookup("embedded-nats "), std::nullopt);
    EXPECT_EQ(registry.lookup("other"), std::nullopt);

    // While the resource has an entry, in whatever phase, it cannot be admitted a second time,
    // and a refused admission uses up no numbers.
    for (P phase : {P::Admitted, P::Started, P::Committed, P::Releasing}) {
        const std::string resource = "worker-" + std::to_string(static_cast<int>(phase));
        const TextLease held = admit_in_phase(registry, resource, phase);
        const auto before = registry.lookup(resource);
        EXPECT_EQ(refusal(registry.admit(resource, "intruder")), R::DuplicateAdmission);
        EXPECT_EQ(registry.lookup(resource), before);
        // The first admission took 1 and the phases count from 0, so the four workers get 2, 3, 4
        // and 5.
        EXPECT_EQ(held.identity_generation, 2u + static_cast<unsigned>(phase));
    }
    // Five admissions succeeded and four were refused. Had the refusals used up numbers, this
    // would not be 6.
    EXPECT_EQ(must_admit(registry, "next"), (TextLease{"next", 6, "app", 6}));
}

// The table holds all sixteen pairs of phases. It pins the free function phase_move_allowed and
// the registry's advance_phase to the same answers, so the two cannot drift apart.
TEST(AdmissionRegistry, MovesOnlyAlongTheLifeOfAnEntry) {
    const struct {
        P from;
        P to;
        bool allowed;
    } cases[] = {
        {P::Admitted, P::Admitted, false},   {P::Admitted, P::Started, true},
        {P::Admitted, P::Committed, false},  {P::Admitted, P::Releasing, true},
        {P::Started, P::Admitted, false},    {P::Started, P::Started, false},
        {P::Started, P::Committed, true},    {P::Started, P::Releasing, true},
        {P::Committed, P::Admitted, false},  {P::Committed, P::Started, false},
        {P::Committed, P::Committed, false}, {P::Committed, P::Releasing, true},
        {P::Releasing, P::Admitted, false},  {P::Releasing, P::Started, false},
        {P::Releasing, P::Committed, false}, {P::Releasing, P::Releasing, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.from) + " -> " + testing::PrintToString(c.to));
        EXPECT_EQ(phase_move_allowed(c.from, c.to), c.allowed);
        TextRegistry registry;
        const TextLease lease = admit_in_phase(registry, "r", c.from);
        // The expected phase passed here is the entry's real one, so a refusal can come only from
        // the move itself.
        auto moved = registry.advance_phase(lease, c.from, c.to);
        EXPECT_EQ(refusal(moved), c.allowed ? std::nullopt : std::optional(R::InvalidTransition));
        EXPECT_EQ(phase_of(registry, "r"), c.allowed ? c.to : c.from);
    }
}

TEST(AdmissionRegistry, TheExpectedPhaseMustBeTheEntrysPhase) {
    TextRegistry registry;
    const TextLease lease = admit_in_phase(registry, "r", P::Started);
    // Each of these moves is allowed in itself, but the caller's idea of where the entry stands
    // is wrong: it must not act on a state it did not see.
    EXPECT_EQ(refusal(registry.advance_phase(lease, P::Admitted, P::Started)),
              R::InvalidTransition);
    // Releasing can also be reached from Started, where the entry really is. The move is still
    // refused, because the expected phase is compared and not just the target.
    EXPECT_EQ(refusal(registry.advance_phase(lease, P::Admitted, P::Releasing)),
              R::InvalidTransition);
    EXPECT_EQ(refusal(registry.advance_phase(lease, P::Committed, P::Releasing)),
              R::InvalidTransition);
    EXPECT_EQ(phase_of(registry, "r"), P::Started);
}

TEST(AdmissionRegistry, LeasesThatDoNotMatchTheEntryAreRefused) {
    const struct {
        const char* name;
        // Takes the valid lease and returns an altered copy; the original stays usable.
        std::function<TextLease(const TextLease&)> forge;
        R refusal;
    } cases[] = {
        {"never admitted",
         [](TextLease l) {
             l.resource = "elsewhere";
             return l;
         },
         R::StaleIdentity},
        {"other generation",
         [](TextLease l) {
             ++l.identity_generation;
             return l;
         },
         R::StaleIdentity},
        // The identity is checked first: a lease of another incarnation is stale as a whole.
        {"other generation and lease number",
         [](TextLease l) {
             ++l.identity_generation;
             ++l.lease_number;
             return l;
         },
         R::StaleIdentity},
        {"other lease number",
         [](TextLease l) {
             ++l.lease_number;
             return l;
         },
         R::StaleLease},
    };
    for (const auto& c : cases) {
        for (const auto& op : lease_operations()) {
            SCOPED_TRACE(std::string(c.name) + " / " + op.name);
            TextRegistry registry;
            // With "other" holding number 1, "r" gets 2 and 2, and the forged leases carry 3.
            must_admit(registry, "other");  // so the resource's numbers are not the first ones
            // In Releasing, a correct lease would get InvalidTransition from advance_phase and
            // begin_release. Seeing a stale refusal instead shows that the lease is checked before
            // the phase.
            const TextLease lease = admit_in_phase(registry, "r", P::Releasing);
            const auto before = registry.lookup("r");
            EXPECT_EQ(op.run(registry, c.forge(lease)), c.refusal);
            EXPECT_EQ(registry.lookup("r"), before);
        }
    }
}

TEST(AdmissionRegistry, TheOwnerIsCarriedButNeverCompared) {
    TextRegistry registry;
    TextLease lease = must_admit(registry, "r");
    // Changes only the caller's copy. The operation must accept it and must not write the new
    // owner back into the entry.
    lease.owner = "somebody else";
    EXPECT_TRUE(registry.advance_phase(lease, P::Admitted, P::Started));
    EXPECT_EQ(registry.lookup("r")->lease.owner, "app");
}

TEST(AdmissionRegistry, ARemovedResourceIsAdmittedAnewAndOldLeasesGoStale) {
    TextRegistry registry;
    const TextLease old_lease = admit_in_phase(registry, "worker", P::Committed);
    // Takes number 2, so the second admission of "worker" below gets 3 and not simply the next
    // number after its own.
    must_admit(registry, "bystander");
    auto released = registry.begin_release(old_lease);
    ASSERT_TRUE(released);
    // The result carries the phase before the release, not Releasing. A caller needs it to undo
    // the release.
    EXPECT_EQ(*released, (PhasedLease<std::string>{old_lease, P::Committed}));
    ASSERT_TRUE(registry.finish_release(old_lease));
    EXPECT_EQ(registry.lookup("worker"), std::nullopt);

    const TextLease new_lease = must_admit(registry, "worker");
    EXPECT_EQ(new_lease, (TextLease{"worker", 3, "app", 3}));
    for (const auto& op : lease_operations()) {
        SCOPED_TRACE(op.name);
        // The old lease has generation 1 and the entry now has 3. It must be refused as stale even
        // where the phase would fit, as in advance_phase from Admitted.
        EXPECT_EQ(op.run(registry, old_lease), R::StaleIdentity);
    }
    EXPECT_EQ(registry.lookup("worker"), (PhasedLease<std::string>{new_lease, P::Admitted}));
}

TEST(AdmissionRegistry, AReleaseCanBeUndoneOnceAndRedone) {
    TextRegistry registry;
    const TextLease lease = admit_in_phase(registry, "r", P::Committed);

    auto first = registry.begin_release(lease);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->phase, P::Committed);
    EXPECT_EQ(phase_of(registry, "r"), P::Releasing);
    // A second begin is refused, so a caller never receives Releasing as the phase to restore.
    EXPECT_EQ(refusal(registry.begin_release(lease)), R::InvalidTransition);

    ASSERT_TRUE(registry.restore_phase(lease, first->phase));
    EXPECT_EQ(phase_of(registry, "r"), P::Committed);
    // Restoring is only for an entry whose release has begun.
    EXPECT_EQ(refusal(registry.restore_phase(lease, P::Admitted)), R::InvalidTransition);
    EXPECT_EQ(phase_of(registry, "r"), P::Committed);

    // After an undo the entry can be released again, and it reports Committed once more.
    auto second = registry.begin_release(lease);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->phase, P::Committed);
    EXPECT_TRUE(registry.finish_release(lease));
}

TEST(AdmissionRegistry, FinishingNeedsABegunRelease) {
    for (P phase : {P::Admitted, P::Started, P::Committed}) {
        SCOPED_TRACE(testing::PrintToString(phase));
        TextRegistry registry;
        const TextLease lease = admit_in_phase(registry, "r", phase);
        EXPECT_EQ(refusal(registry.finish_release(lease)), R::InvalidTransition);
        EXPECT_EQ(phase_of(registry, "r"), phase);
        // The failed finish left the entry in place, so its name is still taken.
        EXPECT_EQ(refusal(registry.admit("r", "again")), R::DuplicateAdmission);
    }
}

TEST(AdmissionRegistry, AFencedRegistryAdmitsAndAdvancesNothingButStillReleases) {
    TextRegistry registry;
    const TextLease admitted = must_admit(registry, "admitted");
    const TextLease started = admit_in_phase(registry, "started", P::Started);
    const TextLease restorable = admit_in_phase(registry, "restorable", P::Committed);
    // Set after the three entries exist, because nothing can be admitted from here on.
    registry.fence_admissions();

    EXPECT_EQ(refusal(registry.admit("new", "app")), R::AdmissionsFenced);
    EXPECT_EQ(registry.lookup("new"), std::nullopt);
    // The fence is tested before the lease: a stale lease hears about the fence, not its age.
    const TextLease unknown{"nowhere", 99, "app", 99};
    EXPECT_EQ(refusal(registry.advance_phase(unknown, P::Admitted, P::Started)),
              R::AdmissionsFenced);
    EXPECT_EQ(refusal(registry.advance_phase(admitted, P::Admitted, P::Started)),
              R::AdmissionsFenced);
    EXPECT_EQ(refusal(registry.advance_phase(started, P::Started, P::Committed)),
              R::AdmissionsFenced);
    EXPECT_EQ(phase_of(registry, "admitted"), P::Admitted);
    EXPECT_EQ(phase_of(registry, "started"), P::Started);

    // Winding down goes on.
    EXPECT_TRUE(registry.advance_phase(admitted, P::Admitted, P::Releasing));
    EXPECT_TRUE(registry.finish_release(admitted));
    auto released = registry.begin_release(started);
    ASSERT_TRUE(released);
    EXPECT_TRUE(registry.finish_release(started));
    auto undo = registry.begin_release(restorable);
    ASSERT_TRUE(undo);
    // Restoring goes back to Committed despite the fence, since it undoes a release rather than
    // advancing the entry.
    EXPECT_TRUE(registry.restore_phase(restorable, undo->phase));
    EXPECT_EQ(phase_of(registry, "restorable"), P::Committed);

    // And a removed resource stays out.
    EXPECT_EQ(refusal(registry.admit("admitted", "app")), R::AdmissionsFenced);
}

TEST(AdmissionRegistry, CountersSaturateAtTheTopOfTheRange) {
    TextRegistry registry;
    // The lease counter starts one lower than the generation, so the two reach the top at
    // different admissions and are seen to saturate independently.
    AdmissionRegistryTestPeer::set_counters(registry, kMaxCounter - 1, kMaxCounter - 2);
    EXPECT_EQ(must_admit(registry, "a"), (TextLease{"a", kMaxCounter, "app", kMaxCounter - 1}));
    // The generation stays at the maximum while the lease number takes its last step. From "c" on,
    // neither changes, and neither wraps to 0.
    EXPECT_EQ(must_admit(registry, "b"), (TextLease{"b", kMaxCounter, "app", kMaxCounter}));
    EXPECT_EQ(must_admit(registry, "c"), (TextLease{"c", kMaxCounter, "app", kMaxCounter}));
}

// The settings queue keys its single resource by the number of the settings operation.
TEST(AdmissionRegistry, WorksWithANumberAsOwner) {
    AdmissionRegistry<std::uint64_t> registry;
    // The owner type is spelled out because the literal 7 is an int and would conflict with the
    // type deduced from the registry.
    const auto lease = must_admit<std::uint64_t>(registry, "app-settings", 7);
    EXPECT_EQ(lease.owner, 7u);
    EXPECT_EQ(refusal(registry.admit("app-settings", 8)), R::DuplicateAdmission);
    EXPECT_TRUE(registry.advance_phase(lease, P::Admitted, P::Started));
    EXPECT_TRUE(registry.advance_phase(lease, P::Started, P::Committed));
    EXPECT_TRUE(registry.begin_release(lease));
    EXPECT_TRUE(registry.finish_release(lease));
    // The generation is 2 because the refused admission for owner 8 used up no number.
    EXPECT_EQ(must_admit<std::uint64_t>(registry, "app-settings", 8).identity_generation, 2u);
}

// Compares the exact text, so renaming an enumerator without its string, or the reverse, shows up
// here.
TEST(AdmissionRefusal, TextIsTheRefusalsName) {
    const struct {
        R refusal;
        std::string_view text;
    } cases[] = {
        {R::DuplicateAdmission, "DuplicateAdmission"}, {R::AdmissionsFenced, "AdmissionsFenced"},
        {R::StaleIdentity, "StaleIdentity"},           {R::StaleLease, "StaleLease"},
        {R::InvalidTransition, "InvalidTransition"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_string(c.refusal), c.text);
}

}  // namespace
}  // namespace ozmira_runtime_safety
