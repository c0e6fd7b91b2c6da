// Commands as a page's invocations reach them: a real shell (the headless one) runs its loop on a
// thread of its own, the invocation is handed to the frame on that loop, and the answer is caught
// as the shell would carry it to the page, with a count of how often it came.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "api/register/command_frame.hpp"
#include "api/register/command_table.hpp"
#include "api/register/invoke_handler.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell.hpp"

namespace ozmira_halvo::command_frame_test {

// What the page was told.
struct CommandAnswer {
    bool ok = false;
    std::string json;

    friend bool operator==(const CommandAnswer&, const CommandAnswer&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const CommandAnswer& answer) {
    return out << (answer.ok ? "resolved " : "rejected ") << answer.json;
}

// One invocation's answers: the first as it came, and how many came.
class AnswerSlot {
public:
    void deliver(bool ok, std::string json) {
        std::lock_guard lock(mutex_);
        if (count_++ == 0) first_ = CommandAnswer{ok, std::move(json)};
        changed_.notify_all();
    }
    // The first answer, once it has come within `deadline`.
    std::optional<CommandAnswer> wait(std::chrono::milliseconds deadline) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, deadline, [&] { return count_ > 0; })) return std::nullopt;
        return first_;
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
    CommandAnswer first_;
};

// The answer the responder gives when the last copy of an unanswered call goes.
inline constexpr std::string_view kDroppedReply = "\"the command ended without a reply\"";

inline platform::shell::InvokeRequest invocation(std::string command,
                                                 std::string_view args_json = "{}",
                                                 std::string window = "main") {
    platform::shell::InvokeRequest request;
    request.window_label = std::move(window);
    request.command = std::move(command);
    auto args = ozmira_shared::codec::parse_value(args_json);
    EXPECT_TRUE(args) << args_json;
    if (args) request.args = std::move(*args);
    return request;
}

class CommandHarness {
public:
    // Over the headless shell, or over `backend` (a scripted one, for a window the toolkit
    // refuses).
    explicit CommandHarness(std::unique_ptr<platform::shell::ShellBackend> backend = nullptr) {
        if (!backend) {
            platform::headless::HeadlessOptions options;
            options.announce = [](const std::string&, const std::string&) {};
            auto headless = platform::headless::make_headless_backend(std::move(options));
            EXPECT_TRUE(headless) << (headless ? "" : headless.error());
            if (headless) backend = std::move(*headless);
        }
        shell_ = std::make_unique<platform::shell::Shell>(std::move(backend));
        core->shell = shell_.get();
        core->runtime = &runtime;
        std::promise<void> started;
        auto ready = started.get_future();
        platform::shell::ShellHandlers handlers;
        handlers.setup = [&started] {
            started.set_value();
            return ozmira_shared::Result<void, std::string>();
        };
        loop_ = std::thread([this, handlers = std::move(handlers)]() mutable {
            exit_code_.store(shell_->run(std::move(handlers)));
        });
        EXPECT_EQ(ready.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }

    ~CommandHarness() {
        shell_->exit(0);
        loop_.join();
        // Tasks hold handles to the state; the shell goes last, as in the program.
        runtime.shutdown();
        core->states.clear();
    }

    CommandHarness(const CommandHarness&) = delete;
    CommandHarness& operator=(const CommandHarness&) = delete;

    platform::shell::Shell& shell() { return *shell_; }
    // Returns once the shell's loop is done with every job posted before the call. The loop wakes
    // a runtime thread after it has queued a command's task, so the task can be answered while the
    // loop is still inside that wake-up: a fixture whose application runtime goes before this
    // harness calls this first, so that no runtime is destroyed under the loop's last hand-over.
    void settle() {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        // A loop that has stopped taking jobs drops this one with its promise, which ends the wait.
        if (shell_->try_post([done = std::move(done)] { done->set_value(); }))
            (void)finished.wait_for(std::chrono::seconds(30));
    }
    // The code the shell's loop ended with; none while it runs.
    std::optional<int> exit_code() const {
        const int code = exit_code_.load();
        return code == kRunning ? std::nullopt : std::optional<int>(code);
    }

    // Hands the invocation to the frame on the shell's loop, through `table` (the program's when
    // none is given); the slot collects its answers.
    std::shared_ptr<AnswerSlot> send(platform::shell::InvokeRequest request,
                                     const api::register_::CommandTable* table = nullptr) {
        auto slot = std::make_shared<AnswerSlot>();
        platform::shell::Responder responder(
            [slot](bool ok, std::string json) { slot->deliver(ok, std::move(json)); },
            std::string(kDroppedReply));
        shell_->post([this, table, request = std::move(request),
                      responder = std::move(responder)]() mutable {
            if (table == nullptr)
                api::register_::invoke_handler(app, std::move(request), std::move(responder));
            else
                api::register_::dispatch_command(*table, app, std::move(request),
                                                 std::move(responder));
        });
        return slot;
    }

    // Sends and waits for the answer; a call never answered is a failure of the test.
    CommandAnswer call(platform::shell::InvokeRequest request,
                       const api::register_::CommandTable* table = nullptr) {
        const std::string command = request.command;
        auto answer = send(std::move(request), table)->wait(std::chrono::seconds(30));
        EXPECT_TRUE(answer) << command << " was never answered";
        return answer.value_or(CommandAnswer{false, "(no answer)"});
    }

    std::shared_ptr<platform::shell::AppCore> core = std::make_shared<platform::shell::AppCore>();
    ozmira_shared::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
    platform::shell::AppHandle app{core};

private:
    static constexpr int kRunning = -1000;
    std::atomic<int> exit_code_{kRunning};
    std::unique_ptr<platform::shell::Shell> shell_;
    std::thread loop_;
};

// A JSON string's text as the frame writes it.
inline std::string json_string(std::string_view text) {
    return *ozmira_shared::codec::write_text(std::string(text));
}

}  // namespace ozmira_halvo::command_frame_test
