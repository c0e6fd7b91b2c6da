// A VKM worker as a child process against the VKM simulator's websocket, driven over a real
// nats-server as the desktop program drives it. The fixture of the round-trip tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "ozmira_shared/platform/private_folder.hpp"
#include "vkm_sim.hpp"
#include "worker_harness.hpp"

namespace tessaro_test {

class VkmWorkerRoundTrip : public ::testing::Test {
protected:
    // The subjects of the worker that start() runs.
    static constexpr const char* kPrefix = "broker.vkm.c1.";

    // The simulator knows the user "trader" (password "s3cret", account A1) and serves the code
    // table; the worker's pin cache lives in a private folder of the test's own.
    void SetUp() override {
        ASSERT_TRUE(nats.ready());
        cache_ =
            ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-round-trip-")
                .value();
        sim.set_user("trader", {"s3cret", {"A1"}});
        sim.set_enum_mappings(ozmira_sim::vkm::sim_enum_mappings_json());
    }
    void TearDown() override { std::filesystem::remove_all(cache_); }

    std::unique_ptr<WorkerRun> start() {
        auto environment = nats.worker_environment();
        environment.push_back({"OZMIRA_VKM_TLS_CERT_CACHE_DIR", (cache_ / "pins").string()});
        auto worker = std::make_unique<WorkerRun>(
            WorkerOptions{{"--tessaro", "vkm", "--broker-instance", "c1"}, std::move(environment)});
        EXPECT_TRUE(worker->started());
        return worker;
    }

    // Readiness, then the simulator as the trade endpoint.
    void ready_with_trade_endpoint(WorkerRun& worker) {
        ASSERT_TRUE(nats.request_until_answered(std::string(kPrefix) + "sys.ready.req", ""))
            << worker.out();
        ASSERT_TRUE(nats.request(std::string(kPrefix) + "config.endpoints.upd",
                                 R"({"trade":{"ip":"127.0.0.1","port":)" +
                                     std::to_string(sim.port()) +
                                     R"(},"market_data":{"ip":"127.0.0.1","port":9}})",
                                 std::chrono::seconds(10)))
            << worker.out();
    }

    NatsFixture nats;
    ozmira_sim::vkm::VkmSim sim;
    std::filesystem::path cache_;
};

}  // namespace tessaro_test
