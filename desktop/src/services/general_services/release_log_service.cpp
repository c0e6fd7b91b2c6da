/*
 * Turns one updater phase into a JSON line and hands it to the run's single writer, answering with
 * the log path or an error. append_update_runtime_log builds the line first, then gets or creates
 * the managed UpdaterLogWriterState, whose writer() starts the writer once and lends out its
 * sender. The request carries a one-shot reply channel, and the coroutine waits on that channel
 * for a bounded time. Refused or unanswered requests go through updater_log_outcome, which logs a
 * warning and builds the error.
 */
#include "services/general_services/release_log_service.hpp"

#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/utf8_lossy.hpp"
#include "services/general_services/release_policy.hpp"

namespace ozmira_halvo::services::general_services {

namespace async = ozmira_shared::async;
namespace codec = ozmira_shared::codec;
using infra::general::release_fetch_failed_error;
using infra::general::UpdaterLogRequest;
using ozmira_shared::Err;

namespace {

constexpr auto kUpdaterLogReplyWait = std::chrono::seconds(2);

ozmira_shared::Result<std::string> updater_log_outcome(std::string_view event,
                                                       std::string_view outcome) {
    OZ_LOG_WARN(kReleaseRuntimeLogTarget, "{} stage=updater_log outcome={}", event, outcome);
    return Err(release_fetch_failed_error("updater log " + std::string(outcome)));
}

}  // namespace

UpdaterLogWriterState::UpdaterLogWriterState(Starter starter)
    : starter_(starter ? std::move(starter) : Starter(&infra::general::start_updater_log_writer)) {}

// The mutex makes concurrent first calls start one writer: the later caller waits, then sees
// started_ set. The returned pointer refers into writer_, which is not replaced after the start,
// so it stays valid as long as this state object does.
ozmira_shared::Result<async::Sender<UpdaterLogRequest>*, std::string> UpdaterLogWriterState::writer(
    const std::shared_ptr<async::Clock>& clock) {
    std::lock_guard lock(mutex_);
    if (!started_) {
        started_ = true;
        auto started = starter_(infra::general::kUpdaterLogQueueCapacity, clock);
        if (started) {
            writer_ = std::move(*started);
        } else {
            failure_ = std::move(started).error();
        }
    }
    if (failure_) return Err(*failure_);
    return &writer_->sender();
}

ozmira_shared::Result<std::string, std::string> updater_log_record(const std::string& phase,
                                                                   const codec::Value& payload,
                                                                   std::uint64_t timestamp_ms) {
    // A value tree keeps every object's members in byte order, at every depth.
    auto tree = codec::parse_value(codec::value_text(payload));
    if (!tree) return Err(tree.error().text());
    codec::Value record = codec::Value::object();
    // The three keys are set in byte order, since only the payload went through the parse above.
    // Phase "check" with payload {"b":1,"a":2} at 5 gives
    // {"payload":{"a":2,"b":1},"phase":"check","timestampMs":5} and a line feed.
    record.set("payload", std::move(*tree));
    record.set("phase", phase);
    record.set("timestampMs", codec::Value(timestamp_ms));
    return codec::value_text(record) + "\n";
}

boost::asio::awaitable<ozmira_shared::Result<std::string>> append_update_runtime_log(
    platform::shell::AppHandle app, std::string phase, codec::Value payload) {
    const auto& folder = app.app_data_dir();
    if (!folder) {
        co_return Err(normalize_release_error(
            release_fetch_failed_error("failed to resolve updater log folder: the application data "
                                       "folder is not determined")));
    }
    const auto path = *folder / "updater.log";
    auto record = updater_log_record(phase, payload, app.runtime().wall_clock().now_unix_ms());
    if (!record) {
        co_return Err(release_fetch_failed_error("failed to serialize updater log record: " +
                                                 record.error()));
    }
    auto& clock = app.runtime().clock();
    // The runtime outlives the managed state that holds the writer.
    const std::shared_ptr<async::Clock> shared_clock(std::shared_ptr<void>{}, &clock);
    if (!app.try_state<UpdaterLogWriterState>())
        app.manage(std::make_shared<UpdaterLogWriterState>());
    auto writer = app.state<UpdaterLogWriterState>()->writer(shared_clock);
    if (!writer)
        co_return Err(
            release_fetch_failed_error("failed to start updater log writer: " + writer.error()));

    auto [reply_tx, reply_rx] = async::oneshot<ozmira_shared::Result<void>>();
    // A full queue becomes an error here instead of a wait. The deadline uses the same two seconds
    // as the wait below, so the request carries about the same limit as its caller.
    auto offered = (*writer)->try_send(UpdaterLogRequest{
        path, std::move(*record), clock.now() + kUpdaterLogReplyWait, std::move(reply_tx)});
    if (!offered) {
        co_return updater_log_outcome("Updater log request rejected",
                                      offered.error().is_full() ? "queue_full" : "writer_stopped");
    }
    // Three layers are unwrapped in order: no value means the wait ran out, an empty inner value
    // means the sending end went away without an answer, and the innermost result is the writer's
    // own success or failure. A timeout does not withdraw the request, which has already been
    // handed over.
    auto reply = co_await async::timeout(clock, kUpdaterLogReplyWait, reply_rx.recv());
    if (!reply) co_return updater_log_outcome("Updater log reply unavailable", "reply_timeout");
    if (!*reply) co_return updater_log_outcome("Updater log reply unavailable", "writer_stopped");
    if (!**reply) co_return Err(normalize_release_error(std::move(**reply).error()));
    co_return ozmira_shared::utils::text::to_utf8_lossy(path.native());
}

}  // namespace ozmira_halvo::services::general_services
