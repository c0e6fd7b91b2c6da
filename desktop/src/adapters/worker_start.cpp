// Starting the worker of one broker connection: the configuration check, the decision whether a
// start may go on, the admission of its lease, the stale clean-up, the launch and the
// registration; and the guards that undo each claim of a start on every way out.
#include <fmt/format.h>

#include <cerrno>

#include "adapters/adapter_workflow_steps.hpp"
#include "adapters/worker_supervisor.hpp"
#include "adapters/worker_supervisor_internal.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::infra::adapters {

using domain::broker_connection_dm::tessaro_kind_name;
using lib::logging::Level;
using lib::logging::log_fields;
using ozmira_shared::Err;
using ozmira_shared::Ok;

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

void log_refused_start(SpawnOutcome outcome, const std::string& key) {
    if (outcome == SpawnOutcome::DuplicateInFlight) {
        OZ_LOG_WARN(kSupervisorTarget,
                    "[BrokerWorker] Ignoring duplicate worker start for '{}' while another start "
                    "is in flight.",
                    key);
    } else if (outcome == SpawnOutcome::ShuttingDown) {
        OZ_LOG_DEBUG(
            kSupervisorTarget,
            "[BrokerWorker] Ignoring worker start for '{}' while application shutdown is active.",
            key);
    }
}

ApiError build_spawn_error(const std::string& key, std::string_view detail) {
    return worker_error(fmt::format("Failed to create broker worker '{}': {}", key, detail),
                        "BW0001.tessaroStartupFailed", key, detail);
}

// The exec failures that mean the installed program itself cannot be run: it is not there, it is
// no program, or it may not be run. Any other (too large an environment, no memory, too many
// processes, the file being written) is a condition of this moment and is reported as it is.
bool exec_failure_means_missing_runtime(int os_errno) {
    return os_errno == ENOENT || os_errno == ENOEXEC || os_errno == EACCES;
}

ApiError not_configured_error(std::string_view kind, std::string_view connection_id) {
    return ozmira_shared::error::api_error_from_code("BW0001")
        .with_message(
            fmt::format("Tessaro '{}' instance '{}' is not configured", kind, connection_id))
        .with_key("BW0001.tessaroRuntimeNotConfigured");
}

}  // namespace

// ---- claim guards
// --------------------------------------------------------------------------------

class BrokerWorkerSupervisor::StartClaimGuard {
public:
    StartClaimGuard(BrokerWorkerSupervisor& supervisor, std::string key, WorkerLease lease)
        : supervisor_(supervisor), key_(std::move(key)), lease_(std::move(lease)) {}
    StartClaimGuard(const StartClaimGuard&) = delete;
    StartClaimGuard& operator=(const StartClaimGuard&) = delete;
    ~StartClaimGuard() { supervisor_.release_start_claim(key_, lease_); }

private:
    BrokerWorkerSupervisor& supervisor_;
    std::string key_;
    WorkerLease lease_;
};

class BrokerWorkerSupervisor::InspectionClaimGuard {
public:
    InspectionClaimGuard(BrokerWorkerSupervisor& supervisor, std::string key)
        : supervisor_(supervisor), key_(std::move(key)) {}
    InspectionClaimGuard(const InspectionClaimGuard&) = delete;
    InspectionClaimGuard& operator=(const InspectionClaimGuard&) = delete;
    ~InspectionClaimGuard() { supervisor_.release_inspection_claim(key_); }

private:
    BrokerWorkerSupervisor& supervisor_;
    std::string key_;
};

class BrokerWorkerSupervisor::SpawnCommitGuard {
public:
    explicit SpawnCommitGuard(BrokerWorkerSupervisor& supervisor) : supervisor_(supervisor) {}
    SpawnCommitGuard(const SpawnCommitGuard&) = delete;
    SpawnCommitGuard& operator=(const SpawnCommitGuard&) = delete;
    ~SpawnCommitGuard() { supervisor_.resolve_spawn_commit(); }

private:
    BrokerWorkerSupervisor& supervisor_;
};

// ---- ensure
// --------------------------------------------------------------------------------------

ozmira_shared::Result<SpawnOutcome> BrokerWorkerSupervisor::ensure_worker(
    const platform::shell::AppHandle& app, std::string_view kind, std::string_view connection_id) {
    auto config = current_runtime_config(app);
    if (!config) return Err(std::move(config).error());

    // The configuration is matched loosely (blanks around, either letter case); the worker itself
    // starts with the strings exactly as passed.
    const auto parsed = domain::broker_connection_dm::read_tessaro_kind(kind);
    const auto id = ozmira_shared::utils::white_space::trim_white_space(connection_id);
    const bool configured =
        parsed && std::any_of(config->adapter_instances.begin(), config->adapter_instances.end(),
                              [&](const auto& instance) {
                                  return domain::broker_connection_dm::names_tessaro_kind(
                                             instance.adapter_type, *parsed) &&
                                         equal_ignoring_ascii_case(instance.connection_id, id);
                              });
    if (!configured) {
        OZ_LOG_WARN(kSupervisorTarget,
                    "[BrokerWorker] Attempted to start unavailable broker '{}' with instance '{}'",
                    kind, connection_id);
        return Err(not_configured_error(kind, connection_id));
    }

    auto manager = app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>();
    const WorkerNatsAccess nats{manager->server_url(), manager->server_password()};
    return spawn_worker(kind, connection_id, nats);
}

// ---- spawn
// ---------------------------------------------------------------------------------------

std::optional<std::string> BrokerWorkerSupervisor::colliding_key(
    const ozmira_shared::nats::BrokerSubjectScope& scope, const std::string& key) const {
    const auto collides = [&](const std::string& other) -> bool {
        if (other == key) return false;
        // Keys are "<kind>-<connection id>", and a start's kind reads as a kind, so it holds no
        // "-": the first one ends the kind.
        const auto dash = other.find('-');
        if (dash == std::string::npos) return false;
        auto other_scope = ozmira_shared::nats::broker_subject_scope(
            "broker", std::string_view(other).substr(0, dash),
            std::string_view(other).substr(dash + 1));
        return other_scope && *other_scope == scope;
    };
    for (const auto& [other, entry] : workers_)
        if (collides(other)) return other;
    for (const auto& [other, lease] : starting_workers_)
        if (collides(other)) return other;
    for (const auto& other : inspecting_workers_)
        if (collides(other)) return other;
    for (const auto& other : reaping_workers_)
        if (collides(other)) return other;
    for (const auto& other : stopping_workers_)
        if (collides(other)) return other;
    return std::nullopt;
}

ozmira_shared::Result<SpawnOutcome> BrokerWorkerSupervisor::spawn_worker(
    TessaroKind kind, std::string_view connection_id, const WorkerNatsAccess& nats) {
    return spawn_worker(tessaro_kind_name(kind), connection_id, nats);
}

ozmira_shared::Result<SpawnOutcome> BrokerWorkerSupervisor::spawn_worker(
    std::string_view kind, std::string_view connection_id, const WorkerNatsAccess& nats) {
    const std::string key = worker_key(kind, connection_id);
    if (!domain::broker_connection_dm::read_tessaro_kind(kind))
        return Err(not_configured_error(kind, connection_id));
    // A worker whose kind and connection id form no subject could never be reached: refused
    // before it takes a generation or a process is started.
    auto scope = ozmira_shared::nats::broker_subject_scope("broker", kind, connection_id);
    if (!scope) {
        const auto& cause = scope.error();
        return Err(
            worker_error(fmt::format("Broker worker '{}' cannot start: {}", key, cause.error_msg),
                         "BW0001.tessaroStartupFailed", key, cause.error_msg));
    }

    // A registered worker is taken out and inspected first: kept when it runs, retired when it
    // has exited.
    std::optional<SpawnOutcome> refused;
    std::optional<WorkerEntry> registered;
    {
        std::unique_lock lock(map_mutex_);
        // A start right after a worker's death is a restart: it waits while the exit watch
        // reaps the dead worker and tells its connection, then retires it below.
        wait_out_reaping(lock, key);
        if (shutting_down_) {
            refused = SpawnOutcome::ShuttingDown;
        } else if (key_claimed(key)) {
            refused = SpawnOutcome::DuplicateInFlight;
        } else if (auto node = workers_.extract(key)) {
            registered.emplace(std::move(node.mapped()));
            inspecting_workers_.insert(key);
        }
    }
    if (refused) {
        log_refused_start(*refused, key);
        return *refused;
    }
    if (registered) {
        InspectionClaimGuard inspection(*this, key);
        auto polled = poll_entry(*registered);
        if (!polled) {
            const std::string detail = polled.error();
            OZ_LOG_WARN(kSupervisorTarget, "[BrokerWorker] Failed to poll worker '{}': {}",
                        registered->worker_key, detail);
            restore_worker_entry(key, std::move(*registered));
            return Err(worker_error(
                fmt::format("Failed to inspect broker worker '{}' before restart: {}", key, detail),
                "BW0001.tessaroStartupFailed", key, detail));
        }
        if (!*polled) {
            restore_worker_entry(key, std::move(*registered));
            OZ_LOG_DEBUG(kSupervisorTarget, "[BrokerWorker] Existing worker '{}' is still running.",
                         key);
            return SpawnOutcome::AlreadyRunning;
        }
        OZ_LOG_WARN(kSupervisorTarget, "[BrokerWorker] Worker '{}' exited with status {}", key,
                    (*polled)->status);
        log_fields(Level::Warn, kSupervisorTarget,
                   "[BrokerWorker] Retiring exited worker before admitting its replacement.",
                   {{"worker_key", key}});
        auto stopped = stop_worker(key, std::move(*registered));
        registered.reset();
        if (!stopped.outcome.ended()) {
            const std::string outcome = stopped.outcome.debug_string();
            std::vector<std::pair<std::string, WorkerEntry>> back;
            back.emplace_back(key, std::move(stopped.entry));
            restore_worker_entries(std::move(back));
            return Err(worker_error(
                fmt::format("Broker worker '{}' could not be retired before restart: {}", key,
                            outcome),
                "BW0001.tessaroStartupFailed", key));
        }
    }

    // Admission: the lease number is the new worker's generation.
    std::optional<WorkerLease> lease;
    std::optional<std::string> collision;
    std::optional<ozmira_runtime_safety::AdmissionRefusal> odd_refusal;
    {
        std::lock_guard lock(map_mutex_);
        if (shutting_down_) {
            refused = SpawnOutcome::ShuttingDown;
        } else if (key_claimed(key)) {
            refused = SpawnOutcome::DuplicateInFlight;
        } else if ((collision = colliding_key(*scope, key))) {
        } else if (auto admitted = start_fence_.admit(key, std::string(kBrokerWorkerLeaseOwner));
                   !admitted) {
            using ozmira_runtime_safety::AdmissionRefusal;
            if (admitted.error() == AdmissionRefusal::AdmissionsFenced) {
                refused = SpawnOutcome::ShuttingDown;
            } else {
                refused = SpawnOutcome::DuplicateInFlight;
                if (admitted.error() != AdmissionRefusal::DuplicateAdmission)
                    odd_refusal = admitted.error();
            }
        } else {
            lease = *admitted;
            starting_workers_.emplace(key, *lease);
        }
    }
    if (odd_refusal) {
        log_fields(Level::Error, kSupervisorTarget,
                   "[BrokerWorker] Failed to admit guarded worker operation.",
                   {{"error", std::string(ozmira_runtime_safety::to_string(*odd_refusal))},
                    {"worker_key", key}});
    }
    if (refused) {
        log_refused_start(*refused, key);
        return *refused;
    }
    if (collision) {
        // Two workers on one set of subjects would each take the other's requests.
        return Err(worker_error(
            fmt::format(
                "Broker worker '{}' cannot start: worker '{}' already answers on the same subjects",
                key, *collision),
            "BW0001.tessaroStartupFailed", key));
    }
    StartClaimGuard start_claim(*this, key, *lease);
    return launch_admitted(kind, connection_id, key, *lease, nats);
}

ozmira_shared::Result<SpawnOutcome> BrokerWorkerSupervisor::launch_admitted(
    std::string_view kind_name, std::string_view connection_id, const std::string& key,
    const WorkerLease& lease, const WorkerNatsAccess& nats) {
    // A VKM worker runs at most once per connection on the machine.
    std::string folded(kind_name);
    for (auto& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (domain::broker_connection_dm::tessaro_kind_from_name(folded) == TessaroKind::vkm) {
        auto cleaned =
            options_.operations.clean_stale(kind_name, connection_id, process::kWorkerProgramName);
        if (!cleaned) {
            auto error = ozmira_shared::error::api_error_from_code("BW0005")
                             .with_message(cleaned.error())
                             .with_key("BW0001.tessaroStartupFailed");
            error.with_field("worker", process::kWorkerProgramName);
            return Err(std::move(error));
        }
    }

    const auto program =
        process::resolve_worker_binary(options_.program_folders, process::kWorkerProgramName);
    if (!program) {
        OZ_LOG_WARN(kSupervisorTarget,
                    "[BrokerWorker] Binary for worker '{}' (adapter: {}, instance: {}) not found. "
                    "Skipping launch.",
                    key, kind_name, connection_id);
        return Err(
            worker_error(fmt::format("worker program {} not found for {}; reinstall Ozmira Halvo",
                                     process::kWorkerProgramName, key),
                         "BW0001.tessaroRuntimeMissing", key));
    }
    OZ_LOG_INFO(kSupervisorTarget,
                "[BrokerWorker] Launching '{}' worker (adapter: {}, instance: {}) from {}", key,
                kind_name, connection_id, program->string());
    auto arguments = process::broker_worker_arguments(kind_name, connection_id);

    // The spawn commit: from here on the terminal shutdown waits for this launch to resolve.
    bool fenced = false;
    {
        std::lock_guard lock(spawn_mutex_);
        if (spawn_commits_closed_) {
            fenced = true;
        } else {
            ++pending_spawn_commits_;
        }
    }
    if (!fenced &&
        !start_fence_.advance_phase(lease, WorkerLeasePhase::Admitted, WorkerLeasePhase::Started)) {
        resolve_spawn_commit();
        fenced = true;
    }
    if (fenced) {
        OZ_LOG_DEBUG(kSupervisorTarget,
                     "[BrokerWorker] Skipping spawn for '{}' because application shutdown claimed "
                     "the start fence.",
                     key);
        return SpawnOutcome::Started;
    }
    SpawnCommitGuard commit(*this);

    auto child = process::spawn_broker_worker_process(*program, std::move(arguments), nats, key,
                                                      lease.lease_number);
    if (!child) {
        const auto& error = child.error();
        if (error.step == ozmira_shared::platform::process::SpawnStep::Exec &&
            exec_failure_means_missing_runtime(error.os_errno))
            return Err(runtime_missing_error(key, error.message));
        return Err(build_spawn_error(key, error.message));
    }
    if (!commit_spawned_worker(key, lease,
                               WorkerEntry{key, lease, std::move(*child), std::nullopt})) {
        OZ_LOG_WARN(kSupervisorTarget,
                    "[BrokerWorker] Destroyed stale worker '{}' after terminal shutdown fenced its "
                    "operation.",
                    key);
    }
    return SpawnOutcome::Started;
}

}  // namespace ozmira_halvo::infra::adapters
