// The login state's generation rules and the kept login context.
#include "adapters/vkm/state/session/login_state.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "adapters/vkm/services/session/login_service.hpp"

namespace {
using namespace tessaro::adapters::vkm::state::session::login_state;
using tessaro::adapters::vkm::services::session::login_service::build_vkm_login_context;
using tessaro::adapters::vkm::services::session::login_service::vkm_reauth_cache_missing_error;

EnumMappings table_with(const char* label) {
    EnumMappings table;
    table.order_type = {{"1", label}};
    return table;
}

VkmLoginContext context_of(const char* user, std::optional<std::string> refresh = std::nullopt) {
    return VkmLoginContext{user, "pw", "default", std::move(refresh)};
}

TEST(VkmLoginState, EachLoginIsANewGenerationAndOlderOnesChangeNothing) {
    EnumMappingsCache cache;
    VkmLoginState state(cache);
    EXPECT_FALSE(state.snapshot());

    // Before any login nothing is replaced.
    EXPECT_FALSE(state.replace_if_current(0, context_of("u"), table_with("A")));
    state.store_mappings_if_current(0, table_with("A"));
    EXPECT_FALSE(*cache.read_vkm_enum_mappings());

    EXPECT_EQ(state.store(context_of("u1", "r1"), table_with("L1")), 1u);
    EXPECT_EQ(state.store(context_of("u2", "r2"), table_with("L2")), 2u);
    ASSERT_TRUE(state.snapshot());
    EXPECT_EQ(state.snapshot()->first, 2u);
    EXPECT_EQ(state.snapshot()->second.username, "u2");

    // Generation 1's recovery and metadata fetch are too late.
    EXPECT_FALSE(state.replace_if_current(1, context_of("u1", "r9"), table_with("old")));
    state.store_mappings_if_current(1, table_with("old"));
    EXPECT_EQ(*cache.read_vkm_enum_mappings(), table_with("L2"));
    EXPECT_EQ(state.snapshot()->second.refresh_token, std::optional<std::string>("r2"));

    // The current one: without a table the cached one stays; with one it is replaced.
    EXPECT_TRUE(state.replace_if_current(2, context_of("u2", "r3"), std::nullopt));
    EXPECT_EQ(*cache.read_vkm_enum_mappings(), table_with("L2"));
    EXPECT_EQ(state.snapshot()->second.refresh_token, std::optional<std::string>("r3"));
    state.store_mappings_if_current(2, table_with("L3"));
    EXPECT_EQ(*cache.read_vkm_enum_mappings(), table_with("L3"));

    // A login whose prefetch failed empties the cache.
    EXPECT_EQ(state.store(context_of("u3"), std::nullopt), 3u);
    EXPECT_FALSE(*cache.read_vkm_enum_mappings());
}

TEST(VkmLoginState, TheGenerationStopsAtItsLargestValue) {
    EnumMappingsCache cache;
    VkmLoginState state(cache);
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    state.set_generation_for_test(kMax - 1);
    EXPECT_EQ(state.store(context_of("a"), std::nullopt), kMax);
    EXPECT_EQ(state.store(context_of("b"), std::nullopt), kMax);
    EXPECT_EQ(state.snapshot()->second.username, "b");
}

TEST(VkmLoginContext, TrimsWhatTheBackEndAndTheRequestGive) {
    struct Row {
        std::optional<std::string> environment;
        std::optional<std::string> refresh;
        const char* want_environment;
        std::optional<std::string> want_refresh;
    };
    const Row rows[] = {
        {" demo ", " r1 ", "demo", "r1"},  {"   ", "   ", "default", std::nullopt},
        {"", "", "default", std::nullopt}, {std::nullopt, std::nullopt, "default", std::nullopt},
        {"\tprod\n", "r2", "prod", "r2"},
    };
    for (const auto& row : rows) {
        const auto context =
            build_vkm_login_context(" user ", "  pass ", row.environment, row.refresh);
        EXPECT_EQ(context.username, " user ");
        EXPECT_EQ(context.password, "  pass ");  // credentials exactly as received
        EXPECT_EQ(context.environment, row.want_environment);
        EXPECT_EQ(context.refresh_token, row.want_refresh);
    }
}

TEST(VkmLoginContext, MissingContextError) {
    const auto error = vkm_reauth_cache_missing_error();
    EXPECT_EQ(error.error_code, "AU0110");
    EXPECT_EQ(error.error_msg, "no cached login context available for websocket re-authentication");
    EXPECT_EQ(error.error_key, std::optional<std::string>("AU0110.reauthCacheMissing"));
    EXPECT_EQ(error.error_action, std::optional<std::string>("RETRY"));
    EXPECT_TRUE(error.error_fields.empty());
}

}  // namespace
