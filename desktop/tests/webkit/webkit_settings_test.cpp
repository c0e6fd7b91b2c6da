// WebKit windows of the built front end on a private X display, over the back end's command frame
// in this process: the theme switched with the header's button in one window turns the other dark
// as well, and is saved once, by the window where it was switched; a window opened with dark
// settings is dark from its first frame; the Dashboard's ticket scrolls to its Buy button at the
// sizes a Main window has; and a scale and a colour chosen in one Main window's Settings page
// reach the other Main window. (Two windows that talk over a broadcast channel run
// here: headless Chromium pages of separate targets cannot share one.)
//
// The shell's loop runs on the test's main thread (GTK's); the scenario runs on a thread of its
// own. Each page reports through the command "report", from a script the window runs before the
// page's own.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/register/invoke_handler.hpp"
#include "in_process_shell.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "page_back_end.hpp"
#include "page_reports.hpp"
#include "platform/credential_store/memory_credential_backend.hpp"
#include "platform/shell/shell.hpp"
#include "program_runner.hpp"
#include "seeded_workspace.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"

namespace sh = ozmira_halvo::platform::shell;
namespace codec = ozmira_shared::codec;
using namespace std::chrono_literals;
using ozmira_halvo::services::settings_services::SettingsCommitCoordinator;

namespace webkit_settings_test {
namespace {

// Reports the root element's classes once the header's theme switch is there and whenever they
// change; told to, the window "one" presses the switch.
constexpr const char* kReporter = R"(;(() => {
  const shell = window.__OZMIRA_SHELL__
  const label = shell.metadata.currentWindow.label
  const report = (what) =>
    shell.invoke('report', { what, classes: document.documentElement.className })
  shell.listen('press-theme-switch', () => {
    if (label === 'one') document.querySelector('[data-test="theme-toggle"]').click()
  })
  const ready = () => {
    if (!document.querySelector('[data-test="theme-toggle"]')) return setTimeout(ready, 50)
    new MutationObserver(() => report('classes')).observe(document.documentElement, {
      attributes: true,
      attributeFilter: ['class'],
    })
    report('ready')
  }
  window.addEventListener('DOMContentLoaded', ready)
})()
)";

// The settings the window factory injects, dark; and the root element's classes as the window's
// first frame is drawn.
constexpr const char* kDarkSettings =
    "window.__APP_SETTINGS__ = Object.freeze({ theme: 'dark', language: 'en', uiScale: 100 })";
constexpr const char* kFirstFrame = R"(;(() => {
  const shell = window.__OZMIRA_SHELL__
  requestAnimationFrame(() =>
    shell.invoke('report', { what: 'first-frame', classes: document.documentElement.className }))
})()
)";

// A report of the root element's classes.
bool classes_are(const ozmira_webkit_test::PageReport& report, const std::string& classes) {
    const auto* found = report.args.find("classes");
    return found && found->is_string() && found->as_string() == classes;
}

// A window of the page at `route`, with `init_script` run before the page's own.
sh::WindowSpec window_of(const char* label, const char* route, const char* init_script) {
    sh::WindowSpec spec;
    spec.label = label;
    spec.route = route;
    spec.title = label;
    spec.init_scripts.emplace_back(init_script);
    return spec;
}

}  // namespace

// The built front end in the WebKit shell, over a back end whose Login page finds its
// preferences (the remembered credentials among them). A test is skipped where the pages cannot
// run (no Xvfb, no built front end), and fails there when the front end is required.
class WebKitSettings : public ::testing::Test {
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

    // The command frame's handlers, but a page's "report" goes to `report`.
    sh::ShellHandlers handlers(std::function<void(const sh::InvokeRequest&)> report,
                               std::function<void(const sh::InvokeRequest&)> on_invoke = {}) {
        sh::ShellHandlers routed;
        back_end.route(routed, std::move(on_invoke));
        routed.invoke = [commands = std::move(routed.invoke), report = std::move(report)](
                            sh::InvokeRequest request, sh::Responder responder) {
            if (request.command != "report")
                return commands(std::move(request), std::move(responder));
            responder.resolve("null");
            report(request);
        };
        return routed;
    }

    // The handlers with every page's report kept in `reports`, by its "what".
    sh::ShellHandlers reporting_handlers(
        std::function<void(const sh::InvokeRequest&)> on_invoke = {}) {
        return handlers(
            [this](const sh::InvokeRequest& request) {
                const auto* what = request.args.find("what");
                reports.add({request.window_label,
                             what && what->is_string() ? what->as_string() : "", request.args});
            },
            std::move(on_invoke));
    }

    // Builds (and, with `show`, shows) the windows, then runs `scenario` on a thread of its own
    // while the shell's loop runs on this one (GTK's), until the scenario ends it; the scenario
    // answers why it failed, or nothing.
    void run_scenario(sh::ShellHandlers routed, std::vector<sh::WindowSpec> windows, bool show,
                      std::function<std::string()> scenario) {
        std::thread thread;
        std::string failure;
        routed.setup = [&]() -> ozmira_shared::Result<void, std::string> {
            for (const auto& spec : windows) {
                if (auto built = shell->build_window(spec); !built) return built;
                if (!show) continue;
                if (auto shown = shell->show(spec.label); !shown) return shown;
            }
            thread = std::thread([&] {
                failure = scenario();
                shell->exit(0);
            });
            return {};
        };
        const int code = ozmira_webkit_test::run_until_exit(*shell, std::move(routed), 120s);
        if (thread.joinable()) thread.join();
        EXPECT_EQ(code, 0);
        EXPECT_EQ(failure, "");
    }

    std::unique_ptr<sh::Shell> shell;
    ozmira_desktop_test::PageBackEnd back_end;
    ozmira_webkit_test::PageReports reports;

private:
    ozmira_shared::Result<void, std::string> open() {
        auto opened = ozmira_webkit_test::built_front_end_shell();
        if (!opened) return ozmira_shared::Err(opened.error());
        shell = std::move(*opened);
        back_end.bind(*shell, [](sh::AppHandle& app) {
            app.manage<ozmira_halvo::platform::credential_store::CredentialBackend>(
                std::make_shared<
                    ozmira_halvo::platform::credential_store::MemoryCredentialBackend>());
        });
        return {};
    }
};

TEST_F(WebKitSettings, AThemeSwitchedInOneWindowTurnsTheOtherAndIsSavedOnce) {
    std::atomic<int> theme_saves = 0;
    auto routed = reporting_handlers([&](const sh::InvokeRequest& request) {
        if (request.command == "change_theme") theme_saves.fetch_add(1);
    });
    run_scenario(
        std::move(routed),
        {window_of("one", "/login", kReporter), window_of("two", "/login", kReporter)}, false,
        [&]() -> std::string {
            const auto light = [](const auto& r) { return classes_are(r, "light"); };
            const auto dark = [](const auto& r) { return classes_are(r, "dark"); };
            if (!reports.wait("one", "ready", light) || !reports.wait("two", "ready", light))
                return "the pages never got ready:\n" + reports.all();
            if (!shell->emit("press-theme-switch", "null")) return "the event did not go out";
            if (!reports.wait("one", "classes", dark) || !reports.wait("two", "classes", dark))
                return "a window did not turn dark:\n" + reports.all();
            // The save is not waited for by the page: its commit comes when it comes.
            const auto coordinator = back_end.app().state<SettingsCommitCoordinator>();
            if (!ozmira_desktop_test::eventually(
                    [&] { return coordinator->revisioned_settings().settings_revision >= 1; }, 30s))
                return "the theme was never saved";
            return "";
        });
    EXPECT_EQ(theme_saves.load(), 1) << "only the window where it was switched saves it";
    const auto saved =
        codec::write_text(back_end.app().state<SettingsCommitCoordinator>()->revisioned_settings());
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find(R"("theme":"dark")"), std::string::npos) << *saved;
}

// The theme is on the page before its first frame: the window opened with dark settings is dark
// when it is first drawn, long before the application mounts.
TEST_F(WebKitSettings, AWindowIsInItsThemeFromItsFirstFrame) {
    std::string first_frame;
    auto routed = handlers([&](const sh::InvokeRequest& request) {
        if (const auto* classes = request.args.find("classes"); classes && classes->is_string())
            first_frame = classes->as_string();
        shell->exit(0);
    });
    routed.setup = [&]() -> ozmira_shared::Result<void, std::string> {
        auto spec = window_of("login", "/login", kDarkSettings);
        spec.init_scripts.emplace_back(kFirstFrame);
        if (auto built = shell->build_window(spec); !built) return built;
        return shell->show("login");
    };
    const int code = ozmira_webkit_test::run_until_exit(*shell, std::move(routed), 60s);
    EXPECT_EQ(code, 0) << "the page never drew a frame";
    EXPECT_EQ(first_frame, "dark");
}

namespace {

// Reports the root element's scale and primary text colour once Main's menu is there and
// whenever the root's style changes; told to, the window "one" opens its Settings page, picks the
// interface scale 120 % and the primary text colour #aabbcc.
constexpr const char* kSettingsReporter = R"(;(() => {
  const shell = window.__OZMIRA_SHELL__
  const label = shell.metadata.currentWindow.label
  const root = document.documentElement
  const report = (what) =>
    shell.invoke('report', {
      what,
      scale: root.style.getPropertyValue('--ui-scale'),
      color: root.style.getPropertyValue('--app-text-color-primary-override'),
    })
  const find = async (pick) => {
    for (let i = 0; i < 600; i += 1) {
      const found = pick()
      if (found) return found
      await new Promise((resolve) => setTimeout(resolve, 50))
    }
    throw new Error('not on the page')
  }
  const shown = (selector, text) => () =>
    [...document.querySelectorAll(selector)].find(
      (element) => element.offsetParent !== null && element.textContent.trim() === text)
  shell.listen('change-settings', async () => {
    if (label !== 'one') return
    try {
      ;(await find(shown('.el-menu-item', 'Settings'))).click()
      ;(await find(() => document.querySelector(
        '[data-test="settings-ui-scale"] .el-select__wrapper'))).click()
      ;(await find(shown('.el-select-dropdown__item', '120%'))).click()
      const picker = await find(() => document.querySelector('[data-test="settings-color-primary"]'))
      ;(picker.matches('.el-color-picker__trigger')
        ? picker : picker.querySelector('.el-color-picker__trigger')).click()
      const input = await find(() => [...document.querySelectorAll(
        '.el-color-picker-panel__footer input')].find((e) => e.offsetParent !== null))
      input.value = '#aabbcc'
      input.dispatchEvent(new Event('input', { bubbles: true }))
      input.dispatchEvent(new Event('change', { bubbles: true }))
      ;(await find(shown('.el-color-footer__btn', 'OK'))).click()
    } catch (failure) {
      shell.invoke('report', { what: 'failed', why: String(failure) })
    }
  })
  const ready = () => {
    if (!document.querySelector('.el-menu-item')) return setTimeout(ready, 50)
    new MutationObserver(() => report('style')).observe(root, {
      attributes: true,
      attributeFilter: ['style'],
    })
    report('ready')
  }
  window.addEventListener('DOMContentLoaded', ready)
})()
)";

// The Dashboard's ticket scrolled to its end: whether the points just inside the top and bottom
// edges of its Price box and its Buy button are the page's (nothing clips or covers them), and
// whether the page itself scrolls.
constexpr const char* kTicketReporter = R"(;(() => {
  const shell = window.__OZMIRA_SHELL__
  const seen = (element) => {
    const box = element.getBoundingClientRect()
    const x = box.left + box.width / 2
    return [box.top + 1, box.bottom - 1].every((y) => element.contains(document.elementFromPoint(x, y)))
  }
  // Measured once the panel has kept its height for ten frames: the dock lays itself out first.
  let height = -1
  let still = 0
  const measure = () => {
    const panel = document.querySelector('[data-test="order-entry-panel"]')
    const price = document.querySelector('[data-test="order-price"]')
    const buy = document.querySelector('[data-test="order-submit"]')
    const now = panel && price && buy ? panel.clientHeight : 0
    still = now > 0 && now === height ? still + 1 : 0
    height = now
    if (still < 10) return requestAnimationFrame(measure)
    panel.scrollTop = panel.scrollHeight
    requestAnimationFrame(() =>
      shell.invoke('report', {
        what: 'ticket',
        price: seen(price),
        buy: seen(buy),
        page: document.documentElement.scrollHeight > window.innerHeight,
      }))
  }
  window.addEventListener('DOMContentLoaded', measure)
})()
)";

bool member_is(const ozmira_webkit_test::PageReport& report, const char* member,
               const std::string& value) {
    const auto* found = report.args.find(member);
    return found && found->is_string() && found->as_string() == value;
}

}  // namespace

// Two Main windows of one signed-in session, one at the size a window opens with (1200 × 800),
// the other as large as when maximized on a 1600 × 1000 screen: in both, the Dashboard's ticket
// scrolls inside itself to its whole Price box and Buy button, and the page does not scroll. The
// interface scale and a text colour chosen in one window's Settings page reach the other window's
// root element (the windows pass them on after the save's reply), and the settings are saved with
// them.
TEST_F(WebKitSettings, AScaleAndAColourChosenInOneWindowsSettingsReachTheOther) {
    // Both windows hold the Dashboard a new workspace is seeded with.
    ASSERT_EQ(
        ozmira_desktop_test::sign_in_to_seeded_classic(back_end.app(), {"one", "two"}, "dashboard"),
        "");
    struct Size {
        const char* label;
        double width;
        double height;
    };
    std::vector<sh::WindowSpec> windows;
    for (const auto& [label, width, height] : {Size{"one", 1200, 800}, Size{"two", 1600, 975}}) {
        auto spec = window_of(label, "/main", kSettingsReporter);
        spec.init_scripts.emplace_back(kTicketReporter);
        spec.width = width;
        spec.height = height;
        windows.push_back(std::move(spec));
    }
    run_scenario(reporting_handlers(), std::move(windows), true, [&]() -> std::string {
        const auto standard = [](const auto& r) { return member_is(r, "scale", "1"); };
        if (!reports.wait("one", "ready", standard) || !reports.wait("two", "ready", standard))
            return "the pages never got ready:\n" + reports.all();
        const auto reached = [](const auto& r) {
            const auto is = [&](const char* member, bool value) {
                const auto* found = r.args.find(member);
                return found && found->is_bool() && found->as_bool() == value;
            };
            return is("price", true) && is("buy", true) && is("page", false);
        };
        for (const char* label : {"one", "two"}) {
            if (!reports.wait(label, "ticket"))
                return std::string("no ticket in ") + label + ":\n" + reports.all();
            if (!reports.wait(label, "ticket", reached, 0s))
                return std::string("the ticket's Price or Buy is cut off in ") + label + ":\n" +
                       reports.all();
        }
        if (!shell->emit("change-settings", "null")) return "the event did not go out";
        const auto changed = [](const auto& r) {
            return member_is(r, "scale", "1.2") && member_is(r, "color", "#aabbcc");
        };
        if (!reports.wait("two", "style", changed))
            return "the other window did not follow:\n" + reports.all();
        const auto coordinator = back_end.app().state<SettingsCommitCoordinator>();
        if (!ozmira_desktop_test::eventually(
                [&] {
                    const auto saved = codec::write_text(coordinator->revisioned_settings());
                    return saved && saved->find(R"("uiScale":120)") != std::string::npos &&
                           saved->find(R"("textColorPrimary":"#aabbcc")") != std::string::npos;
                },
                30s))
            return "the settings were not saved: " +
                   codec::write_text(coordinator->revisioned_settings()).value_or("");
        return "";
    });
}

}  // namespace webkit_settings_test
