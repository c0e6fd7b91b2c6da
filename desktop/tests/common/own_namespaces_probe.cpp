// Stands in for the test program of the README's roads in the test of its namespaces: it starts
// as that program does (own_namespaces.hpp), prints its own process id on a line of its own, then
//   worker <kind> <connection id>: runs the clean-up the program runs before it starts that
//     connection's worker: exit 0 when the way is clear, else 3 with the clean-up's error
//   port <port>: exit 0 when 127.0.0.1:<port> is free where it runs, else 3
//   signal: ends by SIGUSR1, as a test program ends that a signal killed
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "infra/process/broker_worker_process.hpp"
#include "infra/process/stale_worker_cleanup.hpp"
#include "own_namespaces.hpp"
#include "ozmira_shared/testing/fixed_port.hpp"

int main(int argc, char** argv) {
    ozmira_desktop_test::run_in_own_namespaces(argv);
    std::printf("%d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "worker" && argc == 4) {
        namespace process = ozmira_halvo::infra::process;
        auto cleaned =
            process::clean_stale_singleton_workers(argv[2], argv[3], process::kWorkerProgramName);
        if (cleaned) return 0;
        std::fprintf(stderr, "%s\n", cleaned.error().c_str());
        return 3;
    }
    if (mode == "port" && argc == 3) {
        const auto port = static_cast<std::uint16_t>(std::stoi(argv[2]));
        return ozmira_shared::testing::loopback_port_free(port) ? 0 : 3;
    }
    if (mode == "signal" && argc == 2) {
        std::raise(SIGUSR1);
        return 1;
    }
    return 2;
}
