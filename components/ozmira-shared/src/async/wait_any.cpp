#include "ozmira_shared/async/wait_any.hpp"

#include <boost/asio/defer.hpp>
#include <mutex>
#include <vector>

namespace ozmira_shared::async {

namespace asio = boost::asio;

namespace detail {

// One wait_any in progress. Everything but the unlinking runs on the caller's strand; the
// unlinking takes each primitive's own lock. The group holds its sources weakly, so that a source
// (which holds the group until it is unlinked or its resumption has run) never keeps itself.
struct AnyWait {
    struct Linked {
        std::weak_ptr<Waitable> state;
        std::weak_ptr<Waiter> waiter;
    };

    std::optional<WaitHandler> handler;
    asio::any_io_executor executor;
    std::vector<Linked> linked;
    std::size_t fired = 0;

    // Takes every source still parked out of its list. Sources already taken out by their
    // wakers had nothing to hand over.
    void unlink_all() {
        std::vector<std::shared_ptr<Waiter>> unlinked;  // released after the locks
        for (const Linked& entry : linked) {
            auto state = entry.state.lock();
            auto waiter = entry.waiter.lock();
            if (!state || !waiter) continue;
            Wakeups wakeups;
            std::lock_guard lock(state->mutex);
            if (waiter->list == nullptr) continue;
            unlinked.push_back(waiter->list->remove(*waiter));
            state->on_waiter_cancelled(*waiter, wakeups);
        }
        linked.clear();
        for (auto& waiter : unlinked) waiter->group.reset();
    }
};

namespace {

// The caller's cancellation while the group waits.
struct CancelAnyWait {
    std::weak_ptr<AnyWait> group;

    void operator()(asio::cancellation_type_t type) const {
        if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                     asio::cancellation_type::total)) == asio::cancellation_type::none)
            return;
        auto g = group.lock();
        if (!g || !g->handler) return;
        auto handler = std::move(*g->handler);
        g->handler.reset();
        g->unlink_all();
        // The kit's own cancellation ends the caller's thread here: the handler goes, and Asio
        // destroys the thread's frames.
        if (is_kit_cancellation(type)) return;
        asio::defer(g->executor, [h = std::move(handler)]() mutable {
            asio::get_associated_cancellation_slot(h).clear();
            std::move(h)(true);
        });
    }
};

// How a cancelled wait ends (wait_list.hpp): the kit's own cancellation ends the caller's
// thread, any other throws operation_aborted.
asio::awaitable<void> end_cancelled_wait() {
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (is_kit_cancellation(cancellation.cancelled())) {
        co_await asio::this_coro::throw_if_cancelled(false);
        co_await dropped_wait();
    }
    throw_cancelled();
}

bool ready_now(AnySource& source) {
    if (!source.state) return true;
    std::lock_guard lock(source.state->mutex);
    return source.ready();
}

}  // namespace

void resume_any_wait(const std::shared_ptr<AnyWait>& group, std::size_t index, bool failed) {
    if (!group->handler) return;  // resumed already, or cancelled
    auto handler = std::move(*group->handler);
    group->handler.reset();
    group->fired = index;
    group->unlink_all();
    asio::get_associated_cancellation_slot(handler).clear();
    std::move(handler)(failed);
}

void drop_any_wait(AnyWait& group) {
    group.handler.reset();
}

}  // namespace detail

asio::awaitable<std::size_t> wait_any(std::span<detail::AnySource> sources) {
    // Ready at once: no suspension, and the first ready source in order answers, unless the
    // caller has been cancelled: it then ends here as at any wait of the kit.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!detail::ready_now(sources[i])) continue;
        const auto cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() == asio::cancellation_type::none) co_return i;
        co_await detail::end_cancelled_wait();
    }

    auto group = std::make_shared<detail::AnyWait>();
    group->executor = co_await asio::this_coro::executor;
    const bool cancelled =
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
            [&](detail::WaitHandler handler) {
                group->handler.emplace(std::move(handler));
                group->linked.reserve(sources.size());
                for (std::size_t i = 0; i < sources.size(); ++i) {
                    // Every source here has a state: one without is ready at once, above.
                    detail::AnySource& source = sources[i];
                    source.waiter->group = group;
                    source.waiter->group_index = i;
                    source.waiter->executor = group->executor;
                    std::unique_lock lock(source.state->mutex);
                    if (source.ready()) {
                        lock.unlock();
                        // Resumed through the executor, never inline: the caller is mid-suspend.
                        detail::Wakeups::resume(source.waiter);
                        break;
                    }
                    source.list->push_back(source.waiter);
                    source.state->on_waiter_parked(*source.waiter);
                    group->linked.push_back({source.state, source.waiter});
                }
                auto slot = asio::get_associated_cancellation_slot(*group->handler);
                if (slot.is_connected())
                    slot.template emplace<detail::CancelAnyWait>(detail::CancelAnyWait{group});
            },
            asio::use_awaitable);
    if (!cancelled) {
        // Cancelled after a source fired but before the caller resumed: it ends as a wait of the
        // kit ends, having taken nothing.
        const auto cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() == asio::cancellation_type::none) co_return group->fired;
    }
    co_await detail::end_cancelled_wait();
    co_return 0;  // not reached: the wait above never resumes, or throws
}

}  // namespace ozmira_shared::async
