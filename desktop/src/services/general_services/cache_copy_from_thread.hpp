// A copy out of a cache whose lock only a task may wait for, taken from a thread that is not the
// runtime's (the shutdown writes its files on its own thread): the copy runs as a task and the
// calling thread waits for it up to a limit, so a lock held past the limit fails the write rather
// than hanging the exit.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "ozmira_shared/async/runtime.hpp"

namespace ozmira_halvo::services::general_services {

// `copy()` returns the awaitable that takes the copy; nothing when it was not ready in `limit`.
template <class Snapshot, class Copy>
std::optional<Snapshot> copy_from_thread(ozmira_shared::async::Runtime& runtime, Copy copy,
                                         std::chrono::milliseconds limit) {
    auto copied = std::make_shared<std::promise<Snapshot>>();
    auto ready = copied->get_future();
    auto run = [](Copy copy,
                  std::shared_ptr<std::promise<Snapshot>> out) -> boost::asio::awaitable<void> {
        auto taking = copy();
        out->set_value(co_await std::move(taking));
    };
    runtime.spawn(run(std::move(copy), std::move(copied)));
    if (ready.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return ready.get();
}

}  // namespace ozmira_halvo::services::general_services
