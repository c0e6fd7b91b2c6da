// The Greeks workers' own lines, from a child process (logging is installed once per process): a
// worker's start, a tick taken after more than 100 ms in the queue, and a computation that throws,
// after which the worker goes on with the next tick.
#include <gtest/gtest.h>

#include <stdexcept>

#include "../../../components/ozmira-shared/tests/utils/child_capture.hpp"
#include "../market_data_caches/caches_support.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/marketdata_services/greeks_work_queue.hpp"

namespace ozmira_halvo::test_support::greeks_worker_log_tests {
namespace {

namespace mds = services::marketdata_services;

TEST(GreeksWorkerLines, StartSlowPickUpAndAThrowingTick) {
    ozmira_test::ChildOptions options;
    options.env = {
        {"NO_COLOR", "1"},
        {"RUST_LOG", "warn,ozmira_halvo::state::broker_state::greeks_work_queue_state=debug"}};
    const auto child = ozmira_test::run_in_child(
        [] {
            auto guard = ozmira_shared::utils::logging::init_logging("warn");
            CachesApp f;
            auto queue = std::make_shared<mds::GreeksWorkQueueState>(
                mds::GreeksWorkQueueConfig{.capacity = 10, .workers = 1, .log_overflow = true});
            queue->set_processor(
                [](const platform::shell::AppHandle&,
                   const mds::MarketDataPrice& tick) -> std::optional<std::string> {
                    if (tick.contract_id == "bad") throw std::runtime_error("no underlying");
                    return std::nullopt;
                });
            mds::MarketDataPrice bad, good;
            bad.contract_id = "bad";
            good.contract_id = "good";
            // Enqueued at the epoch: taken far more than 100 ms later.
            (void)queue->greeks_queue_enqueue(bad, 0);
            (void)queue->greeks_queue_enqueue(good, 0);
            mds::start_greeks_work_queue(queue, f.test.app);
            const bool drained = eventually([&] {
                const auto stats = queue->greeks_work_queue_stats();
                return stats.processing_errors == 1 && stats.ticks_processed == 1;
            });
            queue->greeks_work_queue_stop();
            return drained ? 0 : 2;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    for (const std::string line :
         {"INFO [GreeksWorkQueue] Spawning 1 workers for Greeks computation",
          "DEBUG [GreeksWorkQueue] Worker 0 started",
          "DEBUG [GreeksWorkQueue] Worker 0 processing tick for bad (queue latency: ",
          "ERROR [GreeksWorkQueue] Worker 0 panic processing bad: no underlying",
          "DEBUG [GreeksWorkQueue] Worker 0 processing tick for good (queue latency: "})
        EXPECT_NE(child.out.find(line), std::string::npos) << line << "\n" << child.out;
}

}  // namespace
}  // namespace ozmira_halvo::test_support::greeks_worker_log_tests
