// The process entry of the broker worker `tessaro`.
//
// Exit statuses: 0 a normal end (or --help, --version); 1 a failed run, after the error line
// "tessaro terminated with error"; 2 an invalid command line; 101 no runtime could be built.
#include <boost/asio/awaitable.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "infra/process/termination_signal.hpp"
#include "main/app_config.hpp"
#include "main/runtime_size.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "run/run_worker.hpp"

namespace {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace logging = ozmira_shared::utils::logging;

void log_failure(const tessaro::WorkerError& error) {
    if (!logging::log_enabled(logging::Level::Error, tessaro::kTarget)) return;
    std::vector<logging::LogField> fields;
    if (auto key = error.log_error_key()) fields.push_back({"error_key", *key});
    fields.push_back({"error", error.text()});
    logging::log_event(logging::Level::Error, tessaro::kTarget, "tessaro terminated with error",
                       fields);
}

}  // namespace

int main(int argc, char** argv) {
    // First: the logging set-up also makes a closed standard output harmless to the process.
    std::optional<logging::LoggingGuard> logging_guard(logging::init_logging("info"));

    const std::vector<std::string> args(argv, argv + argc);
    auto cli = tessaro::parse_cli(args);
    if (!cli) {
        const tessaro::CliExit& exit = cli.error();
        std::fputs(exit.text.c_str(), exit.to_stdout ? stdout : stderr);
        std::fflush(exit.to_stdout ? stdout : stderr);
        return exit.status;
    }
    tessaro::install_process_cli(std::move(*cli));

    std::optional<async::Runtime> runtime;
    try {
        std::vector<std::string> refused;
        const auto size =
            tessaro::worker_runtime_size(tessaro::process_config_sources().environment, refused);
        for (const auto& setting : refused) {
            OZ_LOG_WARN(tessaro::kTarget, "runtime size setting ignored setting={}", setting);
        }
        runtime.emplace(async::RuntimeOptions{.worker_threads = size.worker_threads,
                                              .blocking_threads = size.blocking_threads});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
        return 101;
    }

    bool start_up_interrupted = false;
    auto outcome = [&] {
        tessaro::infra::process::TerminationSignal signal(runtime->executor());
        auto ran = runtime->block_on(async::co_invoke(
            [&signal]() -> asio::awaitable<ozmira_shared::Result<void, tessaro::WorkerError>> {
                co_return co_await tessaro::run_worker(signal);
            }));
        start_up_interrupted = signal.start_up_interrupted();
        return ran;
    }();

    if (!outcome || !*outcome) {
        if (!outcome) {
            // The run itself failed to complete (it threw): report it like any failed run.
            log_failure(tessaro::WorkerError::nats_client(
                ozmira_shared::error::api_error_from_code("SY0002").with_field(
                    "detail", outcome.error().detail)));
        } else {
            log_failure(outcome->error());
        }
        logging_guard.reset();  // flushes the lines still queued
        std::fflush(stdout);
        std::fflush(stderr);
        // Tasks still running are not awaited.
        std::_Exit(1);
    }

    logging_guard.reset();
    if (start_up_interrupted) {
        // Stopped from outside before anything was served: the abandoned step may still block a
        // thread of the runtime (a connect attempt waits out its time-out in the C client), and
        // there is nothing left to finish in order.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    }
    runtime->shutdown();
    return 0;
}
