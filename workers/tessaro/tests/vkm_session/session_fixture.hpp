// A VKM worker context against the simulator and a real nats-server, whose session body notes
// each session's token and login generation, publishes its start on the server through the
// client the login handed over, and notes its end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapters/vkm/services/context/vkm_worker_context.hpp"
#include "adapters/vkm/services/session/login_service.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/platform/private_folder.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "vkm_sim.hpp"

namespace vkm_session_testing {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace context = tessaro::adapters::vkm::services::context;
namespace login = tessaro::adapters::vkm::services::session::login_service;
using ozmira_shared::nats::nats_client::NatsClient;
using ozmira_shared::nats::nats_payload::LoginSuccess;
using ozmira_shared::nats::nats_payload::NetworkEndpoint;

inline constexpr const char* kSessionStartedSubject = "vkm.test.session.started";

struct SessionRecord {
    std::string token;
    std::uint64_t generation = 0;
    bool ended = false;
};

class SessionJournal {
public:
    std::size_t begin(std::string token, std::uint64_t generation) {
        std::lock_guard lock(mutex_);
        sessions_.push_back({std::move(token), generation, false});
        return sessions_.size() - 1;
    }
    void end(std::size_t index) {
        std::lock_guard lock(mutex_);
        sessions_[index].ended = true;
    }
    std::vector<SessionRecord> sessions() const {
        std::lock_guard lock(mutex_);
        return sessions_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<SessionRecord> sessions_;
};

struct SessionEndNote {
    SessionJournal* journal;
    std::size_t index;
    ~SessionEndNote() { journal->end(index); }
};

inline context::VkmWsSessionBody journal_session_body(SessionJournal* journal) {
    return [journal](context::VkmWsSessionInputs inputs, std::string token,
                     std::uint64_t generation) -> asio::awaitable<void> {
        SessionEndNote note{journal, journal->begin(token, generation)};
        (void)inputs.nats.publish(kSessionStartedSubject, std::to_string(generation));
        for (;;) co_await async::sleep_for(std::chrono::hours(1));
    };
}

// Every table the record needs; `order_type` maps 1 to the given label.
inline std::string enum_table(const std::string& limit_label) {
    return R"({"strategy_control_action":{},"twap_algo_type":{},"strategy_leg_contract_mode":{},)"
           R"("strategy_leg_contract_side":{},"product_type":{},"option_type":{},"c_p":{},)"
           R"("execorder_status":{},"order_status":{},"order_type":{"1":")" +
           limit_label +
           R"("},"order_side":{},"open_close":{},"hedge_flag":{},"condition_type":{},)"
           R"("instrument_status":{},"strategy_message_type":{},)"
           R"("server_request_device_data_type":{}})";
}

class VkmSessionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root = ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-session-")
                   .value();
        ::setenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR", (root / "cache").c_str(), 1);
        sim.set_user("trader", {"s3cret", {"A1", "A2"}});
        sim.set_enum_mappings(enum_table("Limit"));
        auto started = ozmira_shared::testing::NatsTestServer::start();
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        auto client = NatsClient::connect(server->client_settings());
        ASSERT_TRUE(client) << client.error().text;
        nats.emplace(std::move(*client));
    }
    void TearDown() override {
        ::unsetenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR");
        std::filesystem::remove_all(root);
    }

    NetworkEndpoint endpoint() const { return NetworkEndpoint{"127.0.0.1", sim.port()}; }

    login::VkmLoginInputs inputs(
        std::string user, std::string password, std::optional<std::string> environment,
        async::OneshotSender<LoginSuccess> reply = async::OneshotSender<LoginSuccess>()) {
        login::VkmLoginInputs in{{},
                                 endpoint(),
                                 std::move(environment),
                                 context::VkmWsSessionInputs{*nats, endpoint()},
                                 std::move(reply)};
        in.request.username = std::move(user);
        in.request.password = std::move(password);
        return in;
    }

    struct LoginOutcome {
        ozmira_shared::Result<void> result;
        std::optional<LoginSuccess> reply;
    };
    // A login as the login request makes it: through the task service, then the reply.
    LoginOutcome log_in(std::string user, std::string password,
                        std::optional<std::string> environment = "demo") {
        auto channel = async::oneshot<LoginSuccess>();
        auto prepare = login::vkm_login_preparation(
            ctx, inputs(std::move(user), std::move(password), std::move(environment),
                        std::move(channel.first)));
        auto result = rt.block_on(ctx.task_service.replace_vkm_ws_task(std::move(prepare)));
        EXPECT_TRUE(result);
        LoginOutcome out{std::move(result).value(), std::nullopt};
        if (auto reply = channel.second.try_recv()) out.reply = std::move(*reply);
        return out;
    }

    std::filesystem::path root;
    ozmira_sim::vkm::VkmSim sim;
    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server;
    std::optional<NatsClient> nats;
    SessionJournal journal;
    context::VkmWorkerContext ctx{journal_session_body(&journal)};
    async::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};
};

}  // namespace vkm_session_testing
