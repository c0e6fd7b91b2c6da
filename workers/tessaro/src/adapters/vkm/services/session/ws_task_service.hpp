// The one VKM websocket session task of the worker, replaced one login at a time. A supervisor
// task takes replacement requests in turn: the new session is prepared completely (the login over
// HTTPS) while the old one keeps running, then the old task is stopped and, once it has ended, the
// new one started. Two sessions never run at once, and a failed login leaves the running one as it
// was. At most one request waits while another is handled; a third is refused at once.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace tessaro::adapters::vkm::services::session::ws_task_service {

using ozmira_shared::Result;
using ozmira_shared::error::ApiError;

inline constexpr const char* kTaskServiceTarget =
    "tessaro::adapters::vkm::services::session::ws_task_service";

// What a prepared replacement does once the old session has ended: starts the new session task
// and returns its handle. Called at most once; dropping it unstarted starts nothing.
class VkmWsStart {
public:
    virtual ~VkmWsStart() = default;
    virtual ozmira_shared::async::TaskHandle<void> start() = 0;
};
using VkmWsStartPtr = std::unique_ptr<VkmWsStart>;
// The preparation: run by the supervisor, under the prepare deadline.
using VkmWsPrepare = boost::asio::awaitable<Result<VkmWsStartPtr>>;

struct VkmWsTaskDurations {
    std::chrono::milliseconds prepare{std::chrono::seconds(90)};
    std::chrono::milliseconds retire{std::chrono::seconds(2)};
    std::chrono::milliseconds reply{std::chrono::seconds(96)};
    std::chrono::milliseconds final_retire{std::chrono::seconds(2)};
};

struct VkmWsTaskRequest {
    VkmWsPrepare prepare;
    ozmira_shared::async::OneshotSender<Result<void>> reply;
};

// VKM0002 as the catalogue gives it; logs "VKM websocket replacement failed; no replacement
// admitted" with the stage once.
ApiError vkm_ws_replacement_failed(std::string_view stage);

class VkmWsTaskService {
public:
    explicit VkmWsTaskService(VkmWsTaskDurations durations = {}) : durations_(durations) {}

    // Hands `prepare` to the supervisor (started on the caller's runtime by the first request) and
    // waits for the outcome: success once the new session task has started, the preparation's
    // own error, or VKM0002 with its stage ("admission", "reply_deadline", "owner_stopped",
    // "prepare_deadline", "retire_deadline").
    boost::asio::awaitable<Result<void>> replace_vkm_ws_task(VkmWsPrepare prepare);

    // The worker stops: the supervisor stops the running session (waiting for its end at most
    // the final retire wait) and ends; every later request is refused ("admission").
    boost::asio::awaitable<void> stop();

private:
    ozmira_shared::async::Sender<VkmWsTaskRequest> requests(
        const boost::asio::any_io_executor& executor);

    VkmWsTaskDurations durations_;
    std::mutex mutex_;
    bool stopped_ = false;
    std::optional<ozmira_shared::async::Sender<VkmWsTaskRequest>> requests_;
    // Closed when the supervisor has ended (no task handle is kept: the service may outlive the
    // runtime that ran the supervisor).
    std::optional<ozmira_shared::async::OneshotReceiver<bool>> supervisor_ended_;
};

// The supervisor: one request after another until its queue closes or a stopped session outlives
// the retire deadline (then the queue is closed and every later request is refused).
// `ended` is dropped, unsent, when the supervisor ends.
boost::asio::awaitable<void> supervise_vkm_ws_task(
    ozmira_shared::async::Receiver<VkmWsTaskRequest> requests, VkmWsTaskDurations durations,
    ozmira_shared::async::OneshotSender<bool> ended = {});

}  // namespace tessaro::adapters::vkm::services::session::ws_task_service
