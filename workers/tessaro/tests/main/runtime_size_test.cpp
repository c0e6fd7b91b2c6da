// The worker's runtime size: one thread and a small blocking pool unless the environment says
// otherwise with a whole number from 1 to 64; anything else is refused, named, and leaves the
// default.
#include "main/runtime_size.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using tessaro::kWorkerRuntimeSize;
using tessaro::worker_runtime_size;
using tessaro::WorkerRuntimeSize;

TEST(WorkerRuntimeSize, TheEnvironmentOverridesEachSizeWithAWholeNumberInRange) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> environment;
        WorkerRuntimeSize expected;
        std::vector<std::string> refused;
    };
    const std::size_t blocking = kWorkerRuntimeSize.blocking_threads;
    const std::size_t threads = kWorkerRuntimeSize.worker_threads;
    const std::vector<Case> cases{
        {"nothing set", {{"OZMIRA_NATS_URL", "nats://x"}}, kWorkerRuntimeSize, {}},
        {"both set",
         {{"OZMIRA_WORKER_THREADS", "4"}, {"OZMIRA_WORKER_BLOCKING_THREADS", "2"}},
         {4, 2},
         {}},
        {"the bounds",
         {{"OZMIRA_WORKER_THREADS", "1"}, {"OZMIRA_WORKER_BLOCKING_THREADS", "64"}},
         {1, 64},
         {}},
        {"zero",
         {{"OZMIRA_WORKER_THREADS", "0"}},
         {threads, blocking},
         {"OZMIRA_WORKER_THREADS=0"}},
        {"beyond the bound",
         {{"OZMIRA_WORKER_BLOCKING_THREADS", "65"}},
         {threads, blocking},
         {"OZMIRA_WORKER_BLOCKING_THREADS=65"}},
        {"not a whole number",
         {{"OZMIRA_WORKER_THREADS", " 2"}, {"OZMIRA_WORKER_BLOCKING_THREADS", "2.5"}},
         {threads, blocking},
         {"OZMIRA_WORKER_THREADS= 2", "OZMIRA_WORKER_BLOCKING_THREADS=2.5"}},
        {"empty and negative",
         {{"OZMIRA_WORKER_THREADS", ""}, {"OZMIRA_WORKER_BLOCKING_THREADS", "-1"}},
         {threads, blocking},
         {"OZMIRA_WORKER_THREADS=", "OZMIRA_WORKER_BLOCKING_THREADS=-1"}},
        {"huge",
         {{"OZMIRA_WORKER_THREADS", "99999999999999999999999"}},
         {threads, blocking},
         {"OZMIRA_WORKER_THREADS=99999999999999999999999"}},
        {"the names are matched exactly",
         {{"ozmira_worker_threads", "8"}, {"OZMIRA_WORKER_THREADS_X", "8"}},
         kWorkerRuntimeSize,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> refused;
        EXPECT_EQ(worker_runtime_size(c.environment, refused), c.expected);
        EXPECT_EQ(refused, c.refused);
    }
}

}  // namespace
