// The command the updater flow writes its phases with: the line it appends (keys in byte order at
// every depth), the path it answers, a writer that could not start, callers at once across a
// rotation, and a writer held up until its queue is full.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "services/general_services/release_log_service.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::services::general_services {
namespace {

namespace async = ozmira_shared::async;
namespace codec = ozmira_shared::codec;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binary mode keeps the bytes as written, which the checks of the last byte and of offsets rely
// on. A file that cannot be opened reads as an empty string.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct LogApp {
    test_support::TestApp test;
    ozmira_shared::testing::TempFolder temp;
    // Named but not created, so a test can see whether a call made the folder. It is built from
    // the temporary folder and must stay declared below it.
    fs::path data = temp.path() / "data" / "com.ozmira.halvo";

    LogApp() { test.core->folders.data = data; }

    ozmira_shared::Result<std::string> append(const std::string& phase,
                                              const std::string& payload) {
        // The parsed payload is used without a check, so a test must pass valid JSON.
        return test.block_on(
            append_update_runtime_log(test.app, phase, *codec::parse_value(payload)));
    }
};

TEST(AppendUpdateRuntimeLog, OneSortedLinePerPhaseInAFolderMadeForIt) {
    LogApp app;
    // Read from the app's own clock before and after the call, so the two values enclose the
    // line's timestamp.
    const auto before = app.test.runtime.wall_clock().now_unix_ms();
    const auto path = app.append("check-start", R"({"b":{"z":1,"y":[{"d":0,"c":null}]},"a":"x"})");
    ASSERT_TRUE(path) << path.error().error_msg;
    EXPECT_EQ(*path, (app.data / "updater.log").string());
    const auto after = app.test.runtime.wall_clock().now_unix_ms();

    const auto text = read(app.data / "updater.log");
    const std::string head =
        R"({"payload":{"a":"x","b":{"y":[{"c":null,"d":0}],"z":1}},"phase":"check-start","timestampMs":)";
    // An assertion, since the timestamp is cut out by the length of this head and would be
    // nonsense behind any other text.
    ASSERT_EQ(text.substr(0, head.size()), head) << text;
    ASSERT_EQ(text.back(), '\n');
    // The 2 drops the closing brace and the line feed. With 15 bytes after the head, 13 digits are
    // left.
    const auto stamp = std::stoull(text.substr(head.size(), text.size() - head.size() - 2));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);

    // Payloads that are not objects are written as they stand. The array keeps its order, 2 before
    // 1: sorting applies to keys, not to elements.
    for (const char* payload : {"null", "7", "\"text\"", "[2,1]"}) {
        ASSERT_TRUE(app.append("download-start", payload));
    }
    std::istringstream lines(read(app.data / "updater.log"));
    std::string line;
    std::vector<std::string> payloads;
    // The 11 is the length of the text up to and including the payload's colon. For null the phase
    // key is found at 15, and 15 less 11 leaves the four characters of the value.
    while (std::getline(lines, line))
        payloads.push_back(line.substr(11, line.find(",\"phase\"") - 11));
    // The first payload was checked above and is compared with itself here. What this adds is the
    // four others, their order and the count of five lines.
    EXPECT_EQ(payloads, (std::vector<std::string>{payloads[0], "null", "7", "\"text\"", "[2,1]"}));
}

TEST(AppendUpdateRuntimeLog, AWriterThatCouldNotStartFailsEveryCallOfTheRun) {
    LogApp app;
    int starts = 0;
    // Takes the place of the real start of the writer and counts how often it is tried.
    app.test.app.manage(std::make_shared<UpdaterLogWriterState>(
        [&](std::size_t, std::shared_ptr<async::Clock>)
            -> ozmira_shared::Result<std::unique_ptr<infra::general::UpdaterLogWriter>,
                                     std::string> {
            ++starts;
            return ozmira_shared::Err(std::string("Resource temporarily unavailable"));
        }));
    // The second round shows that the failure is remembered: it gets the same error while the
    // start count stays at one.
    for (int i = 0; i < 2; ++i) {
        const auto failed = app.append("check-start", "{}");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().error_msg,
                  "failed to start updater log writer: Resource temporarily unavailable");
        EXPECT_EQ(failed.error().error_code, "UPDATER_RELEASE_FETCH_FAILED");
        EXPECT_EQ(failed.error().error_key, "UPDATER_RELEASE_FETCH_FAILED");
        EXPECT_EQ(failed.error().error_action, "RETRY");
    }
    EXPECT_EQ(starts, 1);
    // The start fails before anything touches the disk, so not even the folder is made.
    EXPECT_FALSE(fs::exists(app.data));
}

// Windows appending at the same time through the one writer, across a rotation: every record is
// one whole line, none is lost, and each caller's records keep the order it sent them in.
TEST(AppendUpdateRuntimeLog, CallersAtOnceGetWholeLinesInTheirOrderAcrossARotation) {
    LogApp app;
    fs::create_directories(app.data);
    {
        // Exactly the size that is still appended to: the second record rotates.
        std::ofstream filler(app.data / "updater.log", std::ios::binary);
        // Each line is 1023 characters and a line feed, 1024 bytes, so 2048 lines fill the file to
        // exactly the limit. The block around this closes the file before the first caller starts.
        for (std::uintmax_t line = 0; line < infra::general::kUpdaterLogRotateBytes / 1024; ++line)
            filler << std::string(1023, 'x') << '\n';
    }
    constexpr int kCallers = 8;
    constexpr int kEach = 25;
    std::vector<std::future<std::vector<std::string>>> callers;
    for (int caller = 0; caller < kCallers; ++caller) {
        // The caller's number is copied because the loop goes on changing it. Failures are
        // returned and compared on the test's thread.
        callers.push_back(std::async(std::launch::async, [&app, caller] {
            std::vector<std::string> failures;
            // Each append waits for its answer before the next is sent, and this is what gives one
            // caller's records a fixed order.
            for (int n = 0; n < kEach; ++n) {
                const auto answered =
                    app.append("download-start", R"({"n":)" + std::to_string(n) + R"(,"caller":)" +
                                                     std::to_string(caller) + "}");
                if (!answered) failures.push_back(answered.error().error_msg);
            }
            return failures;
        }));
    }
    // Getting each result waits for that caller, so the files below are read after the last append
    // was answered.
    for (auto& caller : callers) EXPECT_EQ(caller.get(), std::vector<std::string>{});

    std::map<std::uint64_t, std::vector<std::uint64_t>> sent;
    int filler_lines = 0;
    // The older file comes first, so the numbers are collected in the order they were written,
    // across the rotation.
    for (const char* name : {"updater.log.1", "updater.log"}) {
        std::istringstream lines(read(app.data / name));
        for (std::string line; std::getline(lines, line);) {
            if (line.front() == 'x') {
                ++filler_lines;
                continue;
            }
            const auto record = codec::parse_value(line);
            // A record torn by another caller or by the rotation would not parse and is caught
            // here.
            ASSERT_TRUE(record) << name << ": " << line;
            EXPECT_EQ(record->find("phase")->as_string(), "download-start");
            const auto* payload = record->find("payload");
            sent[payload->find("caller")->as_unsigned()].push_back(
                payload->find("n")->as_unsigned());
        }
    }
    EXPECT_EQ(filler_lines, 2048) << "the older generation is the whole file before the rotation";
    ASSERT_EQ(sent.size(), std::size_t{kCallers});
    std::vector<std::uint64_t> in_order(kEach);
    for (int n = 0; n < kEach; ++n) in_order[n] = static_cast<std::uint64_t>(n);
    // Each caller must have exactly 0 to 24 in rising order, so a lost, doubled or swapped record
    // shows up.
    for (const auto& [caller, numbers] : sent) EXPECT_EQ(numbers, in_order) << "caller " << caller;
}

// A writer whose thread is held up: 32 requests wait, the next is refused at once, and the
// waiting callers give up after 2 s.
TEST(AppendUpdateRuntimeLog, AFullQueueIsRefusedAtOnceAndWaitersTimeOut) {
    LogApp app;
    std::promise<void> release;
    // Shared because the start function and the thread each hold a copy, and a plain future cannot
    // be copied.
    auto released = release.get_future().share();
    app.test.app.manage(std::make_shared<UpdaterLogWriterState>(
        [released](std::size_t capacity, std::shared_ptr<async::Clock> clock)
            -> ozmira_shared::Result<std::unique_ptr<infra::general::UpdaterLogWriter>,
                                     std::string> {
            auto [tx, rx] = async::bounded<infra::general::UpdaterLogRequest>(capacity);
            std::thread thread([released, rx = std::move(rx), clock]() mutable {
                // The thread waits before it receives anything, so no request leaves the queue and
                // the number that fit is exactly its capacity.
                released.wait();
                infra::general::run_updater_log_writer(std::move(rx), clock);
            });
            return std::make_unique<infra::general::UpdaterLogWriter>(std::move(tx),
                                                                      std::move(thread));
        }));
    // 33 callers at once: 32 fill the queue, one finds it full.
    std::vector<std::future<ozmira_shared::Result<std::string>>> callers;
    for (int i = 0; i < 33; ++i) {
        callers.push_back(
            std::async(std::launch::async, [&app] { return app.append("check-start", "{}"); }));
    }
    // Which caller finds the queue full depends on timing, so the outcomes are counted by message:
    // one refused and 32 timed out.
    std::map<std::string, int> outcomes;
    for (auto& caller : callers) {
        const auto outcome = caller.get();
        ASSERT_FALSE(outcome);
        ++outcomes[outcome.error().error_msg];
    }
    EXPECT_EQ(outcomes, (std::map<std::string, int>{{"updater log queue_full", 1},
                                                    {"updater log reply_timeout", 32}}));
    // Once the writer goes on, what waited 2 s has expired and is not written.
    release.set_value();
    // Has to come after the release, since a thread that is still waiting could not go through the
    // queue and end.
    app.test.app.states().clear();
    EXPECT_FALSE(fs::exists(app.data / "updater.log"));
}

}  // namespace
}  // namespace ozmira_halvo::services::general_services
