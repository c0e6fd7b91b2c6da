// The stacking order of the program's windows: a position (`z_index`, 1 is the back) and an
// always-on-top flag per window label, and the queue of focus changes not yet applied to it.
//
// Held in memory only; the workspace files store it as the `z_index` and `always_on_top` of each
// window. Each part has its own lock, never two held at once.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ozmira_halvo::state::workspace_state {

struct WindowOrderEntry {
    std::string label;
    std::uint32_t z_index = 0;
    bool always_on_top = false;
    friend bool operator==(const WindowOrderEntry&, const WindowOrderEntry&) = default;
};

class WindowOrderState {
public:
    // Inserts or replaces the label's entry with exactly these values.
    void set_entry(std::string label, bool always_on_top, std::uint32_t z_index);
    std::optional<WindowOrderEntry> entry(std::string_view label) const;
    // All entries, by position (equal positions keep no particular order).
    std::vector<WindowOrderEntry> entries_by_z() const;
    // The largest position; 0 when there is none.
    std::uint32_t max_z_index() const;

    // Removes the entries of the labels (labels without one are skipped) and, when anything was
    // removed, renumbers the remaining windows 1..n keeping their order. Returns the removed
    // entries in the order of the labels.
    std::vector<WindowOrderEntry> remove_labels(const std::vector<std::string>& labels);
    // A label with an entry keeps its position and takes the flag; a new one goes on top.
    // Returns each label's entry after the change, in the order given.
    std::vector<WindowOrderEntry> append_on_top(
        const std::vector<std::pair<std::string, bool>>& items);

    // Focus queue: each label at most once, oldest first.
    void push_focus(std::string label);
    std::size_t queue_len() const;
    std::vector<std::string> drain_focus_queue();

private:
    mutable std::mutex order_mutex_;
    std::map<std::string, WindowOrderEntry, std::less<>> order_;
    mutable std::mutex focus_mutex_;
    std::vector<std::string> focus_queue_;
};

}  // namespace ozmira_halvo::state::workspace_state
