// The exported type registry: keyed by identity, the last registration of an identity wins,
// nothing is described on registration, and registrations from many threads all land.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ozmira_shared/types/exported_type_registry.hpp"

namespace {

namespace codec = ozmira_shared::codec;
namespace types = ozmira_shared::types;

// Shared by all instantiations of entry, so a test that reads it has to reset it first.
std::atomic<int> built{0};

// Each N yields a separate function with its own address, and its description carries N as the
// hash. A lookup can therefore be traced to one registration, by pointer or by calling it.
template <int N>
codec::NamedTypeDescription entry(codec::TypeCollection&) {
    ++built;
    codec::NamedTypeDescription d;
    d.name = "Entry";
    d.identity = codec::TypeIdentity{"Entry", static_cast<std::uint64_t>(N)};
    return d;
}

TEST(ExportedTypeRegistry, KeyedByIdentityAndTheLastRegistrationWins) {
    types::ExportedTypeRegistry registry;
    built = 0;
    const codec::TypeIdentity a{"OptionKind", 1}, b{"OptionKind", 2};
    registry.register_type(a, &entry<1>);
    registry.register_type(b, &entry<2>);
    EXPECT_EQ(registry.size(), 2U);  // one name, two declarations
    registry.register_type(a, &entry<3>);
    EXPECT_EQ(registry.size(), 2U);
    ASSERT_TRUE(registry.find(a));
    EXPECT_EQ(*registry.find(a), &entry<3>);
    EXPECT_EQ(*registry.find(b), &entry<2>);
    EXPECT_FALSE(registry.find(codec::TypeIdentity{"OptionKind", 3}));
    EXPECT_EQ(built, 0) << "registering builds no description";
    codec::TypeCollection collection;
    // The hash is 3 although the type was registered under hash 1: the call reaches entry<3>,
    // which replaced entry<1>.
    EXPECT_EQ((*registry.find(a))(collection).identity.hash, 3U);
}

TEST(ExportedTypeRegistry, RegistrationsFromManyThreadsAllLand) {
    constexpr int kThreads = 8, kEach = 200;
    std::vector<std::thread> threads;
    std::atomic<types::ExportedTypeRegistry*> seen[kThreads] = {};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            // Every thread fetches the registry itself, so the lookup of the shared instance runs
            // concurrently too.
            types::ExportedTypeRegistry& registry = types::exported_type_registry();
            seen[t] = &registry;
            // The numbers never overlap between threads: thread 0 registers 0 to 199 and thread 7
            // registers 1400 to 1599. Calling size() after each registration mixes reads with the
            // writes of other threads.
            for (int i = 0; i < kEach; ++i) {
                registry.register_type(
                    codec::TypeIdentity{"Threaded", static_cast<std::uint64_t>(t * kEach + i)},
                    &entry<0>);
                (void)registry.size();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& s : seen)
        EXPECT_EQ(s.load(), &types::exported_type_registry()) << "one registry per process";
    std::size_t threaded = 0;
    // Counts by name, since the registry is shared by the process and may hold entries from
    // elsewhere.
    for (const auto& [identity, e] : types::exported_type_registry().entries())
        threaded += identity.name == "Threaded";
    EXPECT_EQ(threaded, static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
