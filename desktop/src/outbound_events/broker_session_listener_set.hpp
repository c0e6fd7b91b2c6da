// The receive tasks of one broker session's listener and the "active" flag they share, held by the
// caller that started them (the connection services keep one per connection).
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ozmira_shared/async/fwd.hpp"

namespace ozmira_halvo::outbound_events {

// The listener tasks of one connection with their shared "active" flag. Dropping the entry clears
// the flag and aborts the tasks (without waiting for them).
class AdapterListenerEntry {
public:
    AdapterListenerEntry();
    explicit AdapterListenerEntry(std::vector<ozmira_shared::async::TaskHandle<void>> tasks,
                                  std::shared_ptr<std::atomic<bool>> active);
    AdapterListenerEntry(AdapterListenerEntry&&) noexcept;
    AdapterListenerEntry& operator=(AdapterListenerEntry&&) noexcept;
    AdapterListenerEntry(const AdapterListenerEntry&) = delete;
    AdapterListenerEntry& operator=(const AdapterListenerEntry&) = delete;
    ~AdapterListenerEntry();

    const std::shared_ptr<std::atomic<bool>>& active() const noexcept { return active_; }
    // Records one more task, in start order.
    void add_task(ozmira_shared::async::TaskHandle<void> task);
    std::size_t task_count() const noexcept;
    // Clears the "active" flag and hands the tasks over (to be aborted and waited for), leaving
    // the entry empty.
    std::vector<ozmira_shared::async::TaskHandle<void>> take_tasks() noexcept;

private:
    void stop() noexcept;
    std::vector<ozmira_shared::async::TaskHandle<void>> tasks_;
    std::shared_ptr<std::atomic<bool>> active_;
};

// The tasks of one session's streams and the "running" flag they share.
using BrokerSessionListenerSet = AdapterListenerEntry;

// The session listeners of broker connections, by connection id.
using AdapterListenerMap = std::map<std::string, AdapterListenerEntry>;

}  // namespace ozmira_halvo::outbound_events
