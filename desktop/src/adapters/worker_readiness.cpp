/*
 * Repeats one acknowledged request at a fixed pace until the worker accepts it or the attempts run
 * out. The readiness probe only supplies the connection manager from the application state and a
 * fixed body; the loop does the rest. Each attempt goes through the same client and is bounded by
 * a deadline on the executor's clock, which also times the waits between attempts.
 */
#include "adapters/worker_readiness.hpp"

#include "adapters/worker_supervisor_internal.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/request.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::infra::adapters {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::error::to_display_string;

asio::awaitable<ozmira_shared::Result<void>> await_worker_acknowledgement(
    std::shared_ptr<ozmira_shared::nats::nats_client::NatsConnectionManager> manager,
    std::string subject, std::string body, ReadinessCodes codes, ReadinessTiming timing) {
    auto client = co_await manager->client();
    if (!client) co_return Err(std::move(client).error());

    auto& clock = async::clock_of(co_await asio::this_coro::executor);
    for (int attempt = 1; attempt <= timing.attempts; ++attempt) {
        // Taken before the request is built, because the same instant both cuts off a slow request
        // and ends the wait after a quick failure.
        const auto deadline = clock.now() + timing.attempt_deadline;
        // Any data is accepted: only the acknowledgement's outcome counts.
        auto request = ozmira_shared::nats::request::request_ack<ozmira_shared::codec::Value>(
            *client, subject, body, codes.request_code, codes.reply_code);
        auto sent = co_await async::timeout_at(clock, deadline, std::move(request));
        // Two layers: an empty outer result means the deadline passed first, an inner error means
        // the request itself failed in time. Success needs both to hold.
        if (sent && *sent) {
            if (attempt >= 2)
                OZ_LOG_INFO(kSupervisorTarget, "✅ Tessaro became ready after {} attempts.",
                            attempt);
            co_return Ok;
        }
        const ozmira_shared::error::ApiError error =
            sent ? std::move(*sent).error()
                 : api_error_from_code(codes.not_ready_code)
                       .with_message("Timed out waiting for tessaro readiness ack");
        if (attempt == timing.attempts) {
            OZ_LOG_ERROR(kSupervisorTarget, "❌ Tessaro was not ready after {} attempts: {}",
                         timing.attempts, to_display_string(error));
        } else {
            OZ_LOG_WARN(kSupervisorTarget, "⏳ Tessaro not ready yet (attempt {}/{}): {}", attempt,
                        timing.attempts, to_display_string(error));
        }
        // Every attempt spans its whole deadline, however soon it failed.
        co_await clock.sleep_until(deadline);
        // The last attempt has no pause after it: with the defaults, 10 x 500 ms plus 9 x 250 ms
        // makes 7250 ms before the final error.
        if (attempt < timing.attempts) co_await clock.sleep_for(timing.pause);
    }
    // Also reached when the attempt count is zero or negative: the loop is then skipped and
    // nothing is sent.
    co_return Err(api_error_from_code(codes.not_ready_code).with_message(codes.not_ready_message));
}

asio::awaitable<ozmira_shared::Result<void>> await_tessaro_ready(platform::shell::AppHandle app,
                                                                 std::string subject,
                                                                 ReadinessCodes codes,
                                                                 ReadinessTiming timing) {
    auto manager = app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>();
    // The body is JSON text, so this is the JSON value null, not an empty payload.
    auto acknowledged = await_worker_acknowledgement(std::move(manager), std::move(subject), "null",
                                                     std::move(codes), timing);
    co_return co_await std::move(acknowledged);
}

}  // namespace ozmira_halvo::infra::adapters
