// The README's three connections at once, as a trader who has them all reconnects them: the VKM
// and CQG simulators with their try_it scenarios (on ports of their own) and the program with the
// CTP stand-in's, the adapters added with the README's values (under connection ids of the run's
// own, since another program on the machine may run workers for the README's), each its type's
// product loader. Connected CQG first, then CTP, then VKM: each Connect loads its products, as the
// sign-in's start-up would, and its row reads Ready with no Load Products. With Load Products then
// pressed on CQG, CTP and VKM in turn, the editors list the products of the source the sign-in
// would choose, VKM's: Options Payoff's instrument list offers its options and the strategy
// contract editor's leg Product box its product and the options on it. The Watchlist's rows are
// priced by the connection that lists them (CME\ES\202703 by CQG, SHFE\ag\202606 by VKM,
// DCE\i\202605 by the stand-in); a Disconnect of one turns its Products column to Not loaded and
// takes its prices away, and its Connect brings both back with no Load Products. No error notice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "milestone_run.hpp"
#include "page_roads.hpp"
#include "private_secret_service.hpp"

namespace ozmira_milestone_test {
namespace {

// Options Payoff from Main's sidebar: its instrument list opened, and the option products under
// SHFE ("offered", joined by ", ") once it lists SHFE.
constexpr const char* kPayoffOptions = R"(
    const visible = (el) => el && el.getBoundingClientRect().width > 0 && el
    const listed = () => [...document.querySelectorAll('.el-tree .el-select-dropdown__item')]
        .filter(visible).map((item) => item.textContent.trim())
    const seen = () => 'the list: ' + listed().join(', ') + ' ' +
        (document.querySelector('.el-tree')?.innerText ?? 'no list')
    const panel = await until('Options Payoff', () => {
        const shown = [...document.querySelectorAll('[data-test="options-payoff-panel"]')].find(visible)
        if (shown) return shown
        ;[...document.querySelectorAll('.el-menu-item')].find(
            (item) => item.textContent.trim() === 'Options Payoff')?.click()
    })
    panel.querySelector('[data-test="payoff-instrument"] .el-select__wrapper').click()
    const node = (label) => [...document.querySelectorAll('.el-tree-node')].find((n) =>
        visible(n) && n.querySelector(':scope > .el-tree-node__content .el-select-dropdown__item')
            ?.textContent.trim() === label)
    const exchange = await until('SHFE in the list', () => node('SHFE'))
    if (!exchange.classList.contains('is-expanded'))
        exchange.querySelector(':scope > .el-tree-node__content .el-tree-node__expand-icon').click()
    await until('ag_o under SHFE', () => node('ag_o'))
    const offered = [...exchange.querySelectorAll(':scope > .el-tree-node__children > .el-tree-node')]
        .map((n) => n.querySelector(':scope > .el-tree-node__content .el-select-dropdown__item')
            .textContent.trim()).join(', ')
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    return { offered }
)";

TEST(ReadmeReconnectProducts, EachConnectLoadsItsProductsSoItsRowsArePricedAgainAndEditorsReadVkm) {
    std::string why;
    auto keyring = ozmira_secret_service_test::PrivateSecretService::start(true, why);
    ASSERT_TRUE(keyring) << why;
    const CtpStandInScenario scenario(OZMIRA_CTP_TRY_IT_SCENARIO);
    const RunConnectionIds ids;
    SimProcess vkm(OZMIRA_VKM_SIM_PROGRAM);
    SimProcess cqg(OZMIRA_CQG_SIM_PROGRAM);
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(vkm.start_with(try_it_on_a_free_port(OZMIRA_VKM_TRY_IT_SCENARIO)), "");
    ASSERT_EQ(cqg.start_with(try_it_on_a_free_port(OZMIRA_CQG_TRY_IT)), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader one"), "");

    // Each Connect loads its connection's products: Ready with no Load Products pressed.
    auto connected = run.in_window(
        "main", add_and_connect_script(ids, {"cqg", "ctp", "vkm"}, vkm.port(), cqg.port()), 300s);
    ASSERT_TRUE(connected) << connected.error();

    // Load Products pressed on each in turn, VKM's last: the editors read VKM's catalogue, the one
    // the sign-in chooses first, not CQG's, which was stored first.
    auto loaded = run.in_window("main", card_with_ids(ids, R"(
    await openCard()
    await loadProducts(cqg)
    await loadProducts(ctp)
    await loadProducts(vkm)
    return {}
)"),
                                180s);
    ASSERT_TRUE(loaded) << loaded.error();
    auto payoff = run.in_window("main", waiting_step(kPayoffOptions), 120s);
    ASSERT_TRUE(payoff) << payoff.error();
    EXPECT_EQ(payoff->at("offered"), "ag_o");
    const auto editors = window_labels(run, "strategy-contract-editor-");
    auto builder = run.in_window("main", spreader_step(R"(
        await press('spreader-new')
        return {}
    )"),
                                 120s);
    ASSERT_TRUE(builder) << builder.error();
    const auto editor = window_opened_since(run, "strategy-contract-editor-", editors);
    ASSERT_NE(editor, "") << "New Strategy opened no editor";
    ASSERT_EQ(run.attach_window(editor), "");
    auto legs = run.in_window(editor, strategy_editor_step(R"(
        return { products: await choose(1, 'leg-product', 'SHFE\\ag') }
    )"),
                              120s);
    ASSERT_TRUE(legs) << legs.error();
    EXPECT_EQ(legs->at("products"), "SHFE\\ag,SHFE\\ag_o");

    // Each row priced by the connection that lists it, VKM's before the stand-in's for ag.
    const std::string cqg_quote = "bid === '4999.75' && ask === '5000.25'";
    const std::string vkm_quote = "bid === '5000' && ask === '5000'";
    const std::string stand_in_quote =
        "Number(bid) >= 779 && Number(bid) <= 781 && Number(ask) === Number(bid) + 0.5";
    struct Row {
        std::string connection;
        std::string instrument;
        std::string quote;  // its connection's price
    };
    const std::vector<Row> rows = {{ids.cqg, "CME\\ES\\202703", cqg_quote},
                                   {ids.vkm, "SHFE\\ag\\202606", vkm_quote},
                                   {ids.ctp, "DCE\\i\\202605", stand_in_quote}};
    for (const auto& row : rows) {
        auto added = run.in_window("main", watchlist_add_script(row.instrument), 60s);
        ASSERT_TRUE(added) << row.instrument << ": " << added.error();
        auto priced =
            run.in_window("main", watchlist_row_until_script(row.instrument, row.quote), 120s);
        ASSERT_TRUE(priced) << row.instrument << ": " << priced.error();
    }

    // A Disconnect: Not loaded, and the row no longer shows that connection's price; its Connect:
    // Ready again and the row priced by it again, with no Load Products.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.connection);
        auto off =
            run.in_window("main",
                          card_with_ids(ids, "    const id = " + page_json_text(row.connection) +
                                                 R"(
    await openCard()
    await disconnectRow(id)
    return { products: await productsRead(id, 'Not loaded') }
)"),
                          120s);
        ASSERT_TRUE(off) << off.error();
        auto gone = run.in_window(
            "main", watchlist_row_until_script(row.instrument, "!(" + row.quote + ")"), 120s);
        ASSERT_TRUE(gone) << gone.error();
        auto on =
            run.in_window("main",
                          card_with_ids(ids, "    const id = " + page_json_text(row.connection) +
                                                 R"(
    await openCard()
    await connectRow(id)
    return { products: await productsRead(id, 'Ready') }
)"),
                          120s);
        ASSERT_TRUE(on) << on.error();
        auto again =
            run.in_window("main", watchlist_row_until_script(row.instrument, row.quote), 30s);
        ASSERT_TRUE(again) << again.error();
    }

    auto quiet = run.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(quiet) << quiet.error();
}

}  // namespace
}  // namespace ozmira_milestone_test
