// The README's rows across a restart of the program, as a trader who has all three roads meets
// them: the VKM and CQG simulators with their try_it scenarios (on ports of their own) and the
// program with the CTP stand-in's, the adapters added with the README's values (under connection
// ids of the run's own, since another program on the machine may run workers for the README's).
// CQG and CTP come first, their products loaded, and the Watchlist takes the strategy contract
// STRATEGY\AGSPR\202606, CME\ES\202703 (priced by CQG), SHFE\ag\202606 and DCE\i\202605
// (priced by the stand-in); then VKM is added too. The program ends and starts again over the
// same files; the trader signs in and connects VKM, CQG and CTP, in the README's order: the rows
// come back subscribed before any products are loaded, all on VKM, which takes them without a
// word (and quotes its own SHFE\ag\202606). Each Connect loads its connection's products, which
// routes each row again to the connection that lists it: CME\ES\202703 to CQG, DCE\i\202605 to
// the stand-in, SHFE\ag\202606 staying with VKM, which lists it before the stand-in. Main's page
// started again, as a workspace reset starts it, shows the held prices at once. Account A1 is
// served by CQG and VKM: a ladder on ES is routed through CQG's connection, which prices ES, and
// once CQG disconnects through none, which it says, never VKM's, which does not list ES.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "milestone_run.hpp"
#include "page_roads.hpp"
#include "private_secret_service.hpp"

namespace ozmira_milestone_test {
namespace {

// The README's CQG and CTP adapters, CQG's simulator on the port it took, connected and their
// products loaded.
std::string add_cqg_and_ctp(const RunConnectionIds& ids, std::uint16_t cqg_port) {
    return card_with_ids(ids, R"(
    await openCard()
    await addCqgSim(cqg, )" + std::to_string(cqg_port) +
                                  R"()
    await connectRow(cqg)
    await loadProducts(cqg)
    await addCtp(ctp)
    await connectRow(ctp)
    await loadProducts(ctp)
    return {}
)");
}

// The README's VKM adapter, its simulator on the port it took, connected.
std::string add_vkm(const RunConnectionIds& ids, std::uint16_t vkm_port) {
    return card_with_ids(ids, R"(
    await openCard()
    await addVkmSim(vkm, )" + std::to_string(vkm_port) +
                                  R"()
    await connectRow(vkm)
    return {}
)");
}

const std::vector<std::string> kRows = {"CME\\ES\\202703", "SHFE\\ag\\202606", "DCE\\i\\202605",
                                        "STRATEGY\\AGSPR\\202606"};

// Once the back end keeps Main's Watchlist with every one of `symbols` (the restart reads it
// back from there).
std::string rows_kept_script(const std::vector<std::string>& symbols) {
    std::string list;
    for (const auto& symbol : symbols) list += (list.empty() ? "" : ", ") + page_json_text(symbol);
    return road_step(R"(async () => {
    const wanted = [)" +
                     list +
                     R"(]
    for (let tries = 0; tries < 1200; tries++) {
        const held = await window.__OZMIRA_SHELL__.invoke('get_current_window_panel_state',
            { req: { windowLabel: 'main' } })
        const text = JSON.stringify(held.result ?? {})
        if (wanted.every((symbol) => text.includes(JSON.stringify(symbol).slice(1, -1))))
            return {}
        await new Promise((r) => setTimeout(r, 50))
    }
    throw new Error('the back end never kept the rows')
})");
}

// ES priced by CQG's quote.
void expect_es_priced(MilestoneRun& run) {
    auto es = run.in_window("main", watchlist_row_script("CME\\ES\\202703"), 120s);
    ASSERT_TRUE(es) << es.error();
    EXPECT_EQ(es->at("bid") + " / " + es->at("ask") + " / " + es->at("last"),
              "4999.75 / 5000.25 / 5000");
}

// The stand-in's contracts priced by it, moving about their bids a tick apart (waited for until
// they move, so that a price another connection gave before is not taken for the stand-in's);
// SHFE\ag\202606 only while VKM, which lists it first, has no products loaded.
void expect_stand_in_rows_priced(MilestoneRun& run, bool with_ag = true) {
    for (const auto& [instrument, low, high, tick] :
         {std::tuple{"SHFE\\ag\\202606", 7798.0, 7802.0, 1.0},
          std::tuple{"DCE\\i\\202605", 779.0, 781.0, 0.5}}) {
        if (!with_ag && std::string(instrument) == "SHFE\\ag\\202606") continue;
        auto row = run.in_window("main", watchlist_row_script(instrument, true), 120s);
        ASSERT_TRUE(row) << instrument << ": " << row.error();
        const double bid = std::stod(row->at("bid"));
        EXPECT_TRUE(bid >= low && bid <= high) << instrument << ": " << row->at("bid");
        EXPECT_EQ(std::stod(row->at("ask")), bid + tick) << instrument << ": " << row->at("ask");
    }
}

// Main's ladder on ES with account A1, routed through `router` (ES's connection), once its book
// shows ("auto": the router's "Auto linked"); then, with `after`, the ladder's router and its
// problem line once the line reads `after`.
std::string ladder_router_script(const std::string& router, const std::string& after) {
    return ladder_script("    const router = " + page_json_text(router) +
                         "\n    const after = " + page_json_text(after) + R"(
    const choose = async (test, label) => {
        const select = panel.querySelector(`[data-test="${test}"]`)
        ;(select.querySelector('.el-select__wrapper') ?? select).click()
        ;(await until(label + ' offered', () => [...document.querySelectorAll('.el-select-dropdown__item')]
            .find((o) => o.textContent.trim() === label && o.offsetParent !== null))).click()
    }
    const problem = () => panel.querySelector('[data-test="ladder-problem"]')?.textContent.trim() ?? ''
    const shown = () => panel.querySelector('[data-test="order-router"]')?.textContent.trim() ?? ''
    if (after !== '') {
        await until('the ladder saying ' + after, () => problem() === after)
        return { router: shown(), problem: problem() }
    }
    const field = panel.querySelector('input[data-test="ladder-instrument"]') ??
        panel.querySelector('[data-test="ladder-instrument"] input')
    field.focus()
    field.value = 'CME\\ES\\202703'
    field.dispatchEvent(new Event('input', { bubbles: true }))
    field.blur()
    await choose('ladder-account', 'A1')
    // ES is priced by CQG's connection: the ladder sends through it without asking, though VKM's
    // serves A1 too.
    await until('the router ' + router, () => shown() === router && problem() === '')
    const auto = panel.querySelector('[data-test="order-router-auto"]')?.textContent.trim() ?? ''
    return { router: shown(), problem: problem(), auto }
)");
}

// With VKM off, a page that asks for the strategy contracts (the Watchlist's strategy row) or
// for products before any is loaded is told that the adapter is not running: expected in Main's
// page from now on, also where it was shown before; what went wrong, or empty.
std::string expect_adapter_not_running(MilestoneRun& run) {
    const std::string text = "The adapter of this connection is not running";
    auto expected = in_window_eventually(run, "main", expect_error_notice_script(text), 30s, 60s);
    if (!expected) return expected.error();
    auto marked = run.in_window("main",
                                R"(async () => {
    for (const notice of window.__keptNotices)
        if (notice.text.includes()" +
                                    page_json_text(text) +
                                    R"()) notice.expected = true
    return {}
})",
                                30s);
    return marked ? "" : marked.error();
}

TEST(ReadmeRowsRestart, EachRowIsPricedByItsProviderOnceProductsLoadAndALadderKeepsItsConnection) {
    std::string why;
    auto keyring = ozmira_secret_service_test::PrivateSecretService::start(true, why);
    ASSERT_TRUE(keyring) << why;
    const CtpStandInScenario scenario(OZMIRA_CTP_TRY_IT_SCENARIO);
    ozmira_desktop_test::TempDir home;
    const RunConnectionIds ids;
    SimProcess vkm(OZMIRA_VKM_SIM_PROGRAM);
    SimProcess cqg(OZMIRA_CQG_SIM_PROGRAM);
    {
        MilestoneOptions options;
        options.home = home.path();
        MilestoneRun run(std::move(options));
        if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
        ASSERT_EQ(run.failure(), "");
        ASSERT_EQ(vkm.start_with(try_it_on_a_free_port(OZMIRA_VKM_TRY_IT_SCENARIO)), "");
        ASSERT_EQ(cqg.start_with(try_it_on_a_free_port(OZMIRA_CQG_TRY_IT)), "");
        ASSERT_EQ(run.attach_page(), "");
        ASSERT_EQ(sign_in_to_main(run, "trader one"), "");
        auto connected = run.in_window("main", add_cqg_and_ctp(ids, cqg.port()), 300s);
        ASSERT_TRUE(connected) << connected.error();
        auto strategy = run.in_window("main", watchlist_add_script(kRows.back()), 60s);
        ASSERT_TRUE(strategy) << strategy.error();
        expect_es_priced(run);
        expect_stand_in_rows_priced(run);
        auto vkm_on = run.in_window("main", add_vkm(ids, vkm.port()), 120s);
        ASSERT_TRUE(vkm_on) << vkm_on.error();
        auto kept = run.in_window("main", rows_kept_script(kRows), 60s);
        ASSERT_TRUE(kept) << kept.error();
    }

    // The program started again over the same files; the trader signs in and connects the three.
    // The rows come back subscribed before any products are loaded: all on VKM, which quotes only
    // its SHFE\ag\202606. The products each Connect loads route each row again to the connection
    // that lists it.
    MilestoneOptions options;
    options.home = home.path();
    MilestoneRun run(std::move(options));
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader one"), "");
    ASSERT_EQ(expect_adapter_not_running(run), "");
    // The Dashboard shown: its Watchlist wants the rows it restored.
    auto restored = run.in_window("main", watchlist_add_script("CME\\ES\\202703"), 60s);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->at("rows"),
              "STRATEGY\\AGSPR\\202606 | CME\\ES\\202703 | SHFE\\ag\\202606 | DCE\\i\\202605");
    auto connected = run.in_window("main", card_with_ids(ids, R"(
    await openCard()
    await connectRow(vkm)
    await connectRow(cqg)
    await connectRow(ctp)
    return {}
)"),
                                   300s);
    ASSERT_TRUE(connected) << connected.error();
    expect_es_priced(run);
    expect_stand_in_rows_priced(run, false);
    auto ag = run.in_window("main", watchlist_row_script("SHFE\\ag\\202606"), 120s);
    ASSERT_TRUE(ag) << ag.error();
    EXPECT_EQ(ag->at("bid") + " / " + ag->at("ask"), "5000 / 5000");

    // Main's page started again, as a workspace reset starts it: its rows come back with the
    // prices the program holds, though CQG's quote stands still and sends nothing new.
    (void)run.in_window("main", "async () => { location.reload(); return {} }", 5s);
    ASSERT_EQ(expect_adapter_not_running(run), "");
    auto again =
        in_window_eventually(run, "main", watchlist_row_script("CME\\ES\\202703"), 90s, 120s);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->at("bid") + " / " + again->at("ask"), "4999.75 / 5000.25");

    // A1 is served by CQG and VKM, and the ladder is routed through CQG's connection, ES's.
    auto routed = run.in_window("main", ladder_router_script(ids.cqg, ""), 120s);
    ASSERT_TRUE(routed) << routed.error();
    EXPECT_EQ(routed->at("auto"), "Auto linked");
    // CQG's disconnected: no live connection lists ES, and the ladder routes it through none, and
    // says so, rather than turning to VKM's, which does not list it.
    auto off = run.in_window("main", card_with_ids(ids, R"(
    await openCard()
    ;(await found('[data-test="cell-connection-id"]', (c) => c.textContent === cqg)).click()
    ;(await found('[data-test="disconnect"]', enabled)).click()
    for (let i = 0; i < 1200; i++) {
        const status = row(cqg)?.querySelector('[data-test="cell-status"]')?.textContent ?? ''
        if (status.includes('Disconnected')) return { status }
        await sleep(50)
    }
    throw new Error(cqg + ' never disconnected: ' + notices())
)"),
                             120s);
    ASSERT_TRUE(off) << off.error();
    auto unrouted = run.in_window(
        "main", ladder_router_script(ids.cqg, "No connection to send this instrument through yet."),
        60s);
    ASSERT_TRUE(unrouted) << unrouted.error();
    EXPECT_EQ(unrouted->at("router").find(ids.cqg), std::string::npos) << unrouted->at("router");
    EXPECT_EQ(unrouted->at("router").find(ids.vkm), std::string::npos) << unrouted->at("router");

    auto quiet = run.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(quiet) << quiet.error();
}

}  // namespace
}  // namespace ozmira_milestone_test
