// The CQG worker program a benchmark measures: started on the local test server beside the CQG
// simulator, then ready, pointed at the simulator and logged on over the benchmark's bare C-client
// connection. A benchmark that needs an empty worker again starts a fresh one; the worker is
// stopped with SIGTERM, at the latest when this object goes.
#pragma once

#include <nats/nats.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ozmira_shared/platform/process.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace bench_support {

struct CqgBenchWorkerOptions {
    const char* bench = "bench";  // the benchmark's name, for its failure lines
    std::string program;          // the worker program to start
    std::string broker_instance;  // its subjects begin "broker.cqg.<instance>."
    std::string generation = "7";
    std::string log_filter = "info";  // the worker's RUST_LOG
    // Preloads the exception counter, which writes its count to throws_file().
    bool count_throws = true;
    std::string username = "trader";
    std::string password = "pw";
    // The market-data endpoint's port (the simulator serves both on its trade URL).
    int market_data_port = 9;
};

class CqgBenchWorker {
public:
    // Runs in `folder`: its TMPDIR, the stdout.log and stderr.log it writes, and its working
    // folder "work" apart from them.
    CqgBenchWorker(const ozmira_shared::testing::NatsTestServer& server,
                   std::filesystem::path folder, std::string simulator_url,
                   CqgBenchWorkerOptions options);
    ~CqgBenchWorker();
    CqgBenchWorker(const CqgBenchWorker&) = delete;
    CqgBenchWorker& operator=(const CqgBenchWorker&) = delete;

    // Stops a running worker, spawns a fresh one, waits up to 60 s for its readiness, sends the
    // endpoints and logs in, all over `control`; the benchmark stops with the reason when a step
    // fails.
    void start(natsConnection* control);
    void stop();

    long pid() const;
    // "broker.cqg.<instance>.", what every subject of the worker begins with.
    const std::string& prefix() const { return prefix_; }
    std::filesystem::path throws_file() const { return folder_ / "throws"; }

private:
    [[noreturn]] void fail(const std::string& why) const;

    ozmira_shared::platform::process::ProcessSpec spec_;
    std::filesystem::path folder_;
    std::string simulator_url_;
    CqgBenchWorkerOptions options_;
    std::string prefix_;
    std::optional<ozmira_shared::platform::process::Child> worker_;
};

}  // namespace bench_support
