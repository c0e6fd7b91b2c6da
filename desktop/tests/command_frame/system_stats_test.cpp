// "system_stats" through the frame over a folder of /proc files the test writes: processor use
// over the interval since the previous call, memory in use now, and an answer whatever the files
// hold. "app_stats" the same for the program's own process, over the real /proc (a busy loop and a
// large allocation between two calls) and over written files (an entry that cannot be read).
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/general_services/stats_service.hpp"

namespace ozmira_halvo::command_frame_test {
namespace {

// One call in a sequence. The sampler remembers the previous reading and the files stay between
// steps, so a step's expected figures depend on the ones before it and the order cannot be changed
// freely.
struct StatsStep {
    const char* what;
    // Written before the call; null leaves the file as it is, "" removes it.
    const char* stat;
    const char* meminfo;
    // Only the value of "result"; the loop wraps it in the outer object before comparing.
    std::string expected;
};

TEST(SystemStatsCommand, MeasuresTheIntervalSinceThePreviousCall) {
    // Declared before the harness, so the folder is removed only after the shell's loop and the
    // runtime have stopped.
    ozmira_shared::testing::TempFolder proc;
    CommandHarness harness;
    harness.app.manage(
        std::make_shared<services::general_services::SystemStatsSampler>(proc.path()));
    // The first line has 1,000 ticks, 800 of them idle or waiting for I/O, so 20% is busy; the 40
    // guest ticks are already part of user time and are not added again. The second has 1,200
    // ticks with 900 idle: 100 busy out of 200 new ones gives 50%. When the counters fall, 20 busy
    // out of 100 are taken from boot again. Memory used is total less available, 1000 - 250 = 750,
    // and is 0 when more is available than the total.
    const std::vector<StatsStep> steps = {
        {"the first call counts from boot", "cpu  100 0 100 700 100 0 0 0 40 0\n",
         "MemTotal: 1000 kB\nMemAvailable: 250 kB\n",
         R"({"cpu":20.0,"memory_percent":75.0,"memory_used":750,"memory_total":1000})"},
        {"the next one from the first", "cpu  150 0 150 750 150 0 0 0 40 0\n", nullptr,
         R"({"cpu":50.0,"memory_percent":75.0,"memory_used":750,"memory_total":1000})"},
        {"no time since the last call", nullptr, nullptr,
         R"({"cpu":0.0,"memory_percent":75.0,"memory_used":750,"memory_total":1000})"},
        {"counters that went back count from boot again", "cpu  10 0 10 80 0 0 0 0\n", nullptr,
         R"({"cpu":20.0,"memory_percent":75.0,"memory_used":750,"memory_total":1000})"},
        {"memory below 1024 bytes", nullptr, "MemTotal: 0 kB\nMemAvailable: 0 kB\n",
         R"({"cpu":0.0,"memory_percent":0.0,"memory_used":0,"memory_total":0})"},
        {"more available than there is", nullptr, "MemTotal: 4 kB\nMemAvailable: 8 kB\n",
         R"({"cpu":0.0,"memory_percent":0.0,"memory_used":0,"memory_total":4})"},
        {"a percentage in single precision", nullptr, "MemTotal: 3 kB\nMemAvailable: 2 kB\n",
         R"({"cpu":0.0,"memory_percent":33.333336,"memory_used":1,"memory_total":3})"},
        {"no files at all", "", "",
         R"({"cpu":0.0,"memory_percent":0.0,"memory_used":0,"memory_total":0})"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // The stream is a temporary that closes at the end of its statement, so the text has
        // reached the file before the call below reads it.
        for (const auto& [name, text] : {std::pair{"stat", step.stat}, {"meminfo", step.meminfo}}) {
            // Null has to be ruled out first, since the next test reads the first character.
            if (text == nullptr) continue;
            if (*text == '\0')
                std::filesystem::remove(proc.path() / name);
            else
                std::ofstream(proc.path() / name, std::ios::trunc) << text;
        }
        // Exactly one call is made per step, because each call becomes the starting point for the
        // next interval.
        EXPECT_EQ(harness.call(invocation("system_stats")),
                  (CommandAnswer{true, R"({"result":)" + step.expected + "}"}));
    }
}

TEST(SystemStatsCommand, TheMachinesOwnFiguresStayInRange) {
    CommandHarness harness;
    harness.app.manage(std::make_shared<services::general_services::SystemStatsSampler>());
    // The first call counts from boot and the second over the very short time since the first, so
    // the bounds are checked for both kinds of interval.
    for (int call = 0; call < 2; ++call) {
        // The command takes an argument key it does not know without refusing the call.
        auto answer = harness.call(invocation("system_stats", R"({"ignored":1})"));
        ASSERT_TRUE(answer.ok) << answer;
        auto body = ozmira_shared::codec::parse_value(answer.json);
        ASSERT_TRUE(body);
        // `find` gives a pointer into `body`, which therefore has to stay alive while the figures
        // are read.
        const auto* stats = body->find("result");
        ASSERT_NE(stats, nullptr);
        const double cpu = stats->find("cpu")->to_double();
        const double percent = stats->find("memory_percent")->to_double();
        EXPECT_GE(cpu, 0.0);
        EXPECT_LE(cpu, 100.0);
        EXPECT_GT(percent, 0.0);
        EXPECT_LE(percent, 100.0);
        EXPECT_GT(stats->find("memory_total")->as_unsigned(), 0U);
    }
}

namespace proc_figures = ozmira_shared::platform::system_stats;

// The "result" of an answer that resolved.
ozmira_shared::codec::Value app_stats_result(CommandHarness& harness) {
    // The checks in this helper do not stop the test: a fatal assertion needs a function returning
    // void, so a missing result is recorded as a failure and an empty value is returned.
    auto answer = harness.call(invocation("app_stats"));
    EXPECT_TRUE(answer.ok) << answer;
    auto body = ozmira_shared::codec::parse_value(answer.json);
    if (!body || body->find("result") == nullptr) {
        ADD_FAILURE() << "no result in " << answer;
        return {};
    }
    // Returned by value, because the parsed tree it belongs to ends with this function.
    return *body->find("result");
}

// Processor time used by all threads of this process, in seconds. Time spent waiting for a
// processor does not count.
double own_processor_seconds() {
    timespec spent{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
    return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

TEST(AppStatsCommand, TheOwnProcessorUseAndMemoryMoveBetweenCalls) {
    CommandHarness harness;
    harness.app.manage(std::make_shared<services::general_services::AppStatsSampler>());
    // This call sets the starting point, so that the next one measures the interval containing the
    // busy loop.
    const auto first = app_stats_result(harness);
    EXPECT_GT(first.find("memory_total")->as_unsigned(), 0U);
    EXPECT_GT(first.find("memory_used")->as_unsigned(), 0U);

    // 200 ms of the process's own processor time, however long a busy machine takes to grant it.
    const double busy_until = own_processor_seconds() + 0.2;
    // Being volatile, the counter is really read and written on each pass, so the additions are
    // not optimised away.
    volatile std::uint64_t spin = 0;
    while (own_processor_seconds() < busy_until) spin = spin + 1;
    const auto busy = app_stats_result(harness);
    // Only a positive figure is asked for, because the percentage depends on how much real time
    // the loop took on a loaded machine.
    EXPECT_GT(busy.find("cpu")->to_double(), 0.0);

    // 64 MiB, every page written so that it is resident.
    constexpr std::size_t kTouched = 64U << 20;
    const auto block = std::make_unique<char[]>(kTouched);
    // A step of 1,024 bytes is below the usual page size of 4 KiB, so no page is skipped. The
    // value written is the index of the step, cut to one byte.
    for (std::size_t at = 0; at < kTouched; at += 1024) block[at] = static_cast<char>(at >> 10);
    const auto grown = app_stats_result(harness);
    // The figures are in KiB: the block is 65,536 of them and the growth asked for is 61,440,
    // which leaves 4 MiB for memory the process may give back in the meantime.
    EXPECT_GE(grown.find("memory_used")->as_unsigned(),
              busy.find("memory_used")->as_unsigned() + (60U << 10));
    EXPECT_GT(grown.find("memory_percent")->to_double(), busy.find("memory_percent")->to_double());
    // Reading the block after the measurement keeps it in use until then. The last index is
    // 65,535, which becomes a byte with all bits set.
    EXPECT_EQ(block[kTouched - 1024], static_cast<char>((kTouched - 1024) >> 10));
}

TEST(AppStatsCommand, AnOwnEntryThatCannotBeReadIsSY0002WithTheProcessId) {
    // The other files are readable and complete, so `self/stat` alone decides whether a call is
    // refused.
    ozmira_shared::testing::TempFolder proc;
    std::filesystem::create_directory(proc.path() / "self");
    std::ofstream(proc.path() / "meminfo") << "MemTotal: 1000 kB\n";
    std::ofstream(proc.path() / "uptime") << "100.00 50.00\n";
    std::ofstream(proc.path() / "self" / "statm") << "300 100 20 1 0 80 0\n";
    CommandHarness harness;
    harness.app.manage(std::make_shared<services::general_services::AppStatsSampler>(proc.path()));
    const std::string refusal_start = R"({"errorCode":"SY0002",)";
    // The id is that of the running test process, although the written entries call themselves
    // process 1: the error names the real process, not what the file says. It is sent as a string.
    const std::string pid_field = R"({"key":"pid","value":")" + std::to_string(::getpid()) + "\"}";
    // The first entry is an empty file. The second has an `x` where the user time belongs and also
    // ends before the start time.
    for (const char* stat : {"", "1 (ozmira_halvo) S 1 1 1 0 -1 4194560 10 0 0 0 x 20 0 0"}) {
        SCOPED_TRACE(stat);
        std::ofstream(proc.path() / "self" / "stat", std::ios::trunc) << stat;
        const auto refused = harness.call(invocation("app_stats"));
        EXPECT_FALSE(refused.ok);
        EXPECT_TRUE(refused.json.starts_with(refusal_start)) << refused;
        EXPECT_NE(refused.json.find(pid_field), std::string::npos) << refused;
    }
    // Once the entry reads again, the figures come: 30 ticks of 1,000 since the process started at
    // 20 s of uptime, 100 s now.
    std::ofstream(proc.path() / "self" / "stat", std::ios::trunc)
        << "1 (a name) with) blanks) S 1 1 1 0 -1 4194560 10 0 0 0 20 10 0 0 20 0 7 0 "
        << 20 * proc_figures::ticks_per_second() << " 1000 100\n";
    // The name in the entry contains a bracket followed by a blank, so it ends at the last closing
    // bracket and not at the first. The figure covers the whole 80 s since the start, which shows
    // that the refused calls left no earlier reading to measure from.
    const auto stats = app_stats_result(harness);
    // The 30 ticks are 20 of user time and 10 of system time. At 100 ticks a second they are
    // spread over 8,000, which gives 0.375%.
    EXPECT_FLOAT_EQ(static_cast<float>(stats.find("cpu")->to_double()),
                    30.0F / static_cast<float>(80 * proc_figures::ticks_per_second()) * 100.0F);
    // The entry has 100 resident pages, which makes 400 KiB where a page is 4,096 bytes.
    EXPECT_EQ(stats.find("memory_used")->as_unsigned(), 100 * proc_figures::page_size() / 1024);
    EXPECT_EQ(stats.find("memory_total")->as_unsigned(), 1000U);
}

// One calculation without a shell or files. An empty `previous` stands for the first call, where
// the interval begins at the start of the process.
struct AppStatsCase {
    const char* what;
    std::optional<proc_figures::ProcessSnapshot> previous;
    proc_figures::ProcessSnapshot current;
    dtos::general_dtos::Stats expected;
};

// The first case uses 50 ticks over 300 - 100 = 200, so 25%. Later ones divide the differences:
// 200 ticks over 100 is 200%, so use is not capped at one processor. A counter that fell from 500
// to 60 is measured from the start, 60 over 300, or 20%. The memory share is taken from whole KiB:
// 1,023 bytes count as 0 and give 0%, and a total below 1,024 bytes gives 0% instead of a division
// by zero.
TEST(AppStatsCommand, FiguresFromTwoSnapshots) {
    // Times in ticks; {cpu, start, uptime, resident bytes, machine total bytes}.
    const std::vector<AppStatsCase> cases = {
        {"the first since the start",
         std::nullopt,
         {50, 100, 300, 10240, 1'024'000},
         {25.0F, 10.0F / 1000.0F * 100.0F, 10, 1000}},
        {"since the previous",
         proc_figures::ProcessSnapshot{50, 100, 300, 0, 0},
         {150, 100, 400, 10240, 1'024'000},
         {100.0F, 10.0F / 1000.0F * 100.0F, 10, 1000}},
        {"busy on two processors",
         proc_figures::ProcessSnapshot{50, 100, 300, 0, 0},
         {250, 100, 400, 0, 1'024'000},
         {200.0F, 0.0F, 0, 1000}},
        {"no time since the previous",
         proc_figures::ProcessSnapshot{50, 100, 300, 0, 0},
         {50, 100, 300, 0, 1024},
         {0.0F, 0.0F, 0, 1}},
        {"a counter that went back counts from the start",
         proc_figures::ProcessSnapshot{500, 100, 300, 0, 0},
         {60, 100, 400, 0, 0},
         {20.0F, 0.0F, 0, 0}},
        {"a total under 1,024 bytes", std::nullopt, {0, 0, 0, 10240, 1023}, {0.0F, 0.0F, 10, 0}},
        {"10,240 bytes of 40 KiB", std::nullopt, {0, 0, 0, 10240, 40960}, {0.0F, 25.0F, 10, 40}},
        {"a share in single precision",
         std::nullopt,
         {0, 0, 0, 1024, 3072},
         {0.0F, 1.0F / 3.0F * 100.0F, 1, 3}},
        {"1,023 bytes", std::nullopt, {0, 0, 0, 1023, 2048}, {0.0F, 0.0F, 0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both snapshots are passed in and no sampler is involved, so unlike the steps for
        // "system_stats" these cases do not depend on their order.
        EXPECT_EQ(services::general_services::app_stats_between(c.previous, c.current), c.expected);
    }
}

}  // namespace
}  // namespace ozmira_halvo::command_frame_test
