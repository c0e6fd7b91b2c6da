// What the pages of a WebKit test report through a command of the test's ("report", say), kept in
// order and waited on by the test's scenario thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/codec/api.hpp"

namespace ozmira_webkit_test {

struct PageReport {
    std::string label;
    std::string what;
    ozmira_shared::codec::Value args;
};

class PageReports {
public:
    void add(PageReport report) {
        {
            std::lock_guard lock(mutex_);
            reports_.push_back(std::move(report));
        }
        changed_.notify_all();
    }
    // The first report from `label` of `what` that `accept` takes, at the deadline none.
    std::optional<PageReport> wait(
        const std::string& label, const std::string& what,
        const std::function<bool(const PageReport&)>& accept =
            [](const PageReport&) { return true; },
        std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        std::optional<PageReport> found;
        changed_.wait_for(lock, deadline, [&] {
            for (const auto& r : reports_) {
                if (r.label == label && r.what == what && accept(r)) {
                    found = r;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // The reports from `label` of `what`, in order.
    std::vector<PageReport> of(const std::string& label, const std::string& what) {
        std::lock_guard lock(mutex_);
        std::vector<PageReport> found;
        for (const auto& r : reports_)
            if (r.label == label && r.what == what) found.push_back(r);
        return found;
    }
    // Everything reported, one line each, for a failure's message.
    std::string all() {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const auto& r : reports_)
            text += r.label + " " + r.what + " " + ozmira_shared::codec::value_text(r.args) + "\n";
        return text;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PageReport> reports_;
};

}  // namespace ozmira_webkit_test
