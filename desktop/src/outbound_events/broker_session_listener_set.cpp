/*
 * Holds one listener's task handles with the flag the tasks share, and ends them in one of two
 * ways. The take_tasks path clears the flag and gives the handles to a caller that can await them,
 * while stop, run by the destructor and by move assignment, aborts them without waiting.
 */
#include "outbound_events/broker_session_listener_set.hpp"

#include <utility>

#include "ozmira_shared/async/runtime.hpp"

namespace ozmira_halvo::outbound_events {

AdapterListenerEntry::AdapterListenerEntry() : active_(std::make_shared<std::atomic<bool>>(true)) {}

AdapterListenerEntry::AdapterListenerEntry(
    std::vector<ozmira_shared::async::TaskHandle<void>> tasks,
    std::shared_ptr<std::atomic<bool>> active)
    : tasks_(std::move(tasks)), active_(std::move(active)) {}

AdapterListenerEntry::AdapterListenerEntry(AdapterListenerEntry&& other) noexcept
    : tasks_(std::move(other.tasks_)), active_(std::move(other.active_)) {}

AdapterListenerEntry& AdapterListenerEntry::operator=(AdapterListenerEntry&& other) noexcept {
    if (this != &other) {
        // The tasks already held must end before their handles are overwritten; the self check
        // above keeps an assignment to itself from aborting them.
        stop();
        tasks_ = std::move(other.tasks_);
        active_ = std::move(other.active_);
    }
    return *this;
}

AdapterListenerEntry::~AdapterListenerEntry() {
    stop();
}

std::size_t AdapterListenerEntry::task_count() const noexcept {
    return tasks_.size();
}

void AdapterListenerEntry::add_task(ozmira_shared::async::TaskHandle<void> task) {
    tasks_.push_back(std::move(task));
}

std::vector<ozmira_shared::async::TaskHandle<void>> AdapterListenerEntry::take_tasks() noexcept {
    if (active_) active_->store(false);
    return std::exchange(tasks_, {});
}

void AdapterListenerEntry::stop() noexcept {
    // A moved-from or stopped entry has a null flag.
    if (active_) active_->store(false);
    for (auto& task : tasks_) task.abort();
    tasks_.clear();
    active_.reset();
}

}  // namespace ozmira_halvo::outbound_events
