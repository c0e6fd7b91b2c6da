// The pinned certificate cache on real files, and the identity check against real certificates.
#include "adapters/vkm/infra/rest/pin_cache.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "ozmira_shared/platform/private_folder.hpp"
#include "sim_certificate.hpp"

namespace {
namespace fs = std::filesystem;
using namespace tessaro::adapters::vkm::infra::rest;
using ozmira_sim::make_sim_certificate;
using ozmira_sim::SimCertificateOptions;

// Sets (or unsets) environment variables for one test and puts them back afterwards.
class ScopedEnv {
public:
    // A null value unsets the variable. The old value is saved on the first call for a name, so
    // setting the same name twice still brings back what was there before the test.
    void set(const char* name, const char* value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            // The value is copied into a string because a later setenv or unsetenv may invalidate
            // the pointer getenv returned.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // An empty optional means the variable did not exist and must be unset again. Restoring it as
    // an empty string would not be the same: the cache folder lookup treats empty and unset
    // differently.
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Binary mode keeps certificate bytes and line ends as stored. A file that cannot be opened reads
// as an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next step reads it. Old content is replaced.
void write_file(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

class VkmPinCache : public ::testing::Test {
protected:
    void SetUp() override {
        // The cache folder is a child that does not exist yet, so a save has to create it itself.
        // TearDown removes the parent and with it whatever the test left.
        dir =
            ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-pin-").value() /
            "cache";
    }
    void TearDown() override { fs::remove_all(dir.parent_path()); }

    fs::path dir;
    NetworkEndpoint endpoint{"127.0.0.1", 8443};
};

TEST(VkmPinCacheNames, StemAndPaths) {
    struct Row {
        NetworkEndpoint endpoint;
        const char* stem;
    };
    const Row rows[] = {
        {{"10.0.0.5", 8443}, "https___10_0_0_5_8443"},
        {{"http://10.0.0.5:9000/", 8443}, "http___10_0_0_5_9000"},
        {{"[FE80::1]", 8443}, "https____fe80__1__8443"},
        {{"//", 0}, "https"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.endpoint.ip);
        EXPECT_EQ(vkm_cert_cache_stem(row.endpoint), row.stem);
        const auto paths = vkm_cert_cache_paths(row.endpoint, "/d");
        EXPECT_EQ(paths.certificate_path, fs::path("/d") / (std::string(row.stem) + ".cer"));
        EXPECT_EQ(paths.thumbprint_path, fs::path("/d") / (std::string(row.stem) + ".sha256"));
    }
}

TEST(VkmPinCacheNames, CacheFolderFromTheEnvironment) {
    struct Row {
        const char* override_dir;
        const char* appdata;
        const char* home;
        std::optional<fs::path> expected;  // none: VKM1203
    };
    // The override comes first, then APPDATA, then HOME. An override that is set but empty still
    // wins and gives an empty path; a null one falls through to the next variable. The folder
    // under HOME has a leading dot, the one under APPDATA has none.
    const Row rows[] = {
        {"/o", "/a", "/h", fs::path("/o")},
        {"", "/a", "/h", fs::path("")},
        {nullptr, "/a", "/h", fs::path("/a/ozmira-halvo/vkm_tls")},
        {nullptr, nullptr, "/h", fs::path("/h/.ozmira-halvo/vkm_tls")},
        {nullptr, nullptr, nullptr, std::nullopt},
    };
    for (const auto& row : rows) {
        // Declared inside the loop, so the variables are restored before the next row sets its
        // own.
        ScopedEnv env;
        env.set("OZMIRA_VKM_TLS_CERT_CACHE_DIR", row.override_dir);
        env.set("APPDATA", row.appdata);
        env.set("HOME", row.home);
        const auto dir = vkm_cert_cache_dir();
        if (row.expected) {
            ASSERT_TRUE(dir);
            EXPECT_EQ(*dir, *row.expected);
        } else {
            ASSERT_FALSE(dir);
            EXPECT_EQ(dir.error().error_code, "VKM1203");
            EXPECT_EQ(dir.error().error_msg,
                      "cannot resolve local VKM certificate cache directory");
            EXPECT_FALSE(dir.error().error_key);
        }
    }
}

TEST(VkmPinCacheIdentity, SubjectAlternativeNames) {
    SimCertificateOptions other_ip;
    other_ip.ip_sans = {"10.0.0.6"};
    other_ip.dns_sans = {"vkm.example.com"};
    SimCertificateOptions dns_only;
    dns_only.ip_sans = {};
    dns_only.dns_sans = {"vkm.example.com"};
    SimCertificateOptions no_san;
    no_san.without_san = true;
    SimCertificateOptions twice;
    twice.san_twice = true;
    SimCertificateOptions v4_only;
    v4_only.ip_sans = {"127.0.0.1"};
    const auto standard = make_sim_certificate().der;

    struct Row {
        const char* ip;
        std::string der;
        std::string message;  // empty: passes
    };
    const Row rows[] = {
        {"127.0.0.1", standard, ""},
        {"https://[::1]:8443/", standard, ""},
        {"[::1]", make_sim_certificate(v4_only).der,
         "VKM certificate SAN does not include configured IP ::1"},
        {"10.0.0.5", make_sim_certificate(other_ip).der,
         "VKM certificate SAN does not include configured IP 10.0.0.5"},
        {"127.0.0.1", make_sim_certificate(dns_only).der,
         "VKM certificate SAN does not include configured IP 127.0.0.1"},
        {"127.0.0.1", make_sim_certificate(no_san).der,
         "VKM certificate is missing Subject Alternative Name for IP 127.0.0.1"},
        {"127.0.0.1", make_sim_certificate(twice).der,
         "failed to read VKM certificate SAN extension: "},
        {"127.0.0.1", make_sim_certificate().pem,
         "failed to parse VKM certificate for SAN validation: "},
        {"127.0.0.1", "garbage", "failed to parse VKM certificate for SAN validation: "},
        {"vkm.example.com", "garbage", ""},  // host names are not checked here
        {"10.0.0.5:99999", "garbage", ""},
        {" // ", standard, "cannot validate VKM certificate identity: endpoint host is empty"},
    };
    for (const auto& row : rows) {
        // The inner parentheses make a std::string first, since two C strings cannot be added.
        SCOPED_TRACE(row.ip + (" / " + row.message));
        const auto result = check_vkm_certificate_san(NetworkEndpoint{row.ip, 8443}, row.der);
        if (row.message.empty()) {
            EXPECT_TRUE(result);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().error_code, "VKM1206");
        // A message ending in a colon and a blank is a prefix. What follows is detail whose
        // wording is not fixed here, so the test asks just that there is some.
        if (row.message.ends_with(": ")) {
            EXPECT_TRUE(result.error().error_msg.starts_with(row.message))
                << result.error().error_msg;
            EXPECT_GT(result.error().error_msg.size(), row.message.size());
        } else {
            EXPECT_EQ(result.error().error_msg, row.message);
        }
    }
}

TEST_F(VkmPinCache, SaveWritesAPrivatePairAndLoadChecksIt) {
    const auto cert = make_sim_certificate().der;
    const auto paths = vkm_cert_cache_paths(endpoint, dir);
    const auto saved = save_pinned_vkm_certificate(paths, cert);
    ASSERT_TRUE(saved) << saved.error().error_msg;
    EXPECT_EQ(saved->thumbprint, vkm_certificate_thumbprint(cert));
    EXPECT_EQ(read_file(paths.certificate_path), cert);
    // The thumbprint file holds the digits and one line feed, nothing else.
    EXPECT_EQ(read_file(paths.thumbprint_path), saved->thumbprint + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the new folder must be open to
    // its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Loading has three outcomes: an error, success with an empty optional when there is no cache,
    // and success with the pair. That is why both levels are checked before the pair is read.
    const auto loaded = load_pinned_vkm_certificate_cache(endpoint, dir);
    ASSERT_TRUE(loaded) << loaded.error().error_msg;
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->certificate, cert);
    EXPECT_EQ((*loaded)->thumbprint, saved->thumbprint);
}

TEST_F(VkmPinCache, StoredPairs) {
    const auto cert = make_sim_certificate().der;
    // Two calls with the same options must give different certificates, or the mismatch row below
    // would hold a matching pair.
    const auto other = make_sim_certificate().der;
    const auto thumb = vkm_certificate_thumbprint(cert);
    std::string upper = thumb;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    SimCertificateOptions wrong_ip;
    wrong_ip.ip_sans = {"10.9.9.9"};
    const auto foreign = make_sim_certificate(wrong_ip).der;

    struct Row {
        const char* name;
        std::optional<std::string> cer;
        std::optional<std::string> sha;
        std::string code;  // empty: loads; "none": no cache
        std::string message;
    };
    // One file without the other is an error, not an empty cache. The bytes ff fe cannot occur in
    // UTF-8, and they give the cache error rather than a pin mismatch. In the last row the
    // thumbprint does match its certificate, so just the identity check can refuse it: loading
    // repeats that check. That row also shows that the final line feed is optional.
    const Row rows[] = {
        {"neither file", std::nullopt, std::nullopt, "none", ""},
        {"valid pair", cert, thumb + "\n", "", ""},
        {"upper case with CR LF", cert, upper + "\r\n", "", ""},
        {"only the certificate", cert, std::nullopt, "VKM1203",
         "incomplete pinned VKM certificate cache for https://127.0.0.1:8443"},
        {"only the thumbprint", std::nullopt, thumb + "\n", "VKM1203",
         "incomplete pinned VKM certificate cache for https://127.0.0.1:8443"},
        {"another certificate's digits", cert, vkm_certificate_thumbprint(other) + "\n", "VKM1205",
         "VKM server certificate pin mismatch. Expected pinned SHA-256 " +
             vkm_certificate_thumbprint(other) + ", got " + thumb +
             ". The IP endpoint pin must refresh from /tls/certificate and pass SAN validation "
             "before reconnecting."},
        {"thumbprint not UTF-8", cert, "\xff\xfe", "VKM1203", ""},
        {"pair for another address", foreign, vkm_certificate_thumbprint(foreign), "VKM1206",
         "VKM certificate SAN does not include configured IP 127.0.0.1"},
    };
    const auto paths = vkm_cert_cache_paths(endpoint, dir);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(dir);
        // The folder exists in every row, so the "neither file" row tests missing files, not a
        // missing folder.
        fs::create_directories(dir);
        if (row.cer) write_file(paths.certificate_path, *row.cer);
        if (row.sha) write_file(paths.thumbprint_path, *row.sha);
        const auto loaded = load_pinned_vkm_certificate_cache(endpoint, dir);
        if (row.code == "none") {
            ASSERT_TRUE(loaded);
            EXPECT_FALSE(loaded->has_value());
        } else if (row.code.empty()) {
            ASSERT_TRUE(loaded) << loaded.error().error_msg;
            ASSERT_TRUE(loaded->has_value());
            EXPECT_EQ((*loaded)->thumbprint, thumb);
        } else {
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.error().error_code, row.code);
            // An empty message in a row that fails means the text is not compared, just the code.
            if (!row.message.empty()) {
                EXPECT_EQ(loaded.error().error_msg, row.message);
            }
            EXPECT_FALSE(loaded.error().error_key);
            EXPECT_FALSE(loaded.error().error_action);
        }
        // Loading never changes the files.
        EXPECT_EQ(fs::exists(paths.certificate_path), row.cer.has_value());
        EXPECT_EQ(fs::exists(paths.thumbprint_path), row.sha.has_value());
    }
}

TEST_F(VkmPinCache, SaveRefusesAFolderItCannotMakePrivate) {
    fs::create_directories(dir.parent_path());
    write_file(dir, "a file where the folder should be");
    // The content "x" is no certificate, but the expected error is the folder's, which comes up
    // before the content could matter.
    const auto saved = save_pinned_vkm_certificate(vkm_cert_cache_paths(endpoint, dir), "x");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().error_code, "VKM1203");
    EXPECT_TRUE(saved.error().error_msg.starts_with("failed to create VKM certificate cache " +
                                                    dir.string() + ": "))
        << saved.error().error_msg;
}

// A worker killed at any point of a save leaves the old pair, an incomplete one or the new one:
// never a certificate beside another certificate's thumbprint.
TEST_F(VkmPinCache, AKilledSaveNeverLeavesAMismatchedPair) {
    // Two certificates take turns, so a thumbprint left from the previous save would not match the
    // new certificate and would show up as a mismatch.
    const std::string certs[2] = {make_sim_certificate().der, make_sim_certificate().der};
    const auto paths = vkm_cert_cache_paths(endpoint, dir);
    // How long one save takes here, to spread the kills over a whole save.
    const auto started = std::chrono::steady_clock::now();
    // This save also puts a whole pair in place before the first round, so a kill interrupts a
    // replacement, not a first save.
    ASSERT_TRUE(save_pinned_vkm_certificate(paths, certs[0]));
    // The added 1 keeps the figure above zero, as it is used in a modulus below. A save of 400
    // microseconds gives 401, so the sleeps run from 0 to 801, about two saves long.
    const auto one_save = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - started)
                              .count() +
                          1;
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 60; ++round) {
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves by _exit or by the kill, so it does not return into the test framework
        // or run TearDown, which would delete the folder the parent is using.
        if (child == 0) {
            ::close(progress[0]);
            for (unsigned i = 0;; ++i) {
                if (!save_pinned_vkm_certificate(paths, certs[i % 2])) ::_exit(3);
                // One byte is written after each finished save, which lets the parent count saves
                // without looking at the files.
                if (::write(progress[1], "s", 1) != 1) ::_exit(4);
            }
        }
        ::close(progress[1]);
        // Let the child finish a random number of saves, then kill it inside the next one.
        const int saves = static_cast<int>(random() % 6);
        char byte;
        // The parent has closed its own writing end, so if the child exits early, read returns 0
        // and the assertion fails instead of waiting for ever.
        for (int i = 0; i < saves; ++i) ASSERT_EQ(::read(progress[0], &byte, 1), 1);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (2 * one_save)));
        ::kill(child, SIGKILL);
        int status = 0;
        // The child must be gone before the files are read, or its save could still be changing
        // them. A child that left through exit code 3 or 4 was not signalled and fails the next
        // check.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed: " << status;
        ::close(progress[0]);

        const auto loaded = load_pinned_vkm_certificate_cache(endpoint, dir);
        if (!loaded) {
            // A certificate beside the other one's thumbprint would load as VKM1205 and fail here.
            // The prefix check then rules out the other causes of VKM1203, such as an unreadable
            // thumbprint.
            EXPECT_EQ(loaded.error().error_code, "VKM1203") << loaded.error().error_msg;
            EXPECT_TRUE(loaded.error().error_msg.starts_with("incomplete"));
            // Saving again (as the refresh flag's bootstrap does) writes a whole pair.
            ASSERT_TRUE(save_pinned_vkm_certificate(paths, certs[0]));
        } else {
            // Each round starts from a whole pair, so an empty optional would mean that the save
            // had removed both files at once.
            ASSERT_TRUE(loaded->has_value());
            EXPECT_TRUE((*loaded)->certificate == certs[0] || (*loaded)->certificate == certs[1]);
        }
    }
}

}  // namespace
