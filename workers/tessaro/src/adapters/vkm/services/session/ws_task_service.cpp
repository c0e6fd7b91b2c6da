#include "adapters/vkm/services/session/ws_task_service.hpp"

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::vkm::services::session::ws_task_service {

namespace {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::error::api_error_from_code;

// The requester may have stopped waiting: its answer goes nowhere.
void answer_vkm_ws_request(VkmWsTaskRequest& request, Result<void> outcome) {
    (void)std::move(request.reply).send(std::move(outcome));
}
}  // namespace

ApiError vkm_ws_replacement_failed(std::string_view stage) {
    OZ_LOG_WARN(kTaskServiceTarget,
                "VKM websocket replacement failed; no replacement admitted stage={}", stage);
    return api_error_from_code("VKM0002");
}

async::Sender<VkmWsTaskRequest> VkmWsTaskService::requests(const asio::any_io_executor& executor) {
    std::lock_guard lock(mutex_);
    if (stopped_) return {};  // a sender of no queue: every offer is refused
    if (!requests_) {
        auto channel = async::bounded<VkmWsTaskRequest>(1);
        auto ended = async::oneshot<bool>();
        auto supervisor =
            supervise_vkm_ws_task(std::move(channel.second), durations_, std::move(ended.first));
        async::spawn(executor, std::move(supervisor)).detach();
        supervisor_ended_.emplace(std::move(ended.second));
        requests_.emplace(std::move(channel.first));
    }
    return *requests_;
}

asio::awaitable<void> VkmWsTaskService::stop() {
    std::optional<async::Sender<VkmWsTaskRequest>> requests;
    std::optional<async::OneshotReceiver<bool>> ended;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        requests.swap(requests_);
        ended.swap(supervisor_ended_);
    }
    // The queue closes once the requests still being offered have let go of it; the supervisor
    // then stops the running session.
    requests.reset();
    if (ended) {
        auto gone =
            co_await async::timeout(durations_.final_retire + durations_.retire, ended->recv());
        (void)gone;
    }
}

asio::awaitable<Result<void>> VkmWsTaskService::replace_vkm_ws_task(VkmWsPrepare prepare) {
    const auto executor = co_await asio::this_coro::executor;
    auto queue = requests(executor);
    auto reply = async::oneshot<Result<void>>();
    VkmWsTaskRequest request{std::move(prepare), std::move(reply.first)};
    auto offered = queue.try_send(std::move(request));
    if (!offered) co_return Err(vkm_ws_replacement_failed("admission"));
    auto answer = co_await async::timeout(durations_.reply, reply.second.recv());
    if (!answer) co_return Err(vkm_ws_replacement_failed("reply_deadline"));
    if (!*answer) co_return Err(vkm_ws_replacement_failed("owner_stopped"));
    co_return std::move(**answer);
}

asio::awaitable<void> supervise_vkm_ws_task(async::Receiver<VkmWsTaskRequest> requests,
                                            VkmWsTaskDurations durations,
                                            [[maybe_unused]] async::OneshotSender<bool> ended) {
    // `ended` is held, never sent: dropping it with this frame tells a stopping service that the
    // supervisor has ended.
    async::TaskHandle<void> current;
    for (;;) {
        auto next = co_await requests.recv();
        if (!next) {
            if (current) {
                current.abort();
                auto stopped = co_await current.join_for(durations.final_retire);
                (void)stopped;
            }
            co_return;
        }
        VkmWsTaskRequest request = std::move(*next);
        if (request.reply.is_closed()) continue;

        auto prepared = co_await async::timeout(durations.prepare, std::move(request.prepare));
        if (!prepared) {
            answer_vkm_ws_request(request, Err(vkm_ws_replacement_failed("prepare_deadline")));
            continue;
        }
        if (!*prepared) {
            answer_vkm_ws_request(request, Err(std::move(*prepared).error()));
            continue;
        }
        VkmWsStartPtr start = std::move(*prepared).value();
        if (request.reply.is_closed()) continue;  // nothing started; the old session runs on

        if (current) {
            auto old = std::move(current);
            current = {};
            old.abort();
            auto ended = co_await old.join_for(durations.retire);
            if (!ended && ended.error().kind == async::JoinError::Kind::TimedOut) {
                answer_vkm_ws_request(request, Err(vkm_ws_replacement_failed("retire_deadline")));
                start.reset();
                old.detach();
                // Requests still queued are dropped with the receiver: "owner_stopped".
                requests.close();
                co_return;
            }
        }
        if (request.reply.is_closed()) continue;  // the old session is stopped; none runs
        current = start->start();
        answer_vkm_ws_request(request, Ok);
    }
}

}  // namespace tessaro::adapters::vkm::services::session::ws_task_service
