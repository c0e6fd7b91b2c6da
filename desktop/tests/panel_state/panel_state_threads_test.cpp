// Panel state writes racing a sign-in and each other: a write that waits for the cache while the
// registry's epoch moves on is refused and changes nothing; writers of other panels and readers
// of the window running at once leave each panel either as its last accepted write made it or
// untouched (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "panel_state_app.hpp"
#include "services/general_services/panel_state_manager.hpp"
#include "services/window_services/panel_transfer_coordinator.hpp"

namespace ozmira_halvo::panel_state_test {
namespace {

using namespace std::chrono_literals;

// Tests the condition before the time, so a condition that already holds succeeds even with a
// deadline of zero. The deadline is a limit, not a delay.
bool within(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A sign-in's start-up, as the registry sees it.
void sign_in(PanelStateApp& test) {
    // The registry stays locked until the reset is done, so no command sees it half reset.
    auto tables = test.transfers->lock();
    services::window_services::PanelTransferCoordinator::reset(*tables, test.runtime.clock().now());
}

const std::string kWrite =
    R"({"label":"main","workspaceId":"Classic","panelId":"p1","uiState":{"type":"panel"}})";

TEST(PanelStateEpoch, AWriteThatStraddlesASignInIsRefused) {
    for (const bool signs_in : {true, false}) {
        SCOPED_TRACE(signs_in ? "a sign-in while the write waits" : "no sign-in");
        PanelStateApp test;
        // Holding the cache's write lock forces the command below to queue for it.
        auto held = test.cache->tables().try_write();
        ASSERT_TRUE(held);
        // send() hands back a pending answer instead of waiting for it; waiting here would block
        // for good, as this thread holds the lock.
        auto answer = test.send(invocation("update_panel_ui_state", R"({"dto":)" + kWrite + "}"));
        // The sign-in must not happen until the write is queued. If it came earlier, the write
        // could start under the new epoch and be accepted.
        ASSERT_TRUE(within([&] { return test.cache->tables().waiters() == 1; }, 30s));
        if (signs_in) sign_in(test);
        held.reset();
        const auto got = answer->wait(30s);
        ASSERT_TRUE(got);
        if (signs_in) {
            EXPECT_EQ(*got,
                      (CommandAnswer{false, *ozmira_shared::codec::write_text(
                                                services::general_services::page_moved_error())}));
            EXPECT_EQ(test.stored("main::p1"), "absent");
        } else {
            // The control run: the same wait without a sign-in is accepted, so waiting alone is
            // not what gets a write refused.
            EXPECT_EQ(*got, (CommandAnswer{true, kOk}));
            EXPECT_EQ(test.stored("main::p1"),
                      R"({"windowLabel":"main","dockviewKey":"","panelId":"p1",)"
                      R"("componentName":"p1","panelState":{"ui":{"type":"panel"}}})");
        }
    }
}

TEST(PanelStateEpoch, WritersAndReadersOfOtherPanelsWithSignIns) {
    PanelStateApp test;
    constexpr int kWriters = 4;
    constexpr int kRounds = 25;
    std::atomic<bool> writing{true};
    // Per writer, the round of its last accepted write (-1: none); a refused one changes nothing.
    std::vector<int> last_accepted(kWriters, -1);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        // The writer's number is captured by value because the loop goes on changing it;
        // everything else is shared by reference.
        threads.emplace_back([&, w] {
            for (int round = 0; round < kRounds; ++round) {
                // Writer 2 in round 7 sends panel "p2" with rows [7], so the stored row later
                // names the round that wrote it.
                const auto dto = R"({"label":"main","workspaceId":"Classic","panelId":"p)" +
                                 std::to_string(w) + R"(","dataState":{"rows":[)" +
                                 std::to_string(round) + "]}}";
                const auto answer = test.data(dto);
                if (!answer.ok) {
                    // A refusal is fine here only as a stale write; any other error fails the
                    // test.
                    EXPECT_NE(answer.json.find("WN0001.panelTransferStaleWrite"), std::string::npos)
                        << answer.json;
                }
                // Each writer touches just its own element, and the vector is read after the
                // joins, so no lock is needed.
                if (answer.ok) last_accepted[w] = round;
            }
        });
    }
    std::thread reader([&] {
        while (writing) {
            const auto answer = test.read("main");
            EXPECT_TRUE(answer.ok) << answer.json;
        }
    });
    std::thread signer([&] {
        while (writing) {
            sign_in(test);
            // The pause leaves room between sign-ins for some writes to be accepted.
            std::this_thread::sleep_for(1ms);
        }
    });
    // The writers end by themselves, the other two only once the flag is cleared. Joining those
    // before clearing it would hang.
    for (auto& t : threads) t.join();
    writing = false;
    reader.join();
    signer.join();
    for (int w = 0; w < kWriters; ++w) {
        SCOPED_TRACE(w);
        const auto now = test.stored("main::p" + std::to_string(w));
        if (last_accepted[w] < 0) {
            EXPECT_EQ(now, "absent");
        } else {
            // If round 24 was the last one accepted, the rows must be [24]: a refused later write
            // may not show, nor may an accepted one be lost.
            EXPECT_EQ(now, R"({"windowLabel":"main","dockviewKey":"","panelId":"p)" +
                               std::to_string(w) + R"(","componentName":"p)" + std::to_string(w) +
                               R"(","panelState":{"data":{"rows":[)" +
                               std::to_string(last_accepted[w]) + "]}}}");
        }
    }
}

}  // namespace
}  // namespace ozmira_halvo::panel_state_test
