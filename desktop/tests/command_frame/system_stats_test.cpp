// "system_stats" through the frame over a folder of /proc files the test writes: processor use
// over the interval since the previous call, memory in use now, and an answer whatever the files
// hold.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/general_services/stats_service.hpp"

namespace ozmira_halvo::command_frame_test {
namespace {

struct StatsStep {
    const char* what;
    // Written before the call; null leaves the file as it is, "" removes it.
    const char* stat;
    const char* meminfo;
    std::string expected;
};

TEST(SystemStatsCommand, MeasuresTheIntervalSinceThePreviousCall) {
    ozmira_shared::testing::TempFolder proc;
    CommandHarness harness;
    harness.app.manage(
        std::make_shared<services::general_services::SystemStatsSampler>(proc.path()));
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
        for (const auto& [name, text] : {std::pair{"stat", step.stat}, {"meminfo", step.meminfo}}) {
            if (text == nullptr) continue;
            if (*text == '\0')
                std::filesystem::remove(proc.path() / name);
            else
                std::ofstream(proc.path() / name, std::ios::trunc) << text;
        }
        EXPECT_EQ(harness.call(invocation("system_stats")),
                  (CommandAnswer{true, R"({"result":)" + step.expected + "}"}));
    }
}

TEST(SystemStatsCommand, TheMachinesOwnFiguresStayInRange) {
    CommandHarness harness;
    harness.app.manage(std::make_shared<services::general_services::SystemStatsSampler>());
    for (int call = 0; call < 2; ++call) {
        auto answer = harness.call(invocation("system_stats", R"({"ignored":1})"));
        ASSERT_TRUE(answer.ok) << answer;
        auto body = ozmira_shared::codec::parse_value(answer.json);
        ASSERT_TRUE(body);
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

}  // namespace
}  // namespace ozmira_halvo::command_frame_test
