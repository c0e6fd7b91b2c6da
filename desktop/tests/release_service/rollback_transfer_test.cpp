// A file downloaded into its target from the release server (real TLS on 127.0.0.1): the target
// gets the whole verified file or stays as it was, and nothing is left beside it; a disk step
// held past its deadline leaves the outcome unknown. Then the rollback's own rules: the artifact
// in the channel's history, the name it is saved under in Downloads, and its progress record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "infra/general/http_download.hpp"
#include "lib/app_context/app_configuration.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "release_sim.hpp"
#include "services/general_services/release_rollback.hpp"

namespace ozmira_halvo::services::general_services {
namespace {

namespace codec = ozmira_shared::codec;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the download code against a simulated release server, then calls the rollback helpers
// directly with literal inputs. A download test builds a TransferServer, gives it a reply or a
// redirect, and calls download(), which blocks until the outcome is there and collects the
// progress reports in `calls`. The test then compares the returned result with what lies in the
// target's folder. HoldingExecutor takes over the disk steps when a test needs one of them to get
// stuck.
const std::string kTransferName = "Ozmira Halvo_0.3.0_x64_en-US.msi";
// Ends in kTransferName with its space written as %20. The two change together: the server answers
// under this path, while the signature and the target use the plain name.
const std::string kTransferPath = "/halvo/v3/vkm-terminal/vesk/Ozmira%20Halvo_0.3.0_x64_en-US.msi";

// Reads in binary so that the comparison is byte for byte. A file that cannot be opened gives an
// empty string, not an exception.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// With the error code, a folder that does not exist lists as empty instead of throwing, so an
// empty result means either no folder or nothing in it. The names are sorted because directory
// order is unspecified.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs each job on a thread of its own; the job numbered `held` waits until `release`.
class HoldingExecutor : public infra::runtime::BlockingExecutor {
public:
    explicit HoldingExecutor(int held) : held_(held) {}
    // Releases before joining, since a job still held would make join() wait forever. The threads
    // use `this`, so they have to end before the mutex and the flag are destroyed.
    ~HoldingExecutor() override {
        release();
        for (auto& thread : threads_) thread.join();
    }
    // Numbers the jobs from 1 in the order of the calls: with `held` 2, the first job runs at once
    // and the second waits. The number is copied into the thread, so later calls do not change it.
    // The counter and the thread list are not locked, so calls must not overlap.
    void execute(std::function<void()> job) override {
        const int number = ++count_;
        threads_.emplace_back([this, number, job = std::move(job)] {
            if (number == held_) {
                // The lock ends with this block, before the job runs, so a slow job does not keep
                // release() waiting.
                std::unique_lock lock(mutex_);
                // The flag is checked before sleeping, so a release() that came earlier is not
                // missed.
                released_cv_.wait(lock, [&] { return released_; });
            }
            job();
        });
    }
    // May be called again, as the destructor does after a test's own call: the flag stays set, and
    // a held job that arrives later does not wait at all.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        released_cv_.notify_all();
    }

private:
    int held_;
    int count_ = 0;
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    std::vector<std::thread> threads_;
};

struct TransferServer {
    // The simulator takes the host name built into the app, the same one download() puts in its
    // address.
    ozmira_sim::ReleaseSim sim{std::string(lib::app_context::built_release_host())};
    ozmira_shared::testing::TempFolder folder;
    ozmira_shared::async::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
    // 200,004 bytes: in pieces of 16,384 that makes twelve full ones and a last one of 3,396. The
    // different ending makes a lost tail visible in the contents too.
    std::string installer = std::string(200'000, 'i') + "tail";
    // The Downloads folder is not created here. Except where a test makes it first, the download
    // has to create it.
    fs::path target = folder.path() / "Downloads" / kTransferName;
    // Bytes written so far and the announced length, one pair for each progress report, in order
    // of arrival.
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> calls;

    TransferServer() { sim.write_authority(folder.path() / "authority.pem"); }

    // The address keeps the built-in host name; these two settings make the connection go to the
    // simulator and its certificate acceptable.
    infra::general::ReleaseHttpOptions options() const {
        infra::general::ReleaseHttpOptions o;
        o.extra_ca_file = folder.path() / "authority.pem";
        o.connect_address = sim.connect_address();
        return o;
    }

    void serve(ozmira_sim::ReleaseSimReply reply) { sim.serve(kTransferPath, std::move(reply)); }

    // Returns the download's own outcome, success or error, for the test to judge. Whatever has to
    // work before that, such as building the client or preparing the signature check, is expected
    // here. A signature that is well formed but made over other bytes passes the preparation and
    // comes back as the download's error.
    ozmira_shared::Result<void> download(std::string signature,
                                         infra::general::DownloadSteps steps = {},
                                         std::function<void()> on_progress = {}) {
        auto client = infra::general::new_file_download_client(options());
        EXPECT_TRUE(client);
        auto url = infra::general::parse_release_url(
            "https://" + std::string(lib::app_context::built_release_host()) + kTransferPath);
        auto check = infra::general::prepare_release_signature_check(
            ozmira_sim::test_signer_public_key(), signature, kTransferName);
        EXPECT_TRUE(check) << check.error();
        auto done = runtime.block_on(infra::general::download_file(
            *client, *url, target, std::move(*check),
            [this, on_progress](std::uint64_t written, std::optional<std::uint64_t> length) {
                // Recorded before the test's hook runs, so the hook already finds this report in
                // `calls`.
                calls.emplace_back(written, length);
                if (on_progress) on_progress();
            },
            std::move(steps)));
        EXPECT_TRUE(done);
        // Two results are nested: the outer one says whether the runtime finished the task, the
        // inner one is the download's.
        return std::move(*done);
    }
};

// Each case gets its own server and folder, so files and progress reports of one case cannot
// satisfy the checks of the next.
TEST(FileDownload, TheTargetGetsTheWholeVerifiedFileOrStaysAsItWas) {
    struct Case {
        const char* name;
        // Alters a reply that would otherwise deliver the whole installer, so each case departs
        // from the good download in one point.
        std::function<void(ozmira_sim::ReleaseSimReply&)> reply;
        bool good_signature;
        // A lone "*" accepts any error text; the code and the action are still checked.
        const char* message;  // empty: saved
    };
    const std::vector<Case> cases = {
        {"saved, its length announced", [](auto&) {}, true, ""},
        {"saved without a length", [](auto& r) { r.without_length = true; }, true, ""},
        {"a body shorter than announced", [](auto& r) { r.cut_short_by = 1'000; }, true, "*"},
        {"a signature that does not verify", [](auto&) {}, false,
         "The signature verification failed"},
        {"not found", [](auto& r) { r.status = 404; }, true, "HTTP 404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferServer server;
        ozmira_sim::ReleaseSimReply reply;
        reply.body = server.installer;
        reply.piece_bytes = 16'384;
        c.reply(reply);
        server.serve(reply);
        // The bad signature is a genuine one for the same name, made over the installer plus one
        // byte. Only the contents disagree, so the refusal comes from the check and not from a
        // malformed signature.
        const auto signature = ozmira_sim::sign_release_file(
            kTransferName, c.good_signature ? server.installer : server.installer + "x");
        auto done = server.download(signature);
        const std::string expected = c.message;
        if (expected.empty()) {
            ASSERT_TRUE(done) << done.error().error_msg;
            EXPECT_EQ(slurp(server.target), server.installer);
            ASSERT_FALSE(server.calls.empty());
            EXPECT_EQ(server.calls.front().first, 0u) << "the first report comes before any byte";
            EXPECT_EQ(server.calls.back().first, server.installer.size());
            // Without an announced length every report carries nullopt; the size is not filled in
            // later, once it is known.
            const std::optional<std::uint64_t> length =
                reply.without_length ? std::nullopt
                                     : std::optional<std::uint64_t>(server.installer.size());
            for (const auto& call : server.calls) EXPECT_EQ(call.second, length);
            // The exact listing also shows that no temporary file stayed beside the target.
            EXPECT_EQ(names_in(server.target.parent_path()),
                      (std::vector<std::string>{kTransferName}));
        } else {
            ASSERT_FALSE(done);
            // A short body, a bad signature and a 404 share one code and one action; only the text
            // tells them apart.
            EXPECT_EQ(done.error().error_code, "FL0001");
            EXPECT_EQ(done.error().error_action, "RETRY");
            if (expected != "*") EXPECT_EQ(done.error().error_msg, expected);
            EXPECT_TRUE(names_in(server.target.parent_path()).empty())
                << "neither the target nor a temporary file";
        }
    }
}

// The signed contents do not matter here, since the 302 ends the download before there is a file
// to verify.
TEST(FileDownload, ARedirectIsAnAnswerNotAWayElsewhere) {
    TransferServer server;
    server.sim.redirect(
        kTransferPath,
        "https://" + std::string(lib::app_context::built_release_host()) + "/elsewhere.msi");
    auto done = server.download(ozmira_sim::sign_release_file(kTransferName, "x"));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().error_code, "FL0001");
    EXPECT_EQ(done.error().error_msg, "HTTP 302 Found");
    // The one recorded request is for the original path, so the new location was never asked for.
    EXPECT_EQ(server.sim.requests(), (std::vector<std::string>{kTransferPath}));
    // Not even the report of 0 bytes, which opens a successful download, is made.
    EXPECT_TRUE(server.calls.empty());
}

TEST(FileDownload, AnExistingTargetIsReplacedOnlyByTheVerifiedFile) {
    TransferServer server;
    ozmira_sim::ReleaseSimReply reply;
    reply.body = server.installer;
    reply.piece_bytes = 16'384;
    server.serve(reply);
    fs::create_directories(server.target.parent_path());
    // The unnamed stream closes at the end of the statement, so the old text is on disk before
    // stat looks at the file.
    std::ofstream(server.target) << "the old installer";
    struct stat before {};
    ASSERT_EQ(::stat(server.target.c_str(), &before), 0);
    // While the body comes in, the target is the old file, the same one.
    int looked = 0;
    auto done =
        server.download(ozmira_sim::sign_release_file(kTransferName, server.installer), {}, [&] {
            struct stat now {};
            // A failed ASSERT in this lambda leaves only the lambda; the download itself goes on.
            ASSERT_EQ(::stat(server.target.c_str(), &now), 0);
            // The inode number tells the same file from a new one with the same text, which the
            // contents alone would not.
            EXPECT_EQ(now.st_ino, before.st_ino);
            EXPECT_EQ(slurp(server.target), "the old installer");
            ++looked;
        });
    ASSERT_TRUE(done) << done.error().error_msg;
    // One look happens at 0 bytes, so more than two prove that the old file was still there while
    // data was arriving.
    EXPECT_GT(looked, 2);
    EXPECT_EQ(slurp(server.target), server.installer);
}

TEST(FileDownload, AChunkWriteHeldPastItsDeadlineLeavesTheOutcomeUnknown) {
    TransferServer server;
    ozmira_sim::ReleaseSimReply reply;
    reply.body = server.installer;
    server.serve(reply);
    // Job 1 makes the temporary file, job 2 writes the first piece: that one is held.
    auto executor = std::make_shared<HoldingExecutor>(2);
    // The deadline runs in real time, so this call takes about 300 ms. The test keeps its own
    // pointer to the executor in order to release the held job afterwards.
    auto done = server.download(ozmira_sim::sign_release_file(kTransferName, server.installer),
                                {.deadline = 300ms, .executor = executor});
    ASSERT_FALSE(done);
    // Not FL0001 with RETRY: the held write may still go through, so the user is sent to look at
    // the location instead.
    EXPECT_EQ(done.error().error_code, "FL0002");
    EXPECT_EQ(done.error().error_action, "CHECK_EXPORT_LOCATION");
    EXPECT_EQ(done.error().error_msg,
              "Saving could not be confirmed. The file may still be saved.");
    // The abandoned write ends, and takes its temporary file with it.
    executor->release();
    // The released job finishes on its own thread, so the folder is polled. The loop stops as soon
    // as the folder is empty; the 20 seconds only bound a failure.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!names_in(server.target.parent_path()).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    // Needed after the loop, which also ends when the time runs out.
    EXPECT_TRUE(names_in(server.target.parent_path()).empty());
}

TEST(RollbackArtifact, TheFirstEntryOfTheVersionWhoseAddressMatches) {
    const auto installer = *infra::general::parse_release_url(
        "https://releases.test/halvo/v3/vkm-terminal/vesk/P_0.3.0_x64_en-US.msi");
    // The entries use the parsed address written back as text, so they match the installer exactly
    // unless a case changes them.
    const std::string url = installer.serialized();
    // The signature is inserted as raw JSON: a caller passes the quotes for a string, while a bare
    // 7 produces a number.
    const auto entry = [](const std::string& version, const std::string& address,
                          const std::string& signature) {
        return R"({"version":")" + version + R"(","platforms":{"windows-x86_64":{"url":")" +
               address + R"(","signature":)" + signature + "}}}";
    };
    struct Case {
        const char* name;
        std::string history;
        const char* answer;  // a signature, or the error's text
        bool ok;
    };
    // In the first case both entries have the right version, but the first address ends in "?x",
    // so the search goes on and answers "b". Versions must match as text: "0.3.00" is not "0.3.0".
    // An unusable signature counts as a missing artifact, whereas a `releases` that is absent or
    // not an array makes the whole history invalid.
    const std::vector<Case> cases = {
        {"a later entry with the address",
         R"({"releases":[)" + entry("0.3.0", url + "?x", "\"a\"") + "," +
             entry("0.3.0", url, "\"b\"") + "]}",
         "b", true},
        {"another version only", R"({"releases":[)" + entry("0.3.00", url, "\"a\"") + "]}",
         "rollback artifact is missing from the installed channel history", false},
        {"a signature that is a number", R"({"releases":[)" + entry("0.3.0", url, "7") + "]}",
         "rollback artifact is missing from the installed channel history", false},
        {"releases an object", R"({"releases":{}})", "invalid release history", false},
        {"no releases", R"({})", "invalid release history", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = find_rollback_artifact(c.history, "windows-x86_64", "0.3.0", installer);
        if (c.ok) {
            ASSERT_TRUE(found) << found.error().error_msg;
            EXPECT_EQ(*found, c.answer);
        } else {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error().error_msg, c.answer);
        }
    }
    // Text that is not JSON is an error as well; its wording is left open.
    EXPECT_FALSE(find_rollback_artifact("{", "windows-x86_64", "0.3.0", installer));
}

TEST(RollbackTarget, SavedInDownloadsUnderTheNameItWasPublishedUnder) {
    // Replaces the process environment, so the result does not depend on the machine. The lambda
    // copies both values because it outlives this call.
    const auto environment = [](std::optional<std::string> profile,
                                std::optional<std::string> home) {
        return [=](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "USERPROFILE") return profile;
            if (std::string_view(name) == "HOME") return home;
            return std::nullopt;
        };
    };
    struct Case {
        const char* address;
        const char* version;
        const char* saved;
    };
    // A name that already carries the version is kept; "setup.msi" does not, so it gets the prefix
    // "0.3.0-". In the fourth case the name decodes to "../../x.msi": the slashes become
    // underscores and the leading dots go, leaving "_.._x.msi", which cannot climb out of
    // Downloads. An address ending in a slash has no name, so a fixed one is used.
    const std::vector<Case> cases = {
        {"https://releases.test/a/P_0.3.0_x64_en-US.msi", "0.3.0",
         "/h/Downloads/P_0.3.0_x64_en-US.msi"},
        {"https://releases.test/a/P%20Q_0.3.0_x64_en-US.msi", "0.3.0",
         "/h/Downloads/P Q_0.3.0_x64_en-US.msi"},
        {"https://releases.test/a/setup.msi", "0.3.0", "/h/Downloads/0.3.0-setup.msi"},
        {"https://releases.test/a/..%2F..%2Fx.msi", "0.3.0", "/h/Downloads/0.3.0-_.._x.msi"},
        {"https://releases.test/a/", "0.3.0", "/h/Downloads/0.3.0-ozmira-halvo-rollback.msi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto target = rollback_installer_target_path(*infra::general::parse_release_url(c.address),
                                                     c.version, environment(std::nullopt, "/h"));
        ASSERT_TRUE(target) << target.error().error_msg;
        EXPECT_EQ(target->string(), c.saved);
    }
    const auto url = *infra::general::parse_release_url("https://releases.test/a/P_0.3.0_x.msi");
    // With both variables set, USERPROFILE wins over HOME.
    EXPECT_EQ(rollback_installer_target_path(url, "0.3.0", environment("/p", "/h"))->string(),
              "/p/Downloads/P_0.3.0_x.msi");
    // With neither set the result is an error, not a path relative to the current folder.
    auto nowhere =
        rollback_installer_target_path(url, "0.3.0", environment(std::nullopt, std::nullopt));
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().error_msg,
              "failed to resolve user home folder for rollback download");
    // Spaces and dots go from both ends, and the slash and the two-byte é become one underscore
    // each. The literal is split because the c after \xA9 would otherwise be read as another hex
    // digit.
    EXPECT_EQ(sanitize_download_file_name(" ..a/b\xC3\xA9"
                                          "c.. "),
              "a_b_c");
}

TEST(RollbackProgress, ItsShareInWholePercentOnlyWithALength) {
    struct Case {
        std::uint64_t written;
        std::optional<std::uint64_t> length;
        const char* text;
    };
    // The share is rounded down, so 299 of 300 is 99 and 100 is not shown early. More bytes than
    // announced, 400 of 300, stay at 100. A length of 0 is passed on as 0 but gives no percentage,
    // since there is nothing to divide by.
    const std::vector<Case> cases = {
        {0, 300,
         R"({"transferId":"t","downloadedBytes":0,"contentLength":300,"percentage":0,"targetPath":"/d/f.msi"})"},
        {299, 300,
         R"({"transferId":"t","downloadedBytes":299,"contentLength":300,"percentage":99,"targetPath":"/d/f.msi"})"},
        {400, 300,
         R"({"transferId":"t","downloadedBytes":400,"contentLength":300,"percentage":100,"targetPath":"/d/f.msi"})"},
        {5, 0,
         R"({"transferId":"t","downloadedBytes":5,"contentLength":0,"percentage":null,"targetPath":"/d/f.msi"})"},
        {5, std::nullopt,
         R"({"transferId":"t","downloadedBytes":5,"contentLength":null,"percentage":null,"targetPath":"/d/f.msi"})"},
    };
    for (const auto& c : cases) {
        // Compared as text, which also fixes the order of the keys and that absent values are
        // written as null.
        EXPECT_EQ(
            *codec::write_text(rollback_download_progress("t", c.written, c.length, "/d/f.msi")),
            c.text);
    }
}

}  // namespace
}  // namespace ozmira_halvo::services::general_services
