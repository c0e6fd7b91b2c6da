// The options payoff panel in a real page of the front end in headless Chromium, over the back
// end's command frame in the test process (paged_windows.hpp) with a signed-in session and the
// Classic workspace's layouts: the panel's stored instrument is priced only while its page is
// shown (its source acquired and reconciled to the contract, released when another page is
// shown), the prices the test pushes to the page move its price strip, and a straddle drawn by
// the packaged charting library under the program's content policy shows its two break-evens.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "infra/persistence/dtos/dockview_layout_file.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "paged_windows.hpp"
#include "services/general_services/dockview_manager.hpp"
#include "services/window_services/workspace_default_layout.hpp"
#include "state/app_runtime.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/general_state/dockview_state.hpp"
#include "state/general_state/panel_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace options_payoff_pages_test {
namespace {

using ozmira_desktop_test::PagedWindows;
using ozmira_desktop_test::TempDir;
namespace sh = ozmira_halvo::platform::shell;
using namespace std::chrono_literals;

constexpr const char* kContract = R"(CME\\ES_O\\202703)";

// The page's helpers: wait for an element, and the menu entry of a title.
constexpr const char* kPayoffHelpers = R"(
    const find = async (pick) => {
        for (let i = 0; i < 600; i++) {
            const found = pick()
            if (found) return found
            await new Promise((resolve) => setTimeout(resolve, 50))
        }
        throw new Error('not on the page: ' + pick)
    }
    const entry = (title) => find(() => [...document.querySelectorAll('.el-menu-item')]
        .find((item) => item.textContent.trim() === title))
    const text = (selector) => document.querySelector(selector)?.textContent.trim() ?? ''
)";

std::string payoff_script(const std::string& body) {
    return std::string("async (shell, transfer, invoke) => {") + kPayoffHelpers + body + "}";
}

// A price of the contract as the back end pushes it to the pages: stamped with the time the back
// end took it, which the page compares with its last change of market-data providers (the
// sign-in announces one), dropping a tick taken before it.
std::string price_event(double last, double bid, double ask) {
    const auto received_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    return std::string(R"({"kind":"trade-md-price-update","mdp":{"contract_id":")") + kContract +
           R"(","latency":{"backend_received_ms":)" + std::to_string(received_ms) +
           R"(},"last_price":)" + std::to_string(last) +
           R"(,"change":0,"volume":1200,"last_vol":1,"bid_price":)" + std::to_string(bid) +
           R"(,"offer_price":)" + std::to_string(ask) +
           R"(,"bid_volume":1,"offer_volume":1,"open":98,"close":null,"high":null,"low":null,)"
           R"("limit_up":null,"limit_down":null,"prev_settlement":100,"settlement":null,)"
           R"("open_interest":0,"trading_day":null,"timestamp":"2026-12-30T09:30:05Z",)"
           R"("instrument_status":null}})";
}

}  // namespace

TEST(OptionsPayoffPages, ThePanelIsPricedOnlyWhileShownFollowsThePriceAndDrawsAStraddle) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    TempDir seed_folder;
    std::mutex mutex;
    std::vector<std::string> commands;
    std::vector<std::string> reconciled;
    PagedWindows::Options options;
    options.route = "/main";
    options.browser_args = {"--window-size=1400,900"};
    options.on_invoke = [&](const sh::InvokeRequest& request) {
        std::lock_guard hold(mutex);
        commands.push_back(request.command);
        if (request.command != "md_reconcile_source") return;
        const auto* dto = request.args.find("dto");
        const auto* symbols = dto ? dto->find("symbols") : nullptr;
        std::string joined;
        if (symbols && symbols->is_array())
            for (const auto& symbol : symbols->as_array())
                joined += (joined.empty() ? "" : ",") + symbol.as_string();
        reconciled.push_back(joined);
    };
    options.manage = [&](sh::AppHandle& app) {
        namespace st = ozmira_halvo::state;
        app.manage(std::make_shared<st::general_state::DockviewState>());
        app.manage(std::make_shared<st::general_state::PanelStateCache>());
        app.state<st::workspace_state::WorkspaceState>()->set_active("Classic", "Classic");
        // Opened as the window manager opens a window: its market-data sources are its own.
        app.state<st::AppRuntime>()->next_window_generation("main");
        ASSERT_TRUE(app.state<st::auth_state::SessionState>()->try_begin(
            {.username = "trader", .token = "token-1", .trader_accs = {}}));
        const auto seeded = seed_folder.path() / "dockview.json";
        ASSERT_TRUE(
            ozmira_halvo::services::window_services::default_workspace_layout(seeded, "Classic"));
        auto record = ozmira_halvo::infra::persistence::load_json_or_backup<
            ozmira_halvo::infra::persistence::dtos::AllWindowsDockviewLayoutFile>(seeded);
        ASSERT_TRUE(record && *record);
        ozmira_shared::async::Runtime hydrating{{.worker_threads = 1, .blocking_threads = 1}};
        ASSERT_TRUE(
            hydrating.block_on(ozmira_halvo::services::general_services::hydrate_dockview_cache(
                app, "Classic", **record)));
    };
    PagedWindows pages({"main"}, options);
    ASSERT_EQ(pages.failure(), "");
    const auto count = [&](const std::string& command) {
        std::lock_guard hold(mutex);
        return std::count(commands.begin(), commands.end(), command);
    };
    const auto last_reconciled = [&] {
        std::lock_guard hold(mutex);
        return reconciled.empty() ? std::string("<none>") : reconciled.back();
    };

    // The panel's instrument stored as a page stores it, then Main opened as a sign-in opens it.
    auto stored = pages.in_page("main", payoff_script(std::string(R"(
        sessionStorage.setItem('ozmira-halvo:active-workspace-id', 'Classic')
        await invoke('update_panel_ui_state', { dto: {
            label: 'main', workspaceId: 'Classic', dockviewKey: 'options-payoff',
            panelId: 'options-payoff', componentName: 'optionspayoff', clearUi: false,
            uiState: { type: 'optionspayoff',
                       view: { ticker: ')") + kContract +
                                                      R"(', legs: [], priceRangePercent: 25 } } } })
        window.__beforeReload = true
        setTimeout(() => location.reload(), 50)
        return {}
    )"));
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            return pages
                .in_page("main", payoff_script(R"(
                if (window.__beforeReload) throw new Error('not reloaded yet')
                await entry('Options Payoff')
                return {}
            )"))
                .has_value();
        },
        60s));
    EXPECT_EQ(count("md_acquire_source"), 0) << "nothing is priced before the page is shown";

    auto shown = pages.in_page("main", payoff_script(R"(
        ;(await entry('Options Payoff')).click()
        await find(() => document.querySelector('[data-test="payoff-price-bar"]'))
        return { name: text('.payoff-price-bar__name') }
    )"));
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(shown->at("name"), "ES_O");
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] { return last_reconciled() == R"(CME\ES_O\202703)"; }, 30s))
        << last_reconciled() << " after " << [&] {
               std::lock_guard hold(mutex);
               std::string all;
               for (const auto& command : commands) all += command + " ";
               return all;
           }();
    EXPECT_EQ(count("md_acquire_source"), 1);

    // Prices pushed to the page: the strip follows, the presets open once there is a price.
    // A change of providers announced after a tick empties the page's prices (the next tick of a
    // live feed brings the price back), so the first price is pushed again until the strip has it.
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            if (!pages.shell().emit("trade:md:price", price_event(100, 99.5, 100.5))) return false;
            auto last = pages.in_page("main", payoff_script(R"(
                return { last: text('[data-test="payoff-price-last"]') }
            )"));
            return last && last->at("last") == "100.00";
        },
        30s));
    auto priced = pages.in_page("main", payoff_script(R"(
        const presets = document.querySelector('[data-test="payoff-presets-button"]')
        await find(() => !presets.disabled)
        presets.click()
        ;(await find(() => document.querySelector('[data-preset="straddle"]'))).click()
        await find(() => text('[data-test="payoff-break-even"]') !== '-')
        // Drawn by the packaged library under the program's content policy, in the next frame.
        const labels = () => [...document.querySelectorAll(
            '[data-test="payoff-chart"][data-state="ready"] .annotation-text')]
            .map((a) => a.textContent).join(', ')
        const traces = () =>
            document.querySelectorAll('[data-test="payoff-chart"] .scatterlayer .trace').length
        await find(() => labels().includes('BE1') && traces() === 5)
        return { breakEven: text('[data-test="payoff-break-even"]'), labels: labels(),
                 traces: String(traces()) }
    )"));
    ASSERT_TRUE(priced) << priced.error();
    EXPECT_EQ(priced->at("breakEven"), "$90.00, $110.00");
    EXPECT_EQ(priced->at("labels"), "Current: $100, BE1: $90.00, BE2: $110.00");
    // Two zones and the curve's runs: loss between the break-evens, profit outside.
    EXPECT_EQ(priced->at("traces"), "5");
    ASSERT_TRUE(pages.shell().emit("trade:md:price", price_event(101, 100.5, 101.5)));
    auto moved = pages.in_page("main", payoff_script(R"(
        await find(() => text('[data-test="payoff-price-last"]') === '101.00')
        return { change: text('[data-test="payoff-price-change"]'),
                 flashing: String(document.querySelector('[data-test="payoff-price-last"]')
                     .classList.contains('is-flashing')) }
    )"));
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->at("change"), "▲ +1.00 (+1.00%)");
    EXPECT_EQ(moved->at("flashing"), "true");

    // Another page shown: the panel's price is no longer wanted; shown again, it is.
    auto left = pages.in_page("main", payoff_script(R"(
        ;(await entry('Dashboard')).click()
        return {}
    )"));
    ASSERT_TRUE(left) << left.error();
    ASSERT_TRUE(
        ozmira_desktop_test::eventually([&] { return count("md_release_source") == 1; }, 30s))
        << "the source was not released";
    auto back = pages.in_page("main", payoff_script(R"(
        ;(await entry('Options Payoff')).click()
        return {}
    )"));
    ASSERT_TRUE(back) << back.error();
    ASSERT_TRUE(
        ozmira_desktop_test::eventually([&] { return count("md_acquire_source") == 2; }, 30s));
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] { return last_reconciled() == R"(CME\ES_O\202703)"; }, 30s));
    // The order form's preview sends nothing.
    EXPECT_EQ(count("submit_order"), 0);
}

}  // namespace options_payoff_pages_test
