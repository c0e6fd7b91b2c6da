// The session's pinned TLS against the simulator and real cache files: nothing for a host name,
// the bootstrap for an empty cache, a confirmed pin used as it is, a changed server refused with
// the pair kept, and the refresh flag pinning the new certificate.
#include "adapters/vkm/services/session/ws_tls_preparation.hpp"

#include <gtest/gtest.h>

#include "../support/worker_harness.hpp"
#include "adapters/vkm/infra/rest/pin_cache.hpp"
#include "adapters/vkm/infra/rest/pinned_client.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/platform/private_folder.hpp"
#include "vkm_sim.hpp"

namespace {
namespace fs = std::filesystem;
namespace rest = tessaro::adapters::vkm::infra::rest;
namespace session_ws = tessaro::adapters::vkm::services::session::ws;
using ozmira_shared::nats::nats_payload::NetworkEndpoint;

class VkmWsTlsPreparation : public ::testing::Test {
protected:
    void SetUp() override {
        root = ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-ws-tls-")
                   .value();
        ::setenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR", (root / "cache").c_str(), 1);
        ::unsetenv(rest::kVkmCertRefreshVariable);
    }
    void TearDown() override {
        ::unsetenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR");
        ::unsetenv(rest::kVkmCertRefreshVariable);
        fs::remove_all(root);
    }
    auto prepare(const NetworkEndpoint& endpoint) {
        auto prepared = rt.block_on(session_ws::prepare_vkm_ws_tls_connector(endpoint));
        EXPECT_TRUE(prepared);
        return std::move(prepared).value();
    }

    ozmira_shared::async::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};
    ozmira_sim::vkm::VkmSim sim;
    fs::path root;
};

TEST_F(VkmWsTlsPreparation, PinnedOnlyForAnIpEndpoint) {
    const NetworkEndpoint by_name{"https://localhost:" + std::to_string(sim.port()), 0};
    EXPECT_FALSE(session_ws::vkm_ws_endpoint_is_pinned(by_name));
    const auto none = prepare(by_name);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_FALSE(fs::exists(root / "cache"));

    const NetworkEndpoint by_ip{"127.0.0.1", sim.port()};
    EXPECT_TRUE(session_ws::vkm_ws_endpoint_is_pinned(by_ip));
    const auto paths = rest::vkm_cert_cache_paths(by_ip, root / "cache");

    // Empty cache: the bootstrap downloads and pins.
    const auto first = prepare(by_ip);
    ASSERT_TRUE(first && *first) << (first ? "none" : first.error().error_msg);
    EXPECT_EQ(tessaro_test::read_file(paths.certificate_path), sim.certificate().der);
    const std::string thumbprint = tessaro_test::read_file(paths.thumbprint_path);
    EXPECT_EQ(sim.request_count("/tls/certificate"), 1u);

    // A cached pin the server confirms: used, nothing saved again.
    const auto confirmed = prepare(by_ip);
    ASSERT_TRUE(confirmed && *confirmed);
    EXPECT_EQ(sim.request_count("/tls/certificate"), 2u);
    EXPECT_EQ(tessaro_test::read_file(paths.thumbprint_path), thumbprint);

    // The server changed its certificate: the confirmation fails, and so does the bootstrap's
    // second confirmation of the stored pair; nothing is downloaded or replaced.
    sim.swap_certificate(ozmira_sim::vkm::make_sim_certificate());
    const auto changed = prepare(by_ip);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().error_code, "VKM1205");
    EXPECT_TRUE(changed.error().error_msg.starts_with(
        "VKM server certificate pin mismatch for https://127.0.0.1:" + std::to_string(sim.port()) +
        ". Expected pinned SHA-256 " + thumbprint.substr(0, 64) + ", got " +
        rest::vkm_certificate_thumbprint(sim.certificate().der) + "."))
        << changed.error().error_msg;
    // The user is told which server changed and which files hold its pin, in the page's own
    // words (the key), with the two fingerprints.
    const std::string address = "https://127.0.0.1:" + std::to_string(sim.port());
    EXPECT_EQ(changed.error().error_key, "VKM1205.certificateChanged");
    EXPECT_EQ(changed.error().error_fields,
              (std::vector<ozmira_shared::error::ApiErrorField>{
                  {"address", address},
                  {"expected", thumbprint.substr(0, 64)},
                  {"actual", rest::vkm_certificate_thumbprint(sim.certificate().der)},
                  {"certificate_file", paths.certificate_path.string()},
                  {"thumbprint_file", paths.thumbprint_path.string()}}));
    EXPECT_EQ(tessaro_test::read_file(paths.thumbprint_path), thumbprint);

    // With the refresh flag on the cache is not read: the new certificate is pinned.
    ::setenv(rest::kVkmCertRefreshVariable, "1", 1);
    const auto refreshed = prepare(by_ip);
    ASSERT_TRUE(refreshed && *refreshed) << (refreshed ? "none" : refreshed.error().error_msg);
    EXPECT_EQ(tessaro_test::read_file(paths.certificate_path), sim.certificate().der);
    EXPECT_NE(tessaro_test::read_file(paths.thumbprint_path), thumbprint);
}

}  // namespace
