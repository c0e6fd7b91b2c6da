// Nothing the worker logs while it logs in, fetches the enum table and recovers a session by
// refresh and by the stored credentials holds the password, a token or a refresh token. Runs in a
// process of its own: the logging facility is installed once per process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "adapters/vkm/services/session/ws_session.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "session_fixture.hpp"

namespace {
using namespace vkm_session_testing;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, in which no secret would be found. The
// tests therefore also look for lines that must be in the log.
std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A private folder for one test: the pin cache inside it, and standard output (where the log
// lines go) written to its "log.txt".
struct CapturedLog {
    std::filesystem::path root;

    // Standard output that goes to a file is buffered in full, so it is flushed first; otherwise
    // the last lines could be missing from what is read.
    std::string text() const {
        ::fflush(stdout);
        return read_whole(root / "log.txt");
    }
};

// Gives nullopt when the folder, the log file or the redirection fails. The variables set here and
// the redirected output stay as they are for the rest of the process, which is why callers run in
// a fresh one.
std::optional<CapturedLog> capture_log_in_private_folder(const char* prefix) {
    auto root = ozmira_shared::platform::private_folder::make_private_temp_folder(prefix);
    if (!root) return std::nullopt;
    ::setenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR", (*root / "cache").c_str(), 1);
    ::unsetenv("RUST_LOG");
    // Mode 0600 keeps the log to its owner. The close-on-exec flag belongs to this descriptor
    // alone: the copy that dup2 makes as standard output does not have it, so programs started
    // later still inherit that output.
    const int log_fd =
        ::open((*root / "log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd < 0 || ::dup2(log_fd, STDOUT_FILENO) < 0) return std::nullopt;
    ::close(log_fd);
    return CapturedLog{*root};
}

// An empty secret is rejected by name, since find("") matches at position 0 in any log and would
// look like a leak. The ASSERT leaves only this helper, not the calling test.
void expect_no_secret_in(const std::string& log, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST(VkmLogSecrecy, NoPasswordOrTokenInAnyLogLine) {
    ozmira_shared::testing::in_fresh_process([] {
        const auto captured = capture_log_in_private_folder("vkm-secrecy-");
        ASSERT_TRUE(captured);
        // Declared outside the block because the log is read after it: by then the logging guard,
        // the runtime and the simulator are destroyed, and what they wrote on the way out is
        // searched too.
        std::vector<std::string> secrets;
        {
            // The most detailed level, so that lines hidden in ordinary running are searched as
            // well.
            auto guard = ozmira_shared::utils::logging::init_logging("trace");
            ozmira_sim::vkm::VkmSim sim;
            const std::string password = "pw-Zq8u1";
            sim.set_user("trader", {password, {"A1"}});
            sim.set_enum_mappings(enum_table("Limit"));
            const NetworkEndpoint endpoint{"127.0.0.1", sim.port()};
            SessionJournal journal;
            // The session body here only takes the place of a real websocket session and records
            // in the journal what it was started with. That is where the login's token is read
            // from below.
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
            // Copied now, because the recoveries below can replace the stored refresh token.
            secrets = {password, journal.sessions().at(0).token,
                       *ctx.login_state.snapshot()->second.refresh_token};

            // Recovered by refresh, then (refresh refused) by the stored credentials, then once
            // with the credentials refused.
            for (int round = 0; round < 3; ++round) {
                // Each round begins with expired tokens, and the refusals add up. Round 0 can
                // refresh; round 1 has refresh refused and falls back to the stored password; in
                // round 2 refresh is still refused and the password has changed, so nothing is
                // left and recovery must fail.
                sim.expire_tokens();
                if (round == 1) sim.refuse_refresh(true);
                if (round == 2) sim.set_user("trader", {"changed", {"A1"}});
                // Taken before the recovery, which may put a new refresh token in its place; the
                // old one must stay out of the log too.
                const auto before = ctx.login_state.snapshot()->second.refresh_token;
                auto token = rt.block_on(login::recover_vkm_session(
                    ctx.login_state, login::VkmReloginPolicy{1, 5s}, 1, endpoint, {}));
                ASSERT_TRUE(token);
                // The outer result must hold in every round; only the inner one, the recovery
                // itself, fails in round 2.
                EXPECT_EQ(static_cast<bool>(*token), round < 2);
                if (*token) secrets.push_back(**token);
                if (before) secrets.push_back(*before);
            }
        }
        const std::string log = captured->text();
        // These four lines prove that login, table fetch, fallback and failed re-login really ran
        // and were logged. Without them an empty log would pass.
        EXPECT_NE(log.find("Received VKM login response"), std::string::npos);
        EXPECT_NE(log.find("vkm enum_mappings result size in bytes"), std::string::npos);
        EXPECT_NE(log.find("falling back to credential re-login"), std::string::npos);
        EXPECT_NE(log.find("VKM websocket automatic re-login failed"), std::string::npos);
        // Three secrets from the login (password, token, refresh token) and one new token each
        // from rounds 0 and 1 make 5; the refresh tokens collected before each round come on top.
        ASSERT_GE(secrets.size(), 5u);
        expect_no_secret_in(log, secrets);
        std::filesystem::remove_all(captured->root);
    });
}

// The tokens of the authentication frames the simulator received, in order.
std::vector<std::string> auth_tokens(const ozmira_sim::vkm::VkmSim& sim) {
    std::vector<std::string> tokens;
    // Frames that are not JSON objects, and those with another event or none, are passed over. An
    // authentication frame is expected to carry a token, which is read without a further check.
    for (const auto& frame : sim.ws_frames()) {
        auto parsed = ozmira_shared::codec::parse_value(frame.text);
        if (!parsed || !parsed->is_object()) continue;
        const auto* event = parsed->find("event");
        if (event == nullptr || event->as_string() != "session:authenticate") continue;
        tokens.push_back(parsed->find("token")->as_string());
    }
    return tokens;
}

// Polls a condition that other threads bring about, for at most 30 seconds of steady time, so a
// change of the system clock does not matter. False means the time ran out.
template <class Predicate>
bool secrecy_wait_until(Predicate done) {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

// The websocket side: a session authenticates with the login's token, the token expires, the
// session refreshes it and authenticates again. Both authentication frames are logged, masked.
TEST(VkmLogSecrecy, NoTokenInAnyLogLineOfTheWebsocket) {
    ozmira_shared::testing::in_fresh_process([] {
        const auto captured = capture_log_in_private_folder("vkm-ws-secrecy-");
        ASSERT_TRUE(captured);
        std::vector<std::string> secrets;
        {
            auto guard = ozmira_shared::utils::logging::init_logging("trace");
            ozmira_sim::vkm::VkmSim sim;
            const std::string password = "pw-Ws7k2";
            sim.set_user("trader", {password, {"A1"}});
            sim.set_enum_mappings(enum_table("Limit"));
            const NetworkEndpoint endpoint{"127.0.0.1", sim.port()};
            namespace ws = tessaro::adapters::vkm::services::session::ws;
            ws::VkmWsSessionOptions options;
            // Supplies the configuration from memory, so the session does not depend on a
            // configuration file on the machine.
            options.load_config = [] {
                tessaro::AppConfig config;
                config.tessaro = "vkm";
                config.broker_instance = "secrecy";
                return ozmira_shared::Result<tessaro::AppConfig, tessaro::ConfigError>(config);
            };
            options.reconnect_delay = 50ms;
            // Unlike the test above, this context runs the real websocket session, so the frames
            // and their log lines come from the worker's own code.
            auto ctx = ws::new_vkm_worker_context(std::move(options));
            async::Runtime rt({.worker_threads = 2, .blocking_threads = 1});
            auto nats = ozmira_shared::testing::NatsTestServer::start();
            ASSERT_TRUE(nats);
            auto client = NatsClient::connect((*nats)->client_settings());
            ASSERT_TRUE(client);

            login::VkmLoginInputs in{
                {}, endpoint, "demo", context::VkmWsSessionInputs{*client, endpoint}, {}};
            in.request.username = "trader";
            in.request.password = password;
            auto prepare = login::vkm_login_preparation(*ctx, std::move(in));
            auto logged_in = rt.block_on(ctx->task_service.replace_vkm_ws_task(std::move(prepare)));
            ASSERT_TRUE(logged_in && *logged_in);
            // The login's result does not show that the websocket has authenticated; that happens
            // in the background, and the token must not expire before it.
            ASSERT_TRUE(secrecy_wait_until([&] { return ctx->ws_session.read().authenticated; }));
            const auto first_refresh = ctx->login_state.snapshot()->second.refresh_token;

            // The token expires; the back end says so; the session authenticates again.
            sim.expire_tokens();
            sim.ws_push(R"({"type":"error","response_code":1,"error_code":"SOCKET0009",)"
                        R"("error_message":"expired"})");
            // The flag alone could still be true from the first authentication, and a second frame
            // alone does not show that it was accepted. Both together mean the session has come
            // back.
            ASSERT_TRUE(secrecy_wait_until([&] {
                return auth_tokens(sim).size() >= 2 && ctx->ws_session.read().authenticated;
            }));
            // The tokens go in first, so positions 0 and 1 are those of the first two
            // authentications. The wait above guarantees that both exist, and they must differ, or
            // the session would have sent the expired token again.
            secrets = auth_tokens(sim);
            secrets.push_back(password);
            if (first_refresh) secrets.push_back(*first_refresh);
            if (const auto now = ctx->login_state.snapshot()->second.refresh_token)
                secrets.push_back(*now);
            EXPECT_NE(secrets[0], secrets[1]);
            // The session is stopped and the runtime shut down before the log is read, so no task
            // is still writing to it.
            EXPECT_TRUE(rt.block_on(ctx->task_service.stop()));
            rt.shutdown();
        }
        const std::string log = captured->text();
        // Both authentication frames were logged, with the token masked.
        std::size_t masked = 0;
        for (std::size_t at = log.find("sending websocket initial text message");
             at != std::string::npos;
             at = log.find("sending websocket initial text message", at + 1)) {
            // On a last line without a line break, find gives npos; substr then simply takes the
            // rest of the text.
            const auto line_end = log.find('\n', at);
            if (log.substr(at, line_end - at).find("********") != std::string::npos) ++masked;
        }
        EXPECT_GE(masked, 2u);
        // Two tokens, the password and at least one refresh token make 4, so a missing refresh
        // token is noticed instead of going unsearched.
        ASSERT_GE(secrets.size(), 4u);
        expect_no_secret_in(log, secrets);
        std::filesystem::remove_all(captured->root);
    });
}

}  // namespace
