// The window's market-data driver in a real page of the front end in headless Chromium, over the
// whole back end in this process and the `tessaro` worker it started: two panels of one window
// state their contracts to the page's driver, which holds ONE whole-window source upstream; its
// symbols reach the worker, whose subscribe request goes over the VKM websocket to the simulator.
// Once both panels want nothing, the driver releases the source and the worker unsubscribes both.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "milestone_run.hpp"
#include "state/marketdata_state/market_data_state.hpp"

namespace ozmira_milestone_test {
namespace {

namespace md = ozmira_halvo::state::marketdata_state;

// The subscriptions module as the built front end ships it, under its content-hashed name.
std::optional<std::string> shipped_subscriptions_module() {
    const auto assets = std::filesystem::path(OZMIRA_FRONT_END_DIST) / "assets";
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(assets, failed)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("ozmira_subscriptions_wasm_bg") && name.ends_with(".wasm"))
            return name;
    }
    return std::nullopt;
}

// The price sources' keys the back end holds.
std::set<std::string> price_source_keys(const MilestoneRun& run) {
    return run.app().state<md::MarketDataSubState>()->with_read(
        [](const md::SubscriptionRecord& r) {
            std::set<std::string> keys;
            for (const auto& [key, owner] : r.owners) keys.insert(key);
            return keys;
        });
}

TEST(MarketDataDriverPage, TwoPanelsOfOneWindowMakeOneSourceWhoseSymbolsReachTheWorker) {
    MilestoneRun run;
    SimulatedVkm vkm;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    const auto bundle = ozmira_desktop_test::bundle_page_script(
        std::string(OZMIRA_DESKTOP_TESTS_DIR) + "/milestone/page_market_data_entry.ts",
        OZMIRA_FRONT_END_SOURCE_DIR);
    ASSERT_TRUE(bundle) << bundle.error();
    const auto module = shipped_subscriptions_module();
    ASSERT_TRUE(module) << "no subscriptions module in the built front end";
    ASSERT_EQ(run.sign_in_and_connect(vkm), "");
    ASSERT_EQ(run.attach_page(), "");

    // The driver loads the engine from the module the program serves (the bundle stands apart
    // from the built loader, which finds it beside itself); the panels state their
    // sets in one go, the second wanting one contract more than the first.
    auto started = run.in_page("async () => {\n" + *bundle + R"(
        const md = window.__marketData
        const label = window.__OZMIRA_SHELL__.metadata.currentWindow.label
        const drive = await md.createFrontendSubscriptionService(md.PRICE_SOURCE_COMMANDS,
            { engine: { locateFile: () => '/assets/)" +
                               *module + R"(' } })
        const panel = (id) => ({ kind: 'window', source: label, primaryId: 'dashboard', subId: id })
        drive.set(panel('p1'), ['SHFE-ag-202503'])
        drive.set(panel('p2'), ['SHFE-ag-202503', 'SHFE-au-202506'])
        window.__drive = { drive, panel }
        return { label }
    })");
    ASSERT_TRUE(started) << started.error();
    const auto label = started->at("label");

    // Both contracts reach the worker, which asks the broker for each; upstream the window holds
    // its one source, the panels' own never leaving the page.
    for (const char* contract : {"SHFE-ag-202503", "SHFE-au-202506"})
        EXPECT_TRUE(vkm.frame("user:md_price:subscribe", contract, 60s)) << contract;
    EXPECT_EQ(price_source_keys(run), std::set<std::string>{"window:" + label});

    auto released = run.in_page(R"(async () => {
        const { drive, panel } = window.__drive
        drive.release(panel('p1'))
        drive.release(panel('p2'))
        return { released: 'yes' }
    })");
    ASSERT_TRUE(released) << released.error();
    for (const char* contract : {"SHFE-ag-202503", "SHFE-au-202506"})
        EXPECT_TRUE(vkm.frame("user:md_price:unsubscribe", contract, 60s)) << contract;
    EXPECT_TRUE(
        ozmira_desktop_test::eventually([&] { return price_source_keys(run).empty(); }, 30s));
}

}  // namespace
}  // namespace ozmira_milestone_test
