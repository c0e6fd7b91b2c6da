#include "ozmira_shared/async/select.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>

namespace ozmira_shared::async::detail {

namespace asio = boost::asio;

RaceCore::RaceCore(std::size_t branches)
    : size(branches),
      signals(std::make_unique<asio::cancellation_signal[]>(branches)),
      done(std::make_unique<bool[]>(branches)),
      errors(std::make_unique<std::exception_ptr[]>(branches)),
      cancelled(std::make_unique<bool[]>(branches)),
      remaining(branches) {}

void RaceCore::cancel_pending(asio::cancellation_type_t type) {
    for (std::size_t i = 0; i < size; ++i)
        if (!done[i]) signals[i].emit(type);
}

bool RaceCore::claim(std::size_t i) {
    if (winner) return false;
    winner = i;
    cancelling = true;
    for (std::size_t j = 0; j < size; ++j)
        if (j != i && !done[j]) signals[j].emit(asio::cancellation_type::terminal);
    return true;
}

void RaceCore::on_branch_done(std::size_t i, std::exception_ptr error, bool was_cancelled) {
    done[i] = true;
    errors[i] = std::move(error);
    cancelled[i] = was_cancelled;
    --remaining;
    if (!cancelling) {
        cancelling = true;
        cancel_pending(asio::cancellation_type::terminal);
    }
    if (remaining > 0) return;
    if (caller_cancelled_by_kit && !winner && !first_failure(*this)) {
        // Nothing for the caller to go on with or to hear of: its thread ends here, as its own
        // wait of the kit would have ended it. The handler goes; Asio destroys the caller's
        // frames.
        auto ended = std::move(*handler);
        handler.reset();
        return;
    }
    // Deferred, as a wait's resumption is (wait_list.hpp).
    asio::defer(executor, [h = std::move(*handler)]() mutable {
        asio::get_associated_cancellation_slot(h).clear();
        std::move(h)(std::exception_ptr());
    });
}

std::exception_ptr first_failure(const RaceCore& race) noexcept {
    for (std::size_t i = 0; i < race.size; ++i)
        if (race.errors[i] && !race.cancelled[i]) return race.errors[i];
    return nullptr;
}

namespace {

// The caller's cancellation, passed on to every branch still running.
struct ForwardCancel {
    std::weak_ptr<RaceCore> race;
    void operator()(asio::cancellation_type_t type) const {
        if (auto r = race.lock()) {
            if (is_kit_cancellation(type)) r->caller_cancelled_by_kit = true;
            r->cancelling = true;
            r->cancel_pending(type);
        }
    }
};

// The completion of a branch's thread: one handler type for every branch of every race. The
// branch reports its end itself (BranchEnding), before this runs or without it ever running; the
// race is kept until then, since the branch's cancellation state lives in its signal.
struct BranchDone {
    std::shared_ptr<RaceCore> race;
    void operator()(std::exception_ptr) const {}
};

}  // namespace

asio::awaitable<void> run_branches(std::shared_ptr<RaceCore> race,
                                   std::span<asio::awaitable<void>> branches) {
    race->executor = co_await asio::this_coro::executor;
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        [&](auto handler) {
            race->handler.emplace(std::move(handler));
            auto slot = asio::get_associated_cancellation_slot(*race->handler);
            if (slot.is_connected()) slot.template emplace<ForwardCancel>(ForwardCancel{race});
            for (std::size_t i = 0; i < branches.size(); ++i) {
                asio::co_spawn(
                    race->executor, std::move(branches[i]),
                    asio::bind_cancellation_slot(race->signals[i].slot(), BranchDone{race}));
            }
        },
        asio::use_awaitable);
}

}  // namespace ozmira_shared::async::detail
