// Use from several threads at once. The admission registry locks for itself; the scope registry
// and the fence are plain values that their owners guard, so for them the tests check that
// separate instances share nothing and that guarded use keeps their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "admission_support.hpp"
#include "ozmira_runtime_safety/admission_registry.hpp"
#include "ozmira_runtime_safety/monotonic_fence.hpp"
#include "ozmira_runtime_safety/scope_registry.hpp"

namespace ozmira_runtime_safety {
namespace {

using namespace testing_support;  // NOLINT(google-build-using-namespace)
using P = AdmissionPhase;
using R = AdmissionRefusal;

constexpr int kThreads = 8;

// Runs `body(thread_index)` on kThreads threads released together, so that they really contend.
void run_together(const std::function<void(int)>& body) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            body(i);
        });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    go.store(true);
    for (auto& thread : threads) thread.join();
}

// Of several holders racing with the same lease, exactly one moves the entry; the others learn
// that it has moved. A check and change made under two holdings of the lock would let two win.
TEST(AdmissionRegistryConcurrency, OneOfManyRacingHoldersWins) {
    struct Race {
        const char* name;
        std::function<std::optional<R>(TextRegistry&, const TextLease&)> step;
        R loser;
    };
    const Race races[] = {
        {"advance_phase",
         [](TextRegistry& r, const TextLease& l) {
             return refusal(r.advance_phase(l, P::Admitted, P::Started));
         },
         R::InvalidTransition},
        {"begin_release",
         [](TextRegistry& r, const TextLease& l) { return refusal(r.begin_release(l)); },
         R::InvalidTransition},
        {"finish_release after begin_release",
         [](TextRegistry& r, const TextLease& l) { return refusal(r.finish_release(l)); },
         R::StaleIdentity},
    };
    for (const Race& race : races) {
        SCOPED_TRACE(race.name);
        for (int round = 0; round < 50; ++round) {
            TextRegistry registry;
            const TextLease lease = must_admit(registry, "embedded-nats");
            if (race.loser == R::StaleIdentity) {
                ASSERT_TRUE(registry.begin_release(lease));
            }
            std::vector<std::optional<R>> outcomes(kThreads);
            run_together([&](int i) { outcomes[i] = race.step(registry, lease); });
            EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), std::nullopt), 1);
            EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), race.loser), kThreads - 1);
        }
    }
}

TEST(AdmissionRegistryConcurrency, OneResourceIsAdmittedOnceAcrossThreads) {
    for (int round = 0; round < 50; ++round) {
        TextRegistry registry;
        std::vector<std::optional<R>> outcomes(kThreads);
        run_together([&](int i) {
            outcomes[i] = refusal(registry.admit("app-settings", "op-" + std::to_string(i)));
        });
        EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), std::nullopt), 1);
        EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), R::DuplicateAdmission),
                  kThreads - 1);
        EXPECT_EQ(registry.lookup("app-settings")->lease.identity_generation, 1u);
    }
}

// Whole lives of many resources on many threads: every admission gets numbers of its own, and
// together they use up exactly as many numbers as there were admissions.
TEST(AdmissionRegistryConcurrency, LivesOnManyThreadsNeverShareNumbers) {
    constexpr int kLivesPerThread = 300;
    TextRegistry registry;
    std::vector<std::vector<std::uint64_t>> generations(kThreads);
    std::vector<int> failures(kThreads, 0);
    run_together([&](int i) {
        for (int n = 0; n < kLivesPerThread; ++n) {
            // Half the threads share their resources with a partner so that admissions collide.
            const std::string resource =
                "worker-" + std::to_string(i / 2) + "-" + std::to_string(n);
            auto admitted = registry.admit(resource, "broker-worker");
            if (!admitted) {
                if (admitted.error() != R::DuplicateAdmission) ++failures[i];
                continue;
            }
            const TextLease& lease = *admitted;
            generations[i].push_back(lease.identity_generation);
            if (lease.identity_generation != lease.lease_number) ++failures[i];
            if (!registry.advance_phase(lease, P::Admitted, P::Started)) ++failures[i];
            if (!registry.advance_phase(lease, P::Started, P::Committed)) ++failures[i];
            if (!registry.begin_release(lease)) ++failures[i];
            if (!registry.finish_release(lease)) ++failures[i];
        }
    });
    std::vector<std::uint64_t> all;
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(failures[i], 0) << "thread " << i;
        all.insert(all.end(), generations[i].begin(), generations[i].end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a number was reused";
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), 1u);
    EXPECT_EQ(all.back(), all.size());
}

// Each thread owns its registry and fences, unguarded, as the per-connection and per-instrument
// state objects do. Hidden shared state between instances would show up as wrong tokens.
TEST(RuntimeSafetyConcurrency, SeparateRegistriesAndFencesShareNothing) {
    constexpr std::uint64_t kSteps = 2000;
    std::vector<int> failures(kThreads, 0);
    run_together([&](int i) {
        ScopeRegistry registry;
        MonotonicFence unsigned_fence;
        MonotonicFence signed_fence;
        const std::string scope = " route-" + std::to_string(i) + "\t";
        for (std::uint64_t step = 1; step <= kSteps; ++step) {
            auto token = registry.register_scope(scope);
            if (!token || *token != step) ++failures[i];
            if (!registry.scope_token_matches(scope, step)) ++failures[i];
            if (registry.scope_token_matches(scope, step - 1)) ++failures[i];
            if (step % 100 == 0) registry.clear_scopes();

            if (unsigned_fence.advance_fence(FenceValue::Unsigned(step))) ++failures[i];
            if (!unsigned_fence.advance_fence(FenceValue::Unsigned(step - 1))) ++failures[i];
            const auto value = -static_cast<std::int64_t>(kSteps) + static_cast<std::int64_t>(step);
            if (signed_fence.advance_fence(FenceValue::Signed(value))) ++failures[i];
        }
    });
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(failures[i], 0) << "thread " << i;
}

// A route lease pattern under the owner's lock: threads register, check and clear concurrently.
// In lock order, tokens strictly increase across clears, and a result is applied only when its
// lease is still the current one at that moment.
TEST(RuntimeSafetyConcurrency, GuardedLeasesKeepTheirOrder) {
    constexpr int kRounds = 500;
    std::mutex mutex;
    ScopeRegistry leases;
    MonotonicFence fence;
    std::vector<std::uint64_t> handed_out;
    std::vector<std::uint64_t> accepted;
    std::atomic<int> applied{0};
    std::atomic<int> dropped{0};
    run_together([&](int i) {
        const std::string scope = std::string("cqg\0c", 5) + std::to_string(i % 3);
        for (int round = 0; round < kRounds; ++round) {
            std::uint64_t token = 0;
            {
                std::lock_guard lock(mutex);
                token = *leases.register_scope(scope);
                handed_out.push_back(token);
            }
            std::this_thread::yield();  // the "work", during which others may supersede us
            {
                std::lock_guard lock(mutex);
                if (i == 0 && round % 10 == 0) leases.clear_scopes();
                if (leases.scope_token_matches(scope, token)) {
                    ++applied;
                    if (!fence.advance_fence(FenceValue::Unsigned(token)))
                        accepted.push_back(token);
                } else {
                    ++dropped;
                }
            }
        }
    });
    EXPECT_TRUE(std::is_sorted(handed_out.begin(), handed_out.end()));
    EXPECT_EQ(std::adjacent_find(handed_out.begin(), handed_out.end()), handed_out.end());
    EXPECT_EQ(handed_out.back(), std::uint64_t{kThreads} * kRounds);
    EXPECT_TRUE(std::is_sorted(accepted.begin(), accepted.end()));
    EXPECT_EQ(applied + dropped, kThreads * kRounds);
}

}  // namespace
}  // namespace ozmira_runtime_safety
