#include "services/settings_services/settings_commit_coordinator.hpp"

#include <algorithm>
#include <utility>

#include "infra/persistence/settings_store.hpp"
#include "infra/runtime/named_request_queues.hpp"
#include "infra/runtime/serial_request_owner.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::services::settings_services {

using infra::runtime::kSettingsCommitQueue;
using ozmira_shared::Err;
using ozmira_shared::Result;

namespace {

constexpr std::string_view kSettingsCommitLog =
    "ozmira_halvo::services::settings_services::settings_commit_coordinator";

// A job that never finished normally (it threw, or was dropped unrun): the program's own failure,
// not the user's, so no retry is offered.
Result<SettingsCommit> commit_job_failed(const ozmira_shared::async::JoinError& error) {
    const std::string detail = error.detail.empty()
                                   ? std::string(ozmira_shared::async::to_string(error.kind))
                                   : error.detail;
    OZ_LOG_ERROR(kSettingsCommitLog, "settings commit job failed: {}", detail);
    return Err(ozmira_shared::error::api_error_from_code("IN0001").with_field("detail", detail));
}

}  // namespace

Result<SettingsCommit> write_settings(const SettingsCommitContext& context,
                                      const RememberedLoginChange& change) {
    // Only this job changes the settings after start-up, one job at a time, so the values it
    // builds on are still the live ones when it applies its own.
    if (!context.paths)
        return Err(ozmira_shared::error::api_error_from_code("IN0001").with_field(
            "detail", "❌ App config dir not found"));
    auto path = context.paths->app_config_path("settings.json");
    if (!path) return Err(std::move(path).error());
    const auto file =
        change.action == RememberedLoginChange::Action::keep
            ? context.settings->file_snapshot()
            : state::settings_state::merge_remembered_login_usernames(
                  *context.settings, change.action == RememberedLoginChange::Action::forget,
                  change.username);
    auto saved = infra::persistence::save_settings_file(*path, file);
    if (!saved) return Err(std::move(saved).error());
    auto revisioned = context.settings->commit(file);
    SettingsCommit commit;
    commit.settings = std::move(revisioned.settings);
    commit.settings_revision = revisioned.settings_revision;
    return commit;
}

std::shared_ptr<SettingsCommitCoordinator> SettingsCommitCoordinator::start(
    const boost::asio::any_io_executor& executor, SettingsCommitContext context,
    SettingsCommitOptions options) {
    auto [queue, receiver] =
        infra::runtime::bounded_request_queue<RememberedLoginChange, Result<SettingsCommit>>(
            kSettingsCommitQueue.name, std::max<std::size_t>(options.capacity, 1));
    infra::runtime::SerialQueueOptions<Result<SettingsCommit>> owner_options{
        commit_job_failed, std::move(options.blocking)};
    auto settings = context.settings;
    auto owner = ozmira_shared::async::spawn(
        executor,
        infra::runtime::run_serial_request_queue<RememberedLoginChange, Result<SettingsCommit>>(
            std::move(receiver), std::move(context),
            [](SettingsCommitContext& job_context, RememberedLoginChange change) {
                return write_settings(job_context, change);
            },
            std::move(owner_options)));
    return std::make_shared<SettingsCommitCoordinator>(std::move(queue), std::move(owner),
                                                       std::move(settings));
}

SettingsCommitCoordinator::SettingsCommitCoordinator(
    Queue queue, ozmira_shared::async::TaskHandle<void> owner,
    std::shared_ptr<const state::settings_state::SettingsState> settings)
    : queue_(std::move(queue)), owner_(std::move(owner)), settings_(std::move(settings)) {}

boost::asio::awaitable<Result<SettingsCommit>> SettingsCommitCoordinator::commit(
    RememberedLoginChange change, Duration timeout) const {
    auto answer = co_await queue_.request_reply(std::move(change), timeout);
    if (!answer)
        co_return Err(infra::runtime::request_queue_error_to_settings_commit_error(answer.error()));
    co_return std::move(*answer);
}

std::vector<std::string> SettingsCommitCoordinator::remembered_usernames_snapshot() const {
    return settings_->remembered_login_usernames();
}

dtos::general_dtos::RevisionedAppSettings SettingsCommitCoordinator::revisioned_settings() const {
    return settings_->revisioned_settings();
}

void SettingsCommitCoordinator::stop() {
    owner_.abort();
}

boost::asio::awaitable<Result<void>> run_settings_commit_queued(platform::shell::AppHandle app) {
    auto coordinator = app.state<SettingsCommitCoordinator>();
    auto committed = co_await coordinator->commit(
        RememberedLoginChange::keep(),
        std::chrono::duration_cast<SettingsCommitCoordinator::Duration>(
            kQueuedSettingsCommitLimit));
    if (!committed) co_return Err(std::move(committed).error());
    co_return ozmira_shared::Ok;
}

}  // namespace ozmira_halvo::services::settings_services
