// Stands in for the desktop program in the kill-on-close test: prepares and starts the local
// server the way start-up does (base folder and candidate folder from the arguments), prints the
// server's pid, and waits to be killed.
//   ozm_nats_server_parent <base folder> <resource folder> <client port> <monitoring port>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "infra/nats_server/nats_server.hpp"

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    namespace ns = ozmira_halvo::infra::nats_server;
    ns::NatsServerStartOptions options;
    options.resource_folder = argv[2];
    options.executable_folder = "/nonexistent";
    options.installed_programs = {};
    options.endpoints.client_port = static_cast<std::uint16_t>(std::atoi(argv[3]));
    options.endpoints.monitoring_port = static_cast<std::uint16_t>(std::atoi(argv[4]));
    auto prepared = ns::prepare_embedded_nats(std::filesystem::path(argv[1]), options);
    if (!prepared || !prepared->server->pid()) {
        std::fprintf(stdout, "failed\n");
        return 1;
    }
    std::fprintf(stdout, "%u\n", *prepared->server->pid());
    std::fflush(stdout);
    for (;;) ::pause();
}
