// Session recovery against the simulator: the refresh with its rotated refresh token, the fall
// back to the stored credentials, a refused re-login ending the recovery, what the replies do to
// the kept refresh token, and an old generation's attempts in virtual time.
#include <gtest/gtest.h>

#include "adapters/vkm/services/session/ws_session_callables.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "session_fixture.hpp"

namespace {
using namespace vkm_session_testing;
using namespace std::chrono_literals;
using ozmira_shared::error::ApiError;
using ozmira_sim::vkm::SimReply;
namespace ws = tessaro::adapters::vkm::services::session::ws;

// The back end's requests, without the pin's confirmation before each.
std::vector<ozmira_sim::vkm::SimRequest> api_requests(const ozmira_sim::vkm::VkmSim& sim) {
    std::vector<ozmira_sim::vkm::SimRequest> out;
    for (auto& request : sim.requests())
        if (request.target != "/tls/certificate") out.push_back(std::move(request));
    return out;
}

std::vector<std::string> targets(const ozmira_sim::vkm::VkmSim& sim) {
    std::vector<std::string> out;
    for (const auto& request : api_requests(sim)) out.push_back(request.target);
    return out;
}

class VkmRecovery : public VkmSessionFixture {
protected:
    // Logs in for real; answers the login's token.
    std::string logged_in() {
        const auto login = log_in("trader", "s3cret");
        EXPECT_TRUE(login.result && login.reply);
        sim.clear_requests();
        return login.reply ? login.reply->token : std::string();
    }
    ozmira_shared::Result<std::string> recover(std::uint64_t generation,
                                               std::optional<std::uint32_t> attempts = 1) {
        auto recovered = rt.block_on(login::recover_vkm_session(
            ctx.login_state, login::VkmReloginPolicy{attempts, 5s}, generation, endpoint(),
            [this](ApiError error, std::string_view context) {
                std::lock_guard lock(published_mutex);
                published.emplace_back(error.error_code, std::string(context));
            }));
        EXPECT_TRUE(recovered);
        return std::move(recovered).value();
    }
    std::optional<std::string> kept_refresh() const {
        return ctx.login_state.snapshot()->second.refresh_token;
    }

    std::mutex published_mutex;
    std::vector<std::pair<std::string, std::string>> published;
};

// An expired token: the refresh gives a new token and refresh token, and the session's next
// authentication frame carries the new token.
TEST_F(VkmRecovery, ExpiredTokenRefreshedAndInstalled) {
    const std::string old_token = logged_in();
    const auto old_refresh = kept_refresh();
    ASSERT_TRUE(old_refresh);
    sim.expire_tokens();
    auto token = std::make_shared<ws::VkmWsTokenState>(old_token);
    ws::VkmWsRelogin relogin{&ctx.login_state, 1, endpoint(), token, {}, {}};
    auto relogged = rt.block_on(ws::start_vkm_ws_relogin(relogin)());
    ASSERT_TRUE(relogged && *relogged) << (*relogged).error().error_msg;

    const std::string new_token = token->read();
    EXPECT_NE(new_token, old_token);
    EXPECT_NE(ws::build_vkm_ws_auth_message(*token).find("\"token\":\"" + new_token + "\""),
              std::string::npos);
    EXPECT_EQ(targets(sim),
              (std::vector<std::string>{"/user/refresh_token", "/user/metadata/enum_mappings"}));
    const auto log = api_requests(sim);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].body, R"({"refresh_token":")" + *old_refresh + R"("})");
    EXPECT_FALSE(log[0].headers.contains("authorization"));
    EXPECT_EQ(log[1].headers.at("authorization"), "JWT " + new_token);
    // The refresh token rotated; the credentials stayed.
    ASSERT_TRUE(kept_refresh());
    EXPECT_NE(*kept_refresh(), *old_refresh);
    EXPECT_EQ(ctx.login_state.snapshot()->second.password, "s3cret");
    EXPECT_EQ(ctx.login_state.snapshot()->first, 1u);
}

TEST_F(VkmRecovery, RefusedRefreshFallsBackToTheStoredCredentials) {
    logged_in();
    const auto old_refresh = kept_refresh();
    sim.refuse_refresh(true);
    const auto token = recover(1);
    ASSERT_TRUE(token) << token.error().error_msg;
    EXPECT_TRUE(token->starts_with("jwt-trader-"));
    EXPECT_EQ(targets(sim), (std::vector<std::string>{"/user/refresh_token", "/user/login",
                                                      "/user/metadata/enum_mappings"}));
    ASSERT_TRUE(kept_refresh());
    EXPECT_NE(kept_refresh(), old_refresh);  // the re-login's own
}

// The password was changed elsewhere: the back end refuses the stored credentials, and the
// recovery ends with that refusal after one attempt instead of retrying it for ever.
TEST_F(VkmRecovery, RefusedCredentialsEndTheRecovery) {
    logged_in();
    sim.refuse_refresh(true);
    sim.set_user("trader", {"changed", {"A1"}});
    const auto token = recover(1, std::nullopt);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().error_code, "VKM0001");
    EXPECT_EQ(token.error().error_key, std::optional<std::string>("VKM0001.userLoginFailed"));
    EXPECT_EQ(sim.request_count("/user/login"), 1u);
    EXPECT_EQ(ctx.login_state.snapshot()->first, 1u);
}

TEST_F(VkmRecovery, WhatTheRepliesDoToTheKeptRefreshToken) {
    struct Row {
        const char* name;
        std::optional<std::string> refresh_reply;  // none: the refresh is refused
        std::optional<std::string> login_reply;    // none: the simulator's own login
        std::optional<std::string> want_refresh;   // "old" is the kept one
        const char* error_key;                     // "" for success
    };
    const Row rows[] = {
        {"refresh without a refresh token keeps it", R"({"token":"t1"})", std::nullopt, "old", ""},
        {"blank refresh token removes it", R"({"token":"t1","refresh_token":"   "})", std::nullopt,
         std::nullopt, ""},
        {"a new one is kept trimmed", R"({"token":"t1","refresh_token":" r9 "})", std::nullopt,
         "r9", ""},
        {"a re-login without one clears it", std::nullopt, R"({"token":"t2"})", std::nullopt, ""},
        {"a refresh result without a token", R"({"refresh_token":"x"})", std::nullopt, "old",
         "US0004.authTokenPayloadMissing"},
        {"a re-login result without a token", std::nullopt, R"({"user_details":null})", "old",
         "US0004.authTokenPayloadMissing"},
    };
    logged_in();
    const auto table_before = *ctx.enum_mappings.read_vkm_enum_mappings();
    ASSERT_TRUE(table_before);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto generation = ctx.login_state.store(
            login::build_vkm_login_context("trader", "s3cret", "demo", "old"), table_before);
        SimReply refresh;
        if (row.refresh_reply) {
            refresh.body = R"({"response_code":0,"result":)" + *row.refresh_reply + "}";
        } else {
            refresh.body = R"({"response_code":5,"error_code":"USER0001"})";
        }
        sim.script("/user/refresh_token", refresh);
        if (row.login_reply) {
            SimReply login_reply;
            login_reply.body = R"({"response_code":0,"result":)" + *row.login_reply + "}";
            sim.script("/user/login", login_reply);
        } else {
            sim.clear_script("/user/login");
        }
        const auto token = recover(generation);
        if (*row.error_key != '\0') {
            ASSERT_FALSE(token);
            EXPECT_EQ(token.error().error_key, std::optional<std::string>(row.error_key));
        } else {
            ASSERT_TRUE(token) << token.error().error_msg;
        }
        EXPECT_EQ(kept_refresh(), row.want_refresh);
        // The scripted tokens are none the back end issued: the refetch failed and the table
        // stayed as it was.
        EXPECT_EQ(*ctx.enum_mappings.read_vkm_enum_mappings(), table_before);
    }
}

// A newer login took over: every attempt of the old session's recovery fails at once with AU0110,
// without traffic, 5 s apart; attempts 1, 12 and 24 are published.
TEST(VkmRecoveryVirtualTime, AnOldGenerationFailsEveryAttemptWithoutTraffic) {
    auto clock = std::make_shared<async::VirtualClock>();
    clock->set_auto_advance(true);
    async::Runtime rt({.worker_threads = 0, .clock = clock});
    context::VkmWorkerContext ctx(journal_session_body(nullptr));
    ctx.login_state.store(login::build_vkm_login_context("u", "p", std::nullopt, "r"),
                          std::nullopt);
    ctx.login_state.store(login::build_vkm_login_context("u", "p", std::nullopt, "r"),
                          std::nullopt);
    std::vector<std::pair<std::chrono::seconds, std::string>> published;
    const auto start = clock->now();
    auto recovered = rt.block_on(login::recover_vkm_session(
        ctx.login_state, login::VkmReloginPolicy{24, 5s}, 1,
        NetworkEndpoint{"127.0.0.1", 1},  // nothing listens; nothing may be sent
        [&](ApiError error, std::string_view context) {
            published.emplace_back(
                std::chrono::duration_cast<std::chrono::seconds>(clock->now() - start),
                error.error_key.value_or("") + " " + std::string(context));
        }));
    ASSERT_TRUE(recovered);
    ASSERT_FALSE(*recovered);
    EXPECT_EQ((*recovered).error().error_code, "AU0110");
    const std::string what = "AU0110.reauthCacheMissing re-login recovery";
    EXPECT_EQ(published, (std::vector<std::pair<std::chrono::seconds, std::string>>{
                             {0s, what}, {55s, what}, {115s, what}}));
    EXPECT_EQ(clock->now() - start, 115s);
}

}  // namespace
