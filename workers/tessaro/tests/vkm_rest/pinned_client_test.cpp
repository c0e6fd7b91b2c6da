// Trust on first use against the simulator, on real cache files: what each cache state and each
// server answer gives, which files change and which requests reach the server.
#include "adapters/vkm/infra/rest/pinned_client.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "../support/worker_harness.hpp"
#include "adapters/vkm/services/session/login_service.hpp"
#include "adapters/vkm/services/session/ws_tls_preparation.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/platform/private_folder.hpp"
#include "vkm_sim.hpp"

namespace {
namespace async = ozmira_shared::async;
namespace fs = std::filesystem;
using namespace tessaro::adapters::vkm::infra::rest;
using namespace ozmira_sim::vkm;

class ScopedVar {
public:
    ScopedVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVar() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class VkmPinnedClient : public ::testing::Test {
protected:
    void SetUp() override {
        root =
            ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-trust-").value();
        cache_var.emplace("OZMIRA_VKM_TLS_CERT_CACHE_DIR", (root / "cache").c_str());
        refresh_var.emplace(kVkmCertRefreshVariable, nullptr);
        endpoint = NetworkEndpoint{"127.0.0.1", sim.port()};
        paths = vkm_cert_cache_paths(endpoint, root / "cache");
        SimReply ok;
        ok.body = "{\"ok\":true}";
        sim.script("/user/metadata/product_list", ok);
    }
    void TearDown() override { fs::remove_all(root); }

    Result<VkmRestClient> build() {
        auto result = rt.block_on(build_vkm_rest_client(endpoint));
        EXPECT_TRUE(result);
        return std::move(result).value();
    }
    // The built client reaches the server (over the trust it was built with).
    bool client_works(const VkmRestClient& client) {
        auto reply = rt.block_on(
            vkm_rest_get(client, join_vkm_url(endpoint, "/user/metadata/product_list"), "t"));
        return reply && *reply;
    }
    std::size_t downloads() const { return sim.request_count("/tls/certificate"); }

    async::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};
    VkmSim sim;
    fs::path root;
    std::optional<ScopedVar> cache_var;
    std::optional<ScopedVar> refresh_var;
    NetworkEndpoint endpoint;
    VkmCertificatePaths paths;
};

TEST_F(VkmPinnedClient, FirstUseThenThePinAlone) {
    // Empty cache: one unverified download, both files written, the client trusts it.
    auto first = build();
    ASSERT_TRUE(first) << first.error().error_msg;
    EXPECT_EQ(downloads(), 1u);
    const auto der = sim.certificate().der;
    EXPECT_EQ(tessaro_test::read_file(paths.certificate_path), der);
    EXPECT_EQ(tessaro_test::read_file(paths.thumbprint_path),
              vkm_certificate_thumbprint(der) + "\n");
    EXPECT_TRUE(client_works(*first));

    // Valid cache, server unchanged: one confirming request, files untouched.
    const auto written = fs::last_write_time(paths.certificate_path);
    auto second = build();
    ASSERT_TRUE(second) << second.error().error_msg;
    EXPECT_EQ(downloads(), 2u);
    EXPECT_EQ(fs::last_write_time(paths.certificate_path), written);
    EXPECT_TRUE(client_works(*second));

    // The server swaps its certificate: the handshake against the pin fails, and that is the pin
    // error, naming the address and both certificates; nothing is downloaded and the pair stays.
    sim.swap_certificate(make_sim_certificate());
    auto swapped = build();
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().error_code, "VKM1205");
    EXPECT_EQ(
        swapped.error().error_msg,
        "VKM server certificate pin mismatch for https://127.0.0.1:" + std::to_string(sim.port()) +
            ". Expected pinned SHA-256 " + vkm_certificate_thumbprint(der) + ", got " +
            vkm_certificate_thumbprint(sim.certificate().der) +
            ". The IP endpoint pin must refresh from /tls/certificate and pass SAN "
            "validation before reconnecting.");
    // The message stays for the logs; the key gives the user the page's own text of it.
    EXPECT_EQ(swapped.error().error_key, "VKM1205.certificateChanged");
    EXPECT_EQ(downloads(), 2u);
    EXPECT_EQ(tessaro_test::read_file(paths.certificate_path), der);
    EXPECT_FALSE(client_works(*first));  // a client pinned to the old certificate refuses too

    // With the refresh flag on, the new certificate is downloaded, checked and pinned.
    ScopedVar refresh(kVkmCertRefreshVariable, " TRUE ");
    auto refreshed = build();
    ASSERT_TRUE(refreshed) << refreshed.error().error_msg;
    EXPECT_EQ(tessaro_test::read_file(paths.certificate_path), sim.certificate().der);
    EXPECT_TRUE(client_works(*refreshed));
}

TEST_F(VkmPinnedClient, ServedCertificateDiffersFromThePin) {
    ASSERT_TRUE(build());
    const auto other = make_sim_certificate().der;
    sim.serve_other_certificate(other);
    auto result = build();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_code, "VKM1205");
    EXPECT_EQ(result.error().error_msg,
              "VKM server certificate pin mismatch. Expected pinned SHA-256 " +
                  vkm_certificate_thumbprint(sim.certificate().der) + ", got " +
                  vkm_certificate_thumbprint(other) +
                  ". The IP endpoint pin must refresh from /tls/certificate and pass SAN "
                  "validation before reconnecting.");
}

TEST_F(VkmPinnedClient, BootstrapRefusals) {
    SimCertificateOptions wrong_ip;
    wrong_ip.ip_sans = {"10.0.0.6"};
    wrong_ip.dns_sans = {"vkm.example.com"};
    SimCertificateOptions dns_only;
    dns_only.ip_sans = {};
    dns_only.dns_sans = {"localhost"};
    SimCertificateOptions no_san;
    no_san.without_san = true;
    SimCertificateOptions twice;
    twice.san_twice = true;
    const std::string url = "https://127.0.0.1:" + std::to_string(sim.port()) + "/tls/certificate";
    struct Row {
        const char* name;
        SimCertificateReply reply;
        std::optional<SimCertificateOptions> served;  // another certificate in the body
        std::string code;
        std::string message;  // a prefix when it ends with ": "
    };
    const Row rows[] = {
        {"404", SimCertificateReply::not_found, std::nullopt, "VKM1201",
         "failed to download VKM bootstrap certificate from " + url + ": HTTP 404 Not Found"},
        {"empty", SimCertificateReply::empty, std::nullopt, "VKM1202",
         "VKM bootstrap certificate response was empty"},
        {"PEM", SimCertificateReply::pem, std::nullopt, "VKM1206",
         "failed to parse VKM certificate for SAN validation: "},
        {"garbage", SimCertificateReply::garbage, std::nullopt, "VKM1206",
         "failed to parse VKM certificate for SAN validation: "},
        {"wrong IP", SimCertificateReply::der, wrong_ip, "VKM1206",
         "VKM certificate SAN does not include configured IP 127.0.0.1"},
        {"DNS only", SimCertificateReply::der, dns_only, "VKM1206",
         "VKM certificate SAN does not include configured IP 127.0.0.1"},
        {"no SAN", SimCertificateReply::der, no_san, "VKM1206",
         "VKM certificate is missing Subject Alternative Name for IP 127.0.0.1"},
        {"SAN twice", SimCertificateReply::der, twice, "VKM1206",
         "failed to read VKM certificate SAN extension: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim.set_certificate_reply(row.reply);
        sim.serve_other_certificate(
            row.served ? std::optional(make_sim_certificate(*row.served).der) : std::nullopt);
        auto result = build();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().error_code, row.code);
        if (row.message.ends_with(": "))
            EXPECT_TRUE(result.error().error_msg.starts_with(row.message))
                << result.error().error_msg;
        else
            EXPECT_EQ(result.error().error_msg, row.message);
        EXPECT_FALSE(fs::exists(paths.certificate_path));  // nothing saved
        EXPECT_FALSE(fs::exists(paths.thumbprint_path));
    }

    // With the refresh flag on and a valid pair, a new certificate that fails the identity check
    // leaves the old pair.
    sim.set_certificate_reply(SimCertificateReply::der);
    sim.serve_other_certificate(std::nullopt);
    ASSERT_TRUE(build());
    const auto kept = tessaro_test::read_file(paths.certificate_path);
    ScopedVar refresh(kVkmCertRefreshVariable, "1");
    sim.serve_other_certificate(make_sim_certificate(wrong_ip).der);
    auto refused = build();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "VKM1206");
    EXPECT_EQ(tessaro_test::read_file(paths.certificate_path), kept);
}

TEST_F(VkmPinnedClient, CacheStates) {
    ASSERT_TRUE(build());
    EXPECT_EQ(downloads(), 1u);

    // An upper-case thumbprint with CR LF is the same pin.
    std::string upper = vkm_certificate_thumbprint(sim.certificate().der);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::ofstream(paths.thumbprint_path, std::ios::trunc) << upper << "\r\n";
    ASSERT_TRUE(build());
    EXPECT_EQ(downloads(), 2u);

    // Digits of another certificate: VKM1205 from the stored pair, nothing downloaded.
    std::ofstream(paths.thumbprint_path, std::ios::trunc)
        << vkm_certificate_thumbprint("other") << "\n";
    auto mismatch = build();
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().error_code, "VKM1205");
    EXPECT_EQ(downloads(), 2u);
}

// What reaches the back end through each way in while only one file of the pair is left.
enum class WayIn { login, ws_connector, ws_session };

// One file of a pinned pair gone (a partial clean-up, or a worker killed between the two writes of
// a save) while a man in the middle presents another certificate at the address: whichever way
// in, the cache is the damaged-cache error, nothing is downloaded or pinned anew, and the password
// never leaves.
TEST_F(VkmPinnedClient, ALoneFileIsTheDamagedCacheErrorNeverAFirstUse) {
    const std::string incomplete =
        "incomplete pinned VKM certificate cache for https://127.0.0.1:" +
        std::to_string(sim.port());
    struct Row {
        const char* name;
        bool keep_certificate;  // else the thumbprint is the file left
        WayIn way;
    };
    const Row rows[] = {
        {"certificate alone, login", true, WayIn::login},
        {"thumbprint alone, login", false, WayIn::login},
        {"certificate alone, websocket connector", true, WayIn::ws_connector},
        {"thumbprint alone, websocket connector", false, WayIn::ws_connector},
        {"certificate alone, session preparation", true, WayIn::ws_session},
        {"thumbprint alone, session preparation", false, WayIn::ws_session},
    };
    namespace login = tessaro::adapters::vkm::services::session::login_service;
    namespace session_ws = tessaro::adapters::vkm::services::session::ws;
    sim.set_user("trader", {"s3cret", {"A1"}});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(paths.directory);
        ASSERT_TRUE(build());
        sim.swap_certificate(make_sim_certificate());
        const fs::path left = row.keep_certificate ? paths.certificate_path : paths.thumbprint_path;
        const fs::path gone = row.keep_certificate ? paths.thumbprint_path : paths.certificate_path;
        const std::string kept = tessaro_test::read_file(left);
        fs::remove(gone);
        sim.clear_requests();

        ozmira_shared::Result<void> outcome;
        switch (row.way) {
            case WayIn::login: {
                ozmira_shared::nats::nats_payload::AuthLoginRequest request;
                request.username = "trader";
                request.password = "s3cret";
                auto reply = rt.block_on(login::vkm_login_exchange(endpoint, request));
                ASSERT_TRUE(reply);
                if (!*reply) outcome = ozmira_shared::Err(reply->error());
                break;
            }
            case WayIn::ws_connector: {
                auto built = rt.block_on(build_vkm_ws_tls_connector(endpoint));
                ASSERT_TRUE(built);
                if (!*built) outcome = ozmira_shared::Err(built->error());
                break;
            }
            case WayIn::ws_session: {
                auto prepared = rt.block_on(session_ws::prepare_vkm_ws_tls_connector(endpoint));
                ASSERT_TRUE(prepared);
                if (!*prepared) outcome = ozmira_shared::Err(prepared->error());
                break;
            }
        }
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().error_code, "VKM1203");
        EXPECT_EQ(outcome.error().error_msg, incomplete);
        EXPECT_TRUE(sim.requests().empty()) << sim.requests().front().target;
        EXPECT_EQ(tessaro_test::read_file(left), kept);
        EXPECT_FALSE(fs::exists(gone));
    }

    // The refresh flag is the user's word that the address is trusted again: a whole new pair.
    ScopedVar refresh(kVkmCertRefreshVariable, "1");
    ASSERT_TRUE(build());
    EXPECT_EQ(tessaro_test::read_file(paths.certificate_path), sim.certificate().der);
    EXPECT_EQ(tessaro_test::read_file(paths.thumbprint_path),
              vkm_certificate_thumbprint(sim.certificate().der) + "\n");
}

// Saves `der` in a child process traced system call by system call, and kills it (SIGKILL) as it
// enters its rename number `kill_at_rename` (1 or 2), before that rename happens: a worker that
// dies at that point of the save. 0 lets the save finish. Answers whether the child ended so.
bool save_killed_at_rename(const VkmCertificatePaths& paths, const std::string& der,
                           int kill_at_rename) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        ::_exit(save_pinned_vkm_certificate(paths, der) ? 0 : 3);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return false;
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int renames = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) != 0) return false;
        if (::waitpid(child, &status, 0) != child) return false;
        if (WIFEXITED(status)) return kill_at_rename == 0 && WEXITSTATUS(status) == 0;
        if (WIFSIGNALED(status)) return false;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;  // a signal stop, not a call
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) return false;
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
        const auto number = static_cast<long>(info.entry.nr);
        bool rename = number == SYS_renameat2;
#ifdef SYS_renameat
        rename = rename || number == SYS_renameat;
#endif
#ifdef SYS_rename
        rename = rename || number == SYS_rename;
#endif
        if (!rename || ++renames != kill_at_rename) continue;
        ::kill(child, SIGKILL);
        return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
               WTERMSIG(status) == SIGKILL;
    }
}

// A save lands the certificate, then the thumbprint, each by a rename. A worker killed before the
// second rename leaves one file of the pair: the next build reports the damaged cache and sends
// nothing, never taking it for an empty cache to pin anew. Killed before the first, a first use
// leaves nothing pinned (and the next build pins for the first time).
TEST_F(VkmPinnedClient, AKillBetweenTheTwoWritesIsNeverAFirstUse) {
    const std::string served = sim.certificate().der;
    const std::string earlier = make_sim_certificate().der;
    const std::string incomplete =
        "incomplete pinned VKM certificate cache for https://127.0.0.1:" +
        std::to_string(sim.port());
    struct Row {
        const char* name;
        bool pinned_before;
        int kill_at_rename;
        bool damaged;  // else the build succeeds with the served certificate pinned
    };
    const Row rows[] = {
        {"first use, killed before the certificate lands", false, 1, false},
        {"first use, killed between the two renames", false, 2, true},
        {"first use, not killed", false, 0, false},
        {"replacing, killed before the certificate lands", true, 1, true},
        {"replacing, killed between the two renames", true, 2, true},
        {"replacing, not killed", true, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(paths.directory);
        if (row.pinned_before) {
            ASSERT_TRUE(save_pinned_vkm_certificate(paths, earlier));
        }
        ASSERT_TRUE(save_killed_at_rename(paths, served, row.kill_at_rename));
        sim.clear_requests();
        auto built = rt.block_on(build_vkm_rest_client(endpoint));
        ASSERT_TRUE(built);
        if (row.damaged) {
            ASSERT_FALSE(*built);
            EXPECT_EQ(built->error().error_code, "VKM1203");
            EXPECT_EQ(built->error().error_msg, incomplete);
            EXPECT_TRUE(sim.requests().empty());
        } else {
            ASSERT_TRUE(*built) << built->error().error_msg;
            EXPECT_EQ(downloads(), 1u);  // the first download, or the pin's confirmation
            EXPECT_EQ(tessaro_test::read_file(paths.certificate_path), served);
            EXPECT_EQ(tessaro_test::read_file(paths.thumbprint_path),
                      vkm_certificate_thumbprint(served) + "\n");
        }
    }
}

TEST_F(VkmPinnedClient, EndpointsOutsideThePinnedFlow) {
    {
        // A host name: the public roots, no cache file, no request.
        auto by_name = rt.block_on(build_vkm_rest_client(NetworkEndpoint{"localhost", sim.port()}));
        ASSERT_TRUE(by_name && *by_name);
        EXPECT_EQ((*by_name)->trust, VkmTrust::system_roots);
        EXPECT_EQ(downloads(), 0u);
        EXPECT_FALSE(fs::exists(paths.directory));
    }
    {
        // No cache folder can be named: IP endpoints fail, host names do not.
        ScopedVar a("OZMIRA_VKM_TLS_CERT_CACHE_DIR", nullptr), b("APPDATA", nullptr),
            c("HOME", nullptr);
        auto ip = build();
        ASSERT_FALSE(ip);
        EXPECT_EQ(ip.error().error_code, "VKM1203");
        EXPECT_EQ(ip.error().error_msg, "cannot resolve local VKM certificate cache directory");
        auto by_name = rt.block_on(build_vkm_rest_client(NetworkEndpoint{"localhost", sim.port()}));
        EXPECT_TRUE(by_name && *by_name);
    }
    {
        // Plain http to a loopback address runs the pinned flow in clear.
        VkmSim plain({.plain_http = true});
        const NetworkEndpoint over_http{plain.base_url(), 8443};
        auto built = rt.block_on(build_vkm_rest_client(over_http));
        ASSERT_TRUE(built && *built) << (*built).error().error_msg;
        EXPECT_EQ(plain.request_count("/tls/certificate"), 1u);
        EXPECT_TRUE(fs::exists(vkm_cert_cache_paths(over_http, root / "cache").thumbprint_path));
    }
    {
        // Plain http anywhere else is refused before a byte is sent.
        const NetworkEndpoint remote{"http://10.0.0.5:9000", 8443};
        auto refused = rt.block_on(build_vkm_rest_client(remote));
        ASSERT_TRUE(refused);
        ASSERT_FALSE(*refused);
        EXPECT_EQ(refused->error().error_code, "VKM1201");
        EXPECT_EQ(
            refused->error().error_msg,
            "failed to download VKM bootstrap certificate from "
            "http://10.0.0.5:9000/tls/certificate: plain http is allowed only to a loopback host");
        EXPECT_FALSE(fs::exists(vkm_cert_cache_paths(remote, root / "cache").certificate_path));
    }
}

TEST(VkmRefreshFlag, Values) {
    const std::pair<const char*, bool> rows[] = {{"TRUE ", true}, {"1", true},  {" on", true},
                                                 {"Yes", true},   {"2", false}, {"", false},
                                                 {nullptr, false}};
    for (const auto& [value, on] : rows) {
        ScopedVar var(kVkmCertRefreshVariable, value);
        EXPECT_EQ(env_flag_enabled(kVkmCertRefreshVariable), on) << (value ? value : "unset");
    }
}

}  // namespace
