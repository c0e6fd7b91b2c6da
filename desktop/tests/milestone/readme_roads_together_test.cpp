// The README's three roads at once, as a trader who has them all: the VKM and CQG simulators
// started with their try_it scenarios (ports 18443 and 18444) and the program with the CTP
// stand-in's, the three adapters added in Main's Adapter Management with the README's values and
// connected, each Connect loading its products. Each Watchlist row then shows the prices of the
// connection whose products list it: CME\ES\202703 CQG's, SHFE\ag\202606 VKM's (which lists it
// before the stand-in), DCE\i\202605 the stand-in's, and no provider is asked for a contract it
// does not list. With Main and a Market Depth pop-up in link group A, a click on a Watchlist row
// makes its instrument the group's: Main's Order Entry ticket and Market Depth ladder and the
// pop-up's ladder show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "milestone_run.hpp"
#include "page_roads.hpp"
#include "private_secret_service.hpp"

namespace ozmira_milestone_test {
namespace {

// The three adapters added with the README's values and connected, which loads their products.
constexpr const char* kAddAndConnectAll = R"(
    await openCard()
    await addVkm('vkm1', 'VKM simulator', '18443')
    for (let i = 0; i < 600 && document.querySelector('[data-test="create-dialog"] form'); i++)
        await sleep(50)
    const vkm = await connectRow('vkm1')
    await addCqg({ id: 'cqg1', name: 'CQG simulator', username: 'trader', password: 's3cret',
                   host: 'ws://127.0.0.1', port: '18444' })
    const cqg = await connectRow('cqg1')
    await addCtp()
    const ctp = await connectRow('ctp1')
    for (const id of ['vkm1', 'cqg1', 'ctp1']) await productsRead(id, 'Ready')
    return { vkm, cqg, ctp }
)";

// Main's Market Depth page shown once, so that its ladder stands (a page the sidebar does not
// show keeps its panels).
constexpr const char* kMainLadderShown = R"(async () => {
    for (let tries = 0; tries < 600; tries++) {
        const ladder = document.querySelector('[data-test="market-depth-panel"]')
        if (ladder?.getBoundingClientRect().width > 0) return {}
        ;[...document.querySelectorAll('.el-menu-item')].find(
            (item) => item.textContent.trim() === 'Market Depth')?.click()
        await new Promise((r) => setTimeout(r, 50))
    }
    throw new Error('the Market Depth page never showed its ladder')
})";

// The instrument each of the page's `panels` shows (by the data-test of its instrument field:
// "order-instrument", "ladder-instrument"), once every one shows `wanted`, or as last seen after
// 30 s ("" for a field not drawn).
std::string instruments_script(const std::string& wanted, const std::vector<std::string>& panels) {
    std::string names;
    for (const auto& panel : panels) names += (names.empty() ? "" : ", ") + page_json_text(panel);
    return road_step(R"(async () => {
    const wanted = )" +
                     page_json_text(wanted) +
                     R"(
    const panels = [)" +
                     names +
                     R"(]
    const shown = (test) => (document.querySelector(`input[data-test="${test}"]`) ??
        document.querySelector(`[data-test="${test}"] input`))?.value ?? ''
    let seen = {}
    for (let tries = 0; tries < 600; tries++) {
        seen = Object.fromEntries(panels.map((test) => [test, shown(test)]))
        if (Object.values(seen).every((value) => value === wanted)) break
        await new Promise((r) => setTimeout(r, 50))
    }
    return seen
})");
}

// A pop-up's dock tab title once it reads `wanted`, or as last seen after 30 s ("tab").
std::string tab_title_script(const std::string& wanted) {
    return road_step(R"(async () => {
    const wanted = )" +
                     page_json_text(wanted) +
                     R"(
    const title = () => document.querySelector('.dv-tab')?.textContent.replace('×', '').trim() ?? ''
    for (let tries = 0; tries < 600 && title() !== wanted; tries++)
        await new Promise((r) => setTimeout(r, 50))
    return { tab: title() }
})");
}

TEST(ReadmeRoadsTogether, EachRowHasItsProvidersPricesAndARowClickLinksMainAndItsPopUp) {
    std::string why;
    auto keyring = ozmira_secret_service_test::PrivateSecretService::start(true, why);
    ASSERT_TRUE(keyring) << why;
    const CtpStandInScenario scenario(OZMIRA_CTP_TRY_IT_SCENARIO);
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    SimProcess vkm(OZMIRA_VKM_SIM_PROGRAM);
    ASSERT_EQ(vkm.start_on_fixed_port(OZMIRA_VKM_TRY_IT_SCENARIO, 18443), "");
    SimProcess cqg(OZMIRA_CQG_SIM_PROGRAM);
    ASSERT_EQ(cqg.start_on_fixed_port(OZMIRA_CQG_TRY_IT, 18444), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader one"), "");
    auto connected = run.in_window("main", adapter_card_script(kAddAndConnectAll), 300s);
    ASSERT_TRUE(connected) << connected.error();

    // Each row priced by the connection that lists it. Sent to the VKM simulator, which was
    // connected first, all three read its 5000; a stand-in contract in CQG's set failed CQG's
    // whole resolution, ES's price with it.
    auto es = run.in_window("main", watchlist_row_script("CME\\ES\\202703"), 120s);
    ASSERT_TRUE(es) << es.error();
    EXPECT_EQ(es->at("bid") + " / " + es->at("ask") + " / " + es->at("last"),
              "4999.75 / 5000.25 / 5000");
    auto ag = run.in_window("main", watchlist_row_script("SHFE\\ag\\202606"), 120s);
    ASSERT_TRUE(ag) << ag.error();
    EXPECT_EQ(ag->at("bid") + " / " + ag->at("ask") + " / " + ag->at("last"), "5000 / 5000 / 5000");
    auto iron = run.in_window("main", watchlist_row_script("DCE\\i\\202605"), 120s);
    ASSERT_TRUE(iron) << iron.error();
    const double bid = std::stod(iron->at("bid"));
    EXPECT_TRUE(bid >= 779.0 && bid <= 781.0) << iron->at("bid");
    EXPECT_EQ(std::stod(iron->at("ask")), bid + 0.5) << iron->at("ask");
    // ES still priced by CQG once the stand-in's contracts are wanted too.
    auto still = run.in_window("main", watchlist_row_script("CME\\ES\\202703"), 60s);
    ASSERT_TRUE(still) << still.error();
    EXPECT_EQ(still->at("bid") + " / " + still->at("ask"), "4999.75 / 5000.25");

    // Main in Group A, its ladder standing, the Watchlist's ES row clicked, and a Market Depth
    // pop-up opened from that row: the pop-up starts in the opener's group.
    ASSERT_TRUE(run.in_window("main", kMainLadderShown, 60s));
    auto ticket = run.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(ticket) << ticket.error();
    auto grouped = run.in_window("main", kMainInLinkGroupA, 60s);
    ASSERT_TRUE(grouped) << grouped.error();
    EXPECT_EQ(grouped->at("shown"), "Group A");
    ASSERT_TRUE(run.in_window("main", watchlist_row_click_script("CME\\ES\\202703"), 60s));
    const auto known = window_labels(run, "market-depth-");
    auto depth = run.in_window(
        "main", watchlist_row_action_script("CME\\ES\\202703", "watchlist-market-depth"), 60s);
    ASSERT_TRUE(depth) << depth.error();
    std::string popup;
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            const auto now = window_labels(run, "market-depth-");
            for (const auto& label : now)
                if (std::find(known.begin(), known.end(), label) == known.end()) popup = label;
            return !popup.empty();
        },
        60s));
    ASSERT_EQ(run.attach_window(popup), "");
    auto opened =
        run.in_window(popup, instruments_script("CME\\ES\\202703", {"ladder-instrument"}), 60s);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->at("ladder-instrument"), "CME\\ES\\202703");

    // A click on another row: Main's ticket and ladder and the pop-up's ladder follow it.
    ASSERT_TRUE(run.in_window("main", watchlist_row_click_script("DCE\\i\\202605"), 60s));
    auto in_main = run.in_window(
        "main", instruments_script("DCE\\i\\202605", {"order-instrument", "ladder-instrument"}),
        60s);
    ASSERT_TRUE(in_main) << in_main.error();
    EXPECT_EQ(in_main->at("order-instrument"), "DCE\\i\\202605");
    EXPECT_EQ(in_main->at("ladder-instrument"), "DCE\\i\\202605");
    auto in_popup =
        run.in_window(popup, instruments_script("DCE\\i\\202605", {"ladder-instrument"}), 60s);
    ASSERT_TRUE(in_popup) << in_popup.error();
    EXPECT_EQ(in_popup->at("ladder-instrument"), "DCE\\i\\202605");
    // The pop-up's title follows its ladder, in the words it opened with.
    auto titled = run.in_window(popup, tab_title_script("Market Depth - DCE\\i\\202605"), 60s);
    ASSERT_TRUE(titled) << titled.error();
    EXPECT_EQ(titled->at("tab"), "Market Depth - DCE\\i\\202605");

    // No error notice on the whole road.
    auto quiet = run.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(quiet) << quiet.error();
}

}  // namespace
}  // namespace ozmira_milestone_test
