// The stacking order of the program's windows: a position (`z_index`, 1 is the back) and an
// always-on-top flag per window label; the queue of focus changes not yet applied to it; and the
// windows whose showing waits for the windows below them.
//
// Held in memory only; the workspace files store it as the `z_index` and `always_on_top` of each
// window. Each of the three parts has its own lock, never two held at once, and none is held
// across a call to the shell: the questions to the windows (`visible_entries`,
// `max_visible_z_index`) are asked about copies taken under the lock, since the shell's thread
// itself takes the order's lock when a window goes away or a focus batch is applied. Compound
// steps (read the top, then insert; remove, then append) are not atomic as a whole.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ozmira_halvo::platform::shell {
class Shell;
}

namespace ozmira_halvo::state::workspace_state {

struct WindowOrderEntry {
    std::string label;
    std::uint32_t z_index = 0;
    bool always_on_top = false;
    friend bool operator==(const WindowOrderEntry&, const WindowOrderEntry&) = default;
};

class WindowOrderState {
public:
    // ---- the order
    // Inserts or replaces the label's entry with exactly these values (equal positions may
    // coexist).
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
    // Moves the labels to the top in the given order, the last frontmost, each keeping its flag
    // (a label without an entry is registered, not on top of anything always); the others keep
    // their relative order, renumbered from 1. An empty list does nothing.
    void bring_to_front(const std::vector<std::string>& labels);

    // The entries whose window exists and reports itself visible, copies in no defined order. The
    // shell is asked about each after the lock is released; a failed question leaves the entry
    // out. Blocking: each question waits for the shell's main thread.
    std::vector<WindowOrderEntry> visible_entries(platform::shell::Shell& shell) const;
    // The largest position among `visible_entries`; 0 when there is none.
    std::uint32_t max_visible_z_index(platform::shell::Shell& shell) const;

    // ---- the focus queue: each label at most once, oldest first
    // Moves the label to the back of the queue.
    void push_focus(std::string label);
    std::size_t queue_len() const;
    std::vector<std::string> drain_focus_queue();

    // ---- the windows waiting to be shown: at most one entry per label, in insertion order
    // Overwrites the label's entry in place, or appends.
    void upsert_pending(WindowOrderEntry entry);
    // Removes every pending entry at that position.
    void remove_pending_z(std::uint32_t z_index);
    void remove_pending_label(std::string_view label);
    std::vector<WindowOrderEntry> pending_snapshot() const;
    // The pending entries by position (equal positions keep their insertion order).
    std::vector<WindowOrderEntry> pending_by_z() const;

private:
    mutable std::shared_mutex order_mutex_;
    std::map<std::string, WindowOrderEntry, std::less<>> order_;
    mutable std::shared_mutex focus_mutex_;
    std::vector<std::string> focus_queue_;
    mutable std::shared_mutex pending_mutex_;
    std::vector<WindowOrderEntry> pending_;
};

}  // namespace ozmira_halvo::state::workspace_state
