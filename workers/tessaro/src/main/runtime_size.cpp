/*
 * Copies the default sizes and lets two environment variables replace them, one field each, after
 * a strict parse that yields a count in range or nothing. A refused value is handed back as text
 * and does not stop the remaining variables from being read.
 */
#include "main/runtime_size.hpp"

#include <charconv>
#include <optional>
#include <string_view>

namespace tessaro {

namespace {

std::optional<std::size_t> thread_count(std::string_view text) {
    std::size_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use: "8x" gives 8 without an error, and
    // only the test of `at` against the end refuses it.
    if (text.empty() || ec != std::errc() || at != end) return std::nullopt;
    if (value < 1 || value > kMostRuntimeThreads) return std::nullopt;
    return value;
}

}  // namespace

WorkerRuntimeSize worker_runtime_size(
    const std::vector<std::pair<std::string, std::string>>& environment,
    std::vector<std::string>& refused) {
    WorkerRuntimeSize size = kWorkerRuntimeSize;
    for (const auto& [name, value] : environment) {
        std::size_t* slot = nullptr;
        if (name == "OZMIRA_WORKER_THREADS") slot = &size.worker_threads;
        if (name == "OZMIRA_WORKER_BLOCKING_THREADS") slot = &size.blocking_threads;
        if (slot == nullptr) continue;
        if (auto count = thread_count(value))
            *slot = *count;
        else
            refused.push_back(name + "=" + value);
    }
    return size;
}

}  // namespace tessaro
