/*
 * Checks how ScopeRegistry hands out leases: registering a scope returns a token, and
 * scope_token_matches accepts just the scope's current one. The tests follow the one counter
 * behind the tokens through repeated registration, release, clearing and refused input, and expect
 * it not to go back, since that keeps an old lease from matching a new one. must_register and
 * must_release unwrap the results of calls that are expected to succeed, and the test peer moves
 * the counter close to its limit.
 */
#include "ozmira_runtime_safety/scope_registry.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace ozmira_runtime_safety {

// Reaching the end of the token range by registering 2^64 scopes is not an option in a test.
struct ScopeRegistryTestPeer {
    // Sets the token handed out last, so the next registration takes value + 1 while the range
    // lasts.
    static void set_last_token(ScopeRegistry& registry, std::uint64_t value) {
        registry.last_token_ = value;
    }
};

namespace {

using error::kEmptyScope;

constexpr std::uint64_t kMaxToken = std::numeric_limits<std::uint64_t>::max();

// Reports a failed registration and goes on with 0, which lies below the first token 1, instead of
// reading a value that is not there.
std::uint64_t must_register(ScopeRegistry& registry, std::string_view scope) {
    auto token = registry.register_scope(scope);
    EXPECT_TRUE(token) << "register_scope(" << scope << ") failed";
    return token.value_or(0);
}

bool must_release(ScopeRegistry& registry, std::string_view scope) {
    // The result has two layers: EXPECT_TRUE tests that the call succeeded, while the returned
    // bool says whether the scope was held.
    auto released = registry.release_scope(scope);
    EXPECT_TRUE(released) << "release_scope(" << scope << ") failed";
    return released.value_or(false);
}

TEST(ScopeRegistry, NewRegistryKnowsNoScope) {
    const ScopeRegistry registry;
    // Zero must not pass as the token of an unknown scope; the first real token is 1.
    EXPECT_FALSE(registry.scope_token_matches("route", 0));
    EXPECT_FALSE(registry.scope_token_matches("route", 1));
    EXPECT_EQ(registry.scope_token("route"), std::nullopt);
}

TEST(ScopeRegistry, WhiteSpaceAroundAScopeIsNotPartOfIt) {
    ScopeRegistry registry;
    const std::uint64_t token = must_register(registry, "  route-a\t");
    // The last spelling is wrapped in an ideographic space and a no-break space, so trimming has
    // to know Unicode white space and not just ASCII.
    for (std::string_view spelling : {"route-a", "route-a\t", " route-a ", "\u3000route-a\u00a0"}) {
        EXPECT_TRUE(registry.scope_token_matches(spelling, token)) << spelling;
        EXPECT_EQ(registry.scope_token(spelling), token) << spelling;
    }
    // Registering another spelling replaces the one lease rather than adding a second scope.
    const std::uint64_t again = must_register(registry, "route-a\n");
    EXPECT_FALSE(registry.scope_token_matches("route-a", token));
    EXPECT_TRUE(registry.scope_token_matches("  route-a", again));
    EXPECT_TRUE(must_release(registry, " route-a "));
    EXPECT_EQ(registry.scope_token("route-a"), std::nullopt);
}

TEST(ScopeRegistry, ScopesCompareByteForByteAfterTrimming) {
    ScopeRegistry registry;
    // Composite scopes join identifiers with a NUL byte; case and inner blanks are significant.
    const std::string cqg_c1("cqg\0c1", 6);
    const std::uint64_t token = must_register(registry, cqg_c1);
    EXPECT_TRUE(registry.scope_token_matches(cqg_c1, token));
    // The lengths are given because a view built from a bare literal ends at the first NUL; "cqg"
    // alone is what a lookup that stopped there would compare.
    for (std::string_view other : {std::string_view("cqg"), std::string_view("cqg\0c2", 6),
                                   std::string_view("CQG\0c1", 6), std::string_view("cqg c1")}) {
        EXPECT_FALSE(registry.scope_token_matches(other, token));
        EXPECT_EQ(registry.scope_token(other), std::nullopt);
    }
    const std::uint64_t spaced = must_register(registry, "a  b");
    EXPECT_FALSE(registry.scope_token_matches("a b", spaced));
}

TEST(ScopeRegistry, EveryRegistrationTakesTheNextTokenAndSupersedesTheLast) {
    ScopeRegistry registry;
    EXPECT_EQ(must_register(registry, "a"), 1u);
    EXPECT_EQ(must_register(registry, "b"), 2u);
    EXPECT_EQ(must_register(registry, "c"), 3u);

    const std::uint64_t second_a = must_register(registry, "a");
    EXPECT_EQ(second_a, 4u);
    EXPECT_FALSE(registry.scope_token_matches("a", 1));
    EXPECT_TRUE(registry.scope_token_matches("a", second_a));
    // Another scope's token never matches, even one handed out by the same registry.
    EXPECT_FALSE(registry.scope_token_matches("b", second_a));
    EXPECT_TRUE(registry.scope_token_matches("b", 2));
}

TEST(ScopeRegistry, ClearForgetsEveryScopeButKeepsCounting) {
    ScopeRegistry registry;
    must_register(registry, "a");
    must_register(registry, "b");
    must_register(registry, "c");
    registry.clear_scopes();
    // Covers 0, the three tokens handed out (1 to 3) and 4, the one that comes next.
    for (std::uint64_t token = 0; token <= 4; ++token) {
        for (std::string_view scope : {"a", "b", "c"}) {
            EXPECT_FALSE(registry.scope_token_matches(scope, token));
        }
    }
    EXPECT_EQ(registry.scope_token("a"), std::nullopt);
    // A lease taken after the clear can never collide with one taken before it.
    EXPECT_EQ(must_register(registry, "a"), 4u);
    EXPECT_FALSE(registry.scope_token_matches("a", 1));
}

TEST(ScopeRegistry, ReleaseForgetsOneScopeAndReportsWhetherItWasThere) {
    ScopeRegistry registry;
    const std::uint64_t a = must_register(registry, "a");
    const std::uint64_t b = must_register(registry, "b");

    EXPECT_FALSE(must_release(registry, "unknown"));
    EXPECT_TRUE(must_release(registry, "a"));
    // A second release is no error: it succeeds and answers false.
    EXPECT_FALSE(must_release(registry, "a"));
    EXPECT_FALSE(registry.scope_token_matches("a", a));
    EXPECT_TRUE(registry.scope_token_matches("b", b));
    // Releasing does not give tokens back: the old lease stays dead after re-registration.
    EXPECT_EQ(must_register(registry, "a"), 3u);
    EXPECT_FALSE(registry.scope_token_matches("a", a));
}

TEST(ScopeRegistry, EmptyScopesAreRefusedWithoutChangingAnything) {
    ScopeRegistry registry;
    EXPECT_EQ(must_register(registry, "a"), 1u);
    for (std::string_view blank : {"", " ", "\t\r\n", "\u00a0\u3000 \u2028"}) {
        SCOPED_TRACE(std::string(blank));
        auto registered = registry.register_scope(blank);
        // Stops the test on an unexpected success, because error() is read next and needs a failed
        // result.
        ASSERT_FALSE(registered);
        EXPECT_EQ(registered.error(), kEmptyScope);
        EXPECT_EQ(to_string(registered.error()), "RTS0003: subscription scope must not be empty");

        auto released = registry.release_scope(blank);
        ASSERT_FALSE(released);
        EXPECT_EQ(released.error(), kEmptyScope);

        EXPECT_FALSE(registry.scope_token_matches(blank, 0));
        EXPECT_FALSE(registry.scope_token_matches(blank, 1));
        EXPECT_EQ(registry.scope_token(blank), std::nullopt);
    }
    EXPECT_TRUE(registry.scope_token_matches("a", 1));
    // Token 2 shows that the refused calls in between used up no number.
    EXPECT_EQ(must_register(registry, "b"), 2u);
}

TEST(ScopeRegistry, TokensSaturateAtTheTopOfTheRange) {
    ScopeRegistry registry;
    // Leaves one unused token: the first registration gets 2^64 - 1, and later ones get the same
    // number instead of wrapping round to 0.
    ScopeRegistryTestPeer::set_last_token(registry, kMaxToken - 1);
    EXPECT_EQ(must_register(registry, "a"), kMaxToken);
    EXPECT_EQ(must_register(registry, "b"), kMaxToken);
    // With the counter exhausted a new registration can no longer be told from the old one.
    EXPECT_EQ(must_register(registry, "a"), kMaxToken);
    EXPECT_TRUE(registry.scope_token_matches("a", kMaxToken));
    registry.clear_scopes();
    // Clearing does not reset the counter at its limit either, so the top value is handed out
    // again.
    EXPECT_EQ(must_register(registry, "a"), kMaxToken);
}

}  // namespace
}  // namespace ozmira_runtime_safety
