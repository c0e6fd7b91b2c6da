// The WebKit shell's window calls on a private X display, proven on real windows and pages: a
// window stays unseen until shown, its own script runs before the page's on every load, events to
// one window reach only that window, a held-back close keeps the window, positions and the
// monitor are the display's, a window manager maximizes, restores and focuses, a disabled window
// takes no click, the end of a page's process is reported, what is shown is the page, and a drag
// carries the program's own data type from one window's page to another's.
//
// The shell's loop runs on the test's main thread (GTK's); each scenario runs on a thread of its
// own and calls the shell from there, as the program's tasks do. Input comes from XTest, on a
// connection of the scenario's own.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "in_process_shell.hpp"
#include "lib/app_context/default_window_icon.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"
#include "program_runner.hpp"
#include "window_manager_process.hpp"
#include "x_input.hpp"

namespace sh = ozmira_halvo::platform::shell;
namespace codec = ozmira_shared::codec;
using namespace std::chrono_literals;

namespace webkit_windows_test {
namespace {

using Screen = ozmira_webkit_test::XInput;

// Every window loads this page. It reports through the command "report": each load (with whether
// the window's own script ran before it), each event "ping", each click on the box, and the steps
// of a drag; it reloads on the event "reload".
constexpr const char* kIndex = R"(<!doctype html>
<html><head><style>
html, body { margin: 0; height: 100%; background: #ff8000; }
#box { position: absolute; left: 40px; top: 40px; width: 120px; height: 90px; background: #0040ff; }
</style></head>
<body><div id="box" draggable="true"></div><script src="./page.js"></script></body></html>
)";

constexpr const char* kPage = R"(
const shell = window.__OZMIRA_SHELL__
const label = shell.metadata.currentWindow.label
const report = (what, args = {}) => shell.invoke('report', { what, ...args })
const order = window.__order || []
order.push('page')
const box = document.getElementById('box').getBoundingClientRect()
report('loaded', { order, box: [box.left, box.top, box.width, box.height] })
shell.listen('ping', (event) => report('ping', { payload: event.payload }))
shell.listen('reload', () => location.reload())
let clicks = 0
document.getElementById('box').addEventListener('click', () => {
  clicks += 1
  report('click', { clicks })
})
const kPanel = 'application/x-ozmira-halvo-panel'
document.getElementById('box').addEventListener('dragstart', (event) => {
  event.dataTransfer.setData(kPanel, JSON.stringify({ panelId: 'p-1', from: label }))
  event.dataTransfer.effectAllowed = 'move'
  report('dragstart')
})
document.addEventListener('dragover', (event) => {
  event.preventDefault()
  event.dataTransfer.dropEffect = 'move'
  report('dragover', { types: [...event.dataTransfer.types] })
})
document.addEventListener('drop', (event) => {
  event.preventDefault()
  report('drop', { types: [...event.dataTransfer.types], data: event.dataTransfer.getData(kPanel) })
})
)";

// Each window's own script: it runs before anything of the page.
constexpr const char* kWindowScript = "window.__order = ['window'];";

struct Report {
    std::string label;
    std::string what;
    codec::Value args;
};

// What the pages reported and the window events seen, waited on by the scenario.
class Reports {
public:
    void add(Report report) {
        {
            std::lock_guard lock(mutex_);
            reports_.push_back(std::move(report));
        }
        changed_.notify_all();
    }
    void add_event(const std::string& label, sh::WindowEvent::Kind kind, bool focused) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back({label, kind, focused});
        }
        changed_.notify_all();
    }

    // The first report of `what` from `label` after the first `skip` of them, at the deadline none.
    std::optional<Report> wait(const std::string& label, const std::string& what,
                               std::size_t skip = 0, std::chrono::milliseconds deadline = 60s) {
        std::unique_lock lock(mutex_);
        std::optional<Report> found;
        changed_.wait_for(lock, deadline, [&] {
            std::size_t seen = 0;
            for (const auto& r : reports_) {
                if (r.label == label && r.what == what && seen++ == skip) {
                    found = r;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::size_t count(const std::string& label, const std::string& what) {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(reports_.begin(), reports_.end(),
                          [&](const Report& r) { return r.label == label && r.what == what; }));
    }
    bool wait_event(const std::string& label, sh::WindowEvent::Kind kind, bool focused = false,
                    std::chrono::milliseconds deadline = 30s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] {
            return std::any_of(events_.begin(), events_.end(), [&](const Event& e) {
                return e.label == label && e.kind == kind &&
                       (kind != sh::WindowEvent::Kind::Focused || e.focused == focused);
            });
        });
    }

private:
    struct Event {
        std::string label;
        sh::WindowEvent::Kind kind;
        bool focused;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
    std::vector<Event> events_;
};

// Polls `condition` until it holds; false at the deadline.
bool within(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 30s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

using ozmira_webkit_test::WindowManager;

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

Box box_of(const Report& loaded) {
    const auto& a = loaded.args.find("box")->as_array();
    return {static_cast<int>(a[0].to_double()), static_cast<int>(a[1].to_double()),
            static_cast<int>(a[2].to_double()), static_cast<int>(a[3].to_double())};
}

// One shell with the page above, its windows built by the scenario; the scenario's failures are
// gathered as gtest failures of the main thread once the loop has ended.
class WebKitWindows : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb_ = ozmira_webkit_test::use_private_display();
        if (!xvfb_) {
            if (ozmira_desktop_test::front_end_required()) FAIL() << "Xvfb is required";
            GTEST_SKIP() << "needs Xvfb";
        }
        dist_ = dir_.path() / "dist";
        std::filesystem::create_directories(dist_);
        std::ofstream(dist_ / "index.html") << kIndex;
        std::ofstream(dist_ / "page.js") << kPage;
    }

    const std::string& display() const { return xvfb_->display(); }

    // Builds a window at a place of the screen; it stays hidden.
    sh::ShellResult<void> open(const std::string& label, int x, int y, int width = 400,
                               int height = 300) {
        sh::WindowSpec spec;
        spec.label = label;
        spec.route = "/";
        spec.title = label;
        spec.width = width;
        spec.height = height;
        spec.position = std::pair<double, double>(x, y);
        spec.init_scripts.emplace_back(kWindowScript);
        return shell_->build_window(spec);
    }

    // Runs the shell's loop here and `scenario` on a thread of its own; the loop ends when the
    // scenario returns (or at a deadline, which fails the test).
    void run(const std::function<void()>& scenario,
             std::function<void(const std::string&, sh::WindowEvent&)> on_event = {}) {
        auto backend = ozmira_webkit_test::make_webkit_backend(
            dist_, ozmira_halvo::lib::app_context::default_window_icon());
        ASSERT_TRUE(backend) << backend.error();
        shell_ = std::make_unique<sh::Shell>(std::move(*backend));
        sh::register_plugins(*shell_);
        std::thread driver;
        sh::ShellHandlers handlers;
        handlers.setup = [&]() -> ozmira_shared::Result<void, std::string> {
            driver = std::thread([&] {
                scenario();
                shell_->exit(0);
            });
            return {};
        };
        handlers.invoke = [&](sh::InvokeRequest request, sh::Responder responder) {
            if (request.command == "report") {
                const auto* what = request.args.find("what");
                reports_.add({request.window_label, what ? what->as_string() : "", request.args});
            }
            responder.resolve("null");
        };
        handlers.window_event = [&, on_event](const std::string& label, sh::WindowEvent& event) {
            reports_.add_event(label, event.kind, event.focused);
            if (on_event) on_event(label, event);
        };
        handlers.run_event = [](sh::RunEvent& event) {
            // The scenario closes windows and goes on; only its end ends the loop.
            if (event.kind == sh::RunEvent::Kind::ExitRequested && !event.code)
                event.exit->prevent_exit();
        };
        const int code = ozmira_webkit_test::run_until_exit(*shell_, std::move(handlers), 150s);
        if (driver.joinable()) driver.join();
        EXPECT_EQ(code, 0) << "the scenario did not end in time";
    }

    ozmira_desktop_test::TempDir dir_;
    std::filesystem::path dist_;
    ozmira_webkit_test::Xvfb* xvfb_ = nullptr;
    std::unique_ptr<sh::Shell> shell_;
    Reports reports_;
};

TEST_F(WebKitWindows, StayUnseenUntilShownAndRunTheirScriptBeforeThePageOnEveryLoad) {
    run([&] {
        ASSERT_TRUE(open("a", 0, 0));
        const auto first = reports_.wait("a", "loaded");
        ASSERT_TRUE(first) << "the hidden window's page never loaded";
        EXPECT_EQ(codec::value_text(*first->args.find("order")), R"(["window","page"])");
        auto hidden = shell_->geometry("a");
        ASSERT_TRUE(hidden);
        EXPECT_FALSE(hidden->visible);

        ASSERT_TRUE(shell_->show("a"));
        EXPECT_TRUE(within([&] {
            auto shown = shell_->geometry("a");
            return shown && shown->visible;
        }));

        ASSERT_TRUE(shell_->emit_to("a", "reload", "null"));
        const auto second = reports_.wait("a", "loaded", 1);
        ASSERT_TRUE(second) << "the page did not load again";
        EXPECT_EQ(codec::value_text(*second->args.find("order")), R"(["window","page"])");
    });
}

TEST_F(WebKitWindows, AnEventToOneWindowReachesOnlyItAndOneToNoWindowFails) {
    run([&] {
        ASSERT_TRUE(open("a", 0, 0));
        ASSERT_TRUE(open("b", 500, 0));
        ASSERT_TRUE(reports_.wait("a", "loaded"));
        ASSERT_TRUE(reports_.wait("b", "loaded"));

        ASSERT_TRUE(shell_->emit_to("a", "ping", R"({"to":"a"})"));
        ASSERT_TRUE(shell_->emit_to("b", "ping", R"({"to":"b"})"));
        const auto at_a = reports_.wait("a", "ping");
        const auto at_b = reports_.wait("b", "ping");
        ASSERT_TRUE(at_a && at_b);
        EXPECT_EQ(codec::value_text(*at_a->args.find("payload")), R"({"to":"a"})");
        EXPECT_EQ(codec::value_text(*at_b->args.find("payload")), R"({"to":"b"})");
        // Each page took its own one and no other: the second ping each could have had came
        // before the first that both did, on one ordered path.
        EXPECT_EQ(reports_.count("a", "ping"), 1u);
        EXPECT_EQ(reports_.count("b", "ping"), 1u);

        const auto missing = shell_->emit_to("nowhere", "ping", "{}");
        ASSERT_FALSE(missing);
        EXPECT_NE(missing.error().find("nowhere"), std::string::npos) << missing.error();
    });
}

TEST_F(WebKitWindows, AHeldBackCloseKeepsTheWindowAndALetOneEndsIt) {
    bool hold = true;
    run(
        [&] {
            ASSERT_TRUE(open("a", 0, 0));
            ASSERT_TRUE(reports_.wait("a", "loaded"));
            ASSERT_TRUE(shell_->close("a"));
            ASSERT_TRUE(reports_.wait_event("a", sh::WindowEvent::Kind::CloseRequested));
            EXPECT_TRUE(shell_->has_window("a"));
            ASSERT_TRUE(shell_->emit_to("a", "ping", "1"));
            EXPECT_TRUE(reports_.wait("a", "ping")) << "the held window's page went";

            hold = false;
            ASSERT_TRUE(shell_->close("a"));
            EXPECT_TRUE(reports_.wait_event("a", sh::WindowEvent::Kind::Destroyed));
            EXPECT_FALSE(shell_->has_window("a"));
        },
        [&](const std::string&, sh::WindowEvent& event) {
            if (event.kind == sh::WindowEvent::Kind::CloseRequested && hold)
                event.close->prevent_close();
        });
}

TEST_F(WebKitWindows, StandWhereTheyArePutOnTheDisplaysMonitor) {
    run([&] {
        ASSERT_TRUE(open("a", 130, 170, 420, 310));
        ASSERT_TRUE(shell_->show("a"));
        auto placed = [&](int x, int y, int width, int height) {
            return within([&] {
                auto g = shell_->geometry("a");
                return g && g->x == x && g->y == y && g->width == width && g->height == height;
            });
        };
        EXPECT_TRUE(placed(130, 170, 420, 310));

        // The monitor is the display's whole screen: what centring a window divides.
        const auto monitor = shell_->current_monitor("a");
        ASSERT_TRUE(monitor);
        ASSERT_TRUE(monitor->has_value());
        EXPECT_EQ((*monitor)->width, 1280);
        EXPECT_EQ((*monitor)->height, 1024);
        EXPECT_EQ((*monitor)->scale_factor, 1);

        ASSERT_TRUE(shell_->set_size("a", 500, 400));
        ASSERT_TRUE(shell_->set_position("a", (1280 - 500) / 2.0, (1024 - 400) / 2.0));
        EXPECT_TRUE(placed(390, 312, 500, 400));
    });
}

TEST_F(WebKitWindows, AWindowManagerMaximizesRestoresAndFocusesThem) {
    WindowManager manager(display());
    if (!manager.ready()) {
        if (ozmira_desktop_test::front_end_required()) FAIL() << "openbox is required";
        GTEST_SKIP() << "needs openbox";
    }
    run([&] {
        ASSERT_TRUE(open("a", 50, 50));
        ASSERT_TRUE(open("b", 600, 50));
        ASSERT_TRUE(shell_->show("a"));
        ASSERT_TRUE(shell_->show("b"));

        ASSERT_TRUE(shell_->set_maximized("a", true));
        EXPECT_TRUE(within([&] {
            auto g = shell_->geometry("a");
            return g && g->maximized && g->width > 1000;
        })) << "not maximized";
        ASSERT_TRUE(shell_->set_maximized("a", false));
        EXPECT_TRUE(within([&] {
            auto g = shell_->geometry("a");
            return g && !g->maximized && g->width == 400;
        })) << "not restored";

        for (const std::string label : {"a", "b", "a"}) {
            ASSERT_TRUE(shell_->set_focus(label));
            EXPECT_TRUE(within([&] {
                auto g = shell_->geometry(label);
                return g && g->focused;
            })) << label
                << " never had the focus";
        }
        EXPECT_TRUE(reports_.wait_event("b", sh::WindowEvent::Kind::Focused, true));
        EXPECT_TRUE(reports_.wait_event("b", sh::WindowEvent::Kind::Focused, false));
    });
}

TEST_F(WebKitWindows, ADisabledWindowTakesNoClickUntilEnabledAgain) {
    run([&] {
        Screen screen(display());
        ASSERT_TRUE(screen.usable()) << "no XTest on the display";
        ASSERT_TRUE(open("a", 0, 0));
        ASSERT_TRUE(open("b", 600, 0));
        const auto loaded_a = reports_.wait("a", "loaded");
        const auto loaded_b = reports_.wait("b", "loaded");
        ASSERT_TRUE(loaded_a && loaded_b);
        ASSERT_TRUE(shell_->show("a"));
        ASSERT_TRUE(shell_->show("b"));
        const Box box = box_of(*loaded_a);
        const int ax = box.x + box.width / 2;
        const int ay = box.y + box.height / 2;
        ASSERT_TRUE(within([&] { return screen.pixel(ax, ay) == 0x0040ffUL; }))
            << "window a was never drawn";
        ASSERT_TRUE(within([&] { return screen.pixel(600 + ax, ay) == 0x0040ffUL; }))
            << "window b was never drawn";

        ASSERT_TRUE(shell_->set_enabled("a", false));
        auto g = shell_->geometry("a");
        ASSERT_TRUE(g);
        EXPECT_FALSE(g->enabled);
        EXPECT_TRUE(g->visible);
        screen.click(ax, ay);
        // The click on b comes after the one on a on the display's one ordered stream, so once b's
        // page has it, a's was handled (and dropped).
        screen.click(600 + ax, ay);
        ASSERT_TRUE(reports_.wait("b", "click"));

        ASSERT_TRUE(shell_->set_enabled("a", true));
        screen.click(ax, ay);
        const auto clicked = reports_.wait("a", "click");
        ASSERT_TRUE(clicked) << "the enabled window took no click";
        EXPECT_EQ(codec::value_text(*clicked->args.find("clicks")), "1")
            << "the disabled window took the first click";
    });
}

// The web processes this process started (WebKit's page processes, not its network process).
std::vector<pid_t> page_processes() {
    std::vector<pid_t> found;
    std::vector<pid_t> parents{::getpid()};
    for (std::size_t i = 0; i < parents.size(); ++i) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            const auto close = line.rfind(')');
            const auto open = line.find('(');
            if (close == std::string::npos || open == std::string::npos) continue;
            const std::string comm = line.substr(open + 1, close - open - 1);
            std::istringstream rest(line.substr(close + 2));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent != parents[i]) continue;
            const pid_t pid = static_cast<pid_t>(std::stol(name));
            parents.push_back(pid);
            if (comm.rfind("WebKitWebProces", 0) == 0) found.push_back(pid);
        }
    }
    return found;
}

TEST_F(WebKitWindows, AKilledPageProcessIsReportedAndItsWindowStays) {
    run([&] {
        ASSERT_TRUE(open("a", 0, 0));
        ASSERT_TRUE(reports_.wait("a", "loaded"));
        const auto pages = page_processes();
        ASSERT_FALSE(pages.empty()) << "no page process found";
        for (const pid_t pid : pages) ::kill(pid, SIGKILL);
        EXPECT_TRUE(reports_.wait_event("a", sh::WindowEvent::Kind::PageProcessEnded));
        EXPECT_TRUE(shell_->has_window("a"));
        // A window whose page is gone cannot take an event.
        EXPECT_TRUE(within([&] { return !shell_->emit_to("a", "ping", "1"); }));
    });
}

TEST_F(WebKitWindows, WhatIsShownIsThePage) {
    run([&] {
        Screen screen(display());
        ASSERT_TRUE(screen.usable());
        ASSERT_TRUE(open("a", 200, 100));
        const auto loaded = reports_.wait("a", "loaded");
        ASSERT_TRUE(loaded);
        ASSERT_TRUE(shell_->show("a"));
        const Box box = box_of(*loaded);
        // The page's background around its box, the box itself, and the empty screen beside it.
        EXPECT_TRUE(within([&] {
            return screen.pixel(200 + box.x + box.width / 2, 100 + box.y + box.height / 2) ==
                       0x0040ffUL &&
                   screen.pixel(200 + 390, 100 + 290) == 0xff8000UL;
        })) << "the window does not show its page";
        EXPECT_NE(screen.pixel(200 + 450, 100 + 150), 0xff8000UL);
    });
}

// A window given no icon of its own shows the program's 16x16 one.
TEST_F(WebKitWindows, AWindowWithoutAnIconOfItsOwnShowsTheProgramsIcon) {
    run([&] {
        ASSERT_TRUE(open("a", 0, 0));
        std::promise<std::pair<int, int>> size;
        shell_->post([&size] {
            std::pair<int, int> found{0, 0};
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* item = toplevels; item != nullptr; item = item->next) {
                GtkWindow* window = GTK_WINDOW(item->data);
                if (std::string(gtk_window_get_title(window) ? gtk_window_get_title(window) : "") !=
                    "a")
                    continue;
                if (GdkPixbuf* icon = gtk_window_get_icon(window))
                    found = {gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon)};
            }
            g_list_free(toplevels);
            size.set_value(found);
        });
        EXPECT_EQ(size.get_future().get(), (std::pair<int, int>{16, 16}));
    });
}

// Whether a drag started in one window's page carries the program's own data type into another
// window's page: the source sets JSON under it at dragstart; the target sees the type while the
// drag is over it and reads the JSON at the drop.
TEST_F(WebKitWindows, ADragCarriesThePanelTypeFromOneWindowsPageToAnothers) {
    run([&] {
        Screen screen(display());
        ASSERT_TRUE(screen.usable()) << "no XTest on the display";
        ASSERT_TRUE(open("source", 0, 0));
        ASSERT_TRUE(open("target", 600, 0));
        const auto loaded = reports_.wait("source", "loaded");
        ASSERT_TRUE(loaded && reports_.wait("target", "loaded"));
        ASSERT_TRUE(shell_->show("source"));
        ASSERT_TRUE(shell_->show("target"));
        const Box box = box_of(*loaded);
        int x = box.x + box.width / 2;
        const int y = box.y + box.height / 2;
        ASSERT_TRUE(within([&] { return screen.pixel(x, y) == 0x0040ffUL; }));
        ASSERT_TRUE(within([&] { return screen.pixel(600 + x, y) == 0x0040ffUL; }));

        screen.move(x, y);
        screen.button(true);
        // Small steps until the page starts its drag, then on into the other window until its page
        // has seen the drag over it a few times: the web view accepts a drop only once its page
        // has answered a move over it. Each step waits briefly for the page.
        bool started = false;
        while (x < 590 && !started) {
            x += 4;
            screen.move(x, y);
            started = reports_.wait("source", "dragstart", 0, 30ms).has_value();
        }
        ASSERT_TRUE(started) << "the page never started its drag";
        bool over = false;
        const auto until = std::chrono::steady_clock::now() + 60s;
        for (int step = 0; !over && std::chrono::steady_clock::now() < until; ++step) {
            x = std::min(x + 12, 600 + 300) - (step % 2);
            screen.move(x, y + 120);
            over = reports_.wait("target", "dragover", 3, 30ms).has_value();
        }
        ASSERT_TRUE(over) << "the other window's page never saw the drag";
        screen.button(false);
        const auto dropped = reports_.wait("target", "drop");
        ASSERT_TRUE(dropped) << "no drop reached the other window's page";
        const std::string types = codec::value_text(*dropped->args.find("types"));
        EXPECT_NE(types.find("application/x-ozmira-halvo-panel"), std::string::npos) << types;
        EXPECT_EQ(dropped->args.find("data")->as_string(), R"({"panelId":"p-1","from":"source"})");
    });
}

// A page's file asked for under a window manager, as the save command asks: the system's save
// dialog opens over the window drawn (not an empty black frame) with the suggested name, takes
// what the user types and answers the place chosen; a second one, cancelled, answers none.
TEST_F(WebKitWindows, TheSaveDialogIsDrawnTakesKeysAndAnswersThePlace) {
    WindowManager manager(display());
    if (!manager.ready()) {
        if (ozmira_desktop_test::front_end_required()) FAIL() << "openbox is required";
        GTEST_SKIP() << "needs openbox";
    }
    // Typed key by key: lower-case letters and digits only.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("ozmsave" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    run([&] {
        Screen screen(display());
        ASSERT_TRUE(screen.usable()) << "no XTest on the display";
        ASSERT_TRUE(open("a", 0, 0));
        ASSERT_TRUE(reports_.wait("a", "loaded"));
        ASSERT_TRUE(shell_->show("a"));
        const std::string title = g_get_prgname() ? g_get_prgname() : "";

        const auto ask = [&] {
            auto chosen = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
            shell_->choose_save_place("a", {"export.csv", "csv"},
                                      [chosen](std::optional<std::filesystem::path> place) {
                                          chosen->set_value(std::move(place));
                                      });
            return chosen->get_future();
        };
        // The dialog's area once it is up and drawn: its middle is neither black nor the page's.
        const auto drawn = [&]() -> std::optional<Screen::Box> {
            std::optional<Screen::Box> shown;
            const bool up = within([&] {
                shown = screen.shown_window(title);
                if (!shown || shown->width <= 400) return false;
                const auto middle =
                    screen.pixel(shown->x + shown->width / 2, shown->y + shown->height / 2);
                return middle && *middle != 0x000000UL && *middle != 0xff8000UL;
            });
            return up ? shown : std::nullopt;
        };

        auto chosen = ask();
        const auto dialog = drawn();
        ASSERT_TRUE(dialog) << "the save dialog was never drawn";
        // The name field has the focus with the name's stem selected: what is typed replaces it.
        screen.type((folder / "zq").string());
        screen.key("Return");
        ASSERT_EQ(chosen.wait_for(30s), std::future_status::ready) << "the dialog took no keys";
        EXPECT_EQ(chosen.get(), folder / "zq.csv");
        EXPECT_TRUE(within([&] { return !screen.shown_window(title); })) << "the dialog stayed";

        auto cancelled = ask();
        ASSERT_TRUE(drawn()) << "the second save dialog was never drawn";
        screen.key("Escape");
        ASSERT_EQ(cancelled.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(cancelled.get(), std::nullopt);
    });
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace webkit_windows_test
