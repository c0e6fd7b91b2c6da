// A pop-up of the workspace that the user moved and resized through the window manager, in a
// WebKit window on a private X display with openbox: the window list a sign-out or an exit writes
// holds the place and size the window manager gave it, and the window a sign-in builds again from
// that record stands there at that size, on the screen as before.
//
// The shell's loop runs on the test's main thread (GTK's); the scenario runs on a thread of its
// own and reaches the shell from there, as the program's tasks do.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "in_process_shell.hpp"
#include "infra/persistence/dtos/window_file.hpp"
#include "page_back_end.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"
#include "program_runner.hpp"
#include "services/window_services/window_manager.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "state/workspace_state/workspace_state.hpp"
#include "window_manager_process.hpp"
#include "x_input.hpp"

namespace sh = ozmira_halvo::platform::shell;
namespace window_services = ozmira_halvo::services::window_services;
using ozmira_halvo::infra::persistence::dtos::WindowFile;
using namespace std::chrono_literals;

namespace webkit_window_places_test {
namespace {

constexpr const char* kLabel = "market-depth-1";
constexpr const char* kTitle = "Market Depth";

std::string box_text(const std::optional<ozmira_webkit_test::XInput::Box>& box) {
    if (!box) return "not shown";
    return std::to_string(box->width) + "x" + std::to_string(box->height) + " at " +
           std::to_string(box->x) + "," + std::to_string(box->y);
}

std::string record_text(const WindowFile& record) {
    auto side = [](const std::optional<double>& value) {
        return value ? std::to_string(static_cast<int>(*value)) : std::string("none");
    };
    return side(record.width) + "x" + side(record.height) + " at " + side(record.x) + "," +
           side(record.y) + (record.is_minimized ? " minimized" : "");
}

class WebKitWindowPlaces : public ::testing::Test {
protected:
    void SetUp() override {
        auto* xvfb = ozmira_webkit_test::use_private_display();
        if (!xvfb) {
            if (ozmira_desktop_test::front_end_required()) FAIL() << "Xvfb is required";
            GTEST_SKIP() << "needs Xvfb";
        }
        display_ = xvfb->display();
        // The page is of no account here: the window's place is.
        std::filesystem::create_directories(dir_.path() / "dist");
        std::ofstream(dir_.path() / "dist" / "index.html")
            << "<!doctype html><html><body>pop-up</body></html>";
        auto backend = ozmira_webkit_test::make_webkit_backend(dir_.path() / "dist");
        ASSERT_TRUE(backend) << backend.error();
        shell = std::make_unique<sh::Shell>(std::move(*backend));
        sh::register_plugins(*shell);
        back_end.bind(*shell, {});
        back_end.app().state<ozmira_halvo::state::workspace_state::WorkspaceState>()->set_active(
            "Classic", "Classic");
    }

    void TearDown() override {
        if (shell) back_end.shutdown();
    }

    // The pop-up built by the window factory from `record`, then shown, as a sign-in builds and
    // its page shows it; "" or what failed.
    std::string open_popup(const WindowFile& record) {
        if (auto opened = window_services::open_app_window(back_end.app(), record, record.label,
                                                           record.url, std::nullopt);
            !opened)
            return "the window factory failed: " +
                   ozmira_shared::error::to_debug_string(opened.error());
        if (auto shown = shell->show(record.label); !shown) return "not shown: " + shown.error();
        return "";
    }

    // The pop-up's record in the window list the shut-down writes, if it is there.
    std::optional<WindowFile> saved_record() {
        const auto file = window_services::snapshot_active_workspace(back_end.app());
        for (const auto& window : file.windows)
            if (window.label == kLabel) return window;
        return std::nullopt;
    }

    ozmira_desktop_test::TempDir dir_;
    std::string display_;
    std::unique_ptr<sh::Shell> shell;
    ozmira_desktop_test::PageBackEnd back_end;
};

}  // namespace

TEST_F(WebKitWindowPlaces, APopUpMovedAndResizedByTheUserIsSavedAndBuiltAgainThere) {
    ozmira_webkit_test::WindowManager manager(display_);
    if (!manager.ready()) {
        if (ozmira_desktop_test::front_end_required()) FAIL() << "openbox is required";
        GTEST_SKIP() << "needs openbox";
    }
    ozmira_webkit_test::XInput screen(display_);

    sh::ShellHandlers handlers;
    back_end.route(handlers, {});
    handlers.run_event = [](sh::RunEvent& event) {
        // The pop-up is the only window while it is built again: only the scenario's end ends
        // the loop.
        if (event.kind == sh::RunEvent::Kind::ExitRequested && !event.code)
            event.exit->prevent_exit();
    };
    std::thread thread;
    std::string failure;
    const auto scenario = [&]() -> std::string {
        // Opened as the Watchlist opens a Market Depth pop-up.
        WindowFile opened{.label = kLabel,
                          .title = kTitle,
                          .x = std::nullopt,
                          .y = std::nullopt,
                          .width = 420,
                          .height = 820,
                          .is_maximized = false,
                          .always_on_top = false,
                          .z_index = 0,
                          .is_minimized = false,
                          .persist_workspace = true,
                          .url = "/popup?layoutKey=market-depth"};
        if (auto open = open_popup(opened); !open.empty()) return open;
        if (!ozmira_desktop_test::eventually(
                [&] { return screen.shown_window(kTitle).has_value(); }, 60s))
            return "the pop-up never showed";

        // The user puts it elsewhere, at another size; the window manager does it.
        if (!screen.move_resize(kTitle, 752, 170, 460, 700)) return "no pop-up to move";
        std::optional<ozmira_webkit_test::XInput::Box> placed;
        if (!ozmira_desktop_test::eventually(
                [&] {
                    placed = screen.shown_window(kTitle);
                    return placed && placed->width == 460 && placed->height == 700 &&
                           placed->x >= 752 && placed->y >= 170;
                },
                30s))
            return "the window manager left the pop-up " + box_text(placed);

        // Once the program has heard of it (its configure events come on the shell's loop).
        std::optional<WindowFile> record;
        if (!ozmira_desktop_test::eventually(
                [&] {
                    record = saved_record();
                    return record && record->x == 752.0 && record->y == 170.0 &&
                           record->width == 460.0 && record->height == 700.0 &&
                           !record->is_minimized;
                },
                30s))
            return record ? "the window list holds the pop-up " + record_text(*record) +
                                ", not 460x700 at 752,170"
                          : std::string("the window list holds no pop-up");

        // Gone with the session, then built again from its record as a sign-in does.
        if (auto gone = shell->destroy(kLabel); !gone) return "not destroyed: " + gone.error();
        if (!ozmira_desktop_test::eventually(
                [&] { return !screen.shown_window(kTitle).has_value(); }, 30s))
            return "the destroyed pop-up stayed on the screen";
        if (auto open = open_popup(*record); !open.empty()) return open;
        std::optional<ozmira_webkit_test::XInput::Box> again;
        if (!ozmira_desktop_test::eventually(
                [&] {
                    again = screen.shown_window(kTitle);
                    return again && again->x == placed->x && again->y == placed->y &&
                           again->width == placed->width && again->height == placed->height;
                },
                60s))
            return "built again at " + box_text(again) + ", not " + box_text(placed);
        std::optional<WindowFile> kept;
        if (!ozmira_desktop_test::eventually(
                [&] {
                    kept = saved_record();
                    return kept && record_text(*kept) == record_text(*record);
                },
                30s))
            return "the rebuilt pop-up is saved " + (kept ? record_text(*kept) : "nowhere") +
                   ", not " + record_text(*record);
        return "";
    };
    handlers.setup = [&]() -> ozmira_shared::Result<void, std::string> {
        thread = std::thread([&] {
            failure = scenario();
            shell->exit(0);
        });
        return {};
    };
    const int code = ozmira_webkit_test::run_until_exit(*shell, std::move(handlers), 240s);
    if (thread.joinable()) thread.join();
    EXPECT_EQ(code, 0) << "the scenario did not end in time";
    EXPECT_EQ(failure, "");
}

}  // namespace webkit_window_places_test
