#include "ozmira_shared/async/select.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>

namespace ozmira_shared::async::detail {

namespace asio = boost::asio;

RaceCore::RaceCore(std::size_t branches)
    : size(branches),
      signals(std::make_unique<asio::cancellation_signal[]>(branches)),
      done(std::make_unique<bool[]>(branches)),
      errors(std::make_unique<std::exception_ptr[]>(branches)),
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

void RaceCore::on_branch_done(std::size_t i, std::exception_ptr error) {
    done[i] = true;
    errors[i] = std::move(error);
    --remaining;
    if (!cancelling) {
        cancelling = true;
        cancel_pending(asio::cancellation_type::terminal);
    }
    if (remaining == 0) {
        asio::post(executor, [h = std::move(*handler)]() mutable {
            asio::get_associated_cancellation_slot(h).clear();
            std::move(h)(std::exception_ptr());
        });
    }
}

std::exception_ptr first_failure(const RaceCore& race) noexcept {
    for (std::size_t i = 0; i < race.size; ++i)
        if (race.errors[i] && !is_cancellation(race.errors[i])) return race.errors[i];
    return nullptr;
}

namespace {

// The caller's cancellation, passed on to every branch still running.
struct ForwardCancel {
    std::weak_ptr<RaceCore> race;
    void operator()(asio::cancellation_type_t type) const {
        if (auto r = race.lock()) {
            r->cancelling = true;
            r->cancel_pending(type);
        }
    }
};

// The completion of branch `index`: one handler type for every branch of every race.
struct BranchDone {
    std::shared_ptr<RaceCore> race;
    std::size_t index;
    void operator()(std::exception_ptr error) const {
        race->on_branch_done(index, std::move(error));
    }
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
                    asio::bind_cancellation_slot(race->signals[i].slot(), BranchDone{race, i}));
            }
        },
        asio::use_awaitable);
}

}  // namespace ozmira_shared::async::detail
