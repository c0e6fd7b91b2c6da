// Pop-ups of Main's panels in WebKit windows on a private X display, over the whole back end in
// this process as the program starts it (its own local nats-server, the real worker, the VKM
// simulator as a program of its own), followed with the milestone page tests' scripts: a pop-up of
// Orders opened while nothing was connected imports for the account connected after it opened;
// and a pop-up whose last tab the trader closes closes, the page of Main its panel came from
// starting again from its default panel.
//
// Every window runs the steps the test lays out before the program starts (the page's policy
// evaluates no script text handed to it later), asked for by the event "road-step" and answered
// through the command "report". The shell's loop runs on the test's main thread (GTK's); the
// scenario runs on a thread of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "api/register/invoke_handler.hpp"
#include "bootstrap/app_bootstrap.hpp"
#include "dock_moves.hpp"
#include "in_process_shell.hpp"
#include "inbound_events/app_events.hpp"
#include "inbound_events/window_events.hpp"
#include "lib/app_context/app_context.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "page_reports.hpp"
#include "page_roads.hpp"
#include "platform/credential_store/memory_credential_backend.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell.hpp"
#include "program_runner.hpp"

namespace sh = ozmira_halvo::platform::shell;
namespace codec = ozmira_shared::codec;
namespace roads = ozmira_milestone_test;
using namespace std::chrono_literals;

namespace webkit_popup_roads_test {
namespace {

using Answer = ozmira_shared::Result<std::map<std::string, std::string>, std::string>;

bool any_report(const ozmira_webkit_test::PageReport&) {
    return true;
}

// The steps every window can run: each an async function's text, under an id of its own.
class Steps {
public:
    // The id of `script`, added once.
    std::string add(const std::string& script) {
        for (const auto& [id, text] : scripts_)
            if (text == script) return id;
        scripts_.emplace_back(std::to_string(scripts_.size() + 1), script);
        return scripts_.back().first;
    }

    // The window's script: it runs the step asked for and reports its answer ("step": its `id`,
    // `ok`, and the texts it answered under `answer`, or `why` it failed); "ready" once the page's
    // document is there.
    std::string page_script() const {
        std::string table;
        for (const auto& [id, text] : scripts_)
            table += codec::write_text(id).value_or("\"\"") + ": (" + text + "),\n";
        return R"(;(() => {
  const shell = window.__OZMIRA_SHELL__
  if (!shell) return
  const report = (what, args) => shell.invoke('report', { what, ...args })
  const steps = {
)" + table + R"(  }
)" + ozmira_webkit_test::step_listener_script("road-step") +
               R"(  if (document.readyState !== 'loading') report('ready', {})
  else window.addEventListener('DOMContentLoaded', () => report('ready', {}))
})()
)";
    }

private:
    std::vector<std::pair<std::string, std::string>> scripts_;
};

// The program's back end in this process over a WebKit shell, as MilestoneRun runs it over the
// headless one, with the broker passwords kept in memory.
class WebKitPopUpRoads : public ::testing::Test {
protected:
    void SetUp() override {
        if (ozmira_shared::testing::nats_server_program().empty()) {
            if (ozmira_desktop_test::front_end_required()) FAIL() << "nats-server is required";
            GTEST_SKIP() << "needs nats-server";
        }
        auto opened = ozmira_webkit_test::built_front_end_shell();
        if (!opened) {
            if (ozmira_desktop_test::front_end_required()) FAIL() << opened.error();
            GTEST_SKIP() << opened.error();
        }
        shell_ = std::move(*opened);
        // The program's log, as the program writes it (installed once per process).
        static const auto logging = ozmira_shared::utils::logging::init_logging("info");
        // The worker the program starts inherits the environment: its certificate pins go under
        // this home, never the user's.
        if (const char* home = std::getenv("HOME")) previous_home_ = home;
        ::setenv("HOME", home_.path().c_str(), 1);
    }

    void TearDown() override {
        if (runtime_) runtime_->shutdown();
        core_->states.clear();
        if (previous_home_)
            ::setenv("HOME", previous_home_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

    // Runs the program until `scenario` ends: what the scenario found wrong, or empty.
    std::string run(const std::function<std::string()>& scenario) {
        runtime_ = std::make_unique<ozmira_shared::async::Runtime>(
            ozmira_shared::async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 4});
        auto context = std::make_shared<ozmira_halvo::lib::app_context::AppContext>(
            ozmira_halvo::lib::app_context::build_app_context());
        stepper_ = steps.page_script();
        page_scripts_.assign(context->page_scripts.begin(), context->page_scripts.end());
        page_scripts_.emplace_back(stepper_);
        context->page_scripts = page_scripts_;
        core_->context = context;
        // The pages' shell commands pass by the program's authority: a pop-up closes itself.
        shell_->set_context(context);
        core_->folders.config = home_.path() / "config" / "com.ozmira.halvo";
        core_->folders.data = home_.path() / "data" / "com.ozmira.halvo";
        // Where the program's folder would be: the built worker lies in its workers/ folder.
        core_->folders.resource = std::filesystem::path(OZMIRA_DESKTOP_BUILD_DIR);
        core_->shell = shell_.get();
        core_->runtime = runtime_.get();
        app_.manage<ozmira_halvo::platform::credential_store::CredentialBackend>(
            std::make_shared<ozmira_halvo::platform::credential_store::MemoryCredentialBackend>());

        ozmira_halvo::bootstrap::BootstrapOptions options;
        options.settings.nats.endpoints.client_port = ozmira_shared::testing::free_loopback_port();
        options.settings.nats.endpoints.monitoring_port =
            ozmira_shared::testing::free_loopback_port();
        // The page shows its window itself; the fallback must not do it first.
        options.settings.window_ready_fallback = std::chrono::minutes(10);

        std::thread thread;
        std::string failure = "the scenario never ran";
        sh::ShellHandlers handlers;
        handlers.setup = [&]() -> ozmira_shared::Result<void, std::string> {
            auto started = ozmira_halvo::bootstrap::app_bootstrap(app_, options);
            if (!started) {
                failure = "the start-up failed: " +
                          ozmira_shared::error::to_debug_string(started.error());
                return ozmira_shared::Err(ozmira_shared::error::to_display_string(started.error()));
            }
            thread = std::thread([&] {
                failure = scenario();
                shell_->exit(0);
            });
            return {};
        };
        handlers.invoke = [this](sh::InvokeRequest request, sh::Responder responder) {
            if (request.command != "report") {
                ozmira_halvo::api::register_::invoke_handler(app_, std::move(request),
                                                             std::move(responder));
                return;
            }
            responder.resolve("null");
            const auto* what = request.args.find("what");
            reports.add({request.window_label, what && what->is_string() ? what->as_string() : "",
                         request.args});
        };
        handlers.window_event = [this](const std::string& label, sh::WindowEvent& event) {
            ozmira_halvo::inbound_events::on_window_event(app_, label, event);
        };
        handlers.run_event = [this](sh::RunEvent& event) {
            if (event.kind == sh::RunEvent::Kind::Ready) return;
            ozmira_halvo::inbound_events::ExitDeadlines deadlines;
            deadlines.monitor_history = 1s;
            ozmira_halvo::inbound_events::on_run_event(app_, event, deadlines);
        };
        const int code = ozmira_webkit_test::run_until_exit(*shell_, std::move(handlers), 900s);
        if (thread.joinable()) thread.join();
        if (code != 0 && failure.empty())
            failure = "the program ended with " + std::to_string(code);
        return failure;
    }

    // Asks window `label` for the step `id` without waiting for its answer.
    std::string ask(const std::string& label, const std::string& id) {
        return page_steps_.ask(*shell_, label, id);
    }

    // The step `id` run in window `label`: what it answered, or why it failed.
    Answer step(const std::string& label, const std::string& id,
                std::chrono::milliseconds deadline = 120s) {
        auto answer = page_steps_.run(*shell_, label, id, "[]", deadline);
        if (!answer) return ozmira_shared::Err(answer.error());
        std::map<std::string, std::string> texts;
        if (answer->args.is_object())
            for (const auto& [key, value] : answer->args.as_object())
                texts[key] = value.is_string() ? value.as_string() : codec::value_text(value);
        return texts;
    }

    // Runs the Login page's sign-in step `sign_in_step` and waits until Main has taken Login's
    // place and its page is up; what went wrong, or empty.
    std::string sign_in(const std::string& sign_in_step) {
        if (!reports.wait("login", "ready", any_report, 90s)) return "Login's page never came up";
        // A sign-in that succeeds never answers: the back end closes Login's window.
        if (ask("login", sign_in_step).empty()) return "the sign-in did not reach Login";
        if (!ozmira_desktop_test::eventually(
                [&] { return shell_->has_window("main") && !shell_->has_window("login"); }, 90s))
            return "Main did not take Login's place";
        if (!reports.wait("main", "ready", any_report, 90s)) return "Main's page never came up";
        return {};
    }

    // The pop-up built since `known` was read, once its page is up; empty when none came.
    std::string new_popup(const std::vector<std::string>& known) {
        std::string popup;
        (void)ozmira_desktop_test::eventually(
            [&] {
                for (const auto& label : shell_->window_labels())
                    if (label.starts_with("popup-") &&
                        std::find(known.begin(), known.end(), label) == known.end())
                        popup = label;
                return !popup.empty();
            },
            60s);
        if (popup.empty() || !reports.wait(popup, "ready", any_report, 90s)) return {};
        return popup;
    }

    std::vector<std::string> popups() {
        std::vector<std::string> found;
        for (const auto& label : shell_->window_labels())
            if (label.starts_with("popup-")) found.push_back(label);
        return found;
    }

    Steps steps;
    ozmira_webkit_test::PageReports reports;
    std::unique_ptr<sh::Shell> shell_;

private:
    ozmira_desktop_test::TempDir home_;
    std::optional<std::string> previous_home_;
    std::unique_ptr<ozmira_shared::async::Runtime> runtime_;
    std::shared_ptr<sh::AppCore> core_ = std::make_shared<sh::AppCore>();
    sh::AppHandle app_{core_};
    std::string stepper_;
    std::vector<std::string_view> page_scripts_;
    ozmira_webkit_test::PageSteps page_steps_{"road-step", reports};
};

// A pop-up holding Orders (with Positions and Trade Fills) opened while the VKM connection was
// disconnected: once the trader connects it from Main's Adapter Management, the pop-up's import
// offers its account, as Main's does, with no reload.
TEST_F(WebKitPopUpRoads, APopUpOpenedWhileNothingWasConnectedImportsForTheAccountConnectedAfter) {
    const roads::RunConnectionIds ids;
    roads::SimProcess vkm(OZMIRA_VKM_SIM_PROGRAM);
    ASSERT_EQ(vkm.start_with(roads::try_it_on_a_free_port(OZMIRA_VKM_TRY_IT_SCENARIO)), "");
    const auto port = std::to_string(vkm.port());

    const auto signs_in = steps.add(roads::sign_in_script("trader import", "secret", "true"));
    // The VKM adapter added, connected (its products loaded) and disconnected again.
    const auto off = steps.add(roads::card_with_ids(ids, R"(
    await openCard()
    await addVkmSim(vkm, )" + port + R"()
    await connectRow(vkm)
    await productsRead(vkm, 'Ready')
    return { status: await disconnectRow(vkm) }
)"));
    const auto dashboard = steps.add(roads::show_main_page_script("Dashboard"));
    const std::string group = "Orders, Positions, Trade Fills";
    const auto pop_out = steps.add(roads::pop_out_group_script(group));
    const auto arrived = steps.add(roads::dock_tabs_script(group));
    const auto quiet = steps.add(roads::no_move_message_script());
    const auto on = steps.add(roads::card_with_ids(ids, R"(
    await openCard()
    return { status: await connectRow(vkm), products: await productsRead(vkm, 'Ready') }
)"));
    const auto import =
        steps.add(roads::import_script("trader_account,contract,order_side,order_type,lots,price1\n"
                                       "A1,SHFE\\ag\\202606,buy,limit,1,4990\n"
                                       "A1,SHFE\\ag\\202606,buy,limit,2,4980\n",
                                       "popup.csv", 2, "", /*until_ready=*/true));

    const auto failure = run([&]() -> std::string {
        if (auto signed_in = sign_in(signs_in); !signed_in.empty()) return signed_in;
        if (auto done = step("main", off, 180s); !done) return "disconnected: " + done.error();
        if (auto shown = step("main", dashboard); !shown) return shown.error();
        if (auto pressed = step("main", pop_out); !pressed) return pressed.error();
        const auto popup = new_popup({});
        if (popup.empty()) return "no pop-up was built:\n" + reports.all();
        if (auto tabs = step(popup, arrived); !tabs) return tabs.error();
        if (auto still = step("main", quiet); !still) return still.error();
        if (auto connected = step("main", on, 180s); !connected)
            return "connected: " + connected.error();

        auto imported = step(popup, import, 180s);
        if (!imported) return "imported: " + imported.error();
        auto& shown = *imported;
        std::string wrong;
        const auto expect = [&](const char* key, const std::string& wanted) {
            if (shown[key] != wanted)
                wrong += std::string(key) + ": " + shown[key] + " (not " + wanted + ")\n";
        };
        expect("checked", "2=Ready|3=Ready");
        expect("notice", "");
        expect("caption", "Send Orders (2)");
        expect("sent", "2=Sent|3=Sent");
        return wrong;
    });
    EXPECT_EQ(failure, "");
}

// Options, then Orders: popped out of Main, the pop-up's only tab closed and confirmed, the pop-up
// goes, and Main's page starts from its default panel when chosen again, which moves out and
// closes as any panel does.
TEST_F(WebKitPopUpRoads, APopUpWhoseLastTabIsClosedClosesAndThePageItCameFromStartsAgain) {
    const auto signs_in = steps.add(roads::sign_in_script("trader empties", "secret", "true"));
    const auto positions = steps.add(roads::road_step(roads::show_main_page_script("Positions")));
    const auto emptied = steps.add(roads::road_step(roads::dock_tabs_script("")));
    const auto quiet = steps.add(roads::no_move_message_script());
    const auto notices = steps.add(roads::road_notices_script());
    struct Page {
        std::string show;
        std::string pop_out;
        std::string tabs;
        std::string close;
    };
    std::map<std::string, Page> pages;
    for (const char* page : {"Options", "Orders"})
        pages[page] = {steps.add(roads::road_step(roads::show_main_page_script(page))),
                       steps.add(roads::road_step(roads::pop_out_group_script(page))),
                       steps.add(roads::road_step(roads::dock_tabs_script(page))),
                       steps.add(roads::road_step(roads::close_tab_script(page)))};

    const auto failure = run([&]() -> std::string {
        if (auto signed_in = sign_in(signs_in); !signed_in.empty()) return signed_in;
        for (const char* name : {"Options", "Orders"}) {
            const auto& page = pages[name];
            const std::string where = std::string(name) + ": ";
            // Popped out into a new pop-up, which shows the panel; Main's page is left empty.
            const auto pop_out = [&]() -> ozmira_shared::Result<std::string, std::string> {
                const auto known = popups();
                if (auto pressed = step("main", page.pop_out); !pressed)
                    return ozmira_shared::Err(pressed.error());
                const auto popup = new_popup(known);
                if (popup.empty()) return ozmira_shared::Err("no pop-up was built");
                if (auto there = step(popup, page.tabs); !there)
                    return ozmira_shared::Err(there.error());
                if (auto still = step("main", quiet); !still)
                    return ozmira_shared::Err(still.error());
                return popup;
            };
            // The trader closes the pop-up's only tab, confirming it: the pop-up goes, which may
            // be before its page's answer could leave it.
            const auto close = [&](const std::string& popup) -> std::string {
                if (ask(popup, page.close).empty()) return "the close did not reach " + popup;
                const auto refused = [&] {
                    for (const auto& r : reports.of(popup, "step"))
                        if (const auto* ok = r.args.find("ok");
                            ok && ok->is_string() && ok->as_string() == "false")
                            return true;
                    return false;
                };
                if (!ozmira_desktop_test::eventually(
                        [&] { return !shell_->has_window(popup) || refused(); }, 90s) ||
                    refused())
                    return "the emptied pop-up " + popup + " stayed open:\n" + reports.all();
                return {};
            };
            // Main's page, chosen after another, shows its default panel again.
            const auto starts_again = [&]() -> std::string {
                for (const auto& chosen : {positions, page.show})
                    if (auto shown = step("main", chosen); !shown) return shown.error();
                if (auto tabs = step("main", page.tabs); !tabs) return tabs.error();
                return {};
            };

            if (auto shown = step("main", page.show); !shown) return where + shown.error();
            auto popup = pop_out();
            if (!popup) return where + popup.error();
            if (auto left = step("main", emptied); !left) return where + left.error();
            if (auto closed = close(*popup); !closed.empty()) return where + closed;
            if (auto again = starts_again(); !again.empty()) return where + again;
            // Its panel is nowhere now: it moves out and closes as any panel does.
            auto second = pop_out();
            if (!second) return where + "again: " + second.error();
            if (auto closed = close(*second); !closed.empty()) return where + "again: " + closed;
            if (auto again = starts_again(); !again.empty()) return where + "again: " + again;
        }
        if (auto read = step("main", notices); !read) return read.error();
        return {};
    });
    EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace webkit_popup_roads_test
