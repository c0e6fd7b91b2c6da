// The broker expires the session's token: from the login to a new authenticated websocket without
// the user, against the simulator and a real nats-server, in virtual time. The worker's session
// runs as it does in the program (reconnect and re-login 5 s apart); the simulator forgets every
// token it issued and drops the connection, so the next authentication is refused, and what the
// back end then answers to the refresh and to the stored credentials decides the rest.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/vkm/api/session/login.hpp"
#include "adapters/vkm/services/session/ws_session.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/platform/private_folder.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "vkm_sim.hpp"

namespace {

namespace async = ozmira_shared::async;
namespace codec = ozmira_shared::codec;
namespace login = tessaro::adapters::vkm::api::session::login;
namespace ws = tessaro::adapters::vkm::services::session::ws;
using ozmira_shared::error::ApiError;
using ozmira_shared::nats::nats_client::NatsClient;
using ozmira_shared::nats::nats_client::NatsSubscription;
using ozmira_shared::nats::nats_payload::AuthLoginRequest;
using ozmira_shared::nats::nats_payload::NetworkEndpoint;
using namespace std::chrono_literals;

constexpr const char* kExpiryConnSubject = "broker.vkm.expiry.sys.conn.evt";
constexpr const char* kExpiryErrorSubject = "broker.vkm.expiry.sys.error.evt";

class VkmTokenExpiry : public ::testing::Test {
protected:
    void SetUp() override {
        root = ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-expiry-")
                   .value();
        ::setenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR", (root / "cache").c_str(), 1);
        sim.set_user("trader", {"s3cret", {"A1"}});
        auto started = ozmira_shared::testing::NatsTestServer::start();
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        auto client = NatsClient::connect(server->client_settings());
        ASSERT_TRUE(client) << client.error().text;
        nats.emplace(std::move(*client));
        auto conn = nats->subscribe(kExpiryConnSubject);
        auto errors = nats->subscribe(kExpiryErrorSubject);
        ASSERT_TRUE(conn && errors);
        statuses.emplace(std::move(*conn));
        error_events.emplace(std::move(*errors));
        ASSERT_TRUE(nats->flush(10s));

        // Every wait of the session as the program has it; only the configuration is the test's.
        ws::VkmWsSessionOptions options;
        options.load_config = [] {
            tessaro::AppConfig config;
            config.tessaro = "vkm";
            config.broker_instance = "expiry";
            return ozmira_shared::Result<tessaro::AppConfig, tessaro::ConfigError>(config);
        };
        context = ws::new_vkm_worker_context(options);
    }

    void TearDown() override {
        if (context) {
            // The task service's own waits (the retirement of the session) are virtual too.
            clock->set_auto_advance(true);
            EXPECT_TRUE(rt.block_on(context->task_service.stop()));
        }
        rt.shutdown();
        ::unsetenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR");
        std::filesystem::remove_all(root);
    }

    std::string log_in() {
        AuthLoginRequest request;
        request.username = "trader";
        request.password = "s3cret";
        request.meta.emplace();
        auto success = rt.block_on(login::start_vkm_ws_task(
            *context, *nats, request, NetworkEndpoint{"127.0.0.1", sim.port()}));
        EXPECT_TRUE(success && *success);
        return success && *success ? (*success)->token : std::string();
    }

    // The next message on a subscription, read in real time; "(none)" after 30 s of quiet.
    std::string next_on(NatsSubscription& subscription) {
        auto message = watcher.block_on(async::timeout(30s, subscription.next()));
        if (!(message && *message && **message)) return "(none)";
        return (**message)->payload;
    }
    std::string next_status() { return next_on(*statuses); }

    // Moves virtual time on by `step` once the session waits for exactly that instant: the wait
    // that is due first is the one the test means (a reconnect delay, a re-login retry), not a
    // deadline of work still under way on a real socket.
    void advance_by(std::chrono::milliseconds step) {
        const auto at = clock->now() + step;
        wait_for_the_wait_until(at);
        clock->advance_to(at);
    }
    void wait_for_the_wait_until(async::Clock::time_point at) {
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (clock->next_deadline() != at) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit)
                << "the session never waited for that instant";
            std::this_thread::yield();
        }
    }

    // The token of the last authentication frame the simulator received.
    std::string last_auth_token() const {
        std::string token;
        for (const auto& frame : sim.ws_frames()) {
            auto parsed = codec::parse_value(frame.text);
            if (!parsed || !parsed->is_object()) continue;
            const auto* event = parsed->find("event");
            if (event == nullptr || event->as_string() != "session:authenticate") continue;
            token = parsed->find("token")->as_string();
        }
        return token;
    }

    std::filesystem::path root;
    ozmira_sim::vkm::VkmSim sim;
    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server;
    std::optional<NatsClient> nats;
    std::optional<NatsSubscription> statuses;
    std::optional<NatsSubscription> error_events;
    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    async::Runtime rt{{.worker_threads = 2, .blocking_threads = 1, .clock = clock}};
    async::Runtime watcher{{.worker_threads = 1, .blocking_threads = 1}};
    std::unique_ptr<tessaro::adapters::vkm::services::context::VkmWorkerContext> context;
};

std::string expiry_error_code(const std::string& event) {
    auto read = codec::read_text<ApiError>(event);
    return read ? read->error_code : "(unreadable) " + event;
}

struct ExpiryRow {
    const char* name;
    bool refresh_refused;   // the back end no longer takes the kept refresh token
    bool password_changed;  // ... nor the stored credentials
    int attempts_down;      // re-login attempts the back end answers 503 before it is back
    bool recovered;
    std::size_t refreshes;  // requests of /user/refresh_token during the recovery
    std::size_t logins;     // and of /user/login
    const char* event;      // the one error event of the recovery
};

void PrintTo(const ExpiryRow& row, std::ostream* out) {
    *out << row.name;
}

class VkmTokenExpiryRows : public VkmTokenExpiry,
                           public ::testing::WithParamInterface<ExpiryRow> {};

TEST_P(VkmTokenExpiryRows, ARefusedAuthenticationRunsTheRecoveryUntilItSucceeds) {
    const ExpiryRow& row = GetParam();
    const std::string first = log_in();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(next_status(), R"({"status":"connecting"})");
    EXPECT_EQ(next_status(), R"({"status":"connected"})");
    const auto refreshes = sim.request_count("/user/refresh_token");
    const auto logins = sim.request_count("/user/login");

    sim.refuse_refresh(row.refresh_refused);
    if (row.password_changed) sim.set_user("trader", {"changed elsewhere", {"A1"}});
    ozmira_sim::vkm::SimReply down;
    down.status = 503;
    if (row.attempts_down > 0) {
        sim.script("/user/refresh_token", down);
        sim.script("/user/login", down);
    }
    // The token expires and the connection drops: the next connection is refused.
    const auto dropped_at = clock->now();
    sim.expire_tokens();
    sim.ws_close();
    EXPECT_EQ(next_status(), R"({"status":"disconnected","reason_code":"peer_closed"})");
    advance_by(5s);
    EXPECT_EQ(next_status(), R"({"status":"reconnecting"})");
    EXPECT_EQ(next_status(), R"({"status":"failed","reason_code":"auth_failed"})");

    // Each failed attempt waits 5 s for the next; the back end comes back before the last.
    for (int attempt = 1; attempt <= row.attempts_down; ++attempt) {
        const auto next_attempt = clock->now() + 5s;
        wait_for_the_wait_until(next_attempt);
        if (attempt == row.attempts_down) {
            sim.clear_script("/user/refresh_token");
            sim.clear_script("/user/login");
        }
        clock->advance_to(next_attempt);
    }
    if (row.recovered) {
        EXPECT_EQ(next_status(), R"({"status":"reconnecting","reason_code":"auth_failed"})");
        advance_by(5s);
        EXPECT_EQ(next_status(), R"({"status":"reconnecting"})");
        EXPECT_EQ(next_status(), R"({"status":"connected"})");
        EXPECT_EQ(clock->now() - dropped_at, 5s * (2 + row.attempts_down));
        const std::string token = last_auth_token();
        EXPECT_NE(token, first);
        EXPECT_TRUE(token.starts_with("jwt-trader-")) << token;
        EXPECT_TRUE(context->ws_session.read().authenticated);
        EXPECT_EQ(sim.ws_open(), 1u);
    } else {
        // The refusal of the stored credentials ends the recovery and the session.
        EXPECT_EQ(next_status(), R"({"status":"failed","reason_code":"auth_failed"})");
        ASSERT_TRUE(sim.wait_for_ws_open(0));
        EXPECT_FALSE(context->ws_session.read().authenticated);
        EXPECT_EQ(sim.ws_connections(), 2u);
    }
    EXPECT_EQ(sim.request_count("/user/refresh_token") - refreshes, row.refreshes);
    EXPECT_EQ(sim.request_count("/user/login") - logins, row.logins);

    // The events the desktop hears: the recovery's first failure, or the session's end; then
    // nothing until a marker published now.
    if (*row.event != '\0') {
        EXPECT_EQ(expiry_error_code(next_on(*error_events)), row.event);
    }
    ASSERT_TRUE(nats->publish(kExpiryErrorSubject, "marker"));
    EXPECT_EQ(next_on(*error_events), "marker");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VkmTokenExpiryRows,
    ::testing::Values(ExpiryRow{"refresh_token", false, false, 0, true, 1, 0, ""},
                      ExpiryRow{"stored_credentials", true, false, 0, true, 1, 1, ""},
                      ExpiryRow{"back_end_down_three_attempts", false, false, 3, true, 4, 3,
                                "HT0002"},
                      ExpiryRow{"credentials_refused", true, true, 0, false, 1, 1, "VKM0001"}),
    [](const ::testing::TestParamInfo<ExpiryRow>& info) { return std::string(info.param.name); });

}  // namespace
