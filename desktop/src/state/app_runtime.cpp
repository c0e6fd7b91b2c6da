/*
 * Implements the label sets and the generation table behind the window registry. A close runs
 * through two calls: mark_window_closing fences the entry and returns its generation, and that
 * number must come back to clear_window to remove it or to cancel_window_closing to reopen it.
 * Because the number has to match, a late call for an earlier incarnation cannot touch the window
 * that now has the label. Close marks and ended-page marks share one mutex; the other groups have
 * their own.
 */
#include "state/app_runtime.hpp"

#include <limits>

namespace ozmira_halvo::state {

namespace {
// Inserts the label unless present, copying it only when it is inserted; true when it was new.
bool insert_label(detail::LabelSet& set, std::string_view label) {
    if (set.find(label) != set.end()) return false;
    set.emplace(label);
    return true;
}

bool erase_label(detail::LabelSet& set, std::string_view label) {
    // The transparent hash lets find take the string_view as it is, and erasing by iterator avoids
    // building a std::string for the key.
    auto it = set.find(label);
    if (it == set.end()) return false;
    set.erase(it);
    return true;
}
}  // namespace

bool AppRuntime::allow_close(std::string_view label) {
    std::lock_guard lock(close_allowed_mutex_);
    // Negated because insert_label reports a new label: the first call returns false, and a second
    // returns true until revoke_close removes the approval.
    return !insert_label(close_allowed_labels_, label);
}

void AppRuntime::revoke_close(std::string_view label) {
    std::lock_guard lock(close_allowed_mutex_);
    erase_label(close_allowed_labels_, label);
}

bool AppRuntime::is_close_allowed(std::string_view label) const {
    std::lock_guard lock(close_allowed_mutex_);
    return close_allowed_labels_.find(label) != close_allowed_labels_.end();
}

void AppRuntime::note_closing_window(std::string_view label) {
    std::lock_guard lock(closing_mutex_);
    insert_label(closing_labels_, label);
}

bool AppRuntime::take_closing_window(std::string_view label) {
    std::lock_guard lock(closing_mutex_);
    // Test and removal share one critical section, so of two competing callers just one gets true
    // for a single mark.
    return erase_label(closing_labels_, label);
}

void AppRuntime::clear_closing_window(std::string_view label) {
    std::lock_guard lock(closing_mutex_);
    erase_label(closing_labels_, label);
}

void AppRuntime::note_page_process_ended(std::string_view label) {
    std::lock_guard lock(closing_mutex_);
    page_ended_labels_.emplace(label);
}

bool AppRuntime::page_process_ended(std::string_view label) const {
    std::lock_guard lock(closing_mutex_);
    return page_ended_labels_.find(label) != page_ended_labels_.end();
}

void AppRuntime::forget_page_process_ended(std::string_view label) {
    std::lock_guard lock(closing_mutex_);
    erase_label(page_ended_labels_, label);
}

void AppRuntime::set_workspace_persisted(std::string_view label, bool persisted) {
    std::lock_guard lock(excluded_mutex_);
    // The set stores exclusions, so persisting a label means removing it, and a label that was
    // never set counts as persisted.
    if (persisted)
        erase_label(workspace_excluded_labels_, label);
    else
        insert_label(workspace_excluded_labels_, label);
}

bool AppRuntime::is_workspace_persisted(std::string_view label) const {
    std::lock_guard lock(excluded_mutex_);
    return workspace_excluded_labels_.find(label) == workspace_excluded_labels_.end();
}

void AppRuntime::forget_workspace_exclusion(std::string_view label) {
    std::lock_guard lock(excluded_mutex_);
    erase_label(workspace_excluded_labels_, label);
}

AppRuntime::LabelSet AppRuntime::workspace_excluded_windows() const {
    std::lock_guard lock(excluded_mutex_);
    return workspace_excluded_labels_;
}

std::uint64_t AppRuntime::next_window_generation(std::string_view label) {
    // A window built again has a page of its own.
    forget_page_process_ended(label);
    // Taken after the call above has released closing_mutex_, which keeps the two locks from being
    // held together.
    std::lock_guard lock(generations_mutex_);
    // Stops at the maximum, since wrapping to 0 would give a reopened window a smaller number than
    // its closed incarnation.
    if (next_generation_ != std::numeric_limits<std::uint64_t>::max()) ++next_generation_;
    WindowGeneration entry{next_generation_, false};
    // Replaces even a fenced entry. If a label fenced at generation 3 is reopened as 4, a late
    // clear_window(label, 3) finds 4, returns false and leaves the new window registered.
    if (auto it = generations_.find(label); it != generations_.end())
        it->second = entry;
    else
        generations_.emplace(label, entry);
    return next_generation_;
}

bool AppRuntime::abandon_window_generation(std::string_view label, std::uint64_t generation) {
    std::lock_guard lock(generations_mutex_);
    auto it = generations_.find(label);
    // A fenced entry is refused here; its removal belongs to clear_window.
    if (it == generations_.end() || it->second.generation != generation || it->second.closing)
        return false;
    generations_.erase(it);
    return true;
}

std::optional<std::uint64_t> AppRuntime::mark_window_closing(std::string_view label) {
    std::lock_guard lock(generations_mutex_);
    auto it = generations_.find(label);
    if (it == generations_.end()) return std::nullopt;
    it->second.closing = true;
    return it->second.generation;
}

bool AppRuntime::cancel_window_closing(std::string_view label, std::uint64_t generation) {
    std::lock_guard lock(generations_mutex_);
    auto it = generations_.find(label);
    // The fence itself is not tested, so an entry that is already open also returns true.
    if (it == generations_.end() || it->second.generation != generation) return false;
    it->second.closing = false;
    return true;
}

bool AppRuntime::clear_window(std::string_view label, std::uint64_t generation) {
    std::lock_guard lock(generations_mutex_);
    auto it = generations_.find(label);
    // Requires the fence: without an earlier mark_window_closing the entry stays and the result is
    // false.
    if (it == generations_.end() || it->second.generation != generation || !it->second.closing)
        return false;
    generations_.erase(it);
    return true;
}

std::optional<std::uint64_t> AppRuntime::live_window_generation(std::string_view label) const {
    // The lock is released on return, so the number may be out of date by the time it is used;
    // work that needs the window to stay live belongs inside the callback.
    return with_live_window_generation(label, [](std::uint64_t generation) { return generation; });
}

}  // namespace ozmira_halvo::state
