/*
 * Keeps window positions in a map keyed by label, with a focus queue and a pending list beside it
 * that no method here merges into the map. Positions enter through set_entry or append_on_top;
 * remove_labels closes the gaps it leaves, and bring_to_front is a removal followed by an append.
 * Reads hand out copies, which may be outdated once the lock is released. std::shared_mutex is not
 * recursive, so a method must not call another that locks the same data while it holds that lock.
 */
#include "state/workspace_state/window_order_state.hpp"

#include <algorithm>
#include <mutex>

#include "platform/shell/shell.hpp"

namespace ozmira_halvo::state::workspace_state {

namespace {

// Puts the lowest position, the back, first. The sort is stable, so ties keep their incoming
// order: label order from the map, insertion order from the pending list.
void sort_by_z(std::vector<WindowOrderEntry>& entries) {
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const WindowOrderEntry& a, const WindowOrderEntry& b) { return a.z_index < b.z_index; });
}

}  // namespace

// ---- the order
// ---------------------------------------------------------------------------------

void WindowOrderState::set_entry(std::string label, bool always_on_top, std::uint32_t z_index) {
    std::unique_lock lock(order_mutex_);
    auto& entry = order_[label];
    // The map already holds its own copy of the label as key, so the parameter can be moved into
    // the entry.
    entry = WindowOrderEntry{std::move(label), z_index, always_on_top};
}

std::optional<WindowOrderEntry> WindowOrderState::entry(std::string_view label) const {
    std::shared_lock lock(order_mutex_);
    auto it = order_.find(label);
    if (it == order_.end()) return std::nullopt;
    return it->second;
}

std::vector<WindowOrderEntry> WindowOrderState::entries_by_z() const {
    std::vector<WindowOrderEntry> entries;
    {
        std::shared_lock lock(order_mutex_);
        for (const auto& [label, entry] : order_) entries.push_back(entry);
    }
    sort_by_z(entries);
    return entries;
}

std::uint32_t WindowOrderState::max_z_index() const {
    std::shared_lock lock(order_mutex_);
    std::uint32_t top = 0;
    for (const auto& [label, entry] : order_) top = std::max(top, entry.z_index);
    return top;
}

std::vector<WindowOrderEntry> WindowOrderState::remove_labels(
    const std::vector<std::string>& labels) {
    std::unique_lock lock(order_mutex_);
    std::vector<WindowOrderEntry> removed;
    for (const auto& label : labels) {
        auto it = order_.find(label);
        if (it == order_.end()) continue;
        // Moved out before the erase destroys the node. A label repeated in the list is not found
        // the second time and adds nothing.
        removed.push_back(std::move(it->second));
        order_.erase(it);
    }
    if (removed.empty()) return removed;
    std::vector<WindowOrderEntry> remaining;
    for (auto& [label, entry] : order_) remaining.push_back(std::move(entry));
    sort_by_z(remaining);
    order_.clear();
    std::uint32_t position = 0;
    for (auto& entry : remaining) {
        // Closes gaps and splits ties: 2, 5 and 9 without the 5 become 1 and 2, and two entries
        // sharing 4 become 1 and 2 in label order.
        entry.z_index = ++position;
        // The pair builds its key before its value, so the label is copied before the entry is
        // moved from.
        order_.emplace(entry.label, std::move(entry));
    }
    return removed;
}

std::vector<WindowOrderEntry> WindowOrderState::append_on_top(
    const std::vector<std::pair<std::string, bool>>& items) {
    // Read before locking, because max_z_index takes the same mutex and would deadlock under the
    // exclusive lock. An empty map gives 0, so the first new window gets 1.
    std::uint32_t top = max_z_index();
    std::unique_lock lock(order_mutex_);
    std::vector<WindowOrderEntry> result;
    for (const auto& [label, flag] : items) {
        auto it = order_.find(label);
        if (it != order_.end()) {
            it->second.always_on_top = flag;
        } else {
            it = order_.emplace(label, WindowOrderEntry{label, ++top, flag}).first;
        }
        result.push_back(it->second);
    }
    return result;
}

// With a, b and c at 1, 2 and 3, raising a first renumbers b and c to 1 and 2, then appends a at
// 3, so repeated raising does not drive the positions up.
void WindowOrderState::bring_to_front(const std::vector<std::string>& labels) {
    if (labels.empty()) return;
    const auto removed = remove_labels(labels);
    std::vector<std::pair<std::string, bool>> items;
    items.reserve(labels.size());
    for (const auto& label : labels) {
        // The flag has to come from the removed entries, as the map no longer holds them; a label
        // not found gets false.
        auto it = std::find_if(removed.begin(), removed.end(),
                               [&](const WindowOrderEntry& e) { return e.label == label; });
        items.emplace_back(label, it != removed.end() && it->always_on_top);
    }
    (void)append_on_top(items);
}

std::vector<WindowOrderEntry> WindowOrderState::visible_entries(
    platform::shell::Shell& shell) const {
    std::vector<WindowOrderEntry> copies;
    {
        std::shared_lock lock(order_mutex_);
        copies.reserve(order_.size());
        for (const auto& [label, entry] : order_) copies.push_back(entry);
    }
    std::vector<WindowOrderEntry> visible;
    for (auto& entry : copies) {
        // A window that is gone answers with an error, like a question that was not answered.
        auto geometry = shell.geometry(entry.label);
        if (geometry && geometry->visible) visible.push_back(std::move(entry));
    }
    return visible;
}

std::uint32_t WindowOrderState::max_visible_z_index(platform::shell::Shell& shell) const {
    std::uint32_t top = 0;
    for (const auto& entry : visible_entries(shell)) top = std::max(top, entry.z_index);
    return top;
}

// ---- the focus queue
// ---------------------------------------------------------------------------

void WindowOrderState::push_focus(std::string label) {
    std::unique_lock lock(focus_mutex_);
    // Dropping the earlier mention first prevents a duplicate: a, b, c with a pushed again becomes
    // b, c, a.
    focus_queue_.erase(std::remove(focus_queue_.begin(), focus_queue_.end(), label),
                       focus_queue_.end());
    focus_queue_.push_back(std::move(label));
}

std::size_t WindowOrderState::queue_len() const {
    std::shared_lock lock(focus_mutex_);
    return focus_queue_.size();
}

std::vector<std::string> WindowOrderState::drain_focus_queue() {
    std::unique_lock lock(focus_mutex_);
    // Takes the queue and leaves an empty one under one lock, so a concurrent push lands in this
    // batch or the next.
    return std::exchange(focus_queue_, {});
}

// ---- the pending list
// --------------------------------------------------------------------------

void WindowOrderState::upsert_pending(WindowOrderEntry entry) {
    std::unique_lock lock(pending_mutex_);
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&](const WindowOrderEntry& e) { return e.label == entry.label; });
    if (it != pending_.end())
        *it = std::move(entry);
    else
        pending_.push_back(std::move(entry));
}

void WindowOrderState::remove_pending_z(std::uint32_t z_index) {
    std::unique_lock lock(pending_mutex_);
    std::erase_if(pending_, [&](const WindowOrderEntry& e) { return e.z_index == z_index; });
}

void WindowOrderState::remove_pending_label(std::string_view label) {
    std::unique_lock lock(pending_mutex_);
    std::erase_if(pending_, [&](const WindowOrderEntry& e) { return e.label == label; });
}

std::vector<WindowOrderEntry> WindowOrderState::pending_snapshot() const {
    std::shared_lock lock(pending_mutex_);
    return pending_;
}

std::vector<WindowOrderEntry> WindowOrderState::pending_by_z() const {
    auto entries = pending_snapshot();
    sort_by_z(entries);
    return entries;
}

}  // namespace ozmira_halvo::state::workspace_state
