// A panel moved between two windows whose pages run the real front end's bridge in headless
// Chromium, attached through the headless shell, with the back end's command frame, window-event
// handler and panel moves in the test process. Each page scripts its side of the move through
// `dockview_transfer` and "dockview:panel-transfer": the source answers the requests it is sent,
// the target prepares with the source's ticket and commits. A source closed while it exports fails
// the waiting prepare as certain.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/register/invoke_handler.hpp"
#include "devtools_page.hpp"
#include "inbound_events/window_events.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell.hpp"
#include "program_runner.hpp"
#include "state/app_runtime.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/window_state/panel_transfer_state.hpp"
#include "state/workspace_state/window_order_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

using namespace ozmira_desktop_test;
using namespace std::chrono_literals;
namespace sh = ozmira_halvo::platform::shell;

namespace {

// The least back end the pages need: the shell over the headless backend, a runtime, the command
// frame and the window-event handler, and the state the panel moves read.
class PagedWindows {
public:
    explicit PagedWindows(const std::vector<std::string>& labels) {
        ozmira_halvo::platform::headless::HeadlessOptions headless;
        headless.front_end_root = std::filesystem::path(OZMIRA_FRONT_END_DIST);
        headless.announce = [this](const std::string& label, const std::string& url) {
            std::lock_guard hold(mutex_);
            urls_[label] = url;
            changed_.notify_all();
        };
        auto backend = ozmira_halvo::platform::headless::make_headless_backend(std::move(headless));
        if (!backend) {
            failure_ = "the headless shell: " + backend.error();
            return;
        }
        shell_ = std::make_unique<sh::Shell>(std::move(*backend));
        core_->shell = shell_.get();
        core_->runtime = &runtime_;
        app_.manage(std::make_shared<ozmira_halvo::state::AppRuntime>());
        app_.manage(std::make_shared<ozmira_halvo::state::workspace_state::WindowOrderState>());
        app_.manage(std::make_shared<ozmira_halvo::state::workspace_state::WorkspaceState>());
        app_.manage(transfers);
        // Every page reads the session before it navigates: nobody is signed in here.
        app_.manage(std::make_shared<ozmira_halvo::state::auth_state::SessionState>(
            std::make_shared<ozmira_halvo::state::TransitionGate>()));

        sh::ShellHandlers handlers;
        handlers.setup = [] { return ozmira_shared::Result<void, std::string>(); };
        handlers.invoke = [this](sh::InvokeRequest request, sh::Responder responder) {
            ozmira_halvo::api::register_::invoke_handler(app_, std::move(request),
                                                         std::move(responder));
        };
        handlers.window_event = [this](const std::string& label, sh::WindowEvent& event) {
            ozmira_halvo::inbound_events::on_window_event(app_, label, event);
        };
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
            // A page that needs nothing of the back end but the session (the Login page would
            // ask for the runtime configuration and the login preferences).
            spec.route = "/popup";
            if (auto built = shell_->build_window(std::move(spec)); !built) {
                failure_ = "window " + label + ": " + built.error();
                return;
            }
            std::string url;
            {
                std::unique_lock hold(mutex_);
                if (!changed_.wait_for(hold, 30s, [&] { return urls_.contains(label); })) {
                    failure_ = "no attach address for " + label;
                    return;
                }
                url = urls_[label];
            }
            auto& browser_of = browsers_[label];
            browser_of.profile = std::make_unique<TempDir>();
            const auto profile = browser_of.profile->path().string();
            browser_of.process = CapturedProcess::start(
                chromium_program().value_or(""),
                {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                 "--remote-debugging-port=0", "--user-data-dir=" + profile, url},
                {{"HOME", profile}});
            auto* process = browser_of.process.get();
            if (!process ||
                !eventually([&] { return devtools_port(process->err()).has_value(); }, 60s)) {
                failure_ =
                    "chromium did not start for " + label + ": " + (process ? process->err() : "");
                return;
            }
            browser_of.port = *devtools_port(process->err());
            browser_of.url = url.substr(0, url.find('#'));
        }
        // The first document of a page can still be replaced shortly after Chromium opens it,
        // and a script running in it dies with it ("Execution context was destroyed"): every page
        // is waited for until its bridge answers, so the moves below run in settled pages.
        for (const auto& label : labels) {
            if (!eventually([&] { return in_page(label, "async () => ({})").has_value(); }, 60s)) {
                failure_ = "the page of " + label + " never answered";
                return;
            }
        }
    }

    ~PagedWindows() {
        browsers_.clear();
        runtime_.shutdown();
        ending_ = true;
        if (shell_) shell_->exit(0);
        if (loop_.joinable()) loop_.join();
        core_->states.clear();
    }

    const std::string& failure() const { return failure_; }
    sh::Shell& shell() { return *shell_; }

    // Runs an async function's text in the page of window `label`, once its bridge is there.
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
            return await ()" + body +
                                   R"()(shell, transfer)
        })())";
        return evaluate_in_page(found->second.port, found->second.url, script, 60s);
    }

    std::shared_ptr<ozmira_halvo::state::window_state::PanelTransferState> transfers =
        std::make_shared<ozmira_halvo::state::window_state::PanelTransferState>();

private:
    ozmira_shared::async::Runtime runtime_{{.worker_threads = 2, .blocking_threads = 1}};
    std::unique_ptr<sh::Shell> shell_;
    std::shared_ptr<sh::AppCore> core_ = std::make_shared<sh::AppCore>();
    sh::AppHandle app_{core_};
    std::promise<void> ready_;
    std::atomic<bool> ending_ = false;
    std::thread loop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> urls_;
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

// The source's side: listens first, then registers; claims every request it is sent and answers
// it (its export, or the removal), unless `window.__holdExport` is set. What it was asked is kept
// in `window.__moves`, in the order asked; how its claims and replies were answered in
// `window.__answers`. The two are apart because the removal can be asked before the export's reply
// has come back to the page: the commit only waits for the back end to have the reply.
constexpr const char* kSourcePage = R"(async (shell, transfer) => {
    window.__moves = []
    window.__answers = []
    shell.listen('dockview:panel-transfer', async (message) => {
        const request = message.payload
        const stage = request.panel ? 'remove' : 'export'
        window.__moves.push('asked ' + stage)
        if (stage === 'export' && window.__holdExport) return
        const claim = await transfer({ action: 'claim', requestId: request.requestId })
        const panel = request.panel ? null : {
            definition: { id: request.panelId, params: { title: 'Chart' } },
            state: { columns: 3 },
            children: {},
        }
        const reply = await transfer({
            action: 'reply', requestId: request.requestId, ok: true, uncertain: false, panel })
        window.__answers.push(stage + ' ' + claim.status + ' ' + reply.status)
    })
    const registered = await transfer({ action: 'register', workspaceId: 'Classic', layoutKey: 'dock' })
    window.__holdExport = false
    return { status: registered.status, token: registered.token }
})";

constexpr const char* kReadMoves = R"(async () => ({
    moves: window.__moves.join(', '),
    answers: [...window.__answers].sort().join(', '),
}))";

std::string ticket_json(const std::string& source, const std::string& token,
                        const std::string& panel_id) {
    return "{ token: '" + token + "', windowLabel: '" + source +
           "', workspaceId: 'Classic', panelId: '" + panel_id +
           "', issuedAt: Date.now(), uiGeneration: 1 }";
}

}  // namespace

TEST(PanelTransferPages, APanelMovesBetweenTwoPagesAndAClosedSourceFailsItsExport) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    PagedWindows pages({"A", "B", "C"});
    ASSERT_EQ(pages.failure(), "");
    const auto registered = [&](const std::string& label) {
        auto answer = pages.in_page(label, kSourcePage);
        EXPECT_TRUE(answer) << (answer ? "" : answer.error());
        return answer ? (*answer)["token"] : std::string();
    };
    const auto source_token = registered("A");
    ASSERT_FALSE(source_token.empty());
    const auto target_token = registered("B");
    ASSERT_FALSE(target_token.empty());

    {
        SCOPED_TRACE("a panel moved from A to B");
        auto moved = pages.in_page(
            "B", R"(async (shell, transfer) => {
            const prepared = await transfer({ action: 'prepare', ticket: )" +
                     ticket_json("A", source_token, "panel_0b6a2f43-8a55-4e2f-9d6e-3a0f5a6c1d27") +
                     R"( })
            const committed = await transfer({ action: 'commit', transferId: prepared.transferId })
            return {
                prepared: prepared.status + ' ' + prepared.panelId + ' ' + prepared.writeRevision,
                panel: JSON.stringify(prepared.panel),
                committed: committed.status,
            }
        })");
        ASSERT_TRUE(moved) << moved.error();
        EXPECT_EQ(
            *moved,
            (std::map<std::string, std::string>{
                {"prepared", "prepared panel_0b6a2f43-8a55-4e2f-9d6e-3a0f5a6c1d27 1"},
                {"panel", R"({"definition":{"id":"panel_0b6a2f43-8a55-4e2f-9d6e-3a0f5a6c1d27",)"
                          R"("params":{"title":"Chart"}},"state":{"columns":3},"children":{}})"},
                {"committed", "completed"},
            }));
        // The removal's reply is answered after the commit's outcome: wait for it.
        ASSERT_TRUE(eventually(
            [&] {
                auto seen = pages.in_page("A", kReadMoves);
                return seen && (*seen)["answers"].find("remove accepted") != std::string::npos;
            },
            30s));
        auto seen = pages.in_page("A", kReadMoves);
        ASSERT_TRUE(seen) << seen.error();
        EXPECT_EQ((*seen)["moves"], "asked export, asked remove");
        EXPECT_EQ((*seen)["answers"], "export accepted completed, remove accepted committed");
        auto untouched =
            pages.in_page("B", R"(async () => ({ moves: window.__moves.join(', ') }))");
        ASSERT_TRUE(untouched) << untouched.error();
        EXPECT_EQ((*untouched)["moves"], "") << "the target is never asked";
    }

    {
        SCOPED_TRACE("the source closed while it exports");
        const auto closing_token = registered("C");
        ASSERT_FALSE(closing_token.empty());
        auto held = pages.in_page("C", R"(async () => { window.__holdExport = true; return {} })");
        ASSERT_TRUE(held) << held.error();
        auto started = pages.in_page("B", R"(async (shell, transfer) => {
            window.__pending = transfer({ action: 'prepare', ticket: )" +
                                              ticket_json("C", closing_token, "chart") + R"( })
            return {}
        })");
        ASSERT_TRUE(started) << started.error();
        ASSERT_TRUE(eventually(
            [&] {
                auto seen = pages.in_page("C", kReadMoves);
                return seen && (*seen)["moves"] == "asked export";
            },
            30s));
        ASSERT_TRUE(pages.shell().destroy("C"));
        auto failed = pages.in_page("B", R"(async () => {
            const answer = await window.__pending
            return { status: answer.status, uncertain: String(answer.uncertain) }
        })");
        ASSERT_TRUE(failed) << failed.error();
        EXPECT_EQ(*failed, (std::map<std::string, std::string>{{"status", "failed"},
                                                               {"uncertain", "false"}}));
        auto tables = pages.transfers->lock();
        EXPECT_FALSE(tables->registrations.contains("C"));
    }
}
