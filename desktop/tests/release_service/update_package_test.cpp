// An offered update's package: downloaded from the release server with its progress in order,
// verified before it takes its name, refused and deleted when its signature does not check out;
// and the installer runner.
#include "services/general_services/update_package.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/app_context/app_configuration.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "release_sim.hpp"

namespace ozmira_halvo::services::general_services {
namespace {

namespace codec = ozmira_shared::codec;
namespace fs = std::filesystem;

// Downloads an offered update from a simulated release server and checks the returned path, the
// event texts and what is left in the updates folder; the last test runs small shell scripts in
// place of an installer. PackageServer holds the server, the folder and the runtime. A test
// creates the updates folder, serves a reply under kPath, makes an offer with update() and hands
// it to download(), which blocks and adds the events to `events`.
const std::string kProduct = "Ozmira Halvo";
// The plain form of the last part of kPath. The signature is made for this name, and the package
// is expected under it, space included.
const std::string kName = "Ozmira Halvo_0.3.2_x64_en-US.msi";
const std::string kPath = "/halvo/v3/vkm-terminal/vesk/Ozmira%20Halvo_0.3.2_x64_en-US.msi";

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct PackageServer {
    ozmira_sim::ReleaseSim sim{std::string(lib::app_context::built_release_host())};
    ozmira_shared::testing::TempFolder folder;
    ozmira_shared::async::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
    // 300,003 bytes: in pieces of 50,000 that makes six full ones and a last one of 3.
    std::string package = std::string(300'000, 'p') + "end";
    // The JSON texts in order of arrival. They add up over all downloads of one server, so a
    // second download does not start from an empty list.
    std::vector<std::string> events;

    PackageServer() { sim.write_authority(folder.path() / "authority.pem"); }

    // A complete offer of 0.3.2 to an installation at 0.3.1. Only the signature varies between
    // tests, so a refusal depends on it or on the served reply.
    std::shared_ptr<OfferedUpdate> update(std::string signature) {
        auto offered = std::make_shared<OfferedUpdate>();
        offered->product = kProduct;
        offered->version = "0.3.2";
        offered->current_version = "0.3.1";
        offered->download_url =
            "https://" + std::string(lib::app_context::built_release_host()) + kPath;
        offered->signature = std::move(signature);
        offered->pubkey = ozmira_sim::test_signer_public_key();
        offered->client_options.extra_ca_file = folder.path() / "authority.pem";
        offered->client_options.connect_address = sim.connect_address();
        return offered;
    }

    ozmira_shared::Result<fs::path, std::string> download(
        const std::shared_ptr<OfferedUpdate>& offered) {
        // The outer result is the runtime's, the inner one the download's: either the package's
        // path or an error text.
        auto done = runtime.block_on(download_offered_update(
            *offered, folder.path() / "updates",
            [this](std::string json) { events.push_back(std::move(json)); }));
        EXPECT_TRUE(done);
        return std::move(*done);
    }
};

TEST(OfferedUpdatePackage, DownloadedWithProgressInOrderAndVerifiedBeforeItIsKept) {
    PackageServer server;
    fs::create_directories(server.folder.path() / "updates");
    ozmira_sim::ReleaseSimReply reply;
    reply.body = server.package;
    reply.piece_bytes = 50'000;
    server.sim.serve(kPath, reply);
    auto offered = server.update(ozmira_sim::sign_release_file(kName, server.package));
    const auto package = server.download(offered);
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(*package, server.folder.path() / "updates" / kName);
    EXPECT_EQ(read(*package), server.package);

    // The least possible is Started, one Progress and Finished. Stopping here on fewer also keeps
    // front() and back() from reading an empty list.
    ASSERT_GE(server.events.size(), 3u);
    EXPECT_EQ(server.events.front(), R"({"data":{"contentLength":300003},"event":"Started"})");
    EXPECT_EQ(server.events.back(), R"({"event":"Finished"})");
    // Each chunkLength is the size of one chunk and not a running total, so the events between the
    // first and the last must add up to 300,003.
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i + 1 < server.events.size(); ++i) {
        const auto event = codec::parse_value(server.events[i]);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->find("event")->as_string(), "Progress");
        sum += event->find("data")->find("chunkLength")->as_unsigned();
    }
    EXPECT_EQ(sum, server.package.size());
    for (const auto& entry : fs::directory_iterator(server.folder.path() / "updates")) {
        EXPECT_EQ(entry.path().filename(), kName) << "no temporary file is left";
    }
}

TEST(OfferedUpdatePackage, APackageThatFailsItsCheckNeverTakesItsName) {
    PackageServer server;
    fs::create_directories(server.folder.path() / "updates");
    ozmira_sim::ReleaseSimReply reply;
    reply.body = server.package;
    server.sim.serve(kPath, reply);
    // Signed over other bytes: the file as served does not match.
    auto offered = server.update(ozmira_sim::sign_release_file(kName, server.package + "x"));
    const auto refused = server.download(offered);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The signature verification failed");
    EXPECT_TRUE(fs::is_empty(server.folder.path() / "updates"));
    // The bytes did arrive, but Finished is not sent for a package that was refused.
    EXPECT_NE(server.events.back(), R"({"event":"Finished"})");

    // Serving the same path again replaces the earlier reply. The signature is a matching one this
    // time, so the 404 alone stops the download.
    ozmira_sim::ReleaseSimReply missing;
    missing.status = 404;
    server.sim.serve(kPath, missing);
    offered = server.update(ozmira_sim::sign_release_file(kName, server.package));
    EXPECT_EQ(server.download(offered).error(), "HTTP 404 Not Found");
    EXPECT_TRUE(fs::is_empty(server.folder.path() / "updates"));
}

TEST(UpdateInstaller, TheRunnerGetsThePackageAsItsOneArgument) {
    ozmira_shared::testing::TempFolder folder;
    const auto record = folder.path() / "argument";
    const auto runner = folder.path() / "installer";
    // The script writes its first argument and the number of arguments. The package name contains
    // a space, so a path split at it would show as a count of 2. The unnamed stream closes the
    // script before it is run.
    std::ofstream(runner) << "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$#\" > '" << record.string()
                          << "'\n";
    // A file made by a stream is not executable, so the permission has to be added before the
    // script can run.
    fs::permissions(runner, fs::perms::owner_all);
    const fs::path package = folder.path() / "Ozmira Halvo_0.3.2_x64_en-US.msi";
    ASSERT_TRUE(run_update_installer(runner.string(), package));
    EXPECT_EQ(read(record), package.string() + "|1");

    // An empty runner gives an error before any package is opened by it.
    EXPECT_EQ(run_update_installer("", package).error(), "no installer for this platform");
    // Truncating keeps the file and its permissions, so the new script can run without setting
    // them again.
    std::ofstream(runner, std::ios::trunc) << "#!/bin/sh\nexit 3\n";
    // A runner that starts but exits with a code other than 0 is a failure, and the code, here 3,
    // appears in the text.
    EXPECT_EQ(run_update_installer(runner.string(), package).error(),
              "the installer failed: exit code: 3");
}

}  // namespace
}  // namespace ozmira_halvo::services::general_services
