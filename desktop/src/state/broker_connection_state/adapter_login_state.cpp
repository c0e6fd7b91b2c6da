/*
 * Hands out running login places and limits how many requests may wait for one. A request first
 * takes a waiting place, then waits for a running one while a watcher polls whether it is still
 * current; whichever finishes first decides the outcome.
 */
#include "state/broker_connection_state/adapter_login_state.hpp"

#include <utility>
#include <variant>

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_halvo::state::broker_connection_state {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
using ozmira_shared::Err;

namespace {

ozmira_shared::error::ApiError login_place_error(const char* key) {
    return ozmira_shared::error::api_error_from_code("AM0001").with_key(key);
}

// Ends as soon as the request is no longer current, checking every 50 ms.
asio::awaitable<void> watch_request(const std::function<bool()>& still_current) {
    for (;;) {
        co_await async::sleep_for(kLoginPlaceWatch);
        if (!still_current()) co_return;
    }
}

}  // namespace

AdapterLoginState::AdapterLoginState()
    : running_(kRunningLoginPlaces), waiting_(kWaitingLoginPlaces) {}

asio::awaitable<ozmira_shared::Result<SemaphorePermit>> AdapterLoginState::take_login_place(
    std::function<bool()> still_current) {
    if (!still_current()) co_return Err(login_place_error("AM0001.staleEdit"));
    // Does not wait: with no waiting place free, the request is refused as busy at once.
    auto waiting = waiting_.try_acquire();
    if (!waiting) co_return Err(login_place_error("AM0001.busy"));

    auto wait = async::timeout(kLoginPlaceWait, running_.acquire());
    // The watcher keeps a reference to `still_current`, which lives in this coroutine's frame and
    // so outlasts the `select`.
    auto watch = watch_request(still_current);
    auto which = co_await async::select(std::move(wait), std::move(watch));
    if (which.index() == 1) co_return Err(login_place_error("AM0001.staleEdit"));
    auto running = std::get<0>(std::move(which));
    // The outer layer is empty when the time ran out, the inner one when the acquire ended without
    // a permit.
    if (!running || !*running) co_return Err(login_place_error("AM0001.busy"));

    // The watcher looks only every 50 ms, so a request that went stale 20 ms after its last look
    // can still win a place; this check catches it.
    if (!still_current()) co_return Err(login_place_error("AM0001.staleEdit"));
    waiting->release();
    co_return std::move(**running);
}

}  // namespace ozmira_halvo::state::broker_connection_state
