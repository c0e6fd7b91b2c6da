#include "cqg_bench_worker.hpp"

#include <signal.h>

#include <chrono>
#include <utility>

#include "bare_nats_client.hpp"
#include "latency_rows.hpp"
#include "process_counters.hpp"

namespace bench_support {

namespace process = ozmira_shared::platform::process;
using namespace std::chrono_literals;

CqgBenchWorker::CqgBenchWorker(const ozmira_shared::testing::NatsTestServer& server,
                               std::filesystem::path folder, std::string simulator_url,
                               CqgBenchWorkerOptions options)
    : folder_(std::move(folder)),
      simulator_url_(std::move(simulator_url)),
      options_(std::move(options)),
      prefix_("broker.cqg." + options_.broker_instance + ".") {
    spec_.program = options_.program;
    spec_.args = {"--tessaro", "cqg", "--broker-instance", options_.broker_instance};
    spec_.environment = {{"OZMIRA_NATS_URL", server.url()},
                         {"OZMIRA_NATS_TOKEN", server.password()},
                         {"OZMIRA_WORKER_GENERATION", options_.generation},
                         {"TMPDIR", folder_.string()},
                         {"RUST_LOG", options_.log_filter}};
    if (options_.count_throws)
        for (const auto& [name, value] : ozmira_bench::throw_count_environment(throws_file()))
            spec_.environment.push_back({name, value});
    spec_.working_directory = ozmira_bench::worker_working_folder(folder_).string();
    spec_.standard_input = process::Stdio::null();
    spec_.standard_output = process::Stdio::file((folder_ / "stdout.log").string());
    spec_.standard_error = process::Stdio::file((folder_ / "stderr.log").string());
}

CqgBenchWorker::~CqgBenchWorker() {
    stop();
}

void CqgBenchWorker::fail(const std::string& why) const {
    bench_support::fail(options_.bench, why);
}

void CqgBenchWorker::start(natsConnection* control) {
    stop();
    auto spawned = process::spawn(spec_);
    if (!spawned) fail("cannot start the worker: " + spawned.error().message);
    worker_.emplace(std::move(*spawned));
    const auto ready_by = std::chrono::steady_clock::now() + 60s;
    while (!bare_nats_request(control, prefix_ + "sys.ready.req", "", 1000)) {
        if (std::chrono::steady_clock::now() > ready_by)
            fail("the worker never answered readiness");
    }
    if (!bare_nats_request(control, prefix_ + "config.endpoints.upd",
                           R"({"trade":{"ip":")" + simulator_url_ +
                               R"(","port":0},"market_data":{"ip":"127.0.0.1","port":)" +
                               std::to_string(options_.market_data_port) + "}}",
                           10'000))
        fail("the endpoints update was not answered");
    const auto login =
        bare_nats_request(control, prefix_ + "auth.login.req",
                          R"({"username":")" + options_.username + R"(","password":")" +
                              options_.password + R"(","meta":null})",
                          60'000);
    if (!login || login->find(R"("ok":true)") == std::string::npos)
        fail("login failed: " + login.value_or("no reply"));
}

void CqgBenchWorker::stop() {
    if (!worker_) return;
    ::kill(static_cast<pid_t>(worker_->pid()), SIGTERM);
    (void)worker_->wait_for(10s);
    worker_.reset();
}

long CqgBenchWorker::pid() const {
    return worker_ ? static_cast<long>(worker_->pid()) : 0;
}

}  // namespace bench_support
