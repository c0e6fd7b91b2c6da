// The broker worker program and how one of its processes is started: where the program is found,
// its command line and its environment.
//
// The program is looked for only in the program's own folders (the shell's resource folder and
// the folder of the running executable), never relative to the working folder: whoever can write
// where the desktop program happens to be started from would otherwise choose the program it
// runs with the server's secret in its environment. A worker starts in its program's folder,
// where it reads its optional "config.yaml".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ozmira_shared/platform/managed_child.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::process {

using managed_child::ManagedChild;
using ozmira_shared::platform::process::SpawnError;

// The file name of the worker program.
inline constexpr std::string_view kWorkerProgramName = "tessaro";

// The folders the worker program is looked for in; an unknown one contributes nothing.
struct WorkerProgramFolders {
    std::optional<std::filesystem::path> resource_folder;
    std::optional<std::filesystem::path> executable_folder;
};

// The resource folder as given and the folder of this program's executable.
WorkerProgramFolders worker_program_folders(
    const std::optional<std::filesystem::path>& resource_folder);

// "<folder>/workers/<name>", then "<folder>/<name>", for the resource folder, then the executable
// folder.
std::vector<std::filesystem::path> worker_binary_candidates(const WorkerProgramFolders& folders,
                                                            std::string_view program_name);

// The first candidate that is a regular file (links followed), or none.
std::optional<std::filesystem::path> resolve_worker_binary(const WorkerProgramFolders& folders,
                                                           std::string_view program_name);

// How a worker reaches the local NATS server: its address and the run's secret, which the worker
// presents as the password of the user kLocalNatsUser (named after the variable that carries it).
struct WorkerNatsAccess {
    std::string url;
    std::string token;
};

// The variables that mark a worker with the program that started it: that program's process id
// as it knows it (decimal, the id in its own pid namespace) and that namespace (its inode number,
// decimal), so that a program in another namespace, which lists the same process under another
// id, still recognises the owner. A worker whose parent is still the process its mark names
// belongs to a live program; one whose parent has gone (it was handed to another parent) is stale.
inline constexpr std::string_view kWorkerOwnerVariable = "OZMIRA_OWNER_PID";
inline constexpr std::string_view kWorkerOwnerNamespaceVariable = "OZMIRA_OWNER_PID_NAMESPACE";

// The variables added to the inherited environment, replacing inherited ones of the same name, in
// this order: OZMIRA_NATS_URL, OZMIRA_NATS_TOKEN, RUST_LOG ("info", whatever this program runs
// with), OZMIRA_WORKER_GENERATION (decimal) and the owner's mark (this process's id, then its pid
// namespace, empty when the system does not show it).
std::vector<std::pair<std::string, std::string>> broker_worker_environment(
    const WorkerNatsAccess& nats, std::uint64_t generation);

// The arguments after the program: "--tessaro", the kind, "--broker-instance", the connection id.
std::vector<std::string> broker_worker_arguments(std::string_view kind,
                                                 std::string_view connection_id);

// Starts the worker program in its own kill-on-close job, in the program's folder, with the
// environment above. `worker_key` labels the job failure's log line.
ozmira_shared::Result<ManagedChild, SpawnError> spawn_broker_worker_process(
    const std::filesystem::path& program, std::vector<std::string> arguments,
    const WorkerNatsAccess& nats, std::string_view worker_key, std::uint64_t generation);

}  // namespace ozmira_halvo::infra::process
