// Logins against the simulator through the task service: the reply, what is stored, the session
// started with the login's token and generation, and what a failed login leaves alone.
#include <gtest/gtest.h>

#include "session_fixture.hpp"

namespace {
using namespace vkm_session_testing;
using namespace std::chrono_literals;
using ozmira_sim::vkm::SimReply;

TEST_F(VkmSessionFixture, ALoginReplacesTheSessionAFailedOneChangesNothing) {
    auto started = nats->subscribe(kSessionStartedSubject);
    ASSERT_TRUE(started);

    // First login: the reply, the stored context and table, one session on generation 1.
    const auto first = log_in("trader", "s3cret", " demo ");
    ASSERT_TRUE(first.result) << first.result.error().error_msg;
    ASSERT_TRUE(first.reply);
    EXPECT_TRUE(first.reply->token.starts_with("jwt-trader-"));
    ASSERT_TRUE(first.reply->user_details);
    EXPECT_EQ(first.reply->user_details->trader_accs, (std::vector<std::string>{"A1", "A2"}));
    EXPECT_FALSE(first.reply->ws_rtt_ms);
    auto snapshot = ctx.login_state.snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->first, 1u);
    EXPECT_EQ(snapshot->second.environment, "demo");
    ASSERT_TRUE(snapshot->second.refresh_token);
    EXPECT_TRUE(snapshot->second.refresh_token->starts_with("refresh-trader-"));
    ASSERT_TRUE(*ctx.enum_mappings.read_vkm_enum_mappings());
    EXPECT_EQ((*ctx.enum_mappings.read_vkm_enum_mappings())->order_type.at("1"), "Limit");
    // The session got the login's token and generation, and the NATS client handed through.
    auto note = rt.block_on(async::timeout(10s, started->next()));
    ASSERT_TRUE(note && *note && **note);
    EXPECT_EQ((**note)->payload, "1");
    auto sessions = journal.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].token, first.reply->token);
    EXPECT_EQ(sessions[0].generation, 1u);

    // A refused login: its error, and the running session, context and table as they were.
    const auto refused = log_in("trader", "wrong");
    ASSERT_FALSE(refused.result);
    EXPECT_EQ(refused.result.error().error_key,
              std::optional<std::string>("VKM0001.userLoginFailed"));
    EXPECT_FALSE(refused.reply);
    EXPECT_EQ(ctx.login_state.snapshot()->first, 1u);
    EXPECT_TRUE(*ctx.enum_mappings.read_vkm_enum_mappings());
    sessions = journal.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_FALSE(sessions[0].ended);

    // A second login whose enum prefetch fails: still a login; the table is gone, and the first
    // session ended before the second began.
    SimReply down;
    down.status = 503;
    sim.script("/user/metadata/enum_mappings", down);
    const auto second = log_in("trader", "s3cret", std::nullopt);
    ASSERT_TRUE(second.result) << second.result.error().error_msg;
    ASSERT_TRUE(second.reply);
    EXPECT_FALSE(*ctx.enum_mappings.read_vkm_enum_mappings());
    snapshot = ctx.login_state.snapshot();
    EXPECT_EQ(snapshot->first, 2u);
    EXPECT_EQ(snapshot->second.environment, "default");
    sessions = journal.sessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_TRUE(sessions[0].ended);
    EXPECT_FALSE(sessions[1].ended);
    EXPECT_EQ(sessions[1].generation, 2u);
    EXPECT_EQ(sessions[1].token, second.reply->token);
}

TEST_F(VkmSessionFixture, WhatTheLoginReadsFromTheReply) {
    struct Row {
        const char* name;
        const char* result;
        const char* code;  // "" for a login
        const char* key;
        std::optional<std::string> token;
        bool user_details;
        std::optional<std::string> refresh;
    };
    const Row rows[] = {
        {"only an empty token", R"({"token":""})", "", "", "", false, std::nullopt},
        {"token not a text", R"({"token":123})", "US0004", "US0004.loginTokenPayloadMissing",
         std::nullopt, false, std::nullopt},
        {"user details not a record", R"({"token":"t","user_details":"x"})", "", "", "t", false,
         std::nullopt},
        {"user details null", R"({"token":"t","user_details":null})", "", "", "t", false,
         std::nullopt},
        {"blank refresh token", R"({"token":"t","refresh_token":"   "})", "", "", "t", false,
         std::nullopt},
        {"refresh token with blanks", R"({"token":"t","refresh_token":" r1 "})", "", "", "t", false,
         "r1"},
        {"refresh token not a text", R"({"token":"t","refresh_token":5})", "", "", "t", false,
         std::nullopt},
        {"details and refresh",
         R"({"token":"t","refresh_token":"r2","user_details":{"trader_accs":["A9"]}})", "", "", "t",
         true, "r2"},
        {"result null", "null", "US0004", "US0004.loginResultMissing", std::nullopt, false,
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SimReply reply;
        reply.body = std::string(R"({"response_code":0,"result":)") + row.result + "}";
        sim.script("/user/login", reply);
        auto login = rt.block_on(login::login_vkm(ctx, inputs("trader", "s3cret", "  ")));
        ASSERT_TRUE(login);
        if (*row.code != '\0') {
            ASSERT_FALSE(*login);
            EXPECT_EQ((*login).error().error_code, row.code);
            EXPECT_EQ((*login).error().error_key, std::optional<std::string>(row.key));
            continue;
        }
        ASSERT_TRUE(*login) << (*login).error().error_msg;
        const auto& completion = **login;
        EXPECT_EQ(completion->success().token, row.token);
        EXPECT_EQ(completion->success().user_details.has_value(), row.user_details);
        // Start it, as the task service would: the kept context.
        auto task = completion->start();
        task.abort();
        const auto snapshot = ctx.login_state.snapshot();
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->second.refresh_token, row.refresh);
        EXPECT_EQ(snapshot->second.environment, "default");
    }
    // A scripted token is none the back end issued: every prefetch failed, and the login stood.
    EXPECT_FALSE(*ctx.enum_mappings.read_vkm_enum_mappings());
}

}  // namespace
