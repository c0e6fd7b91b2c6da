// Windows whose pages run the real front end in headless Chromium, each in a browser of its own,
// attached through the headless shell, with the back end's command frame and window-event handler
// in the test process. The page tests of the panel moves, the linked windows and the windows a
// page opens share it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devtools_page.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "page_back_end.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell.hpp"
#include "program_runner.hpp"
#include "state/window_state/panel_transfer_state.hpp"

namespace ozmira_desktop_test {

namespace sh = ozmira_halvo::platform::shell;
using namespace std::chrono_literals;

// The pages' back end (page_back_end.hpp) over the headless shell, each window's page attached in
// a browser of its own.
class PagedWindows {
public:
    struct Options {
        // The route every window opens at: one that needs nothing of the back end but the
        // session (the Login page would ask for the runtime configuration and its preferences).
        std::string route = "/popup";
        // Adds the state the pages' commands read, before the shell starts.
        std::function<void(sh::AppHandle&)> manage;
        // Told every command a page invokes (its name and window), before the command frame runs
        // it. On the shell's main thread.
        std::function<void(const sh::InvokeRequest&)> on_invoke;
        // The clock every deadline of the back end reads: the steady clock unless given (a test
        // that waits out a long limit moves a virtual one).
        std::shared_ptr<ozmira_shared::async::Clock> clock;
        // More of the browsers' options (a window size: "--window-size=1400,900").
        std::vector<std::string> browser_args;
        // Where the pages' saved files go (the headless shell's stand-in for the save dialog):
        // unset, the user's downloads folder.
        std::optional<std::filesystem::path> save_folder;
        // The bounds of the pages' commands, when not the shipped ones.
        std::optional<sh::PageCommandLimits> page_command_limits;
    };

    explicit PagedWindows(const std::vector<std::string>& labels) : PagedWindows(labels, {}) {}
    PagedWindows(const std::vector<std::string>& labels, Options options)
        : back_end_(options.clock), browser_args_(options.browser_args) {
        ozmira_halvo::platform::headless::HeadlessOptions headless;
        headless.front_end_root = std::filesystem::path(OZMIRA_FRONT_END_DIST);
        headless.announce = [this](const std::string& label, const std::string& url) {
            std::lock_guard hold(mutex_);
            urls_[label] = url;
            changed_.notify_all();
        };
        if (options.save_folder)
            headless.save_place =
                ozmira_halvo::platform::headless::save_in_folder(*options.save_folder);
        auto backend = ozmira_halvo::platform::headless::make_headless_backend(std::move(headless));
        if (!backend) {
            failure_ = "the headless shell: " + backend.error();
            return;
        }
        shell_ = std::make_unique<sh::Shell>(std::move(*backend));
        if (options.page_command_limits)
            shell_->set_page_command_limits(*options.page_command_limits);
        back_end_.bind(*shell_, options.manage);

        sh::ShellHandlers handlers;
        handlers.setup = [] { return ozmira_shared::Result<void, std::string>(); };
        back_end_.route(handlers, std::move(options.on_invoke));
        handlers.run_event = [this](sh::RunEvent& event) {
            if (event.kind == sh::RunEvent::Kind::Ready) ready_.set_value();
            if (event.kind == sh::RunEvent::Kind::ExitRequested && !ending_)
                event.exit->prevent_exit();
        };
        loop_ = std::thread([this, handlers = std::move(handlers)]() mutable {
            (void)shell_->run(std::move(handlers));
        });
        if (ready_.get_future().wait_for(60s) != std::future_status::ready) {
            failure_ = "the shell did not start";
            return;
        }
        // Headless Chromium shows one page a process: each window's page runs in its own.
        for (const auto& label : labels) {
            sh::WindowSpec spec;
            spec.label = label;
            spec.route = options.route;
            if (auto built = shell_->build_window(std::move(spec)); !built) {
                failure_ = "window " + label + ": " + built.error();
                return;
            }
            if (auto attached = attach(label); !attached) {
                failure_ = attached.error();
                return;
            }
        }
    }

    ~PagedWindows() {
        browsers_.clear();
        back_end_.shutdown();
        ending_ = true;
        if (shell_) shell_->exit(0);
        if (loop_.joinable()) loop_.join();
    }

    const std::string& failure() const { return failure_; }
    sh::Shell& shell() { return *shell_; }
    sh::AppHandle& app() { return back_end_.app(); }
    // The user's workspace folder of `id` under the temporary configuration folder.
    std::filesystem::path workspace_folder(const std::string& id) const {
        return back_end_.workspace_folder(id);
    }

    // Runs an async function's text in the page of window `label`, once its bridge is there. The
    // function is given the bridge, `transfer` (a "dockview_transfer" request's result) and
    // `invoke` (a command's result, or its refusal thrown).
    ozmira_shared::Result<std::map<std::string, std::string>, std::string> in_page(
        const std::string& label, const std::string& body) {
        const auto found = browsers_.find(label);
        if (found == browsers_.end()) return ozmira_shared::Err("no page for " + label);
        const std::string script = R"((async () => {
            for (let i = 0; i < 600 && !window.__OZMIRA_SHELL__; i++)
                await new Promise((resolve) => setTimeout(resolve, 50))
            const shell = window.__OZMIRA_SHELL__
            const transfer = async (request) =>
                (await shell.invoke('dockview_transfer', { request })).result
            const invoke = async (command, args) => (await shell.invoke(command, args)).result
            return await ()" + body +
                                   R"()(shell, transfer, invoke)
        })())";
        return evaluate_in_page(found->second.port, found->second.url, script, 60s);
    }

    // Starts a browser on the page of window `label` (one the back end opened after the
    // constructor, too) and waits until its bridge answers.
    ozmira_shared::Result<void, std::string> attach(const std::string& label) {
        std::string url;
        {
            std::unique_lock hold(mutex_);
            if (!changed_.wait_for(hold, 30s, [&] { return urls_.contains(label); }))
                return ozmira_shared::Err("no attach address for " + label);
            url = urls_[label];
        }
        auto& browser_of = browsers_[label];
        browser_of.profile = std::make_unique<TempDir>();
        const auto profile = browser_of.profile->path().string();
        std::vector<std::string> args{"--headless=new",
                                      "--no-sandbox",
                                      "--disable-gpu",
                                      "--disable-dev-shm-usage",
                                      "--no-first-run",
                                      "--no-default-browser-check",
                                      "--disable-extensions",
                                      "--remote-debugging-port=0",
                                      "--user-data-dir=" + profile};
        args.insert(args.end(), browser_args_.begin(), browser_args_.end());
        args.push_back(url);
        browser_of.process =
            CapturedProcess::start(chromium_program().value_or(""), args, {{"HOME", profile}});
        auto* process = browser_of.process.get();
        if (!process ||
            !eventually([&] { return devtools_port(process->err()).has_value(); }, 60s)) {
            return ozmira_shared::Err("chromium did not start for " + label + ": " +
                                      (process ? process->err() : ""));
        }
        browser_of.port = *devtools_port(process->err());
        browser_of.url = url.substr(0, url.find('#'));
        // The first document of a page can still be replaced shortly after Chromium opens it,
        // and a script running in it dies with it ("Execution context was destroyed"): the page
        // is waited for until its bridge answers, so what the test runs there runs in a settled
        // page.
        if (!eventually([&] { return in_page(label, "async () => ({})").has_value(); }, 60s))
            return ozmira_shared::Err("the page of " + label + " never answered");
        return {};
    }

    // The page of window `label` as it is shown now, as PNG bytes in base64.
    ozmira_shared::Result<std::string, std::string> screenshot(const std::string& label) {
        const auto found = browsers_.find(label);
        if (found == browsers_.end()) return ozmira_shared::Err("no page for " + label);
        return capture_page_screenshot(found->second.port, found->second.url, 60s);
    }

    const std::shared_ptr<ozmira_halvo::state::window_state::PanelTransferState>& transfers() {
        return back_end_.transfers;
    }

private:
    std::unique_ptr<sh::Shell> shell_;
    // After the shell: its states go before the shell does.
    PageBackEnd back_end_;
    std::promise<void> ready_;
    std::atomic<bool> ending_ = false;
    std::thread loop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> urls_;
    std::vector<std::string> browser_args_;
    struct Browser {
        std::unique_ptr<TempDir> profile;
        std::unique_ptr<CapturedProcess> process;
        std::uint16_t port = 0;
        // The window's attach address without its route: what the page's address starts with.
        std::string url;
    };
    std::map<std::string, Browser> browsers_;
    std::string failure_;
};

}  // namespace ozmira_desktop_test
