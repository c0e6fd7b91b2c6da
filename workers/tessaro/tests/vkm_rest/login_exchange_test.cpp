// The VKM login exchange against the simulator: credentials refused before any traffic, the
// body as sent, the back end's answers.
#include <gtest/gtest.h>

#include "adapters/vkm/services/session/login_service.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/platform/private_folder.hpp"
#include "vkm_sim.hpp"

namespace {
namespace fs = std::filesystem;
using namespace tessaro::adapters::vkm::services::session::login_service;
using ozmira_shared::nats::nats_payload::AuthLoginRequest;
using ozmira_shared::nats::nats_payload::NetworkEndpoint;
using namespace ozmira_sim::vkm;

// Fixture for a whole exchange over the loopback: login() sends the credentials to the simulator's
// port, and the tests then read the simulator's request log.
class VkmLoginExchange : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable points the certificate cache into this test's own folder, so a pin left by
        // another run or by the user's own worker cannot decide the outcome.
        root =
            ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-login-").value();
        ::setenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR", (root / "cache").c_str(), 1);
        // The blanks belong to the registered name, which lets the tests tell a name sent as typed
        // from a trimmed one.
        sim.set_user(" trader ", {"s3cret", {"A1", "A2"}});
    }
    void TearDown() override {
        ::unsetenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR");
        fs::remove_all(root);
    }
    // Two results are nested here. The outer one, from block_on, is expected to succeed; the inner
    // one is the exchange's own answer, and the caller gets it whether it is a value or an error.
    ozmira_shared::Result<ozmira_shared::codec::Value> login(std::string user,
                                                             std::string password) {
        AuthLoginRequest request;
        request.username = std::move(user);
        request.password = std::move(password);
        auto result =
            rt.block_on(vkm_login_exchange(NetworkEndpoint{"127.0.0.1", sim.port()}, request));
        EXPECT_TRUE(result);
        return std::move(result).value();
    }

    ozmira_shared::async::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};
    VkmSim sim;
    fs::path root;
};

TEST_F(VkmLoginExchange, CredentialsRefusedBeforeAnyTraffic) {
    struct Row {
        const char* user;
        const char* password;
        const char* code;
        const char* key;
        const char* message;
    };
    // The first row leaves both fields blank and expects the user name's code, which fixes the
    // order of the two checks. Tabs and spaces alone count as blank.
    const Row rows[] = {
        {" \t ", "", "US0001", "US0001.usernameRequired", "Username is required"},
        {"trader", " ", "US0002", "US0002.passwordRequired", "Password is required"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        const auto result = login(row.user, row.password);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().error_code, row.code);
        EXPECT_EQ(result.error().error_key, std::optional<std::string>(row.key));
        EXPECT_EQ(result.error().error_msg, row.message);
    }
    // The log covers both rows, so not even a certificate download may have reached the simulator.
    EXPECT_TRUE(sim.requests().empty());
}

TEST_F(VkmLoginExchange, TheBackEndsAnswers) {
    // Accepted: the user name is sent with its blanks; the result comes back.
    const auto ok = login(" trader ", "s3cret");
    ASSERT_TRUE(ok) << ok.error().error_msg;
    ASSERT_NE(ok->find("token"), nullptr);
    // The login is the last request in the log: the certificate that gets pinned is fetched before
    // it.
    const auto log = sim.requests();
    ASSERT_EQ(log.back().target, "/user/login");
    // The body is compared as text, so the order of the fields counts as well as their values.
    EXPECT_EQ(
        log.back().body,
        R"({"user_id":" trader ","password":"s3cret","login_version":"1.0.0",)"
        R"("ip_address":"127.0.0.1","mac_address":"00:00:00:00:00:00","mobile_device_id":"desktop"})");
    EXPECT_FALSE(log.back().headers.contains("authorization"));

    // Rejected.
    const auto rejected = login(" trader ", "wrong");
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().error_code, "VKM0001");
    EXPECT_EQ(rejected.error().error_key, std::optional<std::string>("VKM0001.userLoginFailed"));

    // A success without a result.
    SimReply no_result;
    // A response_code of 0 passes as success, so the error comes from the absent result. The
    // credentials are right here: the scripted reply stands in for the simulator's own answer.
    no_result.body = R"({"response_code":0,"message":"ok"})";
    sim.script("/user/login", no_result);
    const auto missing = login(" trader ", "s3cret");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().error_code, "US0004");
    EXPECT_EQ(missing.error().error_key, std::optional<std::string>("US0004.loginResultMissing"));
    EXPECT_EQ(missing.error().error_msg, "VKM login response missing result payload");
    // A result that is present but null gives the same code as an absent one.
    no_result.body = R"({"response_code":0,"result":null})";
    sim.script("/user/login", no_result);
    EXPECT_EQ(login(" trader ", "s3cret").error().error_code, "US0004");

    // A failed status.
    SimReply down;
    // Just the HTTP status is set, so the failure is told from the status and has a code of its
    // own.
    down.status = 503;
    sim.script("/user/login", down);
    EXPECT_EQ(login(" trader ", "s3cret").error().error_code, "HT0002");
}

}  // namespace
