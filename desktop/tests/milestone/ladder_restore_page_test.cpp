// The depth ladders across a restart of the program, as a trader meets them: Main's Market Depth
// and Horizontal DOM turned to an instrument each and a Market Depth pop-up opened from the
// Watchlist's button and turned to a third; the program ended and started again over the same
// files and the same user signed in again: Main's two ladders show their instruments again, and
// the pop-up's window comes back with its ladder on its instrument. The pop-up's window is titled
// by the instrument its ladder shows, before the restart and after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "milestone_run.hpp"
#include "page_roads.hpp"

namespace ozmira_milestone_test {
namespace {

// The ladder shown in the window (`menu`: Main's sidebar entry that shows it, "" in a pop-up;
// `across`: the Horizontal DOM): with `typed`, the instrument typed into it and then held until
// the back end keeps it in the window's panel state; without, the instrument it shows once it
// shows `expected` (or after 30 s, whatever it shows then).
std::string ladder_instrument_script(const std::string& window, const std::string& menu,
                                     bool across, const std::string& typed,
                                     const std::string& expected) {
    return road_step(R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const menu = )" +
                     page_json_text(menu) +
                     R"(
        const across = )" +
                     std::string(across ? "true" : "false") +
                     R"(
        const typed = )" +
                     page_json_text(typed) +
                     R"(
        const expected = )" +
                     page_json_text(expected) +
                     R"(
        let panel
        for (let tries = 0; tries < 600 && !panel; tries++) {
            panel = [...document.querySelectorAll('[data-test="market-depth-panel"]')].find((p) =>
                p.getBoundingClientRect().width > 0 && p.classList.contains('is-horizontal') === across)
            if (panel) break
            if (menu) [...document.querySelectorAll('.el-menu-item')].find(
                (item) => item.textContent.trim() === menu)?.click()
            await sleep(50)
        }
        if (!panel) throw new Error('no ladder: ' + document.body.innerText.slice(0, 800))
        // The component library puts a field's own attributes on its input.
        const field = () => panel.querySelector('input[data-test="ladder-instrument"]') ??
            panel.querySelector('[data-test="ladder-instrument"] input')
        if (typed) {
            field().focus()
            field().value = typed
            field().dispatchEvent(new Event('input', { bubbles: true }))
            field().blur()
            const kept = async () => {
                const held = await window.__OZMIRA_SHELL__.invoke('get_current_window_panel_state',
                    { req: { windowLabel: )" +
                     page_json_text(window) +
                     R"( } })
                return Object.values(held.result ?? {}).some(
                    (snapshot) => snapshot?.panelState?.ui?.view?.instrument === typed)
            }
            for (let tries = 0; tries < 600 && !(await kept()); tries++) await sleep(50)
            if (!(await kept())) throw new Error('the panel state never held ' + typed)
        } else {
            for (let tries = 0; tries < 600 && field()?.value !== expected; tries++) await sleep(50)
        }
        return { instrument: field()?.value ?? '' }
    })");
}

// The pop-up's layout as the back end holds it for its window: its panels' components.
std::string popup_layout_script(const std::string& label) {
    return road_step(R"(async () => {
        const req = { windowLabel: )" +
                     page_json_text(label) + R"(, layoutKey: 'market-depth' }
        for (let tries = 0; tries < 600; tries++) {
            const held = await window.__OZMIRA_SHELL__.invoke('get_window_dockview_layout_for_key', { req })
            const panels = held.result?.['market-depth']?.panels
            if (panels) return { components: Object.values(panels).map((p) => p.contentComponent).join(',') }
            await new Promise((r) => setTimeout(r, 50))
        }
        throw new Error('the back end holds no layout for the pop-up')
    })");
}

std::optional<std::string> new_label(MilestoneRun& run, const std::vector<std::string>& known) {
    for (int tries = 0; tries < 1200; ++tries) {
        for (const auto& label : window_labels(run, "market-depth-"))
            if (std::find(known.begin(), known.end(), label) == known.end()) return label;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

TEST(LadderRestorePage, MainsLaddersKeepTheirInstrumentsAndAPopUpComesBackWithItsLadder) {
    ozmira_desktop_test::TempDir home;
    const std::string depth = "CME\\ES\\202703";
    const std::string across = "SHFE\\ag\\202606";
    const std::string popped = "SHFE\\au\\202612";
    std::string popup;
    // The pages' shell commands pass, as the program runs: a pop-up titles its own window.
    const auto title_of = [](MilestoneRun& run, const std::string& label,
                             const std::string& expected) {
        std::string title;
        ozmira_desktop_test::eventually(
            [&] {
                title = run.app().shell().title(label).value_or("(no window)");
                return title == expected;
            },
            30s);
        return title;
    };
    {
        MilestoneOptions options;
        options.home = home.path();
        options.shell_commands = true;
        MilestoneRun run(std::move(options));
        if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
        ASSERT_EQ(run.failure(), "");
        ASSERT_EQ(run.attach_page(), "");
        ASSERT_EQ(sign_in_to_main(run, "trader ladder"), "");

        auto main_depth = run.in_window(
            "main", ladder_instrument_script("main", "Market Depth", false, depth, ""), 60s);
        ASSERT_TRUE(main_depth) << main_depth.error();
        auto main_across = run.in_window(
            "main", ladder_instrument_script("main", "Horizontal DOM", true, across, ""), 60s);
        ASSERT_TRUE(main_across) << main_across.error();

        // The Watchlist's Market Depth button, with no row chosen: a pop-up without an
        // instrument, which the trader turns to one.
        auto board = run.in_window(
            "main", dashboard_tab_script("Watchlist", R"([data-test="watchlist-panel"])"), 60s);
        ASSERT_TRUE(board) << board.error();
        const auto known = window_labels(run, "market-depth-");
        auto pressed = run.in_window("main", road_step(R"(async () => {
            document.querySelector('[data-test="watchlist-market-depth"]').click()
            return {}
        })"),
                                     30s);
        ASSERT_TRUE(pressed) << pressed.error();
        const auto opened = new_label(run, known);
        ASSERT_TRUE(opened) << "no Market Depth pop-up opened";
        popup = *opened;
        ASSERT_EQ(run.attach_window(popup), "");
        EXPECT_EQ(title_of(run, popup, "Market Depth"), "Market Depth");
        auto typed =
            run.in_window(popup, ladder_instrument_script(popup, "", false, popped, ""), 60s);
        ASSERT_TRUE(typed) << typed.error();
        EXPECT_EQ(title_of(run, popup, "Market Depth - " + popped), "Market Depth - " + popped);
        // Its layout is the back end's too, though nothing in it changed.
        auto layout = run.in_window(popup, popup_layout_script(popup), 60s);
        ASSERT_TRUE(layout) << layout.error();
        EXPECT_EQ(layout->at("components"), "dompanel");
        auto quiet = run.in_window("main", road_notices_script(), 30s);
        EXPECT_TRUE(quiet) << quiet.error();
    }

    // The program started again over the same files; the trader signs in again.
    MilestoneOptions options;
    options.home = home.path();
    options.shell_commands = true;
    MilestoneRun run(std::move(options));
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader ladder"), "");
    auto main_depth = run.in_window(
        "main", ladder_instrument_script("main", "Market Depth", false, "", depth), 60s);
    ASSERT_TRUE(main_depth) << main_depth.error();
    EXPECT_EQ(main_depth->at("instrument"), depth);
    auto main_across = run.in_window(
        "main", ladder_instrument_script("main", "Horizontal DOM", true, "", across), 60s);
    ASSERT_TRUE(main_across) << main_across.error();
    EXPECT_EQ(main_across->at("instrument"), across);

    // The pop-up's window comes back, with its ladder on the instrument it showed.
    ASSERT_TRUE(
        ozmira_desktop_test::eventually([&] { return run.app().shell().has_window(popup); }, 60s))
        << popup << " did not come back";
    // Titled by its instrument as it comes back, before its page has even started.
    EXPECT_EQ(run.app().shell().title(popup).value_or("(no window)"), "Market Depth - " + popped);
    ASSERT_EQ(run.attach_window(popup), "");
    auto shown = run.in_window(popup, kMarketDepthPopUp, 60s);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(shown->at("panel"), "dompanel") << shown->at("text");
    auto ladder = run.in_window(popup, ladder_instrument_script(popup, "", false, "", popped), 60s);
    ASSERT_TRUE(ladder) << ladder.error();
    EXPECT_EQ(ladder->at("instrument"), popped);
    EXPECT_EQ(title_of(run, popup, "Market Depth - " + popped), "Market Depth - " + popped);
    auto quiet = run.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(quiet) << quiet.error();
}

}  // namespace
}  // namespace ozmira_milestone_test
