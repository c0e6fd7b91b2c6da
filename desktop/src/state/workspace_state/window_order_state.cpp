#include "state/workspace_state/window_order_state.hpp"

#include <algorithm>

namespace ozmira_halvo::state::workspace_state {

void WindowOrderState::set_entry(std::string label, bool always_on_top, std::uint32_t z_index) {
    std::lock_guard lock(order_mutex_);
    auto& entry = order_[label];
    entry = WindowOrderEntry{std::move(label), z_index, always_on_top};
}

std::optional<WindowOrderEntry> WindowOrderState::entry(std::string_view label) const {
    std::lock_guard lock(order_mutex_);
    auto it = order_.find(label);
    if (it == order_.end()) return std::nullopt;
    return it->second;
}

std::vector<WindowOrderEntry> WindowOrderState::entries_by_z() const {
    std::vector<WindowOrderEntry> entries;
    {
        std::lock_guard lock(order_mutex_);
        for (const auto& [label, entry] : order_) entries.push_back(entry);
    }
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const WindowOrderEntry& a, const WindowOrderEntry& b) { return a.z_index < b.z_index; });
    return entries;
}

std::uint32_t WindowOrderState::max_z_index() const {
    std::lock_guard lock(order_mutex_);
    std::uint32_t top = 0;
    for (const auto& [label, entry] : order_) top = std::max(top, entry.z_index);
    return top;
}

std::vector<WindowOrderEntry> WindowOrderState::remove_labels(
    const std::vector<std::string>& labels) {
    std::lock_guard lock(order_mutex_);
    std::vector<WindowOrderEntry> removed;
    for (const auto& label : labels) {
        auto it = order_.find(label);
        if (it == order_.end()) continue;
        removed.push_back(std::move(it->second));
        order_.erase(it);
    }
    if (removed.empty()) return removed;
    std::vector<WindowOrderEntry> remaining;
    for (auto& [label, entry] : order_) remaining.push_back(std::move(entry));
    std::stable_sort(
        remaining.begin(), remaining.end(),
        [](const WindowOrderEntry& a, const WindowOrderEntry& b) { return a.z_index < b.z_index; });
    order_.clear();
    std::uint32_t position = 0;
    for (auto& entry : remaining) {
        entry.z_index = ++position;
        order_.emplace(entry.label, std::move(entry));
    }
    return removed;
}

std::vector<WindowOrderEntry> WindowOrderState::append_on_top(
    const std::vector<std::pair<std::string, bool>>& items) {
    std::uint32_t top = max_z_index();
    std::lock_guard lock(order_mutex_);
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

void WindowOrderState::push_focus(std::string label) {
    std::lock_guard lock(focus_mutex_);
    focus_queue_.erase(std::remove(focus_queue_.begin(), focus_queue_.end(), label),
                       focus_queue_.end());
    focus_queue_.push_back(std::move(label));
}

std::size_t WindowOrderState::queue_len() const {
    std::lock_guard lock(focus_mutex_);
    return focus_queue_.size();
}

std::vector<std::string> WindowOrderState::drain_focus_queue() {
    std::lock_guard lock(focus_mutex_);
    return std::exchange(focus_queue_, {});
}

}  // namespace ozmira_halvo::state::workspace_state
