// A panel's tab dragged with the pointer out of one WebKit window and dropped in another, on a
// private X display: each window's page holds a dock view with the page's savers and its transfer
// wiring (the front end's own modules, bundled), over the back end's command frame in this
// process. The drop moves the panel through the back end: the target shows it, the source lets it
// go, and the screen shows the panel's page in the target and none in the source.
//
// The shell's loop runs on the test's main thread (GTK's); the scenario runs on a thread of its
// own. Pointer input comes from XTest on the scenario's own connection.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "in_process_shell.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "page_back_end.hpp"
#include "page_reports.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"
#include "program_runner.hpp"
#include "state/general_state/dockview_state.hpp"
#include "state/general_state/panel_state.hpp"
#include "x_input.hpp"

namespace sh = ozmira_halvo::platform::shell;
namespace codec = ozmira_shared::codec;
using namespace std::chrono_literals;

namespace webkit_panel_drag_test {
namespace {

constexpr const char* kIndex = R"(<!doctype html>
<html><head><link rel="stylesheet" href="./dockview.css"><style>
html, body { margin: 0; height: 100%; }
#dock { position: absolute; inset: 0; }
</style></head>
<body><div id="dock" class="dockview-theme-light"></div>
<script src="./errors.js"></script><script src="./bundle.js"></script><script src="./page.js"></script></body></html>
)";

// The window "source" starts with the panel Orders (its page blue), "target" with Fills (green).
// The page reports through the command "report": once ready; where its first tab and its content
// stand; each change of its layout, with the panels' titles; each message the view would show;
// where a drag over it is.
// Loaded first: what goes wrong in the page is reported too.
constexpr const char* kErrors = R"(
const reportError = (message) =>
  window.__OZMIRA_SHELL__.invoke('report', { what: 'error', message: String(message) })
window.addEventListener('error', (event) => reportError(event.message))
window.addEventListener('unhandledrejection', (event) => reportError(event.reason))
)";

constexpr const char* kPage = R"(
const shell = window.__OZMIRA_SHELL__
const label = shell.metadata.currentWindow.label
const report = (what, args = {}) => shell.invoke('report', { what, ...args })
const T = window.__transfer
const colours = { orders: '#0040ff', fills: '#00c040' }
const element = document.getElementById('dock')
const api = T.createDockview(element, {
  createComponent: (options) => {
    const page = document.createElement('div')
    page.style.cssText = 'width: 100%; height: 100%; background: ' + colours[options.name]
    return { element: page, init() {} }
  },
})
const workspaceId = async () => 'Classic'
const store = new T.PanelStateStore({ workspaceId, bootstrapMap: async () => null })
const saveQueue = new T.LayoutSaveQueue({ workspaceId })
const panel = label === 'source' ? { id: 'orders', title: 'Orders' } : { id: 'fills', title: 'Fills' }
const rect = (found) => {
  const r = found.getBoundingClientRect()
  return [r.left, r.top, r.width, r.height]
}
;(async () => {
  api.addPanel({ id: panel.id, component: panel.id, title: panel.title })
  const address = { panelId: panel.id, dockviewKey: 'dock', componentName: panel.id }
  await store.writeUi(address, { type: panel.id, columns: 3 }, { strict: true })
  store.registerReader({ ...address, part: 'ui', read: () => ({ type: panel.id, columns: 4 }) })
  const installation = T.installPanelTransfer(api, {
    windowLabel: label, workspaceId: 'Classic', layoutKey: 'dock', store, saveQueue,
    hasComponent: (name) => name in colours,
    onState: (state) => { if (state.message !== null) report('message', { message: state.message }) },
  })
  api.onDidLayoutChange(() =>
    report('layout', { titles: api.panels.map((p) => p.title).join(', '),
                       groups: String(new Set(api.panels.map((p) => p.group.id)).size) }))
  // Where a drag over the page is, as the page sees it (before the library's handlers).
  document.addEventListener('dragover', (event) =>
    report('over', { x: event.clientX, y: event.clientY }), true)
  for (let i = 0; i < 600 && !installation.service.registered; i++)
    await new Promise((resolve) => setTimeout(resolve, 50))
  await saveQueue.saveStrict('dock', api.toJSON())
  report('ready', { registered: installation.service.registered })
  // Where the first tab and the panel's content stand, whenever the content's size changes (the
  // library lays the view out at the window's size once it is shown).
  const content = element.querySelector('.dv-content-container')
  new ResizeObserver(() => report('geometry', {
    tab: rect(element.querySelector('.dv-tab')),
    content: rect(content),
  })).observe(content)
})()
)";

using Report = ozmira_webkit_test::PageReport;

// What the pages reported, waited on by the scenario; the messages a view showed.
class Reports : public ozmira_webkit_test::PageReports {
public:
    std::vector<std::string> messages(const std::string& label) {
        std::vector<std::string> found;
        for (const auto& r : of(label, "message"))
            found.push_back(r.args.find("message")->as_string());
        return found;
    }
};

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int mid_x() const { return x + width / 2; }
    int mid_y() const { return y + height / 2; }
};

Box box_in(const Report& ready, const char* member, int window_x) {
    const auto& a = ready.args.find(member)->as_array();
    return {window_x + static_cast<int>(a[0].to_double()), static_cast<int>(a[1].to_double()),
            static_cast<int>(a[2].to_double()), static_cast<int>(a[3].to_double())};
}

bool titles_are(const Report& layout, const std::string& titles) {
    const auto* found = layout.args.find("titles");
    return found && found->is_string() && found->as_string() == titles;
}

bool within(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 30s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

constexpr int kTargetX = 600;

}  // namespace

TEST(WebKitPanelDrag, ATabDraggedIntoAnotherWindowMovesThePanelThere) {
    auto* xvfb = ozmira_webkit_test::use_private_display();
    if (!xvfb) {
        if (ozmira_desktop_test::front_end_required()) FAIL() << "Xvfb is required";
        GTEST_SKIP() << "needs Xvfb";
    }
    const std::filesystem::path sources(OZMIRA_FRONT_END_SOURCE_DIR);
    const auto styles = sources.parent_path() / "node_modules" / "dockview-vue" / "dist" /
                        "styles" / "dockview.css";
    auto bundle = ozmira_desktop_test::bundle_page_script(
        std::string(OZMIRA_DESKTOP_TESTS_DIR) + "/program/page_transfer_entry.ts", sources);
    if (!bundle || !std::filesystem::exists(styles)) {
        if (ozmira_desktop_test::front_end_required())
            FAIL() << "the front end's modules are required (npm ci)";
        GTEST_SKIP() << "needs the front end's modules (npm ci)";
    }
    ozmira_desktop_test::TempDir folder;
    const auto dist = folder.path() / "dist";
    std::filesystem::create_directories(dist);
    std::ofstream(dist / "index.html") << kIndex;
    std::ofstream(dist / "bundle.js") << *bundle;
    std::ofstream(dist / "page.js") << kPage;
    std::ofstream(dist / "errors.js") << kErrors;
    std::filesystem::copy_file(styles, dist / "dockview.css");

    auto backend = ozmira_webkit_test::make_webkit_backend(dist);
    ASSERT_TRUE(backend) << backend.error();
    sh::Shell shell(std::move(*backend));
    sh::register_plugins(shell);
    ozmira_desktop_test::PageBackEnd back_end;
    back_end.bind(shell, [](sh::AppHandle& app) {
        app.manage(std::make_shared<ozmira_halvo::state::general_state::DockviewState>());
        app.manage(std::make_shared<ozmira_halvo::state::general_state::PanelStateCache>());
    });
    Reports reports;
    const std::string shot = std::string(OZMIRA_DESKTOP_BUILD_DIR) + "/tests/webkit-panel-drag.png";

    auto scenario = [&] {
        ozmira_webkit_test::XInput screen(xvfb->display());
        ASSERT_TRUE(screen.usable()) << "no XTest on the display";
        for (const auto& [label, x] : {std::pair<std::string, int>{"source", 0},
                                       std::pair<std::string, int>{"target", kTargetX}}) {
            sh::WindowSpec spec;
            spec.label = label;
            spec.route = "/";
            spec.title = label;
            spec.width = 500;
            spec.height = 400;
            spec.position = std::pair<double, double>(x, 0);
            ASSERT_TRUE(shell.build_window(spec));
        }
        const auto ready = [&](const Report& r) {
            return r.args.find("registered") && r.args.find("registered")->as_bool();
        };
        const auto source = reports.wait("source", "ready", ready);
        const auto target = reports.wait("target", "ready", ready);
        ASSERT_TRUE(source && target) << "the pages never got ready:\n" << reports.all();
        ASSERT_TRUE(shell.show("source"));
        ASSERT_TRUE(shell.show("target"));
        const auto shown = [](const Report& r) {
            const auto* content = r.args.find("content");
            return content && content->as_array()[2].to_double() >= 400;
        };
        const auto source_geometry = reports.wait("source", "geometry", shown);
        const auto target_geometry = reports.wait("target", "geometry", shown);
        ASSERT_TRUE(source_geometry && target_geometry) << "the pages were never laid out";
        const Box tab = box_in(*source_geometry, "tab", 0);
        const Box source_page = box_in(*source_geometry, "content", 0);
        const Box target_page = box_in(*target_geometry, "content", kTargetX);
        ASSERT_TRUE(within([&] {
            return screen.pixel(source_page.mid_x(), source_page.mid_y()) == 0x0040ffUL &&
                   screen.pixel(target_page.mid_x(), target_page.mid_y()) == 0x00c040UL;
        })) << "the windows do not show their pages";

        // Pressed on the tab and moved in small steps, so that the page starts its drag; then on
        // into the other window's page, up to the middle of its panel, moving a pixel back and
        // forth there until the page has seen the drag over its middle: the web view lets a drop
        // in only once its page has answered moves over it, and the drop lands where the page last
        // saw the drag.
        int x = tab.mid_x();
        const int y = tab.mid_y();
        screen.move(x, y);
        screen.button(true);
        for (int step = 0; step < 40; ++step) {
            x += 4;
            screen.move(x, y + step / 4);
            std::this_thread::sleep_for(20ms);
        }
        const auto middle = [&](const Report& r) {
            const auto* over_x = r.args.find("x");
            const auto* over_y = r.args.find("y");
            if (!over_x || !over_y) return false;
            const int at_x = kTargetX + static_cast<int>(over_x->to_double());
            const int at_y = static_cast<int>(over_y->to_double());
            return std::abs(at_x - target_page.mid_x()) <= 2 &&
                   std::abs(at_y - target_page.mid_y()) <= 2;
        };
        bool over_middle = false;
        const auto until = std::chrono::steady_clock::now() + 30s;
        for (int step = 0; !over_middle && std::chrono::steady_clock::now() < until; ++step) {
            x = std::min(x + 12, target_page.mid_x()) - (step % 2);
            screen.move(x, target_page.mid_y());
            over_middle = reports.wait("target", "over", middle, 30ms).has_value();
        }
        ASSERT_TRUE(over_middle) << "the other window's page never saw the drag over its middle";
        screen.button(false);

        // Dropped in the middle of the Fills group: the panel joins it, shown in front.
        const auto moved_in = reports.wait("target", "layout", [](const Report& r) {
            return titles_are(r, "Fills, Orders") && r.args.find("groups")->as_string() == "1";
        });
        EXPECT_TRUE(moved_in) << "the target never took the panel in:\n" << reports.all();
        const auto let_go =
            reports.wait("source", "layout", [](const Report& r) { return titles_are(r, ""); });
        EXPECT_TRUE(let_go) << "the source never let the panel go";
        // What is on the screen: the moved panel's page shown in the target, none in the source.
        EXPECT_TRUE(within([&] {
            return screen.pixel(target_page.mid_x(), target_page.mid_y()) == 0x0040ffUL &&
                   screen.pixel(source_page.mid_x(), source_page.mid_y()) != 0x0040ffUL;
        })) << "the screen does not show the move; see "
            << shot;
        std::promise<void> saved;
        shell.post([&] {
            GdkWindow* root = gdk_get_default_root_window();
            GdkPixbuf* pixels = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                           gdk_window_get_height(root));
            if (pixels) {
                gdk_pixbuf_save(pixels, shot.c_str(), "png", nullptr, nullptr);
                g_object_unref(pixels);
            }
            saved.set_value();
        });
        saved.get_future().wait_for(30s);
        EXPECT_TRUE(reports.messages("source").empty());
        EXPECT_EQ(reports.messages("target"), std::vector<std::string>{"moving"});
    };

    std::thread driver;
    sh::ShellHandlers handlers;
    back_end.route(handlers, {});
    handlers.invoke = [&, to_back_end = std::move(handlers.invoke)](sh::InvokeRequest request,
                                                                    sh::Responder responder) {
        if (request.command != "report") {
            to_back_end(std::move(request), std::move(responder));
            return;
        }
        const auto* what = request.args.find("what");
        reports.add({request.window_label, what ? what->as_string() : "", request.args});
        responder.resolve("null");
    };
    handlers.setup = [&]() -> ozmira_shared::Result<void, std::string> {
        driver = std::thread([&] {
            scenario();
            shell.exit(0);
        });
        return {};
    };
    handlers.run_event = [](sh::RunEvent& event) {
        if (event.kind == sh::RunEvent::Kind::ExitRequested && !event.code)
            event.exit->prevent_exit();
    };
    const int code = ozmira_webkit_test::run_until_exit(shell, std::move(handlers), 150s);
    if (driver.joinable()) driver.join();
    back_end.shutdown();
    EXPECT_EQ(code, 0) << "the scenario did not end in time";
}

}  // namespace webkit_panel_drag_test
