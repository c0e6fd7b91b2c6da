// WebKit windows of the built front end on a private X display, over the back end's command frame
// in this process: the theme switched with the header's button in one window turns the other dark
// as well, and is saved once, by the window where it was switched; a window opened with dark
// settings is dark from its first frame; the Dashboard's ticket scrolls to its Buy button at the
// sizes a Main window has; a scale and a colour chosen in one Main window's Settings page reach
// the other Main window; the Options Payoff legs table's Edit and Delete stand whole and are
// pressed at the interface scales and text sizes chosen in Main's Settings page; and Main keeps
// the dark theme, from its first frame on, across a workspace switch and back, a pop-up opened
// then dark too. (Two windows that talk over a broadcast channel run here: headless Chromium pages
// of separate targets cannot share one.)
//
// The shell's loop runs on the test's main thread (GTK's); the scenario runs on a thread of its
// own. Each page reports through the command "report", from a script the window runs before the
// page's own, and runs the steps a scenario asks of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/register/invoke_handler.hpp"
#include "dock_moves_page.hpp"
#include "in_process_shell.hpp"
#include "lib/app_context/app_context.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "page_back_end.hpp"
#include "page_reports.hpp"
#include "page_roads.hpp"
#include "platform/credential_store/memory_credential_backend.hpp"
#include "platform/shell/shell.hpp"
#include "program_runner.hpp"
#include "seeded_workspace.hpp"
#include "services/general_services/dockview_manager.hpp"
#include "services/general_services/panel_state_manager.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"
#include "services/window_services/window_manager.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "state/settings_state/settings_state.hpp"
#include "state/workspace_state/workspace_meta_state.hpp"
#include "x_input.hpp"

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

// Runs each step the test asks of this window (the event "settings-step": its `id`, the `step`
// among `steps` and its `args`) and reports its answer ("step": the `id`, `ok`, and what the step
// answered or `why` it failed); reports the root element's classes as the page's first frame is
// drawn ("first-frame"), and "ready" once Main's menu or a dock view is there, both with how many
// times this window's page has loaded ("loads"). `steps` names those of the page functions
// `functions` defines (in a scope of their own) that the test asks for.
std::string stepper(const std::string& functions, const std::string& steps) {
    return R"(;(() => {
  const shell = window.__OZMIRA_SHELL__
  const report = (what, args) => shell.invoke('report', { what, ...args })
  const loads = String(Number(sessionStorage.getItem('settings-test:loads') ?? 0) + 1)
  sessionStorage.setItem('settings-test:loads', loads)
  requestAnimationFrame(() =>
    report('first-frame', { loads, classes: document.documentElement.className }))
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve))
  const until = async (what, find) => {
    for (let tries = 0; tries < 1200; tries += 1) {
      const found = find()
      if (found) return found
      await sleep(50)
    }
    throw new Error('never ' + what)
  }
  const menuEntry = (title) => [...document.querySelectorAll('.el-menu-item')]
    .find((item) => item.textContent.trim() === title)
  const choose = async (title) => {
    ;(await until(title + ' in the menu', () => menuEntry(title))).click()
    await until(title + ' chosen', () => menuEntry(title).classList.contains('is-active'))
  }

  const steps = (() => {
)" + functions +
           R"(
    return { )" +
           steps +
           R"( }
  })()
)" + ozmira_webkit_test::step_listener_script("settings-step") +
           R"(  const ready = () => {
    if (!document.querySelector('.el-menu-item, [data-test="dock-view"]')) return setTimeout(ready, 50)
    report('ready', { loads })
  }
  window.addEventListener('DOMContentLoaded', ready)
})()
)";
}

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
                      std::function<std::string()> scenario,
                      std::chrono::milliseconds deadline = 120s) {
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
        const int code = ozmira_webkit_test::run_until_exit(*shell, std::move(routed), deadline);
        if (thread.joinable()) thread.join();
        EXPECT_EQ(code, 0);
        EXPECT_EQ(failure, "");
    }

    // The step `step` with `args` (a JSON array's text) run in window `label`: what it answered,
    // or why it failed.
    ozmira_shared::Result<ozmira_webkit_test::PageReport, std::string> step(
        const std::string& label, const std::string& step, const std::string& args = "[]") {
        return steps_.run(*shell, label, step, args);
    }

    static std::string text_of(const ozmira_webkit_test::PageReport& report, const char* name) {
        return ozmira_webkit_test::report_text(report, name);
    }

    // What the windows the program opens run before their page, where a test gives the shell a
    // context; the context holds a view of it.
    std::vector<std::string_view> page_scripts;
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

    ozmira_webkit_test::PageSteps steps_{"settings-step", reports};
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
// when it is first drawn, long before the application mounts. The back end holds the same
// settings, as the program does when it opens a window: the page that reads them before its first
// frame (a busy machine draws late) finds the theme it was opened with.
TEST_F(WebKitSettings, AWindowIsInItsThemeFromItsFirstFrame) {
    back_end.app().state<ozmira_halvo::state::settings_state::SettingsState>()->theme().set(
        ozmira_halvo::domain::general_dm::Theme::dark);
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

namespace {

// Main's Options Payoff page and its legs table: the legs stored for the page's panel (the page
// then loads again to read them), the page shown, a scale and text size chosen in the Settings
// page, and what keeps each row's Edit and Delete from standing whole, named and pressable in the
// actions cell: each button and its icon inside the content box of its cell, named by its tooltip
// and for assistive tools, a point in its middle reaching it. The middle of the buttons of the
// legs the test presses are answered in the window's pixels.
const std::string kPayoffSteps =
    stepper(R"(
  const legsOf = () => {
    const rows = new Map()
    for (const cell of document.querySelectorAll('[data-test="payoff-leg-table"] .ag-row[row-index] .ag-cell[col-id]')) {
      const index = Number(cell.closest('.ag-row').getAttribute('row-index'))
      rows.set(index, { ...rows.get(index), [cell.getAttribute('col-id')]: cell.textContent.trim() })
    }
    return [...rows.entries()].sort(([a], [b]) => a - b)
      .map(([, row]) => [row.type, row.side, row.strike, row.quantity].join(' ')).join('; ')
  }
  const idsOf = () => [...document.querySelectorAll('[data-test="payoff-leg-table"] .ag-row[row-id][row-index]')]
    .sort((a, b) => Number(a.getAttribute('row-index')) - Number(b.getAttribute('row-index')))
    .map((row) => row.getAttribute('row-id')).join(', ')
  const text = (selector) => document.querySelector(selector)?.textContent.trim() ?? ''
  const cellOf = (leg) => document.querySelector(
    '[data-test="payoff-leg-table"] .ag-row[row-id="' + leg + '"] .ag-cell[col-id="actions"]')
  const actionOf = (leg, test) => cellOf(leg)?.querySelector('[data-test="' + test + '"]') ?? null
  const placed = (b) => [b.left, b.right, b.top, b.bottom].map(Math.round).join(' ')
  const faultsOf = (leg) => {
    const cell = cellOf(leg)
    if (!cell) return ['no actions cell']
    const faults = []
    const box = cell.getBoundingClientRect()
    const style = getComputedStyle(cell)
    const inset = (side) =>
      parseFloat(style['border' + side + 'Width']) + parseFloat(style['padding' + side])
    const content = { left: box.left + inset('Left'), right: box.right - inset('Right'),
                      top: box.top + inset('Top'), bottom: box.bottom - inset('Bottom') }
    const within = (part, room) => part.width > 0 && part.height > 0 &&
      part.left >= room.left - 0.5 && part.right <= room.right + 0.5 &&
      part.top >= room.top - 0.5 && part.bottom <= room.bottom + 0.5
    // The grid's rows area, which clips the rows and cells scrolled out of it.
    const body = cell.closest('.ag-grid-viewport')?.getBoundingClientRect()
    const page = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight }
    if (!body || !within(box, body) || !within(box, page))
      faults.push('the cell at ' + placed(box) + ' is not shown whole in ' +
                  (body ? placed(body) : 'no grid') + ' of ' + placed(page))
    for (const [test, name] of [['payoff-leg-edit', 'Edit'], ['payoff-leg-delete', 'Delete']]) {
      const button = actionOf(leg, test)
      if (!button) {
        faults.push(test + ' missing')
        continue
      }
      const drawn = button.getBoundingClientRect()
      if (!within(drawn, content))
        faults.push(test + ' at ' + placed(drawn) + ' outside ' + placed(content))
      const icon = button.querySelector('svg')?.getBoundingClientRect()
      if (!icon || !within(icon, content)) faults.push(test + ': its icon not whole')
      const named = [button.getAttribute('title'), button.getAttribute('aria-label')]
      if (named.some((given) => given !== name)) faults.push(test + ' named ' + named.join(' / '))
      const reached = document.elementFromPoint(drawn.left + drawn.width / 2, drawn.top + drawn.height / 2)
      if (reached?.closest('[data-test="' + test + '"]') !== button)
        faults.push(test + ' not reached: ' +
                    (reached ? reached.tagName + '.' + reached.className : 'nothing'))
    }
    return faults
  }
  const middleOf = (element) => {
    if (!element) return ''
    const b = element.getBoundingClientRect()
    return String(Math.round(b.left + b.width / 2)) + ' ' + String(Math.round(b.top + b.height / 2))
  }
  const storeLegs = async (ticker) => {
    await shell.invoke('update_panel_ui_state', { dto: {
      label: shell.metadata.currentWindow.label, workspaceId: 'Classic',
      dockviewKey: 'options-payoff', panelId: 'options-payoff', componentName: 'optionspayoff',
      clearUi: false, uiState: { type: 'optionspayoff', view: { ticker, priceRangePercent: 25, legs: [
        { id: 'low', type: 'C', side: 'BUY', strike: 95, quantity: 1, premium: 6 },
        { id: 'middle', type: 'C', side: 'SELL', strike: 100, quantity: 2, premium: 3 },
        { id: 'high', type: 'C', side: 'BUY', strike: 105, quantity: 1, premium: 1 },
      ] } } } })
    setTimeout(() => location.reload(), 50)
    return {}
  }
  // The chart's break-even labels as the charting library drew them.
  const chartLabels = () => [...document.querySelectorAll(
    '[data-test="payoff-chart"][data-state="ready"] .annotation-text')]
    .map((label) => label.textContent).filter((label) => label.startsWith('BE')).join(', ')
  const summaryOf = () => ({
    legs: legsOf(), ids: idsOf(), net: text('[data-test="payoff-net-premium"]'),
    profit: text('[data-test="payoff-max-profit"]'), loss: text('[data-test="payoff-max-loss"]'),
    breakEven: text('[data-test="payoff-break-even"]'), chart: chartLabels(),
  })
  const showPayoff = async () => {
    await choose('Options Payoff')
    await until('three legs', () => idsOf() === 'low, middle, high' && chartLabels() !== '')
    return summaryOf()
  }
  // A select of the Settings page set to the option of `value` %, from its own list.
  const pick = async (test, value) => {
    const select = await until(test, () => document.querySelector('[data-test="' + test + '"]'))
    const input = select.querySelector('input[role="combobox"]')
    select.querySelector('.el-select__wrapper').click()
    await until(test + ' open', () => input.getAttribute('aria-expanded') === 'true')
    const list = document.getElementById(input.getAttribute('aria-controls'))
    ;(await until(value + ' % in ' + test, () => [...list.querySelectorAll('.el-select-dropdown__item')]
      .find((item) => item.textContent.trim().split(' ')[0] === value + '%'))).click()
    await until(test + ' closed', () => input.getAttribute('aria-expanded') === 'false')
  }
  // Once the cells and buttons stay where they are for a few frames.
  const settled = async () => {
    const drawn = () => JSON.stringify(['low', 'middle', 'high'].map((leg) => [
      cellOf(leg)?.getBoundingClientRect(),
      ['payoff-leg-edit', 'payoff-leg-delete'].map((test) => actionOf(leg, test)?.getBoundingClientRect()),
    ]))
    for (let still = 0; still < 3;) {
      const before = drawn()
      for (let frames = 0; frames < 3; frames += 1) await frame()
      still = before === drawn() ? still + 1 : 0
    }
  }
  // A leg's actions brought into view as a hand scrolls to them: the table's last column by its
  // scroll bar (the grid draws only the columns in view), the row within the panel and the grid.
  const reveal = async (leg) => {
    await until('the legs table', () => idsOf().split(', ').includes(leg))
    const across = document.querySelector('[data-test="payoff-leg-table"] .ag-body-horizontal-scroll-viewport')
    if (across) across.scrollLeft = across.scrollWidth
    await until(leg + '’s actions', () => actionOf(leg, 'payoff-leg-delete'))
    cellOf(leg).scrollIntoView({ block: 'nearest', inline: 'nearest' })
    await settled()
  }
  const scaled = async (ui, size, width) => {
    await until('the window ' + width + ' wide', () => window.innerWidth === width)
    await choose('Settings')
    const root = document.documentElement.style
    const at = () => root.getPropertyValue('--ui-scale') === String(ui / 100) &&
      root.getPropertyValue('--ui-text-scale') === String(size / 100)
    if (!at()) {
      await pick('settings-ui-scale', ui)
      await pick('settings-text-scale', size)
      await until('the scales on the page', at).catch((failure) => {
        throw new Error(failure.message + ' (' + root.getPropertyValue('--ui-scale') + ', ' +
                        root.getPropertyValue('--ui-text-scale') + ')')
      })
    }
    await choose('Options Payoff')
    const faults = []
    for (const leg of ['low', 'middle', 'high']) {
      await reveal(leg)
      faults.push(...faultsOf(leg).map((fault) => leg + ': ' + fault))
    }
    return { faults: faults.join('; ') }
  }
  // The middle of a leg's button of `test`, in view.
  const pressAt = async (leg, test) => {
    await reveal(leg)
    return { at: middleOf(actionOf(leg, test)) }
  }
  const deleted = async () => {
    await until('two legs', () => idsOf() === 'low, high' && chartLabels().split(', ').length === 1)
    return summaryOf()
  }
  const editing = async () => {
    await until('the leg form', () => text('[data-test="payoff-leg-builder"] h3') === 'Edit Leg')
    return { strike: document.querySelector('[data-test="payoff-leg-strike"] input')?.value ?? '' }
  }
)",
            "storeLegs, showPayoff, scaled, pressAt, deleted, editing");

}  // namespace

// Main's Options Payoff page with three legs, at interface scales and text sizes chosen in its
// Settings page: each row's Edit and Delete stand whole, named and reachable in the 90 px actions
// column at each; a click on the second leg's Delete removes that leg alone, the summary and the
// chart following, and a click on a leg's Edit opens the form on that leg.
TEST_F(WebKitSettings, EachPayoffLegsEditAndDeleteStandWholeAtEachScaleAndDeleteRemovesItsLeg) {
    ASSERT_EQ(ozmira_desktop_test::sign_in_to_seeded_classic(back_end.app(), {"main"}), "");
    auto spec = window_of("main", "/main", kPayoffSteps.c_str());
    // At the screen's corner, so that its page's pixels are the screen's; as wide as the screen.
    spec.position = std::pair<double, double>(0, 0);
    spec.width = 1280;
    spec.height = 1000;
    ozmira_webkit_test::XInput screen(std::string(std::getenv("DISPLAY")));
    run_scenario(
        reporting_handlers(), {spec}, true,
        [&]() -> std::string {
            if (!screen.usable()) return "no input on the display";
            const auto loaded = [](int loads) {
                return
                    [loads](const auto& r) { return text_of(r, "loads") == std::to_string(loads); };
            };
            if (!reports.wait("main", "ready", loaded(1))) return "Main never got ready";
            if (auto stored = step("main", "storeLegs", R"(["CME\\ES_O\\202703"])"); !stored)
                return stored.error();
            if (!reports.wait("main", "ready", loaded(2))) return "Main never loaded again";
            auto shown = step("main", "showPayoff");
            if (!shown) return shown.error();
            // A butterfly: 6 paid for the 95 call, 6 taken for the two 100s, 1 paid for the 105.
            const std::vector<std::pair<const char*, std::string>> butterfly{
                {"legs", "CALL BUY $95.00 1; CALL SELL $100.00 2; CALL BUY $105.00 1"},
                {"net", "$-1.00"}};
            for (const auto& [member, value] : butterfly)
                if (text_of(*shown, member) != value)
                    return std::string(member) + " reads " + text_of(*shown, member) + ":\n" +
                           reports.all();
            // The smallest, a text far larger than the geometry and the other way round, and the
            // largest of the Settings' interface scales and text sizes, each in a window as much
            // larger than 1280 × 1000 as the larger of the two (a screen that such a scale is
            // chosen for), last the usual ones on this screen, where the buttons are pressed.
            struct Scale {
                int ui;
                int text;
            };
            std::string faults;
            for (const auto& [ui, size] :
                 {Scale{80, 80}, Scale{80, 300}, Scale{300, 80}, Scale{150, 200}, Scale{300, 300},
                  Scale{120, 175}, Scale{100, 100}}) {
                const double larger = std::max({ui, size, 100}) / 100.0;
                const int width = static_cast<int>(1280 * larger);
                if (auto sized = shell->set_size("main", width, 1000 * larger); !sized)
                    return "the window was not resized: " + sized.error();
                auto drawn = step("main", "scaled",
                                  "[" + std::to_string(ui) + "," + std::to_string(size) + "," +
                                      std::to_string(width) + "]");
                if (!drawn) return drawn.error();
                if (const auto seen = text_of(*drawn, "faults"); !seen.empty())
                    faults += std::to_string(ui) + " % / text " + std::to_string(size) +
                              " %: " + seen + "\n";
            }
            if (!faults.empty()) return faults;

            // Pressed as a hand presses it, at the last scale.
            const auto press = [&](const char* leg, const char* test) -> std::string {
                auto found =
                    step("main", "pressAt", std::string("[\"") + leg + "\",\"" + test + "\"]");
                if (!found) return found.error();
                int x = 0;
                int y = 0;
                if (std::sscanf(text_of(*found, "at").c_str(), "%d %d", &x, &y) != 2)
                    return std::string("no ") + test + " on the leg " + leg;
                screen.click(x, y);
                return "";
            };
            if (auto pressed = press("middle", "payoff-leg-delete"); !pressed.empty())
                return pressed;
            auto left = step("main", "deleted");
            if (!left) return left.error();
            // Two calls bought are left: 7 paid, the rise unlimited, even at 95 + 7.
            const std::vector<std::pair<const char*, std::string>> two_calls{
                {"legs", "CALL BUY $95.00 1; CALL BUY $105.00 1"},
                {"ids", "low, high"},
                {"net", "$-7.00"},
                {"profit", "∞"},
                {"loss", "$-7.00"},
                {"breakEven", "$102.00"},
                {"chart", "BE: $102.00"}};
            for (const auto& [member, value] : two_calls)
                if (text_of(*left, member) != value)
                    return std::string("after the Delete, ") + member + " reads " +
                           text_of(*left, member) + " (" + codec::value_text(left->args) + ")";
            if (auto pressed = press("high", "payoff-leg-edit"); !pressed.empty()) return pressed;
            auto editing = step("main", "editing");
            if (!editing) return editing.error();
            if (text_of(*editing, "strike") != "105.00")
                return "Edit opened the form on the strike " + text_of(*editing, "strike");
            return "";
        },
        600s);
}

namespace {

// The theme as each part of a window's page shows it, once its shown dock view is restored (and,
// in Main, its header's switch is there): the root's class and the grids' mode, the page's and
// the dock's tab bars' background, the dock's theme and the switch's symbol. Main's theme switched
// from its header, and a workspace switch from its dialog, as in Chromium's page test.
const std::string kThemeSteps =
    stepper(R"(
  const restoredView = () => [...document.querySelectorAll('[data-test="dock-view"]')]
    .find((view) => view.getBoundingClientRect().width > 0 && view.dataset.restored === 'true')
  const inMain = shell.metadata.currentWindow.label === 'main'
  const look = () => {
    const root = document.documentElement
    const view = restoredView()
    const dock = view.querySelector('[class*="dockview-theme-"]')
    const bars = [...view.querySelectorAll('.dv-tabs-and-actions-container')]
      .map((bar) => getComputedStyle(bar).backgroundColor)
    return {
      root: [...root.classList].filter((c) => c === 'light' || c === 'dark').join(' '),
      grids: root.dataset.agThemeMode ?? '',
      background: getComputedStyle(document.body).backgroundColor,
      dock: [...(dock?.classList ?? [])].find((c) => c.startsWith('dockview-theme-')) ?? '',
      tabBars: [...new Set(bars)].join(' / '),
      toggle: document.querySelector('[data-test="theme-toggle"]')?.textContent.trim() ?? '',
    }
  }
  const looks = async () => {
    await until('drawn', () => restoredView() && (!inMain || document.querySelector('[data-test="theme-toggle"]')))
    return { ...look(), workspace: String(sessionStorage.getItem('ozmira-halvo:active-workspace-id')) }
  }
  const toDark = async () => {
    await looks()
    document.querySelector('[data-test="theme-toggle"]').click()
    await until('dark', () => look().root === 'dark' && look().toggle === '☀')
    return looks()
  }
  const switchTo = async (name) => {
)" + ozmira_milestone_test::workspace_switch_lines() +
                R"(
    return {}
  }
)" + ozmira_desktop_test::kDockMovesScript,
            "looks, toDark, switchTo, showMainPage, popOutGroup, dockTabs");

}  // namespace

// Main, opened in the light theme and switched to the dark one from its header, goes to a new
// workspace "Second" from its workspace dialog and back to Classic, its page loaded again each
// time with the settings it was opened with: it shows the dark theme throughout, from the first
// frame of each load on (the root's class, the page's and the dock's tab bars' background, the
// dock, the header's switch), and a pop-up opened afterwards is dark too.
TEST_F(WebKitSettings, MainKeepsTheDarkThemeAcrossAWorkspaceSwitchAndBackAndItsPopUpIsDark) {
    namespace gs = ozmira_halvo::services::general_services;
    namespace ws = ozmira_halvo::services::window_services;
    ASSERT_EQ(ozmira_desktop_test::sign_in_to_seeded_classic(back_end.app(), {"main"}), "");
    // What a switch flushes, reads and installs.
    back_end.app().manage(
        std::make_shared<ozmira_halvo::state::workspace_state::WorkspaceMetaState>());
    back_end.app().manage(std::make_shared<ws::WorkspaceFlushWrites>(
        ws::WorkspaceFlushWrites{.dockview = &gs::DockviewManager::persist,
                                 .panel_state = &gs::PanelStateManager::persist}));
    back_end.app().manage(std::make_shared<ws::WorkspaceCacheInstalls>(
        ws::WorkspaceCacheInstalls{.hydrate_dockview = &gs::hydrate_dockview_cache,
                                   .load_panel_state = &gs::load_workspace_panel_state,
                                   .clear_window_panel_state = &gs::clear_window_panel_state}));
    // The program's context, so that every window it opens runs the steps after its own page
    // scripts; with no shell command allowed, as without a context.
    auto context = std::make_shared<ozmira_halvo::lib::app_context::AppContext>(
        ozmira_halvo::lib::app_context::build_app_context());
    context->authority = {};
    page_scripts.assign(context->page_scripts.begin(), context->page_scripts.end());
    page_scripts.emplace_back(kThemeSteps);
    context->page_scripts = page_scripts;
    shell->set_context(std::move(context));

    auto routed = reporting_handlers();
    std::thread thread;
    std::string failure;
    using Look = std::map<std::string, std::string>;
    const auto look_of = [](const ozmira_webkit_test::PageReport& report) {
        Look look;
        for (const char* member : {"root", "grids", "background", "dock", "tabBars", "toggle"})
            look[member] = text_of(report, member);
        return look;
    };
    const auto text = [](const Look& look) {
        std::string out;
        for (const auto& [member, value] : look) out += member + "=" + value + " ";
        return out;
    };
    const auto scenario = [&]() -> std::string {
        const auto loaded = [](int loads) {
            return [loads](const auto& r) { return text_of(r, "loads") == std::to_string(loads); };
        };
        if (!reports.wait("main", "ready", loaded(1))) return "Main never got ready";
        auto light = step("main", "looks");
        if (!light) return light.error();
        if (text_of(*light, "root") != "light") return "Main opened " + text_of(*light, "root");
        auto dark = step("main", "toDark");
        if (!dark) return dark.error();
        const Look expected = look_of(*dark);
        const Look wanted{{"root", "dark"},
                          {"grids", "dark"},
                          {"background", expected.at("background")},
                          {"dock", "dockview-theme-dark"},
                          {"tabBars", expected.at("tabBars")},
                          {"toggle", "☀"}};
        if (expected != wanted) return "the switch turned Main to " + text(expected);
        for (const char* member : {"background", "tabBars"})
            if (expected.at(member) == text_of(*light, member))
                return std::string("the dark theme kept the light ") + member;
        int loads = 1;
        for (const char* target : {"Second", "Classic"}) {
            const std::string where = std::string("switched to ") + target + ": ";
            if (auto pressed = step("main", "switchTo", std::string("[\"") + target + "\"]");
                !pressed)
                return where + pressed.error();
            if (!reports.wait("main", "ready", loaded(++loads)))
                return where + "Main never loaded again";
            // Painted in the dark theme from its first frame on, not in the light one of the
            // settings the window was opened with.
            const auto first = reports.wait("main", "first-frame", loaded(loads), 30s);
            if (!first || !classes_are(*first, "dark"))
                return where + "Main's first frame had the classes " +
                       (first ? text_of(*first, "classes") : std::string("(none)"));
            auto after = step("main", "looks");
            if (!after) return where + after.error();
            if (text_of(*after, "workspace") != target)
                return where + "Main is in " + text_of(*after, "workspace");
            if (look_of(*after) != expected) return where + "Main shows " + text(look_of(*after));
        }
        // A pop-up opened afterwards, from the Dashboard's Watchlist group.
        if (auto shown = step("main", "showMainPage", R"(["Dashboard"])"); !shown)
            return shown.error();
        if (auto pressed = step("main", "popOutGroup", R"(["Watchlist"])"); !pressed)
            return pressed.error();
        std::string popup;
        if (!ozmira_desktop_test::eventually(
                [&] {
                    for (const auto& label : shell->window_labels())
                        if (label.starts_with("popup-")) popup = label;
                    return !popup.empty();
                },
                60s))
            return "no pop-up was built";
        if (!reports.wait(popup, "ready")) return "the pop-up's page never got ready";
        if (auto arrived = step(popup, "dockTabs", R"(["Watchlist"])"); !arrived)
            return arrived.error();
        auto popped = step(popup, "looks");
        if (!popped) return popped.error();
        auto popup_wanted = expected;
        popup_wanted["toggle"] = "";  // a pop-up's header has no theme switch
        if (look_of(*popped) != popup_wanted) return "the pop-up shows " + text(look_of(*popped));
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
    const int code = ozmira_webkit_test::run_until_exit(*shell, std::move(routed), 300s);
    if (thread.joinable()) thread.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(failure, "");
}

}  // namespace webkit_settings_test
