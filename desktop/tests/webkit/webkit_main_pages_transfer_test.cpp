// Panels moved out of and into Main's dock pages shown one after another, in WebKit windows of the
// built front end on a private X display, over the back end's command frame in this process: Main
// keeps every page it has shown mounted, and each gives and takes panels of its own. The
// Dashboard's Watchlist group popped out after another page was shown arrives in the pop-up the
// program opens for it; then, page by page, a panel of the page shown is dragged into the pop-up
// and back into that same page.
//
// Every window the program builds runs the dock moves of dock_moves_page.hpp, asked for by the
// event "dock-step" and answered through the command "report". The shell's loop runs on the test's
// main thread (GTK's); the scenario runs on a thread of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dock_moves_page.hpp"
#include "in_process_shell.hpp"
#include "lib/app_context/app_context.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "page_back_end.hpp"
#include "page_reports.hpp"
#include "platform/credential_store/memory_credential_backend.hpp"
#include "platform/shell/shell.hpp"
#include "program_runner.hpp"
#include "seeded_workspace.hpp"
#include "services/window_services/window_manager.hpp"

namespace sh = ozmira_halvo::platform::shell;
namespace codec = ozmira_shared::codec;
using namespace std::chrono_literals;

namespace webkit_main_pages_transfer_test {
namespace {

// Runs each step asked of this window and reports its answer ("step": its `id`, `ok`, and what
// the step answered or `why` it failed); reports "ready" once a dock view is restored.
const std::string kStepper = R"(;(() => {
  const shell = window.__OZMIRA_SHELL__
  const label = shell.metadata.currentWindow.label
  const report = (what, args) => shell.invoke('report', { what, ...args })
)" + ozmira_desktop_test::kDockMovesScript +
                             R"(
  const steps = { showMainPage, popOutGroup, dragTabOut, dropTabIn, dockTabs, noMoveMessage }
)" + ozmira_webkit_test::step_listener_script("dock-step") +
                             R"(  const ready = () => {
    if (!document.querySelector('[data-test="dock-view"][data-restored="true"]'))
      return setTimeout(ready, 50)
    report('ready', {})
  }
  window.addEventListener('DOMContentLoaded', ready)
})()
)";

using ozmira_webkit_test::report_text;

class WebKitMainPagesTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto opened = open(); !opened) {
            if (ozmira_desktop_test::front_end_required()) FAIL() << opened.error();
            GTEST_SKIP() << opened.error();
        }
    }

    void TearDown() override {
        if (shell) back_end.shutdown();
    }

    // The step `step` with `args` (a JSON array's text) run in window `label`: what it answered,
    // or why it failed.
    ozmira_shared::Result<ozmira_webkit_test::PageReport, std::string> step(
        const std::string& label, const std::string& step, const std::string& args) {
        return steps_.run(*shell, label, step, args);
    }

    // A JSON array of the texts.
    static std::string args(const std::vector<std::string>& texts) {
        std::string out = "[";
        for (const auto& text : texts)
            out += (out.size() > 1 ? "," : "") + codec::write_text(text).value_or("\"\"");
        return out + "]";
    }

    // What the windows run before their page; the shell's context holds a view of it.
    std::vector<std::string_view> page_scripts_;
    std::unique_ptr<sh::Shell> shell;
    ozmira_desktop_test::PageBackEnd back_end;
    ozmira_webkit_test::PageReports reports;

private:
    ozmira_shared::Result<void, std::string> open() {
        auto opened = ozmira_webkit_test::built_front_end_shell();
        if (!opened) return ozmira_shared::Err(opened.error());
        shell = std::move(*opened);
        // The program's context, so that the windows it opens run the stepper after its own page
        // scripts; with no shell command allowed, as without a context (no update check here).
        auto context = std::make_shared<ozmira_halvo::lib::app_context::AppContext>(
            ozmira_halvo::lib::app_context::build_app_context());
        context->authority = {};
        page_scripts_.assign(context->page_scripts.begin(), context->page_scripts.end());
        page_scripts_.emplace_back(kStepper);
        context->page_scripts = page_scripts_;
        shell->set_context(std::move(context));
        back_end.bind(*shell, [](sh::AppHandle& app) {
            app.manage<ozmira_halvo::platform::credential_store::CredentialBackend>(
                std::make_shared<
                    ozmira_halvo::platform::credential_store::MemoryCredentialBackend>());
        });
        return {};
    }

    ozmira_webkit_test::PageSteps steps_{"dock-step", reports};
};

}  // namespace

TEST_F(WebKitMainPagesTransfer, APanelMovesOutOfAndIntoEveryPageMainHasShownInAnyOrder) {
    // Main holds the pages a new workspace is seeded with.
    ASSERT_EQ(ozmira_desktop_test::sign_in_to_seeded_classic(back_end.app(), {"main"}), "");

    sh::ShellHandlers routed;
    back_end.route(routed, {});
    routed.invoke = [this, commands = std::move(routed.invoke)](sh::InvokeRequest request,
                                                                sh::Responder responder) {
        if (request.command != "report") return commands(std::move(request), std::move(responder));
        responder.resolve("null");
        const auto* what = request.args.find("what");
        reports.add({request.window_label, what && what->is_string() ? what->as_string() : "",
                     request.args});
    };
    std::thread thread;
    std::string failure;
    const auto scenario = [&]() -> std::string {
        if (!reports.wait("main", "ready")) return "Main never got ready:\n" + reports.all();
        // Another page shown before the Dashboard, both kept mounted.
        for (const char* entry : {"Dashboard", "Orders", "Dashboard"})
            if (auto shown = step("main", "showMainPage", args({entry})); !shown)
                return shown.error();
        if (auto pressed = step("main", "popOutGroup", args({"Watchlist"})); !pressed)
            return pressed.error();
        std::string popup;
        for (int tries = 0; tries < 600 && popup.empty(); ++tries) {
            for (const auto& label : shell->window_labels())
                if (label.starts_with("popup-")) popup = label;
            if (popup.empty()) std::this_thread::sleep_for(50ms);
        }
        if (popup.empty()) return "no pop-up was built";
        // A step asked before its page runs would find no one listening.
        if (!reports.wait(popup, "ready")) return "the pop-up's page never got ready";
        if (auto arrived = step(popup, "dockTabs", args({"Watchlist"})); !arrived)
            return arrived.error();
        if (auto quiet = step("main", "noMoveMessage", "[]"); !quiet) return quiet.error();

        // Each page in turn, the earlier ones still mounted behind it: its panel goes to the
        // pop-up and comes back into the same page.
        struct Page {
            const char* entry;
            const char* key;
            const char* panel;
            const char* rest;  // the page's tabs once the panel is out
        };
        for (const auto& page :
             {Page{"Orders", "orders", "Orders", ""},
              Page{"Positions", "positions", "Positions", ""},
              Page{"Dashboard", "dashboard", "Orders", "Order Entry, Positions, Trade Fills"},
              Page{"Orders", "orders", "Orders", ""}}) {
            const std::string where = std::string(page.entry) + ": ";
            auto shown = step("main", "showMainPage", args({page.entry}));
            if (!shown) return where + shown.error();
            if (report_text(*shown, "layoutKey") != page.key)
                return where + "Main shows " + report_text(*shown, "layoutKey");
            auto out = step("main", "dragTabOut", args({page.panel}));
            if (!out) return where + out.error();
            auto taken = step(popup, "dropTabIn", args({report_text(*out, "data"), page.panel}));
            if (!taken) return where + taken.error();
            if (report_text(*taken, "tabs") != std::string("Watchlist, ") + page.panel)
                return where + "the pop-up holds " + report_text(*taken, "tabs");
            if (auto left = step("main", "dockTabs", args({page.rest})); !left)
                return where + left.error();
            auto back = step(popup, "dragTabOut", args({page.panel}));
            if (!back) return where + back.error();
            auto returned =
                step("main", "dropTabIn", args({report_text(*back, "data"), page.panel}));
            if (!returned) return where + returned.error();
            if (report_text(*returned, "layoutKey") != page.key)
                return where + "it came back into " + report_text(*returned, "layoutKey");
            if (auto kept = step(popup, "dockTabs", args({"Watchlist"})); !kept)
                return where + kept.error();
        }
        return "";
    };
    routed.setup = [&]() -> ozmira_shared::Result<void, std::string> {
        if (auto opened = ozmira_desktop_test::open_seeded_main(back_end.app()); !opened.empty())
            return ozmira_shared::Err(opened);
        thread = std::thread([&] {
            failure = scenario();
            shell->exit(0);
        });
        return {};
    };
    const int code = ozmira_webkit_test::run_until_exit(*shell, std::move(routed), 600s);
    if (thread.joinable()) thread.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(failure, "");
}

}  // namespace webkit_main_pages_transfer_test
