/*
 * Runs a single coroutine that owns both subscription registries as local variables, so they need
 * no lock and change strictly one command at a time. The free functions at the end are the
 * callers' side: they share a queue, a shutdown watch, a stopped watch and the replay_pending flag
 * with the coroutine through the handle. Each wait inside the coroutine is raced against shutdown,
 * always with shutdown as the first awaitable, so index 0 means stop. The helpers report that as
 * true, which ends the main loop, closes the queue and raises the stopped signal.
 */
#include "adapters/vkm/services/marketdata/vkm_subscription_session.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <limits>

#include "adapters/vkm/state/websocket/ws_command.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "ozmira_subscriptions/api/subscriptions/subscription_api.hpp"

namespace tessaro::adapters::vkm::services::marketdata::vkm_subscription_session {
namespace {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace logging = ozmira_shared::utils::logging;
using ozmira_subscriptions::api::subscriptions::subscription_api::SubscriptionAction;
using ozmira_subscriptions::api::subscriptions::subscription_api::SubscriptionApi;
using ws_subscriptions::ContractIds;

// Gives every error created in this file the same code as a failed websocket command.
ApiError md_session_error(std::string_view message) {
    return state::websocket::ws_command_error(message);
}

// What the session task owns besides its registries.
struct MdSessionParts {
    // The matching senders live in the handles, so receiving yields nothing once the last handle
    // is gone.
    async::Receiver<VkmSubscriptionCommand> commands;
    async::WatchReceiver<bool> shutdown;
    std::shared_ptr<async::Watch<bool>> stopped;
    // Shared with the handles: the side that asks for a replay sets it, and the session clears it
    // when the replay begins.
    std::shared_ptr<std::atomic<bool>> replay_pending;
    ws_subscriptions::VkmSubscriptionReplay replay;
    VkmSubscriptionSessionTimings timings;
};

// Completes once shutdown is asked for, or once nobody can ask for it any more.
asio::awaitable<void> md_shutdown_fired(async::WatchReceiver<bool>& shutdown) {
    for (;;) {
        // The current value is looked at before waiting, so a shutdown sent before this coroutine
        // began is not missed. The loop is needed because a change may also leave the value false.
        if (*shutdown.borrow()) co_return;
        auto changed = co_await shutdown.changed();
        if (!changed) co_return;
    }
}

// Sleeps `delay`; true when shutdown came first.
asio::awaitable<bool> md_wait_or_shutdown(async::WatchReceiver<bool>& shutdown,
                                          std::chrono::milliseconds delay) {
    auto fired = md_shutdown_fired(shutdown);
    auto slept = async::sleep_for(delay);
    auto which = co_await async::select(std::move(fired), std::move(slept));
    co_return which.index() == 0;
}

// The key under which a registry keeps this owner's wanted set. It has to be the same on every
// call, or a new set would stand beside the old one instead of replacing it; the spelled-out names
// serve when the codec gives no string.
std::string md_owner_key(SubscriptionOwner owner) {
    auto value = ozmira_shared::codec::to_value(owner);
    if (value && value->is_string()) return value->as_string();
    return owner == SubscriptionOwner::spreader ? "spreader" : "halvo";
}

// Trimmed of white space at both ends, blanks dropped, the order of the rest kept.
std::vector<std::string> md_normalised_symbols(const std::vector<std::string>& symbols) {
    // For example, " A ", "" and "B" give "A" and "B". Duplicates are not removed here.
    std::vector<std::string> out;
    out.reserve(symbols.size());
    for (const auto& symbol : symbols) {
        const auto trimmed = ozmira_shared::utils::white_space::trim_white_space(symbol);
        if (!trimmed.empty()) out.emplace_back(trimmed);
    }
    return out;
}

void md_answer(ozmira_shared::async::OneshotSender<Result<void>>& reply, Result<void> outcome) {
    if (reply) (void)reply.send(std::move(outcome));  // a requester gone away is no concern here
}

// One reconcile; true when the session must stop (shutdown came while the changes were sent).
asio::awaitable<bool> reconcile_vkm_subscription(SubscriptionApi& registry,
                                                 VkmReconcileRequest request,
                                                 async::WatchReceiver<bool>& shutdown) {
    // A list that is empty after trimming is still passed to replace, so an owner gives up its
    // whole set by sending no symbols.
    const auto symbols = md_normalised_symbols(request.symbols);
    auto replaced = registry.replace(md_owner_key(request.owner), symbols);
    if (!replaced) {
        // A refused set concerns this requester alone: it gets the registry's message and the
        // session goes on.
        md_answer(request.reply, Err(md_session_error(replaced.error().message)));
        co_return false;
    }
    std::optional<SubscriptionAction> action = registry.begin();
    // The lists are copied because the action must stay whole for complete below. Without an
    // action both are empty, yet the sender is still called, so the requester's answer always
    // comes from it.
    ContractIds subscribe = action ? action->to_subscribe : ContractIds{};
    ContractIds unsubscribe = action ? action->to_unsubscribe : ContractIds{};
    auto fired = md_shutdown_fired(shutdown);
    auto sent = request.sender->send_changes(std::move(subscribe), std::move(unsubscribe));
    auto which = co_await async::select(std::move(fired), std::move(sent));
    if (which.index() == 0) {
        // The action is left uncompleted here, which does no harm since returning true ends the
        // session and its registries.
        md_answer(request.reply,
                  Err(md_session_error("VKM subscription session is shutting down")));
        co_return true;
    }
    auto outcome = std::get<1>(std::move(which));
    // The result must be read before the next line moves it into the answer. A failed send is
    // recorded as false, so the registry does not count these changes as carried out.
    if (action) registry.complete(*action, static_cast<bool>(outcome));
    md_answer(request.reply, std::move(outcome));
    co_return false;
}

// The wait doubles with each attempt up to the maximum. With the default timings attempt 1 gives
// 500 ms, attempt 2 gives 1000 ms, attempt 6 gives 16000 ms, and attempt 7 would give 32000 ms but
// is cut to 30000 ms.
std::chrono::milliseconds md_replay_retry_delay(const VkmSubscriptionSessionTimings& timings,
                                                std::uint32_t attempt) {
    using Rep = std::chrono::milliseconds::rep;
    // Attempt 0 is treated like attempt 1, and the exponent stops at 16, which keeps the shift
    // within range for any attempt number.
    const auto exponent = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 16);
    const Rep base = timings.replay_retry_base_delay.count();
    const Rep factor = Rep{1} << exponent;
    // Dividing the limit instead of multiplying the base detects an overflow before it can happen;
    // the largest value then falls to the maximum delay.
    const Rep delay = base > std::numeric_limits<Rep>::max() / factor
                          ? std::numeric_limits<Rep>::max()
                          : base * factor;
    return std::min(std::chrono::milliseconds(delay), timings.replay_retry_max_delay);
}

// The replay after an authentication; true when the session must stop.
asio::awaitable<bool> replay_vkm_subscriptions(MdSessionParts& parts, SubscriptionApi& prices,
                                               SubscriptionApi& depths) {
    // Cleared first, not last: an authentication that arrives while this replay is running must be
    // able to queue another one, because this one may have been written to the previous websocket
    // session.
    parts.replay_pending->store(false);
    // The new websocket session is taken to carry nothing.
    auto prices_reset = prices.reset_connection();
    std::optional<SubscriptionAction> price_action;
    if (prices_reset) price_action = prices.begin();
    // Depths are reset only if prices were; otherwise the price failure is carried along, so the
    // test below covers both.
    auto depths_reset = prices_reset ? depths.reset_connection() : prices_reset;
    if (!prices_reset || !depths_reset) {
        logging::log_event(logging::Level::Error, kSessionTarget,
                           "subscription generation exhausted during replay", {});
        // Ends the whole session, not just this replay; later commands are then refused as
        // unavailable.
        co_return true;
    }
    std::optional<SubscriptionAction> depth_action = depths.begin();
    // Taken once and reused for every retry. The lists cannot go stale, since no reconcile runs
    // until this function returns.
    const auto price_list = prices.desired();
    const auto depth_list = depths.desired();

    if (parts.timings.replay_settle_delay.count() > 0) {
        const bool stopping =
            co_await md_wait_or_shutdown(parts.shutdown, parts.timings.replay_settle_delay);
        if (stopping) co_return true;
    }
    std::uint32_t attempt = 0;
    for (;;) {
        auto fired = md_shutdown_fired(parts.shutdown);
        // Each round needs a fresh awaitable, so the replay function is called again with the full
        // lists.
        auto sent = parts.replay(price_list, depth_list);
        auto which = co_await async::select(std::move(fired), std::move(sent));
        if (which.index() == 0) co_return true;
        auto outcome = std::get<1>(std::move(which));
        if (outcome) {
            // The actions begun before the first attempt are completed only here, once both lists
            // have been sent, however many attempts that took.
            if (price_action) prices.complete(*price_action, true);
            if (depth_action) depths.complete(*depth_action, true);
            co_return false;
        }
        // Counted before the delay is worked out, so the first failure is attempt 1. It stays at
        // the maximum instead of wrapping to 0, which would bring back the shortest wait. There is
        // no limit on attempts.
        if (attempt < std::numeric_limits<std::uint32_t>::max()) ++attempt;
        const auto delay = md_replay_retry_delay(parts.timings, attempt);
        if (logging::log_enabled(logging::Level::Warn, kSessionTarget)) {
            const logging::LogField fields[] = {
                {"attempt", std::to_string(attempt)},
                {"delay_ms", std::to_string(delay.count())},
                {"error", ozmira_shared::error::to_display_string(outcome.error())}};
            logging::log_event(logging::Level::Warn, kSessionTarget,
                               "VKM subscription replay failed; retrying serialized snapshot",
                               fields);
        }
        const bool stopping = co_await md_wait_or_shutdown(parts.shutdown, delay);
        if (stopping) co_return true;
    }
}

// The parts are taken by value so that they live in the coroutine's own frame after the starting
// function has returned.
asio::awaitable<void> run_vkm_subscription_session(MdSessionParts parts) {
    SubscriptionApi prices;
    SubscriptionApi depths;
    for (;;) {
        // A shutdown already asked for wins over queued commands.
        if (*parts.shutdown.borrow()) break;
        auto fired = md_shutdown_fired(parts.shutdown);
        auto next = parts.commands.recv();
        auto which = co_await async::select(std::move(fired), std::move(next));
        if (which.index() == 0) break;
        auto command = std::get<1>(std::move(which));
        if (!command) break;  // every handle is gone
        bool stop = false;
        if (auto* price = std::get_if<ReconcilePrice>(&*command)) {
            stop = co_await reconcile_vkm_subscription(prices, std::move(*price), parts.shutdown);
        } else if (auto* dom = std::get_if<ReconcileDom>(&*command)) {
            stop = co_await reconcile_vkm_subscription(depths, std::move(*dom), parts.shutdown);
        } else {
            // Replay is the only alternative left in the variant; it needs both registries, while
            // a reconcile touches one.
            stop = co_await replay_vkm_subscriptions(parts, prices, depths);
        }
        if (stop) break;
    }
    // The queue closes first and drops what it held (their requesters hear "unavailable"), so
    // whoever sees the stopped signal finds nothing of the session left.
    parts.commands.close();
    { auto dropped = std::move(parts.commands); }
    parts.stopped->send(true);
}

// Queues a replay once the queue has room; silent when the session ends meanwhile.
asio::awaitable<void> queue_vkm_replay_when_room(async::Sender<VkmSubscriptionCommand> commands) {
    (void)co_await commands.send(VkmSubscriptionCommand{Replay{}});
}

}  // namespace

ApiError vkm_subscription_unavailable_error() {
    return md_session_error("VKM subscription session is unavailable");
}

VkmSubscriptionSessionHandle start_vkm_subscription_session(
    const asio::any_io_executor& executor, ws_subscriptions::VkmSubscriptionReplay replay,
    VkmSubscriptionSessionTimings timings) {
    // The pair holds the sender first and the receiver second; the receiver goes to the task
    // alone.
    auto queue = async::bounded<VkmSubscriptionCommand>(kSessionQueueCapacity);
    VkmSubscriptionSessionHandle handle;
    handle.commands = std::move(queue.first);
    handle.replay_pending = std::make_shared<std::atomic<bool>>(false);
    handle.shutdown = std::make_shared<async::Watch<bool>>(false);
    handle.stopped = std::make_shared<async::Watch<bool>>(false);
    handle.executor = executor;
    // Subscribing to shutdown before the task is spawned means that a shutdown sent right after
    // this function returns is still seen.
    MdSessionParts parts{std::move(queue.second), handle.shutdown->subscribe(),
                         handle.stopped,          handle.replay_pending,
                         std::move(replay),       timings};
    // Nobody keeps the detached task, so the stopped watch is the way to learn that it has ended.
    async::spawn(executor, run_vkm_subscription_session(std::move(parts))).detach();
    return handle;
}

Result<void> try_queue_vkm_reconcile_command(const VkmSubscriptionSessionHandle& handle,
                                             VkmSubscriptionCommand command) {
    auto commands = handle.commands;
    auto queued = commands.try_send(std::move(command));
    if (queued) return Ok;
    if (queued.error().is_full())
        return Err(md_session_error("VKM subscription session queue is full"));
    return Err(vkm_subscription_unavailable_error());
}

Result<void> send_vkm_subscription_command(const VkmSubscriptionSessionHandle& handle) {
    if (!handle.started()) return Err(vkm_subscription_unavailable_error());
    // Setting and testing in one atomic step lets just one of several simultaneous callers queue
    // the replay.
    if (handle.replay_pending->exchange(true)) return Ok;  // one is already on its way
    auto commands = handle.commands;
    auto queued = commands.try_send(VkmSubscriptionCommand{Replay{}});
    if (queued) return Ok;
    if (queued.error().is_full()) {
        // The flag stays true while this task waits for room, so further authentications do not
        // add more waiting tasks.
        async::spawn(handle.executor, queue_vkm_replay_when_room(std::move(commands))).detach();
        return Ok;
    }
    // Nothing was queued, so the flag is taken back; otherwise the next call would report success
    // for a replay that does not exist.
    handle.replay_pending->store(false);
    return Err(vkm_subscription_unavailable_error());
}

asio::awaitable<void> shutdown_vkm_subscription_session(const VkmSubscriptionSessionHandle& handle,
                                                        std::chrono::milliseconds limit) {
    if (!handle.started()) co_return;
    handle.shutdown->send(true);
    auto stopped = handle.stopped->subscribe();
    // The same helper serves here because it waits for any boolean watch to become true, in this
    // case the stopped one.
    auto wait_stopped = md_shutdown_fired(stopped);
    auto waited = co_await async::timeout(limit, std::move(wait_stopped));
    if (!waited) {
        logging::log_event(logging::Level::Warn, kSessionTarget,
                           "VKM subscription session did not stop in time", {});
    }
}

}  // namespace tessaro::adapters::vkm::services::marketdata::vkm_subscription_session
