// Where a queue's blocking work runs. The program leaves it empty: the work goes to the blocking
// pool of the runtime the queue's owner runs on. A test hands in an executor it steps by hand, so
// that a virtual clock can move while a job is "running" without ever outrunning a real thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "ozmira_shared/async/errors.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::runtime {

class BlockingExecutor {
public:
    virtual ~BlockingExecutor() = default;
    // Runs `job` once, on some thread, or drops it unrun (an executor that shut down).
    virtual void execute(std::function<void()> job) = 0;
};

// Runs `fn` as one blocking job and waits for it: its value, or JoinError (Panicked with the text
// of what it threw; Aborted when the job was dropped unrun). With no executor, on the blocking
// pool of the calling task's runtime. `fn` is destroyed before the outcome is sent, so what it
// held is released by the time the caller resumes.
template <class F>
auto run_blocking(const std::shared_ptr<BlockingExecutor>& executor, F fn)
    -> boost::asio::awaitable<
        ozmira_shared::Result<std::invoke_result_t<F&>, ozmira_shared::async::JoinError>> {
    using R = std::invoke_result_t<F&>;
    using Outcome = ozmira_shared::Result<R, ozmira_shared::async::JoinError>;
    using ozmira_shared::async::JoinError;
    if (!executor) co_return co_await ozmira_shared::async::spawn_blocking(std::move(fn));
    auto [tx, rx] = ozmira_shared::async::oneshot<Outcome>();
    // The job must be copyable for std::function; its state is shared instead.
    auto sender = std::make_shared<ozmira_shared::async::OneshotSender<Outcome>>(std::move(tx));
    auto work = std::make_shared<F>(std::move(fn));
    // Moved into the job: a job dropped unrun must take the last sender with it.
    executor->execute([sender = std::move(sender), work = std::move(work)]() mutable {
        std::optional<Outcome> outcome;
        try {
            const auto job = std::move(work);
            if constexpr (std::is_void_v<R>) {
                (*job)();
                outcome.emplace();
            } else {
                outcome.emplace(std::in_place, (*job)());
            }
        } catch (const std::exception& e) {
            outcome.emplace(ozmira_shared::Err(JoinError{JoinError::Kind::Panicked, e.what()}));
        } catch (...) {
            outcome.emplace(
                ozmira_shared::Err(JoinError{JoinError::Kind::Panicked, "unknown exception"}));
        }
        (void)sender->send(std::move(*outcome));
    });
    auto done = co_await rx.recv();
    if (!done)
        co_return ozmira_shared::Err(
            JoinError{JoinError::Kind::Aborted, "blocking job dropped unrun"});
    co_return std::move(*done);
}

}  // namespace ozmira_halvo::infra::runtime
