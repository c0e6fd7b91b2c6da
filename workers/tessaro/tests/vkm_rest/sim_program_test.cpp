// The simulator as a program: started with a scenario file on a free loopback port, it is pinned
// on first use, answers the scenario's logins and serves a back end's code table; started again,
// it presents the pinned certificate when its scenario keeps it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "../support/vkm_sim_program.hpp"
#include "adapters/vkm/infra/rest/pinned_client.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/platform/private_folder.hpp"

namespace {
namespace fs = std::filesystem;
using namespace tessaro::adapters::vkm::infra::rest;

using tessaro_test_support::SimProgram;

TEST(VkmSimProgram, PinnedOnFirstUseAnswersLoginsAndServesTheCodeTable) {
    const fs::path root =
        ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-simprog-").value();
    const fs::path scenario = root / "scenario.json";
    std::ofstream(scenario) << R"({"certificate_out": ")" << (root / "sim.cer").string()
                            << R"(", "users": {"u1": {"password": "pw", "trader_accs": ["A1"]}}})";
    ::setenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR", (root / "cache").c_str(), 1);
    SimProgram program(scenario);
    const std::string line = program.line();
    ASSERT_TRUE(line.starts_with("listening https://127.0.0.1:")) << line;
    const std::string base = line.substr(10);
    const auto port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
    const NetworkEndpoint endpoint{"127.0.0.1", port};

    ozmira_shared::async::Runtime rt({.worker_threads = 2, .blocking_threads = 1});
    auto client = rt.block_on(build_vkm_rest_client(endpoint));
    ASSERT_TRUE(client && *client) << (*client).error().error_msg;
    std::ifstream cer(root / "sim.cer", std::ios::binary);
    const std::string served((std::istreambuf_iterator<char>(cer)), {});
    EXPECT_EQ((*client)->pinned_der, served);

    const auto login_url = join_vkm_url(endpoint, "/user/login");
    auto ok = rt.block_on(vkm_rest_post_json(**client, login_url, std::nullopt,
                                             R"({"user_id":"u1","password":"pw"})"));
    ASSERT_TRUE(ok && *ok);
    const auto text = ozmira_shared::codec::value_text(**ok);
    EXPECT_NE(text.find("\"response_code\":0"), std::string::npos) << text;
    EXPECT_NE(text.find("\"trader_accs\":[\"A1\"]"), std::string::npos) << text;
    // Started without a table of its own, it serves a back end's whole one with the login's
    // token: the order types an order needs among them.
    const auto* token =
        (**ok).find("result") != nullptr ? (**ok).find("result")->find("token") : nullptr;
    ASSERT_TRUE(token != nullptr && token->is_string()) << text;
    auto table = rt.block_on(vkm_rest_get(
        **client, join_vkm_url(endpoint, "/user/metadata/enum_mappings"), token->as_string()));
    ASSERT_TRUE(table && *table);
    const auto table_text = ozmira_shared::codec::value_text(**table);
    for (const char* label :
         {R"("1":"Limit")", R"("2":"Market")", R"("1":"Buy")", R"("3":"Auto")", R"("2":"Filled")"})
        EXPECT_NE(table_text.find(label), std::string::npos) << label << " in " << table_text;
    auto refused = rt.block_on(vkm_rest_post_json(**client, login_url, std::nullopt,
                                                  R"({"user_id":"u1","password":"no"})"));
    ASSERT_TRUE(refused && *refused);
    EXPECT_NE(ozmira_shared::codec::value_text(**refused).find("WEB_USER_LOGIN_FAILED"),
              std::string::npos);
    ::unsetenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR");
    fs::remove_all(root);
}

// The scenario, on `port` (0: a free one), keeping its certificate in `kept` when given.
std::string restart_scenario(std::uint16_t port, const std::optional<fs::path>& kept) {
    std::string text = R"({"port": )" + std::to_string(port);
    if (kept) text += R"(, "certificate_file": ")" + kept->string() + "\"";
    return text + "}";
}

// Started again on its address, the simulator presents the certificate a client pinned on first
// use when its scenario keeps it in a file, so the client trusts it again; without one it makes a
// new certificate, which the pin refuses as a changed server.
TEST(VkmSimProgram, ARestartPresentsThePinnedCertificateOnlyWhenTheScenarioKeepsIt) {
    for (const bool keeps : {true, false}) {
        SCOPED_TRACE(keeps ? "kept in a file" : "made at each start");
        const fs::path root =
            ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-simkeep-")
                .value();
        const auto kept = keeps ? std::optional(root / "state" / "sim.pem") : std::nullopt;
        ::setenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR", (root / "cache").c_str(), 1);
        ozmira_shared::async::Runtime rt({.worker_threads = 2, .blocking_threads = 1});
        const fs::path scenario = root / "scenario.json";
        std::ofstream(scenario) << restart_scenario(0, kept);
        std::uint16_t port = 0;
        {
            SimProgram first(scenario);
            const std::string line = first.line();
            ASSERT_TRUE(line.starts_with("listening https://127.0.0.1:")) << line;
            port = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
            auto pinned = rt.block_on(build_vkm_rest_client({"127.0.0.1", port}));
            ASSERT_TRUE(pinned && *pinned) << (*pinned).error().error_msg;
            EXPECT_EQ(first.end(), 0);
        }
        if (kept) {
            EXPECT_EQ(fs::status(*kept).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
        std::ofstream(scenario) << restart_scenario(port, kept);
        SimProgram second(scenario);
        ASSERT_TRUE(second.line().starts_with("listening ")) << "port " << port;
        auto again = rt.block_on(build_vkm_rest_client({"127.0.0.1", port}));
        ASSERT_TRUE(again);
        if (keeps) {
            EXPECT_TRUE(*again) << (*again).error().error_msg;
        } else {
            ASSERT_FALSE(*again);
            EXPECT_EQ((*again).error().error_key, "VKM1205.certificateChanged");
        }
        ::unsetenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR");
        fs::remove_all(root);
    }
}

// A kept certificate file that holds no certificate and key of its own stops the start, saying
// which file; it is left as it was.
TEST(VkmSimProgram, AKeptCertificateFileItCannotReadStopsItsStart) {
    const fs::path root =
        ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-simkeep-").value();
    const fs::path kept = root / "sim.pem";
    std::ofstream(kept) << "not a certificate";
    const fs::path scenario = root / "scenario.json";
    std::ofstream(scenario) << restart_scenario(0, kept);
    SimProgram program(scenario);
    EXPECT_EQ(program.line(), "");
    EXPECT_EQ(program.end(), 2);
    std::ifstream in(kept);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "not a certificate");
    fs::remove_all(root);
}

}  // namespace
