// The registry of window lifecycle facts, by window label:
//   - close approvals: the next close request of the label is already approved;
//   - closes the program itself requested: the next close request is let through;
//   - windows left out of workspace persistence;
//   - the current incarnation (generation) of every window, with a closing fence.
//
// It holds labels only: no windows, no shell calls, no events. Every operation is a short
// critical section on one of four locks, and no operation holds two of them. Labels are exact
// byte strings ("Main" and "main" differ).
//
// Generations come from one global counter (the first is 1) that saturates at 2^64-1, so a window
// reopened under the same label always gets a larger generation than its closed incarnation.
// A window's entry moves: absent/open/closing --next_window_generation--> open (new generation);
// open --mark_window_closing--> closing; closing --cancel_window_closing(g)--> open;
// open --abandon_window_generation(g)--> absent; closing --clear_window(g)--> absent.
//
// Market-data ownership checks run the guarded operation while holding the generations lock
// (`with_live_window_generation`, `with_market_data`), so a window can be neither fenced nor
// removed in the middle of an acquisition or a release for it. Lock order for those callers: the
// market-data source revision registry, then the generations lock, then the lock of the
// market-data subscription state the operation changes.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

namespace ozmira_halvo::state {

struct WindowGeneration {
    std::uint64_t generation = 0;
    bool closing = false;
    friend bool operator==(const WindowGeneration&, const WindowGeneration&) = default;
};

namespace detail {
struct LabelHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view label) const noexcept {
        return std::hash<std::string_view>{}(label);
    }
};
using LabelSet = std::unordered_set<std::string, LabelHash, std::equal_to<>>;
template <class V>
using LabelMap = std::unordered_map<std::string, V, LabelHash, std::equal_to<>>;
}  // namespace detail

class AppRuntime {
public:
    using LabelSet = detail::LabelSet;

    AppRuntime() = default;
    AppRuntime(const AppRuntime&) = delete;
    AppRuntime& operator=(const AppRuntime&) = delete;

    // Close approvals. allow_close: true when the label was already approved.
    bool allow_close(std::string_view label);
    void revoke_close(std::string_view label);
    bool is_close_allowed(std::string_view label) const;

    // Closes requested by the program. take_closing_window consumes the mark.
    void note_closing_window(std::string_view label);
    bool take_closing_window(std::string_view label);
    void clear_closing_window(std::string_view label);

    // Windows whose page process ended (the shell's PageProcessEnded): nobody answers in them
    // until they are built again. A new generation or `forget_page_process_ended` clears it.
    void note_page_process_ended(std::string_view label);
    bool page_process_ended(std::string_view label) const;
    void forget_page_process_ended(std::string_view label);

    // Workspace persistence. A label never seen takes part.
    void set_workspace_persisted(std::string_view label, bool persisted);
    bool is_workspace_persisted(std::string_view label) const;
    void forget_workspace_exclusion(std::string_view label);
    LabelSet workspace_excluded_windows() const;  // a copy

    // Window generations.
    std::uint64_t next_window_generation(std::string_view label);
    // Removes an open entry of that generation (a window whose build failed).
    bool abandon_window_generation(std::string_view label, std::uint64_t generation);
    // Fences the window: from now on no live-window lookup sees it. The fenced generation, or
    // none without an entry.
    std::optional<std::uint64_t> mark_window_closing(std::string_view label);
    // Reopens the fence of that generation (a close that failed); true when the entry matched.
    bool cancel_window_closing(std::string_view label, std::uint64_t generation);
    // Removes a fenced entry of that generation (the close completed).
    bool clear_window(std::string_view label, std::uint64_t generation);
    // The generation of an open entry, or none (no entry, or fenced).
    std::optional<std::uint64_t> live_window_generation(std::string_view label) const;

    // The live-window primitive: when the label has an open entry, runs `op(generation)` while
    // still holding the generations lock and returns its result; none otherwise.
    template <class F>
    auto with_live_window_generation(std::string_view label, F&& op) const
        -> std::optional<std::invoke_result_t<F, std::uint64_t>> {
        std::lock_guard lock(generations_mutex_);
        auto it = generations_.find(label);
        if (it == generations_.end() || it->second.closing) return std::nullopt;
        return std::forward<F>(op)(it->second.generation);
    }

    // Runs `op(label, generation)` under the generations lock, whatever the entry's state: the
    // market-data clean-up releases a fenced window's sources through it, so that no lifecycle
    // check sees the window as live while its sources are being released.
    template <class F>
    decltype(auto) with_market_data(std::string_view label, std::uint64_t generation,
                                    F&& op) const {
        std::lock_guard lock(generations_mutex_);
        return std::forward<F>(op)(label, generation);
    }

private:
    friend struct AppRuntimeTestPeer;

    mutable std::mutex generations_mutex_;
    detail::LabelMap<WindowGeneration> generations_;
    std::uint64_t next_generation_ = 0;

    mutable std::mutex close_allowed_mutex_;
    LabelSet close_allowed_labels_;
    mutable std::mutex closing_mutex_;
    LabelSet closing_labels_;
    LabelSet page_ended_labels_;  // under closing_mutex_
    mutable std::mutex excluded_mutex_;
    LabelSet workspace_excluded_labels_;
};

}  // namespace ozmira_halvo::state
