// A copy out of a window cache for a caller that blocks a thread instead of awaiting: the
// shut-down's cache writes run on the blocking pool, or on the shell's main thread at an exit,
// where no task may be waited for. The cache's read lock is tried until it is granted (its writers
// hold it only for in-memory changes) or the limit passes.
#pragma once

#include <chrono>
#include <optional>
#include <thread>
#include <type_traits>

#include "ozmira_shared/async/rwlock.hpp"

namespace ozmira_halvo::services::window_services {

inline constexpr std::chrono::milliseconds kBlockingCacheReadLimit{2000};

// What `copy` makes of the guarded value, or none when the lock stayed taken for the limit.
template <class T, class F>
auto read_cache_blocking(ozmira_shared::async::RwLock<T>& lock, F&& copy,
                         std::chrono::milliseconds limit = kBlockingCacheReadLimit)
    -> std::optional<std::invoke_result_t<F&, const T&>> {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto guard = lock.try_read()) return copy(**guard);
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs `change` on the guarded value under the write lock, tried the same way; false when the lock
// stayed taken for the limit.
template <class T, class F>
bool write_cache_blocking(ozmira_shared::async::RwLock<T>& lock, F&& change,
                          std::chrono::milliseconds limit = kBlockingCacheReadLimit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto guard = lock.try_write()) {
            change(**guard);
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace ozmira_halvo::services::window_services
