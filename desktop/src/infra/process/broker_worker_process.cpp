#include "infra/process/broker_worker_process.hpp"

#include <unistd.h>

#include <system_error>

#include "ozmira_shared/platform/process_list.hpp"

namespace ozmira_halvo::infra::process {

namespace fs = std::filesystem;

WorkerProgramFolders worker_program_folders(const std::optional<fs::path>& resource_folder) {
    WorkerProgramFolders folders{resource_folder, std::nullopt};
    if (auto executable = ozmira_shared::platform::process_list::current_executable_path()) {
        folders.executable_folder = fs::path(*executable).parent_path();
    }
    return folders;
}

std::vector<fs::path> worker_binary_candidates(const WorkerProgramFolders& folders,
                                               std::string_view program_name) {
    std::vector<fs::path> candidates;
    for (const auto& base : {folders.resource_folder, folders.executable_folder}) {
        if (!base) continue;
        candidates.push_back(*base / "workers" / program_name);
        candidates.push_back(*base / program_name);
    }
    return candidates;
}

std::optional<fs::path> resolve_worker_binary(const WorkerProgramFolders& folders,
                                              std::string_view program_name) {
    for (auto& candidate : worker_binary_candidates(folders, program_name)) {
        std::error_code ignored;
        if (fs::is_regular_file(candidate, ignored)) return std::move(candidate);
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> broker_worker_environment(
    const WorkerNatsAccess& nats, std::uint64_t generation) {
    // Always set, empty when unknown: never a value inherited from elsewhere.
    const auto pid_namespace = ozmira_shared::platform::process_list::own_pid_namespace();
    return {{"OZMIRA_NATS_URL", nats.url},
            {"OZMIRA_NATS_TOKEN", nats.token},
            {"RUST_LOG", "info"},
            {"OZMIRA_WORKER_GENERATION", std::to_string(generation)},
            {std::string(kWorkerOwnerVariable), std::to_string(::getpid())},
            {std::string(kWorkerOwnerNamespaceVariable),
             pid_namespace ? std::to_string(*pid_namespace) : std::string()}};
}

std::vector<std::string> broker_worker_arguments(std::string_view kind,
                                                 std::string_view connection_id) {
    return {"--tessaro", std::string(kind), "--broker-instance", std::string(connection_id)};
}

ozmira_shared::Result<ManagedChild, SpawnError> spawn_broker_worker_process(
    const fs::path& program, std::vector<std::string> arguments, const WorkerNatsAccess& nats,
    std::string_view worker_key, std::uint64_t generation) {
    managed_child::ManagedChildSpec spec;
    spec.program = program.string();
    spec.arguments = std::move(arguments);
    spec.environment_overrides = broker_worker_environment(nats, generation);
    spec.working_directory = program.parent_path().string();
    spec.label = std::string(worker_key);
    return managed_child::launch_managed_child(spec);
}

}  // namespace ozmira_halvo::infra::process
