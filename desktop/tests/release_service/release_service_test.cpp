// The update check and the release manifests against the release server on 127.0.0.1 (real TLS,
// its certificate for the release host signed by the test authority the client is given).
#include "services/general_services/release_service.hpp"

#include <gtest/gtest.h>

#include "lib/app_context/app_configuration.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "platform/shell/shell.hpp"
#include "release_sim.hpp"

namespace ozmira_halvo::services::general_services {
namespace {

namespace async = ozmira_shared::async;
using namespace std::chrono_literals;

// No test passes this path to the update check. The client works out the feed address itself, and
// the recorded requests are compared with this value.
const std::string kFeedPath = "/halvo/v3/vkm-terminal/vesk/latest.json";
// The folder the feed lies in. An installer address is accepted in this folder or in one of its
// build folders.
const std::string kFolder = "/halvo/v3/vkm-terminal/vesk/";

// The fixture for the tests below: a simulated server, a client set up to reach it, and the table
// that holds offers. A test first serves a reply for a path, then runs check or fetch, which block
// until the client's task is done. Each test builds its own instance, so request lists and held
// offers start empty. The members are destroyed in reverse order, so the runtime is gone before
// the folder with the authority file.
struct ReleaseServer {
    ozmira_sim::ReleaseSim sim{std::string(lib::app_context::built_release_host())};
    ozmira_shared::testing::TempFolder folder;
    infra::general::ReleaseHttpOptions options;
    async::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
    platform::shell::ResourceTable resources;
    lib::app_context::AppConfiguration configuration = lib::app_context::build_app_configuration();

    ReleaseServer() {
        // The authority file has to exist before a client is created from the options that name
        // it.
        sim.write_authority(folder.path() / "authority.pem");
        options.extra_ca_file = folder.path() / "authority.pem";
        // Addresses keep the real release host, so the certificate's name is still checked against
        // it. Just the connection itself is sent to the simulator.
        options.connect_address = sim.connect_address();
    }

    std::string on_host(const std::string& path) const {
        return "https://" + std::string(lib::app_context::built_release_host()) + path;
    }

    // The name in its decoded form, with a plain space. The addresses carry the same name with
    // %20, so a match shows that the client decodes the last part of the path before comparing.
    std::string installer_name(const std::string& version) const {
        return configuration.identity.product_name + "_" + version + "_x64_en-US.msi";
    }

    // A feed offering `version` for this platform, its installer beside the feed, signed for
    // `signed_name` (the right name unless given).
    void publish(const std::string& version, std::string extra = {}, std::string url = {},
                 std::string signed_name = {}) {
        // An empty url or signed_name stands for the right value, so a caller spells out just the
        // part it wants to be different.
        if (url.empty()) url = on_host(kFolder + "Ozmira%20Halvo_" + version + "_x64_en-US.msi");
        if (signed_name.empty()) signed_name = installer_name(version);
        // The signed bytes can be a dummy: the check reads the file name in the signature but does
        // not download the installer.
        const auto signature = ozmira_sim::sign_release_file(signed_name, "package");
        ozmira_sim::ReleaseSimReply reply;
        // The extra text is pasted in right after the version, so it must start with a comma and
        // hold whole JSON members, such as ,"notes":"Fixes".
        reply.body = R"({"version":")" + version + "\"" + extra +
                     R"(,"platforms":{"windows-x86_64":{"url":")" + url + R"(","signature":")" +
                     signature + R"("}}})";
        // Serving a path again replaces its reply, which lets one test publish 0.3.2 and then
        // 0.3.3.
        sim.serve(kFeedPath, reply);
    }

    // The result has three outcomes: an error, success with an empty optional when there is
    // nothing to offer, and success with the metadata of an offer. Tests therefore look at the
    // result first and at the optional inside it second.
    ozmira_shared::Result<std::optional<SignedUpdateMetadata>> check(
        const std::string& running = "0.3.1", std::uint64_t timeout_ms = 5000) {
        // block_on adds a layer of its own around the check's result. It is tested and removed
        // here, so the tests see just what the check returned.
        auto done = runtime.block_on(
            check_signed_update_with(configuration, running, timeout_ms, options, resources));
        EXPECT_TRUE(done);
        return std::move(*done);
    }

    // Unlike check, this takes the full address from the caller, so tests can pass one the client
    // must refuse.
    ozmira_shared::Result<std::string> fetch(const std::string& url) {
        auto done = runtime.block_on(fetch_release_json_with(url, options));
        EXPECT_TRUE(done);
        return std::move(*done);
    }
};

TEST(CheckSignedUpdate, ANewerSignedReleaseIsOfferedAndHeldForThePage) {
    ReleaseServer server;
    // The date has an offset and a fraction ending in zero: 18:30:00.250 at +02:00 must come out
    // as 16:30:00.25 in UTC.
    server.publish("0.3.2", R"(,"notes":"Fixes","pub_date":"2026-12-30T18:30:00.250+02:00")");
    const auto offered = server.check();
    ASSERT_TRUE(offered) << offered.error().error_msg;
    ASSERT_TRUE(*offered);
    EXPECT_EQ((*offered)->version, "0.3.2");
    EXPECT_EQ((*offered)->current_version, "0.3.1");
    EXPECT_EQ((*offered)->date, "2026-12-30T16:30:00.25+00:00");
    EXPECT_EQ((*offered)->body, "Fixes");
    // The page gets just the number rid, and the offer itself stays in the table. The cast is not
    // checked at run time, so rid must belong to an OfferedUpdate.
    const auto update =
        std::static_pointer_cast<OfferedUpdate>(server.resources.get((*offered)->rid));
    ASSERT_TRUE(update);
    // The address is kept in its escaped form, with %20, although the name was compared decoded.
    EXPECT_EQ(update->download_url, server.on_host(kFolder + "Ozmira%20Halvo_0.3.2_x64_en-US.msi"));
    EXPECT_EQ(update->pubkey, lib::app_context::built_updater_pubkey());

    // This feed has no notes and no date, to show how missing values are written.
    server.publish("0.3.3");
    const auto bare = server.check();
    ASSERT_TRUE(bare && *bare);
    // Date and body are left out of the JSON altogether, not written as null. The text is compared
    // whole, so the member names and their order count too.
    EXPECT_EQ(ozmira_shared::codec::write_text(**bare).value(),
              R"({"rid":)" + std::to_string((*bare)->rid) +
                  R"(,"currentVersion":"0.3.1","version":"0.3.3"})");
    // Two checks make two feed requests and nothing else: the installer is not touched until a
    // download is asked for.
    EXPECT_EQ(server.sim.requests(), (std::vector<std::string>{kFeedPath, kFeedPath}));
}

TEST(CheckSignedUpdate, NothingOfferedForTheSameAnOlderOrAnEarlierGenerationsVersion) {
    ReleaseServer server;
    // Pairs of running and offered version. The first three are equal, older, and a release
    // candidate, which ranks before its release. The last differs: 0.2.9 is newer than 0.2.8 and
    // is still not offered, so version order is not the only rule.
    const std::pair<const char*, const char*> cases[] = {
        {"0.3.1", "0.3.1"}, {"0.3.1", "0.3.0"}, {"0.3.1", "0.3.1-rc.1"}, {"0.2.8", "0.2.9"}};
    for (const auto& [running, offered] : cases) {
        server.publish(offered);
        const auto checked = server.check(running);
        // Nothing to offer is a success with an empty optional, not an error.
        ASSERT_TRUE(checked) << offered << ": " << checked.error().error_msg;
        EXPECT_FALSE(*checked) << offered << " offered to " << running;
    }
    // Numeric parts of a pre-release are compared as numbers. As text, rc.10 would sort before
    // rc.2 and the update would be missed.
    EXPECT_TRUE(is_offered_update_version("0.3.1-rc.2", "0.3.1-rc.10"));
    // Semantic versioning gives build metadata no rank, but here a build of 0.3.1 does count as
    // newer than plain 0.3.1.
    EXPECT_TRUE(is_offered_update_version("0.3.1", "0.3.1+build.2"));
    // Two builds must not each be offered to the other, or a client could swap between them
    // endlessly. The line leaves open which one ranks higher.
    EXPECT_FALSE(is_offered_update_version("0.3.1+build.2", "0.3.1+build.10") &&
                 is_offered_update_version("0.3.1+build.10", "0.3.1+build.2"));
}

// Each refusal keeps the boundary's key (the page shows its own text for it) and says in its
// message which rule refused the offer, for the updater's log.
TEST(CheckSignedUpdate, AnOfferOutsideTheTrustRulesIsTheGenerationBoundaryNamingTheRule) {
    ReleaseServer server;
    const std::string host_folder = server.on_host(kFolder);
    const std::string name = "Ozmira%20Halvo_0.3.2_x64_en-US.msi";
    const std::string expected = server.installer_name("0.3.2");
    // The message quotes the address as parsed, not as sent. In the parent folder case the feed
    // says vesk/../ and the message shows the path already resolved to /halvo/v3/vkm-terminal/,
    // which is also why the folder rule catches it.
    const auto untrusted = [](const std::string& url, const std::string& why) {
        return "untrusted update installer URL " + url + ": " + why;
    };
    // This signature is well formed, but its trusted comment has no file: item, so it vouches for
    // no name at all.
    ozmira_sim::SignOptions unnamed;
    unnamed.trusted_comment = "timestamp:1\thashed";
    // An empty signature means a correct one, so in those rows the address alone is at fault. In
    // the row with x%2F the escaped slash does not split the path: the folder rule passes and the
    // file name rule refuses.
    const struct {
        const char* name;
        std::string url;
        std::string signature;
        std::string message;
    } cases[] = {
        {"another host", "https://other.test" + kFolder + name, "",
         untrusted("https://other.test" + kFolder + name, "not on the update feed's host")},
        {"another port", server.on_host(":8443" + kFolder + name), "",
         untrusted(server.on_host(":8443" + kFolder + name), "not on the update feed's host")},
        {"plain http",
         "http://" + std::string(lib::app_context::built_release_host()) + kFolder + name, "",
         untrusted("http://" + std::string(lib::app_context::built_release_host()) + kFolder + name,
                   "not a plain https address (no user, password, query or fragment)")},
        {"another channel's folder", server.on_host("/halvo/v3/vkm/" + name), "",
         untrusted(server.on_host("/halvo/v3/vkm/" + name),
                   "not in the update feed's folder or one of its build folders")},
        {"a parent folder", host_folder + "../" + name, "",
         untrusted(server.on_host("/halvo/v3/vkm-terminal/" + name),
                   "not in the update feed's folder or one of its build folders")},
        {"a slash in the name", host_folder + "x%2F" + name, "",
         untrusted(host_folder + "x%2F" + name, "the file name is not " + expected)},
        {"another edition", host_folder + "Ozmira%20Halvo%20KQ_0.3.2_x64_en-US.msi", "",
         untrusted(host_folder + "Ozmira%20Halvo%20KQ_0.3.2_x64_en-US.msi",
                   "the file name is not " + expected)},
        {"another suffix", host_folder + "Ozmira%20Halvo_0.3.2_x64_en-US.exe", "",
         untrusted(host_folder + "Ozmira%20Halvo_0.3.2_x64_en-US.exe",
                   "the file name is not " + expected)},
        {"not an address", "//", "", "invalid update installer URL: relative URL without a base"},
        {"a damaged signature", host_folder + name, "not base64!", "invalid update signature: "},
        {"a signature of another file", host_folder + name,
         ozmira_sim::sign_release_file("other.msi", "package"),
         "update signature does not name " + expected},
        {"a signature naming no file", host_folder + name,
         ozmira_sim::sign_release_file("x", "package", unnamed),
         "update signature does not name " + expected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto signature =
            c.signature.empty() ? ozmira_sim::sign_release_file(expected, "package") : c.signature;
        ozmira_sim::ReleaseSimReply reply;
        reply.body = R"({"version":"0.3.2","platforms":{"windows-x86_64":{"url":")" + c.url +
                     R"(","signature":")" + signature + R"("}}})";
        server.sim.serve(kFeedPath, reply);
        const auto checked = server.check();
        // A refused offer is an error, unlike an old version, which gives an empty success.
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().error_code, "UPDATER_GENERATION_BLOCKED");
        EXPECT_EQ(checked.error().error_key, "UPDATER_GENERATION_BLOCKED");
        EXPECT_FALSE(checked.error().error_action);
        // A decoder's own text follows the damaged signature's step.
        EXPECT_EQ(checked.error().error_msg.substr(0, c.message.size()), c.message);
        EXPECT_NE(checked.error().error_msg, "Unknown error");
    }
    // All the cases share one resource table, so a single offer stored before its checks were
    // finished could show up here.
    EXPECT_EQ(server.resources.get(1), nullptr) << "no refused offer is held";
}

TEST(CheckSignedUpdate, FeedFailuresAreFetchFailuresWithoutKeyOrAction) {
    ReleaseServer server;
    ozmira_sim::ReleaseSimReply other_platform;
    // The version is newer and the JSON is valid, but there is no entry for this platform. That is
    // reported as an error and not as "no update".
    other_platform.body =
        R"({"version":"0.3.2","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})";
    server.sim.serve(kFeedPath, other_platform);
    auto checked = server.check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().error_code, "UPDATER_RELEASE_FETCH_FAILED");
    EXPECT_EQ(checked.error().error_msg,
              "the platform `windows-x86_64` was not found in the response `platforms` object");
    // These failures carry neither key nor action, while a failed fetch of a manifest, tested
    // below, has both.
    EXPECT_FALSE(checked.error().error_key);
    EXPECT_FALSE(checked.error().error_action);

    // 0 ms runs the check with 1 ms: a server that waits before answering misses it.
    ozmira_sim::ReleaseSimReply slow;
    // Two seconds is far beyond the 1 ms deadline, so the timeout does not depend on how fast the
    // machine is.
    slow.head_delay = 2s;
    slow.body = "{}";
    server.sim.serve(kFeedPath, slow);
    checked = server.check("0.3.1", 0);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().error_msg, "failed to fetch the update feed: operation timed out");
    // The wait is held between 1 ms and 30 s: 0 is raised to 1 ms, 45,000 is cut to 30,000, and
    // 12,345 passes unchanged.
    EXPECT_EQ(update_check_timeout(0), 1ms);
    EXPECT_EQ(update_check_timeout(45'000), 30'000ms);
    EXPECT_EQ(update_check_timeout(12'345), 12'345ms);
}

TEST(FetchReleaseJson, TheBodyOrTheStatusWithTheBodyNeverARedirect) {
    ReleaseServer server;
    const std::string path = "/halvo/v3/vkm-terminal/vesk/releases.json";
    const std::string url = server.on_host(path);
    ozmira_sim::ReleaseSimReply history;
    // The first string holds a valid two-byte character, the second a lone FF byte, which cannot
    // occur in UTF-8.
    history.body = "{\"releases\":[\"caf\xC3\xA9\",\"\xFF\"]}";
    server.sim.serve(path, history);
    const auto fetched = server.fetch(url);
    ASSERT_TRUE(fetched) << fetched.error().error_msg;
    // The bad byte becomes U+FFFD (EF BF BD) and the fetch still succeeds, so one damaged
    // character does not cost the whole history.
    EXPECT_EQ(*fetched, "{\"releases\":[\"caf\xC3\xA9\",\"\xEF\xBF\xBD\"]}");

    ozmira_sim::ReleaseSimReply missing;
    missing.status = 404;
    missing.body = "no such channel";
    server.sim.serve(path, missing);
    auto failed = server.fetch(url);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error_msg,
              "release manifest " + url + " returned HTTP 404 Not Found: no such channel");
    EXPECT_EQ(failed.error().error_key, "UPDATER_RELEASE_FETCH_FAILED");
    EXPECT_EQ(failed.error().error_action, "RETRY");

    // The target is an address the client would accept if asked for it directly, so the failure
    // comes from the redirect itself. With no body, the message ends after the colon.
    server.sim.redirect(path, server.on_host("/halvo/v3/vkm/releases.json"));
    failed = server.fetch(url);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error_msg, "release manifest " + url + " returned HTTP 302 Found: ");
    // One request each for the 200, 404 and 302 replies. A followed redirect would have made a
    // fourth.
    EXPECT_EQ(server.sim.requests().size(), 3u) << "the redirect was not followed";

    // This address is refused before a connection is made, so the request count below stays at
    // three.
    failed = server.fetch(server.on_host("/halvo/v3/kq/releases.json"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error_msg,
              "untrusted release manifest URL: " + server.on_host("/halvo/v3/kq/releases.json"));
    EXPECT_EQ(failed.error().error_action, "RETRY");
    EXPECT_EQ(server.sim.requests().size(), 3u);
}

// A body held in memory is bounded by its size as well as by the deadline: a server that sends
// (or announces) more than a feed or a history could hold is refused at the bound, long before
// the deadline would end it, whether the body is the answer or a failure's text.
TEST(ReleaseBodies, OneLargerThanTheLimitIsRefusedAtTheLimit) {
    ReleaseServer server;
    const std::string history = "/halvo/v3/vkm-terminal/vesk/releases.json";
    const std::string too_large = "response body larger than 8388608 bytes";
    const std::string feed_failed = "failed to fetch the update feed: " + too_large;
    // The body sent is copy_bytes times copies: 65,536 * 16,384 is 1 GiB, and 2,796,203 * 3 is
    // 8,388,609, one byte over the limit. Rows without a length show that received bytes are
    // counted, not just the announced size.
    const struct {
        const char* name;
        std::string path;
        unsigned status;
        bool without_length;
        std::size_t copy_bytes;
        std::uint64_t copies;
        std::string message;
    } cases[] = {
        {"a feed announcing a gigabyte", kFeedPath, 200, false, 65'536, 16'384, feed_failed},
        {"a feed of a gigabyte without a length", kFeedPath, 200, true, 65'536, 16'384,
         feed_failed},
        {"a feed one byte over, without a length", kFeedPath, 200, true, 2'796'203, 3, feed_failed},
        {"a history's failure page of a gigabyte", history, 404, false, 65'536, 16'384,
         "failed to fetch release manifest " + server.on_host(history) + ": " + too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ozmira_sim::ReleaseSimReply reply;
        reply.status = c.status;
        reply.without_length = c.without_length;
        reply.body = std::string(c.copy_bytes, ' ');
        // The simulator repeats one small copy, so the test does not have to hold a gigabyte
        // itself.
        reply.repeat = c.copies;
        server.sim.serve(c.path, reply);
        if (c.path == kFeedPath) {
            // This is the longest wait the check allows, so the size limit is reached before the
            // deadline.
            const auto checked = server.check("0.3.1", 30'000);
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().error_msg, c.message);
        } else {
            const auto fetched = server.fetch(server.on_host(history));
            ASSERT_FALSE(fetched);
            EXPECT_EQ(fetched.error().error_msg, c.message);
        }
    }

    // A body of exactly the limit is read whole.
    auto client = infra::general::ReleaseHttpClient::create({}, server.options);
    ASSERT_TRUE(client) << client.error();
    ozmira_sim::ReleaseSimReply whole;
    // 65,536 * 128 is exactly 8,388,608, so the limit itself is still allowed.
    whole.body = std::string(65'536, 'x');
    whole.repeat = 128;
    whole.without_length = true;
    server.sim.serve(history, whole);
    const auto url = infra::general::parse_release_url(server.on_host(history));
    ASSERT_TRUE(url);
    auto read = server.runtime.block_on(client->get(*url));
    ASSERT_TRUE(read);
    ASSERT_TRUE(*read) << read->error();
    EXPECT_EQ((*read)->body.size(), infra::general::kReleaseKeptBodyLimit);

    // A download's own body has no such bound; its failure's text has.
    whole.status = 500;
    // The reply is a gigabyte again, now with status 500, so its body is read as error text and
    // the limit applies.
    whole.repeat = 16'384;
    server.sim.serve(history, whole);
    infra::general::ReleaseDownloadHooks hooks;
    auto failed = server.runtime.block_on(client->download(*url, hooks));
    ASSERT_TRUE(failed);
    ASSERT_FALSE(*failed);
    // The client reports the bare reason. The words before it in the table's messages are added by
    // the check and the fetch.
    EXPECT_EQ(failed->error(), too_large);
}

// A server whose certificate the client has no authority for is not spoken to.
TEST(FetchReleaseJson, AnUntrustedCertificateFailsTheFetch) {
    ReleaseServer server;
    // The connection still goes to the simulator. Just the authority is taken away, so the
    // certificate is the one thing that can fail.
    server.options.extra_ca_file.reset();
    const auto failed = server.fetch(server.on_host("/halvo/v3/vkm/releases.json"));
    ASSERT_FALSE(failed);
    // Just this part of the message is compared, since the rest may hold further detail on the
    // failure.
    EXPECT_NE(failed.error().error_msg.find("TLS handshake failed"), std::string::npos)
        << failed.error().error_msg;
    // The handshake comes before any HTTP, so the server has not seen a path.
    EXPECT_TRUE(server.sim.requests().empty());
}

TEST(UpdateFeedDates, RfcThreeThreeThreeNineInUtc) {
    // An offset can move the day either way: 01:00 at +02:00 falls on the day before. A zero
    // fraction is dropped, nine digits are kept, and small t and z are accepted. An impossible
    // day, a missing time and a missing offset are refused. So is the last row, whose UTC time
    // would fall before year 0.
    const std::pair<const char*, const char*> cases[] = {
        {"2026-12-30T18:30:00Z", "2026-12-30T18:30:00+00:00"},
        {"2026-12-31T01:00:00+02:00", "2026-12-30T23:00:00+00:00"},
        {"2026-12-30T23:30:00.000-01:00", "2026-12-31T00:30:00+00:00"},
        {"2026-12-30t18:30:00.123456789z", "2026-12-30T18:30:00.123456789+00:00"},
        {"2026-02-30T00:00:00Z", ""},
        {"2026-12-30", ""},
        {"2026-12-30T18:30:00", ""},
        {"0000-01-01T00:00:00+00:01", ""},
    };
    // A refused text gives no value, which the table writes as an empty string.
    for (const auto& [text, utc] : cases) EXPECT_EQ(rfc3339_utc(text).value_or(""), utc) << text;
}

}  // namespace
}  // namespace ozmira_halvo::services::general_services
