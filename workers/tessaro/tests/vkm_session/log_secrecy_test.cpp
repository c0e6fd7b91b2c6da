// Nothing the worker logs while it logs in, fetches the enum table and recovers a session by
// refresh and by the stored credentials holds the password, a token or a refresh token. Runs in a
// process of its own: the logging facility is installed once per process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ozmira_shared/testing/fresh_process.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "session_fixture.hpp"

namespace {
using namespace vkm_session_testing;
using namespace std::chrono_literals;

std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(VkmLogSecrecy, NoPasswordOrTokenInAnyLogLine) {
    ozmira_shared::testing::in_fresh_process([] {
        const auto root =
            ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-secrecy-")
                .value();
        ::setenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR", (root / "cache").c_str(), 1);
        ::unsetenv("RUST_LOG");
        const auto log_path = root / "log.txt";
        const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(log_fd, 0);
        ASSERT_GE(::dup2(log_fd, STDOUT_FILENO), 0);
        std::vector<std::string> secrets;
        {
            auto guard = ozmira_shared::utils::logging::init_logging("trace");
            ozmira_sim::vkm::VkmSim sim;
            const std::string password = "pw-Zq8u1";
            sim.set_user("trader", {password, {"A1"}});
            sim.set_enum_mappings(enum_table("Limit"));
            const NetworkEndpoint endpoint{"127.0.0.1", sim.port()};
            SessionJournal journal;
            context::VkmWorkerContext ctx(journal_session_body(&journal));
            async::Runtime rt({.worker_threads = 2, .blocking_threads = 1});
            auto nats = ozmira_shared::testing::NatsTestServer::start();
            ASSERT_TRUE(nats);
            auto client = NatsClient::connect((*nats)->client_settings());
            ASSERT_TRUE(client);

            login::VkmLoginInputs in{
                {}, endpoint, "demo", context::VkmWsSessionInputs{*client, endpoint}, {}};
            in.request.username = "trader";
            in.request.password = password;
            auto prepare = login::vkm_login_preparation(ctx, std::move(in));
            auto logged_in = rt.block_on(ctx.task_service.replace_vkm_ws_task(std::move(prepare)));
            ASSERT_TRUE(logged_in && *logged_in);
            secrets = {password, journal.sessions().at(0).token,
                       *ctx.login_state.snapshot()->second.refresh_token};

            // Recovered by refresh, then (refresh refused) by the stored credentials, then once
            // with the credentials refused.
            for (int round = 0; round < 3; ++round) {
                sim.expire_tokens();
                if (round == 1) sim.refuse_refresh(true);
                if (round == 2) sim.set_user("trader", {"changed", {"A1"}});
                const auto before = ctx.login_state.snapshot()->second.refresh_token;
                auto token = rt.block_on(login::recover_vkm_session(
                    ctx.login_state, login::VkmReloginPolicy{1, 5s}, 1, endpoint, {}));
                ASSERT_TRUE(token);
                EXPECT_EQ(static_cast<bool>(*token), round < 2);
                if (*token) secrets.push_back(**token);
                if (before) secrets.push_back(*before);
            }
        }
        ::fflush(stdout);
        const std::string log = read_whole(log_path);
        EXPECT_NE(log.find("Received VKM login response"), std::string::npos);
        EXPECT_NE(log.find("vkm enum_mappings result size in bytes"), std::string::npos);
        EXPECT_NE(log.find("falling back to credential re-login"), std::string::npos);
        EXPECT_NE(log.find("VKM websocket automatic re-login failed"), std::string::npos);
        ASSERT_GE(secrets.size(), 5u);
        for (const auto& secret : secrets) {
            ASSERT_FALSE(secret.empty());
            EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        }
        std::filesystem::remove_all(root);
    });
}

}  // namespace
