// The real program with the WebKit shell on a private X display: the Login window opens, its page
// (the real front end over the program's URI scheme) shows it by command, what is on the screen
// is the page, not an empty frame, and WebKit's helper processes end with the program.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "program_runner.hpp"
#include "x_input.hpp"
#include "xvfb.hpp"

using namespace ozmira_desktop_test;
using ozmira_webkit_test::XInput;
using ozmira_webkit_test::Xvfb;

namespace {

struct Screenshot {
    int width = 0;
    int height = 0;
    std::size_t distinct_colours = 0;
    double light_share = 0;  // pixels near white, within the window's area
    double dark_share = 0;   // pixels near black there (text)
};

// Grabs the whole screen; saves it as a PNG at `path`. GDK is not initialised for the process:
// that would bind it to this test's display for good, and once the display is stopped the next
// GDK user in the process would be ended by its broken connection.
std::optional<Screenshot> grab(const std::string& display, const std::string& path) {
    GdkDisplay* connection = gdk_display_open(display.c_str());
    if (!connection) return std::nullopt;
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(connection));
    const int width = gdk_window_get_width(root);
    const int height = gdk_window_get_height(root);
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
    gdk_display_close(connection);
    if (!pixels) return std::nullopt;
    gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr);
    Screenshot shot;
    shot.width = width;
    shot.height = height;
    const int channels = gdk_pixbuf_get_n_channels(pixels);
    const int stride = gdk_pixbuf_get_rowstride(pixels);
    const guchar* data = gdk_pixbuf_read_pixels(pixels);
    std::set<std::uint32_t> colours;
    std::size_t light = 0;
    std::size_t dark = 0;
    std::size_t area = 0;
    // The window is centred: look at its middle half.
    for (int y = height / 4; y < height * 3 / 4; ++y) {
        for (int x = width / 4; x < width * 3 / 4; ++x) {
            const guchar* p = data + static_cast<std::ptrdiff_t>(y) * stride +
                              static_cast<std::ptrdiff_t>(x) * channels;
            colours.insert((std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]);
            const int sum = p[0] + p[1] + p[2];
            if (sum > 3 * 235) ++light;
            if (sum < 3 * 90) ++dark;
            ++area;
        }
    }
    g_object_unref(pixels);
    shot.distinct_colours = colours.size();
    shot.light_share = double(light) / double(area);
    shot.dark_share = double(dark) / double(area);
    return shot;
}

// The processes WebKit started for the program `parent`: pid and the kernel's name.
std::vector<std::pair<int, std::string>> webkit_helpers_of(std::uint32_t parent) {
    std::vector<std::pair<int, std::string>> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        std::uint32_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && comm.rfind("WebKit", 0) == 0)
            found.emplace_back(std::stoi(name), comm);
    }
    return found;
}

}  // namespace

TEST(WebKitProgram, TheFirstWindowOpensShowsItsPageAndIsNotBlank) {
    if (!built_front_end()) {
        if (front_end_required()) FAIL() << "the built front end (npm run build) is required";
        GTEST_SKIP() << "needs the built front end";
    }
    auto xvfb = Xvfb::start();
    if (!xvfb) {
        if (front_end_required()) FAIL() << "Xvfb is required";
        GTEST_SKIP() << "needs Xvfb";
    }

    ProgramRun run;
    ASSERT_TRUE(run.start({{"OZMIRA_SHELL", "webkit"},
                           {"DISPLAY", xvfb->display()},
                           {"GDK_BACKEND", "x11"},
                           {"NO_AT_BRIDGE", "1"},
                           {"OZMIRA_TEST_WINDOW_READY_FALLBACK_MS", "600000"}}));
    ASSERT_TRUE(run.wait_ready(90s)) << run.process->out() << run.process->err();
    // Shown by its page's command: the page loaded over the URI scheme, ran the bridge and
    // reached the back end through the script message handler.
    ASSERT_TRUE(run.process->wait_for_out("[shell] window 'login' shown", 90s))
        << run.process->out() << run.process->err();
    EXPECT_EQ(run.process->out().find("frontend-ready fallback"), std::string::npos);
    // The toolkit came with the shell's module, loaded because this shell was chosen.
    std::ifstream maps_file("/proc/" + std::to_string(run.process->pid()) + "/maps");
    const std::string maps((std::istreambuf_iterator<char>(maps_file)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(maps.find("/ozmira_desktop_webkit.so"), std::string::npos);
    EXPECT_NE(maps.find("/libwebkit2gtk-4.1.so"), std::string::npos);

    const std::string path =
        std::string(OZMIRA_DESKTOP_BUILD_DIR) + "/tests/webkit-login-window.png";
    std::optional<Screenshot> shot;
    const bool painted = eventually(
        [&] {
            shot = grab(xvfb->display(), path);
            return shot && shot->distinct_colours >= 16 && shot->light_share > 0.5 &&
                   shot->dark_share > 0.001;
        },
        60s);
    ASSERT_TRUE(shot) << "no screenshot";
    EXPECT_TRUE(painted) << "the screen shows no page: " << shot->distinct_colours << " colours, "
                         << shot->light_share << " light, " << shot->dark_share << " dark; see "
                         << path;

    // WebKit's helpers (its page and network processes) end with the program, not after it.
    const auto helpers = webkit_helpers_of(run.process->pid());
    EXPECT_FALSE(helpers.empty()) << "no WebKit helper process found";
    run.process->signal(SIGTERM);
    auto status = run.process->wait_exit(60s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << status->to_string() << run.process->err();
    EXPECT_NE(run.process->out().find("[AppExit] Greeks work queue stopped."), std::string::npos);
    for (const auto& [pid, name] : helpers) {
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)))
            << name << " (" << pid << ") outlived the program";
    }
}

// A second start on the profile of a running copy, with a display: besides the terminal's line, a
// window of its own says that the program cannot start; the program ends (code 1) once the user
// closes it, or when a signal asks.
TEST(WebKitProgram, ASecondStartSaysInAWindowThatItCannotStart) {
    auto xvfb = Xvfb::start();
    if (!xvfb) {
        if (front_end_required()) FAIL() << "Xvfb is required";
        GTEST_SKIP() << "needs Xvfb";
    }
    ProgramRun first;
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.wait_ready(90s)) << first.process->out() << first.process->err();
    auto environment = first.profile_environment();
    environment.insert(environment.end(), {{"OZMIRA_SHELL", "webkit"},
                                           {"DISPLAY", xvfb->display()},
                                           {"GDK_BACKEND", "x11"},
                                           {"NO_AT_BRIDGE", "1"}});
    XInput input(xvfb->display());
    ASSERT_TRUE(input.usable());

    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "ended by SIGTERM" : "closed with Escape");
        ProgramRun second;
        ASSERT_TRUE(second.start(environment));
        std::optional<XInput::Box> notice;
        ASSERT_TRUE(eventually(
            [&] {
                notice = input.shown_window("Ozmira Halvo");
                return notice.has_value();
            },
            90s))
            << second.process->out() << second.process->err();
        EXPECT_NE(
            second.process->err().find("Ozmira Halvo cannot start: [NT0002] Failed to start "
                                       "embedded NATS server: Ozmira Halvo is already running"),
            std::string::npos)
            << second.process->err();

        if (by_signal) {
            second.process->signal(SIGTERM);
        } else {
            input.move(notice->x + notice->width / 2, notice->y + notice->height / 2);
            input.key("Escape");
        }
        auto status = second.process->wait_exit(60s);
        ASSERT_TRUE(status) << "the program outlived its notice";
        EXPECT_EQ(status->code, 1) << status->to_string();
        EXPECT_TRUE(eventually([&] { return !input.shown_window("Ozmira Halvo"); }, 10s));
    }

    first.process->signal(SIGTERM);
    auto ended = first.process->wait_exit(60s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->success()) << ended->to_string();
}
