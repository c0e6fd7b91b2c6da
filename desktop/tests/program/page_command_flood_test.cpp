// One page floods the back end with commands. A page of the real front end in headless Chromium
// (the command frame in the test process, paged_windows.hpp) while their work is held up: the page
// has only its bounded few in the program's task queue, those beyond its waiting bound are
// answered at once with a refusal that says why, another window's page is served meanwhile, and
// once the work goes on every command of the flood has had exactly one answer. And the real
// program, whose Login page sends 20,000 commands: a termination signal ends it without waiting
// for them.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "attached_page.hpp"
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

// Before the bound a flood of workspace listings filled the program's task queue, and the exit's
// own tasks waited behind all of it: the program took most of a minute to end.
TEST(PageCommandFlood, ATerminationSignalDuringAFloodEndsTheProgramWithoutWaitingForIt) {
    ProgramRun run;
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_ready()) << run.process->out() << run.process->err();
    const auto url = run.attach_url("login");
    ASSERT_TRUE(url);
    AttachedPage page;
    ASSERT_TRUE(page.attach(*url));
    for (int n = 1; n <= kPageCommandFlood; ++n) {
        ASSERT_TRUE(page.send(R"({"kind":"invoke","id":)" + std::to_string(n) +
                              R"(,"cmd":"list_workspaces","args":{}})"));
    }
    // The whole flood has been taken in once its last command is answered (refused, past the
    // bounds).
    ASSERT_TRUE(page.read_until(R"("id":)" + std::to_string(kPageCommandFlood) + ",", 30s))
        << "the flood's last command had no answer";

    run.process->signal(SIGTERM);
    // Not a measure of speed: the bound is far above what the exit takes, and far below what
    // waiting for the flood took.
    const auto status = run.process->wait_exit(20s);
    ASSERT_TRUE(status) << "the program was still running 20 s after the signal";
    EXPECT_TRUE(status->success()) << status->to_string() << run.process->err();
}
