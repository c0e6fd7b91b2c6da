// One page of the real front end in headless Chromium floods the back end with commands (the
// command frame in the test process, paged_windows.hpp) while their work is held up: the page has
// only its bounded few in the program's task queue, those beyond its waiting bound are answered at
// once with a refusal that says why, another window's page is served meanwhile, and once the work
// goes on every command of the flood has had exactly one answer.
#include <gtest/gtest.h>

#include <string>

#include "paged_windows.hpp"
#include "platform/shell/shell.hpp"
#include "state/general_state/window_shell_state.hpp"

using namespace ozmira_desktop_test;
using namespace std::chrono_literals;

namespace {

constexpr int kPageCommandFlood = 20'000;

// Sends the flood without waiting for it and counts its answers in `window.__flood`: the results,
// the refusals for too many commands, and anything else.
constexpr const char* kSendFlood = R"(async (shell) => {
    const flood = { ok: 0, refused: 0, other: 0, refusal: '', failure: '' }
    window.__flood = flood
    for (let i = 0; i < 20000; i++) {
        shell.invoke('get_current_window_shell_state', { req: { windowLabel: 'flood' } }).then(
            () => { flood.ok++ },
            (failure) => {
                if (typeof failure === 'string' && failure.startsWith('too many commands')) {
                    flood.refused++
                    flood.refusal = failure
                } else {
                    flood.other++
                    flood.failure = JSON.stringify(failure)
                }
            })
    }
    return {}
})";

constexpr const char* kReadFlood = R"(async () => ({
    ok: String(window.__flood.ok),
    refused: String(window.__flood.refused),
    other: String(window.__flood.other),
    refusal: window.__flood.refusal,
    failure: window.__flood.failure,
}))";

}  // namespace

TEST(PageCommandFlood, APagesFloodIsBoundedWhileAnotherPageIsServed) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    PagedWindows pages({"flood", "other"});
    ASSERT_EQ(pages.failure(), "");
    // Each page's window shell has come up (its own commands answered) before the flood.
    for (const char* label : {"flood", "other"}) {
        ASSERT_TRUE(eventually(
            [&] {
                auto ready = pages.in_page(label, R"(async () => ({
                    ready: String(document.querySelector('[data-test="window-shell"]')
                        ?.dataset.ready),
                }))");
                return ready && (*ready)["ready"] == "true";
            },
            60s))
            << label;
    }

    // The flood's commands wait for the window shell cache, held here.
    auto shells = pages.app().state<ozmira_halvo::state::general_state::WindowShellState>();
    auto held = shells->cache().try_write();
    ASSERT_TRUE(held);

    auto sent = pages.in_page("flood", kSendFlood);
    ASSERT_TRUE(sent) << sent.error();
    const ozmira_halvo::platform::shell::PageCommandLimits limits;
    const int bounded = static_cast<int>(limits.running + limits.waiting);
    std::map<std::string, std::string> counts;
    const bool refused = eventually(
        [&] {
            auto read = pages.in_page("flood", kReadFlood);
            if (read) counts = *read;
            return read && std::stoi(counts["refused"]) >= kPageCommandFlood - bounded;
        },
        60s);
    EXPECT_TRUE(refused) << "refused " << counts["refused"] << ", answered " << counts["ok"]
                         << ", failed otherwise " << counts["other"] << " " << counts["failure"];
    EXPECT_EQ(counts["ok"], "0");
    EXPECT_EQ(counts["refusal"], ozmira_halvo::platform::shell::too_many_commands_text(
                                     "flood", "get_current_window_shell_state", limits));
    // Only the page's bounded few are in the program, waiting for the cache.
    EXPECT_LE(shells->cache().waiters(), limits.running);

    // Another window's page is served meanwhile.
    auto other = pages.in_page("other", R"(async (shell, transfer, invoke) => {
        const session = await invoke('get_session')
        return { session: String(session) }
    })");
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ((*other)["session"], "null");

    // The work goes on: every command of the flood has had one answer, a result or the refusal.
    held.reset();
    EXPECT_TRUE(eventually(
        [&] {
            auto read = pages.in_page("flood", kReadFlood);
            if (read) counts = *read;
            return read && std::stoi(counts["ok"]) + std::stoi(counts["refused"]) +
                                   std::stoi(counts["other"]) ==
                               kPageCommandFlood;
        },
        60s))
        << "answered " << counts["ok"] << ", refused " << counts["refused"];
    EXPECT_EQ(counts["other"], "0") << counts["failure"];
    EXPECT_GE(std::stoi(counts["ok"]), 1);
    EXPECT_LE(std::stoi(counts["ok"]), bounded);

    // And the page's next command runs at once.
    auto next = pages.in_page("flood", R"(async (shell, transfer, invoke) => {
        await invoke('get_current_window_shell_state', { req: { windowLabel: 'flood' } })
        return { answered: 'yes' }
    })");
    ASSERT_TRUE(next) << next.error();
}
