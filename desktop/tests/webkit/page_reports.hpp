// What the pages of a WebKit test report through a command of the test's ("report", say), kept in
// order and waited on by the test's scenario thread; and the steps a test asks a window's page to
// run, each answered by such a report.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/shell.hpp"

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

// A text member of a report; empty when it has none.
inline std::string report_text(const PageReport& report, std::string_view name) {
    const auto* found = report.args.find(name);
    return found && found->is_string() ? found->as_string() : std::string();
}

// The page's side of a test's steps, for a page script that has `shell`, `report` (a call of the
// test's report command) and `steps` (an object of async functions) in scope: the step an
// `event` names runs with its arguments, and reports "step" with the event's id, ok "true" and
// what the step returned under "answer" (each member as text: JSON for other values), or ok
// "false" and why it failed.
inline std::string step_listener_script(std::string_view event) {
    return "shell.listen('" + std::string(event) + R"(', async (event) => {
    const { id, step, args } = event.payload
    try {
      const answer = {}
      for (const [key, value] of Object.entries((await steps[step](...(args ?? []))) ?? {}))
        answer[key] = typeof value === 'string' ? value : JSON.stringify(value)
      report('step', { id, ok: 'true', answer })
    } catch (failure) {
      report('step', { id, ok: 'false', why: String(failure) })
    }
  })
)";
}

// The test's side: each step asked of a window's page under an id of its own, its answer waited
// for among the reports.
class PageSteps {
public:
    PageSteps(std::string event, PageReports& reports)
        : event_(std::move(event)), reports_(reports) {}

    // Asks window `label` to run `step` with `args` (a JSON array's text), not waiting for its
    // answer: the step's id, or empty when the request did not go out.
    std::string ask(ozmira_halvo::platform::shell::Shell& shell, const std::string& label,
                    const std::string& step, const std::string& args = "[]") {
        auto id = std::to_string(++asked_);
        const auto payload = R"({"id":")" + id + R"(","step":)" +
                             ozmira_shared::codec::write_text(step).value_or("\"\"") +
                             R"(,"args":)" + args + "}";
        return shell.emit_to(label, event_, payload) ? id : std::string();
    }

    // Runs `step` with `args` in window `label`: a report of what it answered (its args the
    // answer's members), or why it failed or never answered.
    ozmira_shared::Result<PageReport, std::string> run(
        ozmira_halvo::platform::shell::Shell& shell, const std::string& label,
        const std::string& step, const std::string& args = "[]",
        std::chrono::milliseconds deadline = std::chrono::seconds(150)) {
        const auto id = ask(shell, label, step, args);
        if (id.empty()) return ozmira_shared::Err("the step " + step + " did not reach " + label);
        auto answer = reports_.wait(
            label, "step", [&](const PageReport& r) { return report_text(r, "id") == id; },
            deadline);
        if (!answer) {
            const auto url = shell.url(label);
            return ozmira_shared::Err(step + " in " + label + " (" +
                                      (url ? *url : "no page: " + url.error()) +
                                      ") never answered:\n" + reports_.all());
        }
        if (report_text(*answer, "ok") != "true")
            return ozmira_shared::Err(step + " in " + label + ": " + report_text(*answer, "why"));
        const auto* fields = answer->args.find("answer");
        return PageReport{label, "step", fields ? *fields : ozmira_shared::codec::Value()};
    }

private:
    std::string event_;
    PageReports& reports_;
    std::atomic<int> asked_{0};
};

}  // namespace ozmira_webkit_test
