// The window services' log lines, read from a child process (the logging facility is installed
// once per process): a window opened and registered, focus batches applied by their task and at
// the queue's limit, and nothing from a task that finds its batch applied already.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../../../components/ozmira-shared/tests/utils/child_capture.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/window_services/window_manager.hpp"
#include "services/window_services/window_order_manager.hpp"
#include "window_app.hpp"

namespace ozmira_halvo::services::window_services {
namespace {

namespace async = ozmira_shared::async;
using namespace std::chrono_literals;

TEST(WindowLog, OpeningRegisteringAndFocusBatches) {
    ozmira_test::ChildOptions options;
    options.env = {
        {"NO_COLOR", "1"},
        {"RUST_LOG", "info,ozmira_halvo::services::window_services::window_order_manager=debug"}};
    const auto child = ozmira_test::run_in_child(
        [] {
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            auto clock = std::make_shared<async::VirtualClock>();
            test_support::WindowApp test(
                {.worker_threads = 2, .blocking_threads = 1, .clock = clock});
            if (!open_app_window(test.app, std::nullopt, "main", "/main", std::nullopt)) return 2;
            infra::persistence::dtos::WindowFile stored;
            stored.label = "chart";
            stored.z_index = 4;
            if (!open_app_window(test.app, stored, "chart", std::nullopt, std::nullopt)) return 3;
            (void)record_focus(test.app, "chart");
            (void)record_focus(test.app, "main");
            if (!clock->wait_for_sleepers(1)) return 4;
            clock->advance(1000ms);
            // The batch is applied once 'main', focused last, stands above 'chart': its log
            // line is written before that, so the limit's line below cannot come first.
            if (!test_support::holds_within(
                    [&] {
                        const auto main = test.order->entry("main");
                        const auto chart = test.order->entry("chart");
                        return main && chart && main->z_index > chart->z_index;
                    },
                    10s))
                return 5;
            for (int i = 0; i < 10; ++i) (void)record_focus(test.app, "w" + std::to_string(i));
            if (!clock->wait_for_sleepers(1)) return 6;
            clock->advance(1000ms);
            // Its task ran to its end, having found nothing.
            if (!test_support::holds_within([&] { return clock->sleepers() == 0; }, 10s)) return 7;
            test.runtime.shutdown();
            return 0;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    const std::string log = child.out + child.err;
    EXPECT_EQ(
        ozmira_test::log_lines_with(log, "[WindowOrder] 🪟 '"),
        (std::vector<std::string>{"INFO "
                                  "[WindowOrder] 🪟 'main' registered at top (z_index=1)",
                                  "INFO "
                                  "[WindowOrder] 🪟 'chart' registered with snapshot z_index=4"}))
        << log;
    EXPECT_EQ(ozmira_test::log_lines_with(log, "[WindowAPI]"),
              (std::vector<std::string>{"INFO [WindowAPI] ✅ "
                                        "Window 'main' opened (maximized=true, z_index=1)",
                                        "INFO [WindowAPI] ✅ "
                                        "Window 'chart' opened (maximized=false, z_index=4)"}))
        << log;
    EXPECT_EQ(
        ozmira_test::log_lines_with(log, "Focus "),
        (std::vector<std::string>{
            "DEBUG "
            "[WindowOrder] 🪟 Focus debounce flush after 1000 ms (2 items): [\"chart\", "
            "\"main\"]",
            "DEBUG "
            "[WindowOrder] 🪟 Focus queue limit reached (10 items) — flushing immediately"}))
        << log;
    EXPECT_EQ(ozmira_test::log_lines_with(log, "[event] 🎯 focused: ").size(), 12u) << log;
}

// The ready fallback's lines, one window per run in virtual time (a runtime without threads whose
// clock jumps to the next deadline): a window still hidden is shown with a warning, and so is one
// whose visibility cannot be told; a failed show is a warning with its error; a window shown in
// time or closed meanwhile leaves no line.
TEST(WindowLog, TheReadyFallbackWarnsOnlyWhenItActs) {
    ozmira_test::ChildOptions options;
    options.env = {{"NO_COLOR", "1"}, {"RUST_LOG", "info"}};
    const auto child = ozmira_test::run_in_child(
        [] {
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            struct Run {
                const char* label;
                std::function<void(test_support::WindowApp&)> meanwhile;
            };
            const std::vector<Run> runs = {
                {"hidden", {}},
                {"broken", [](auto& t) { t.backend->fail("show", "broken", "no surface"); }},
                {"unknown", [](auto& t) { t.backend->fail("geometry", "unknown", "no answer"); }},
                {"in-time",
                 [](auto& t) {
                     (void)t.on_loop([&] { return show_window_by_label(t.app, {"in-time"}); });
                 }},
                {"closed", [](auto& t) { (void)t.shell->destroy("closed"); }},
            };
            for (const auto& run : runs) {
                auto clock = std::make_shared<async::VirtualClock>();
                clock->set_auto_advance(true);
                test_support::WindowApp t(
                    {.worker_threads = 0, .blocking_threads = 1, .clock = clock});
                if (!open_app_window(t.app, std::nullopt, run.label, "/popup", std::nullopt))
                    return 2;
                spawn_window_operation(t.app, run.label, kRequestedWindowReadyFallback);
                if (run.meanwhile) run.meanwhile(t);
                if (!t.runtime.block_on(async::sleep_for(std::chrono::minutes(1)))) return 3;
                t.runtime.shutdown();
            }
            return 0;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    const std::string log = child.out + child.err;
    // NOLINTBEGIN(bugprone-suspicious-missing-comma): long lines split over two literals
    EXPECT_EQ(ozmira_test::log_lines_with(log, "frontend-ready fallback"),
              (std::vector<std::string>{
                  "WARN [WindowAPI] frontend-ready fallback showed hidden window 'hidden'",
                  "WARN [WindowAPI] frontend-ready fallback failed for 'broken': [WN0003] WebView "
                  "window operation failed: no surface",
                  "WARN [WindowAPI] frontend-ready fallback showed hidden window 'unknown'"}))
        << log;
    // NOLINTEND(bugprone-suspicious-missing-comma)
}

}  // namespace
}  // namespace ozmira_halvo::services::window_services
