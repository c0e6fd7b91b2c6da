#include "adapters/vkm/state/websocket/ws_command_bus.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ozmira_shared/async/async.hpp"

namespace tessaro::adapters::vkm::state::websocket {
namespace async = ozmira_shared::async;
namespace asio = boost::asio;

Result<void, VkmWsCommandQueueError> enqueue_vkm_ws_command(
    ws_session_state::VkmWsSessionState& session, std::uint8_t lane, std::string text,
    async::OneshotSender<VkmWsAck> ack, std::optional<async::Clock::time_point> deadline,
    std::optional<std::uint64_t> expected_generation) {
    VkmWsCommand command{std::move(ack), std::move(text), deadline, 0};
    return session.offer(lane, std::move(command), expected_generation);
}

asio::awaitable<Result<void>> await_vkm_command_ack(async::OneshotReceiver<VkmWsAck> ack,
                                                    async::Clock::time_point deadline) {
    if (auto ready = ack.try_recv()) co_return std::move(*ready);
    auto& clock = async::clock_of(co_await asio::this_coro::executor);
    auto answer = co_await async::timeout_at(clock, deadline, ack.recv());
    if (!answer)
        co_return Err(
            ws_command_error("websocket command deadline expired before acknowledgement"));
    if (!*answer)
        co_return Err(
            ws_command_error("websocket command acknowledgement channel closed before write"));
    co_return std::move(**answer);
}

asio::awaitable<Result<void>> submit_vkm_ws_command(ws_session_state::VkmWsSessionState& session,
                                                    std::uint8_t lane, std::string text) {
    auto channel = async::oneshot<VkmWsAck>();
    auto& clock = async::clock_of(co_await asio::this_coro::executor);
    const auto deadline = clock.now() + kCommandDeadline;
    if (auto direct = session.direct_writer()) {
        // Written on this turn when the writer is idle. Started on the socket's executor, which
        // runs it at once when free; not cancellable from here, as a write taken by the writer
        // would not be: an abandoned write would cut a frame on the wire.
        auto where = direct->executor();
        auto write = direct->write_now(lane, text, deadline, std::nullopt);
        auto uncancelled =
            asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
        auto written = co_await asio::co_spawn(where, std::move(write), std::move(uncancelled));
        if (written) co_return std::move(*written);
    }
    auto queued = enqueue_vkm_ws_command(session, lane, std::move(text), std::move(channel.first),
                                         deadline, std::nullopt);
    if (!queued) co_return Err(ws_command_queue_error(queued.error()));
    auto acknowledged = co_await await_vkm_command_ack(std::move(channel.second), deadline);
    co_return acknowledged;
}

Result<async::Clock::duration> ws_command_write_deadline_error(const VkmWsCommand& command,
                                                               async::Clock::duration lane_limit,
                                                               async::Clock::time_point now) {
    if (command.ack && command.ack.is_closed())
        return Err(ws_command_error("websocket command caller dropped before socket write"));
    if (!command.deadline) return lane_limit;
    if (*command.deadline <= now)
        return Err(ws_command_error("websocket command deadline expired before socket write"));
    return std::min(lane_limit, *command.deadline - now);
}

}  // namespace tessaro::adapters::vkm::state::websocket
