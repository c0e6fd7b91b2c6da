// The updater's log: appends and rotation on real files, their failures, and the writer loop with
// expired requests, requesters that left, and a queue closed while requests wait.
#include "infra/general/release_runtime_log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace ozmira_halvo::infra::general {
namespace {

namespace fs = std::filesystem;
namespace async = ozmira_shared::async;
using namespace std::chrono_literals;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void fill(const fs::path& p, std::uintmax_t bytes) {
    std::ofstream out(p, std::ios::binary);
    out << std::string(bytes, 'x');
}

struct LogFolder {
    ozmira_shared::testing::TempFolder temp;
    fs::path log = temp.path() / "data" / "updater.log";
    fs::path rotated = temp.path() / "data" / "updater.log.1";
};

TEST(AppendUpdaterRuntimeLog, CreatesTheFolderAndAppendsInOrder) {
    LogFolder f;
    ASSERT_TRUE(append_updater_runtime_log(f.log, "{\"phase\":\"check-start\"}\n"));
    ASSERT_TRUE(append_updater_runtime_log(f.log, "{\"phase\":\"check-success\"}\n"));
    EXPECT_EQ(read(f.log), "{\"phase\":\"check-start\"}\n{\"phase\":\"check-success\"}\n");
    EXPECT_FALSE(fs::exists(f.rotated));
}

// A file of exactly 2 MiB grows; one byte more is rotated (replacing an older generation) before
// the new record starts a fresh file.
TEST(AppendUpdaterRuntimeLog, RotatesOnlyPastTwoMebibytes) {
    LogFolder f;
    fs::create_directories(f.log.parent_path());
    fill(f.log, kUpdaterLogRotateBytes);
    ASSERT_TRUE(append_updater_runtime_log(f.log, "a\n"));
    EXPECT_EQ(fs::file_size(f.log), kUpdaterLogRotateBytes + 2);
    EXPECT_FALSE(fs::exists(f.rotated));

    std::ofstream(f.rotated) << "older generation";
    ASSERT_TRUE(append_updater_runtime_log(f.log, "b\n"));
    EXPECT_EQ(read(f.log), "b\n");
    EXPECT_EQ(fs::file_size(f.rotated), kUpdaterLogRotateBytes + 2);
}

TEST(AppendUpdaterRuntimeLog, FailuresNameTheirStepAndLeaveTheFileAlone) {
    LogFolder f;
    auto expect_failure = [](const ozmira_shared::Result<void>& r, const std::string& prefix) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().error_code, "UPDATER_RELEASE_FETCH_FAILED");
        EXPECT_EQ(r.error().error_key, "UPDATER_RELEASE_FETCH_FAILED");
        EXPECT_EQ(r.error().error_action, "RETRY");
        EXPECT_TRUE(r.error().error_fields.empty());
        EXPECT_EQ(r.error().error_msg.rfind(prefix, 0), 0u) << r.error().error_msg;
        EXPECT_NE(r.error().error_msg.find("(os error "), std::string::npos) << r.error().error_msg;
    };

    // The folder's place holds a file.
    std::ofstream(f.temp.path() / "blocked") << "x";
    expect_failure(append_updater_runtime_log(f.temp.path() / "blocked" / "updater.log", "r\n"),
                   "failed to create updater log folder: ");

    // The log's place holds a folder.
    fs::create_directories(f.log);
    expect_failure(append_updater_runtime_log(f.log, "r\n"), "failed to open updater log file: ");
    fs::remove(f.log);

    // The rotation cannot replace a non-empty folder: the record is not written, the file
    // unchanged.
    fill(f.log, kUpdaterLogRotateBytes + 1);
    fs::create_directories(f.rotated / "inside");
    expect_failure(append_updater_runtime_log(f.log, "r\n"), "failed to rotate updater log file: ");
    EXPECT_EQ(fs::file_size(f.log), kUpdaterLogRotateBytes + 1);
}

TEST(ReleaseFetchFailedError, Fields) {
    const auto e = release_fetch_failed_error("updater log queue_full");
    EXPECT_EQ(e.error_code, "UPDATER_RELEASE_FETCH_FAILED");
    EXPECT_EQ(e.error_msg, "updater log queue_full");
    EXPECT_EQ(e.error_key, "UPDATER_RELEASE_FETCH_FAILED");
    EXPECT_EQ(e.error_action, "RETRY");
}

// The writer loop on the test's thread, with the queue closed after three requests: it serves
// all of them in order, then ends. The clock stands still: a deadline equal to now has expired.
TEST(RunUpdaterLogWriter, ServesQueuedRequestsInOrderThenEnds) {
    LogFolder f;
    auto clock = std::make_shared<async::VirtualClock>();
    auto [tx, rx] = async::bounded<UpdaterLogRequest>(kUpdaterLogQueueCapacity);
    std::vector<async::OneshotReceiver<ozmira_shared::Result<void>>> replies;
    auto add = [&, &sender = tx](std::string record, async::Clock::time_point deadline,
                                 bool requester_waits) {
        auto [reply_tx, reply_rx] = async::oneshot<ozmira_shared::Result<void>>();
        if (requester_waits)
            replies.push_back(std::move(reply_rx));
        else
            reply_rx.close();
        ASSERT_TRUE(sender.try_send(
            UpdaterLogRequest{f.log, std::move(record), deadline, std::move(reply_tx)}));
    };
    add("first\n", clock->now() + 2s, true);
    add("expired\n", clock->now(), true);
    add("nobody waits\n", clock->now() + 2s, false);
    tx.close();
    run_updater_log_writer(std::move(rx), clock);

    EXPECT_EQ(read(f.log), "first\nnobody waits\n")
        << "the expired request was not written; the abandoned one was";
    async::Runtime rt({.worker_threads = 1});
    auto first = rt.block_on(replies[0].recv());  // joined, received, written
    ASSERT_TRUE(first && *first && **first);
    auto expired = rt.block_on(replies[1].recv());
    ASSERT_TRUE(expired && *expired && !**expired);
    EXPECT_EQ((**expired).error().error_msg, "updater log request expired before writing");
}

// The started writer: its own thread appends what it is sent; dropping it ends the thread after
// the requests still queued.
TEST(UpdaterLogWriter, ThreadAppendsAndEndsWithItsHandle) {
    LogFolder f;
    auto started =
        start_updater_log_writer(kUpdaterLogQueueCapacity, std::make_shared<async::VirtualClock>());
    ASSERT_TRUE(started) << started.error();
    auto writer = std::move(*started);
    async::Runtime rt({.worker_threads = 1});
    std::vector<async::OneshotReceiver<ozmira_shared::Result<void>>> replies;
    for (int i = 0; i < 5; ++i) {
        auto [reply_tx, reply_rx] = async::oneshot<ozmira_shared::Result<void>>();
        ASSERT_TRUE(writer->sender().try_send(
            UpdaterLogRequest{f.log, "line " + std::to_string(i) + "\n",
                              async::Clock::time_point::max(), std::move(reply_tx)}));
        replies.push_back(std::move(reply_rx));
    }
    writer.reset();  // joins the thread once the queue is drained
    for (auto& reply : replies) {
        auto r = rt.block_on(reply.recv());
        EXPECT_TRUE(r && *r && **r);
    }
    EXPECT_EQ(read(f.log), "line 0\nline 1\nline 2\nline 3\nline 4\n");
}

}  // namespace
}  // namespace ozmira_halvo::infra::general
