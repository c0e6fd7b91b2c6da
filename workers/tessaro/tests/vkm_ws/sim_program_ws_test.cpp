// The simulator as a program of its own: its scenario file sets up the websocket's answers to
// authentication and heartbeats, and commands on its standard input push frames, change the
// behaviour, close connections and read the frame log, as an in-process test does with the
// simulator object. The worker's client connects to it over the real socket.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "../support/vkm_sim_program.hpp"
#include "ws_fixture.hpp"

namespace {

using namespace vkm_ws_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using S = ConnectionStatus;
using R = ConnectionReasonCode;

using tessaro_test_support::SimProgram;

class VkmWsSimProgram : public VkmWsFixture {
protected:
    void SetUp() override {
        VkmWsFixture::SetUp();
        folder = ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-wsprog-")
                     .value();
    }
    void TearDown() override {
        VkmWsFixture::TearDown();
        fs::remove_all(folder);
    }

    // Starts the program with `ws` as the scenario's websocket member; the client's endpoint and
    // its pin cache (a folder of its own per program) are the program's from now on.
    std::unique_ptr<SimProgram> run(const std::string& ws) {
        const auto scenario = folder / ("scenario-" + std::to_string(++runs) + ".json");
        std::ofstream(scenario) << R"({"users": {"trader": {"password": "s3cret",)"
                                << R"( "trader_accs": ["A1"]}}, "ws": )" << ws << "}";
        auto program = std::make_unique<SimProgram>(scenario);
        const std::string first = program->line();
        EXPECT_TRUE(first.starts_with("listening https://127.0.0.1:")) << first;
        if (!first.starts_with("listening ")) return program;
        endpoint = NetworkEndpoint{
            "127.0.0.1", static_cast<std::uint16_t>(std::stoi(first.substr(first.rfind(':') + 1)))};
        ::setenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR",
                 (folder / ("cache-" + std::to_string(runs))).c_str(), 1);
        return program;
    }

    // The frame log the program prints, once `done` holds for it (within 30 s).
    template <class Done>
    Value frames_when(SimProgram& program, Done done) {
        const auto limit = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            auto log = ozmira_shared::codec::parse_value(program.command("frames"));
            if (log && done(*log->find("frames"))) return *log->find("frames");
            if (std::chrono::steady_clock::now() > limit) {
                ADD_FAILURE() << "the frame log never showed what was awaited";
                return Value::array();
            }
            std::this_thread::yield();
        }
    }

    fs::path folder;
    int runs = 0;
};

std::string frame_event(const Value& frame) {
    auto parsed = ozmira_shared::codec::parse_value(frame.find("text")->as_string());
    if (!parsed || !parsed->is_object() || parsed->find("event") == nullptr) return {};
    return parsed->find("event")->as_string();
}

TEST_F(VkmWsSimProgram, TheScenarioSetsTheAnswerToAuthentication) {
    struct Row {
        const char* ws;
        const char* router_error;  // none: no router error expected
        StatusLog::Entry second;
    };
    const Row rows[] = {
        {R"({"auth": "reject"})", "AU0001", status(S::failed, R::auth_failed)},
        {R"({"auth": "reject_without_code"})", "AU0110", status(S::failed, R::auth_failed)},
        {R"({"auth": "error", "auth_error_code": "SOCKET0010"})", "SOCKET0010",
         status(S::failed, R::auth_failed)},
        {R"({"refuse_upgrade": true})", nullptr, status(S::failed, R::connect_error)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ws);
        auto program = run(row.ws);
        shutdown_tx.send(false);
        statuses.clear();
        router_errors.clear();
        auto cfg = config(login());
        cfg.tls_connector = pinned_connector();
        start(std::move(cfg));
        ASSERT_TRUE(statuses.wait_for(2));
        EXPECT_EQ(statuses.entries()[1], row.second);
        if (row.router_error != nullptr) {
            ASSERT_TRUE(router_errors.wait_for(1));
            EXPECT_EQ(router_errors.errors()[0].error_code, row.router_error);
        }
        EXPECT_FALSE(session.read().authenticated);
        ASSERT_TRUE(stop());
        EXPECT_EQ(program->end(), 0);
    }
}

TEST_F(VkmWsSimProgram, CommandsPushFramesChangeTheBehaviourAndReadTheLog) {
    auto program = run(R"({"pong": false})");
    auto cfg = config(login());
    cfg.tls_connector = pinned_connector();
    start(std::move(cfg));
    ASSERT_TRUE(statuses.wait_for(2));
    ASSERT_EQ(statuses.entries()[1], status(S::connected));

    // A pushed frame reaches the router.
    EXPECT_EQ(program->command(R"(push {"type":"error","response_code":1,)"
                               R"("error_code":"SOCKET0005","error_message":"pushed"})"),
              "ok");
    ASSERT_TRUE(router_errors.wait_for(1));
    EXPECT_EQ(router_errors.errors()[0].error_code, "SOCKET0005");

    // The heartbeat arrives and, with pongs off, stays unanswered; the authentication was
    // answered no earlier than it arrived.
    advance_to(clock->now() + 10s);
    const Value frames = frames_when(*program, [](const Value& log) {
        for (const auto& frame : log.as_array())
            if (frame_event(frame) == "ping") return true;
        return false;
    });
    for (const auto& frame : frames.as_array()) {
        const std::string event = frame_event(frame);
        SCOPED_TRACE(event);
        if (event == "ping") {
            EXPECT_TRUE(frame.find("answered_ms")->is_null());
            EXPECT_TRUE(frame.find("answers")->as_array().empty());
        } else if (event == "session:authenticate") {
            ASSERT_FALSE(frame.find("answered_ms")->is_null());
            EXPECT_GE(frame.find("answered_ms")->as_unsigned(),
                      frame.find("arrived_ms")->as_unsigned());
            ASSERT_EQ(frame.find("answers")->as_array().size(), 1u);
        }
    }

    // Authentication refused from now on; the connection closed: the next one is refused.
    EXPECT_EQ(program->command(R"(ws {"auth": "reject"})"), "ok");
    EXPECT_EQ(program->command("close"), "ok");
    ASSERT_TRUE(statuses.wait_for(3));
    EXPECT_EQ(statuses.entries()[2], status(S::disconnected, R::peer_closed));
    advance_to(clock->now() + 5s);
    ASSERT_TRUE(router_errors.wait_for(2));
    EXPECT_EQ(router_errors.errors()[1].error_code, "AU0001");

    EXPECT_TRUE(program->command("nonsense").starts_with("error "));
    EXPECT_TRUE(program->command(R"(ws {"auth": "maybe"})").starts_with("error "));
    ASSERT_TRUE(stop());
    EXPECT_EQ(program->end(), 0);
}

TEST_F(VkmWsSimProgram, AnUnreadableWebsocketScenarioStopsTheProgram) {
    const char* const kUnreadable[] = {
        R"({"pong": "often"})",
        // Options are quoted on the futures' price of a trading book, and priced with a
        // volatility and a time to expiry above 0, every interval of a positive length.
        R"({"options": {}})",
        R"({"trading": {"price": 5000}, "options": []})",
        R"({"trading": {"price": 5000}, "options": {"volatility": 0}})",
        R"({"trading": {"price": 5000}, "options": {"years": -1}})",
        R"({"trading": {"price": 5000}, "options": {"interval_ms": 0}})",
        R"({"trading": {"price": 5000}, "options": {"interval_ms": "often"}})",
    };
    for (const char* ws : kUnreadable) {
        SCOPED_TRACE(ws);
        const auto scenario = folder / "bad.json";
        std::ofstream(scenario) << R"({"ws": )" << ws << "}";
        SimProgram program(scenario);
        EXPECT_EQ(program.line(), "");
        EXPECT_EQ(program.end(), 2);
    }
}

}  // namespace
