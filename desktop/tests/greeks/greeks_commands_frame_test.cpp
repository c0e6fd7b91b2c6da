// The Greeks and surface commands as a page invokes them, through the command frame on a real
// (headless) shell: a subscribe answers "success", and arguments the readers refuse never reach
// the body, so the panel's set keeps what it held.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../command_frame/command_harness.hpp"
#include "../common/coordinator_probe.hpp"
#include "greeks_support.hpp"

namespace ozmira_halvo::test_support::greeks_frame_tests {
namespace {

using command_frame_test::CommandHarness;
using command_frame_test::invocation;
using md::SymbolSet;

// The fixture keeps its own shared_ptr to each state it hands to the app, so a test can invoke a
// command through the harness and then read the result straight from the state.
struct GreeksFrameApp {
    GreeksFrameApp() {
        auto& app = harness.app;
        app.manage(runtime);
        app.manage(prices);
        app.manage(greeks);
        app.manage(surfaces);
        app.manage(revisions);
        app.manage(contracts);
        app.manage(products);
        app.manage(iv);
        app.manage(price_requests.coordinator);
        // Filled through the pointers registered above, so the app sees the same board.
        index_option_board(*contracts, *products);
        runtime->next_window_generation("chain");
    }
    // Reads the subscription state directly, not through a command, so a refused call can't colour
    // the answer. The value() call throws when the lookup yields nothing, which fails the test
    // instead of passing for an empty set.
    SymbolSet held() const {
        return md::market_data_source_symbols(greeks->subscriptions(), window_panel("chain"))
            .value()
            .symbols;
    }

    // Declared first, so it is destroyed last, after the fixture has let go of its own pointers.
    // The initialisers below all run before the constructor body, so manage never receives a null
    // pointer.
    CommandHarness harness;
    std::shared_ptr<state::AppRuntime> runtime = std::make_shared<state::AppRuntime>();
    std::shared_ptr<md::MarketDataSubState> prices = std::make_shared<md::MarketDataSubState>();
    std::shared_ptr<md::MarketDataGreeksSubState> greeks =
        std::make_shared<md::MarketDataGreeksSubState>();
    std::shared_ptr<md::MarketDataSurfaceSubState> surfaces =
        std::make_shared<md::MarketDataSurfaceSubState>();
    std::shared_ptr<md::MarketDataSourceRevisionState> revisions =
        std::make_shared<md::MarketDataSourceRevisionState>();
    std::shared_ptr<state::broker_state::ContractMetadataState> contracts =
        std::make_shared<state::broker_state::ContractMetadataState>();
    std::shared_ptr<state::broker_state::BrokerMetadataState> products =
        std::make_shared<state::broker_state::BrokerMetadataState>();
    std::shared_ptr<state::broker_state::IvCacheState> iv =
        std::make_shared<state::broker_state::IvCacheState>();
    PriceCoordinatorProbe price_requests;
};

// A JSON object spliced into the argument texts below. It has to name the same panel as
// window_panel("chain") in held(), or the subscribed symbols would not be found there.
constexpr std::string_view kPanel =
    R"({"kind":"window","source":"chain","primaryId":"dock","subId":"p1"})";

TEST(GreeksCommandFrame, ReadersRefuseBadArgumentsBeforeTheBodyRuns) {
    GreeksFrameApp f;
    // Seeds the set, so that a later loss would show. In the raw string the doubled backslashes
    // are JSON escapes: the reader decodes them to EX\OPT\C100, the same text as the C++ literal
    // compared below.
    const auto subscribed = f.harness.call(invocation(
        "md_greeks_subscribe_symbols",
        R"({"dto":{"source":)" + std::string(kPanel) + R"(,"symbols":["EX\\OPT\\C100"]}})"));
    ASSERT_TRUE(subscribed.ok) << subscribed;
    EXPECT_EQ(subscribed.json, R"({"result":"success"})");
    ASSERT_EQ(f.held(), (SymbolSet{"EX\\OPT\\C100"}));

    struct Case {
        std::string command;
        std::string args;
        std::string refused;  // the argument the reader names
    };
    // In order: no dto, no symbols, an unknown source kind, a string for a boolean, no visible, a
    // number for a boolean, an unknown option kind. A fault nested inside dto is still reported
    // under dto, the top-level argument.
    const std::vector<Case> cases = {
        {"md_greeks_subscribe_symbols", "{}", "dto"},
        {"md_greeks_unsubscribe_symbols", R"({"dto":{"source":)" + std::string(kPanel) + "}}",
         "dto"},
        {"md_greeks_unsubscribe_symbols",
         R"({"dto":{"source":{"kind":"panel","source":"chain"},"symbols":["EX\\OPT\\C100"]}})",
         "dto"},
        {"md_greeks_set_visibility", R"({"dto":)" + std::string(kPanel) + R"(,"visible":"no"})",
         "visible"},
        {"md_greeks_set_visibility", R"({"dto":)" + std::string(kPanel) + "}", "visible"},
        {"md_surface_set_visibility", R"({"dto":)" + std::string(kPanel) + R"(,"visible":0})",
         "visible"},
        {"md_surface_unsubscribe_symbols",
         R"({"dto":{"source":)" + std::string(kPanel) +
             R"(,"items":[{"exchange":"EX","product":"OPT","optionKind":"future"}]}})",
         "dto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        const auto answer = f.harness.call(invocation(c.command, c.args));
        EXPECT_FALSE(answer.ok) << answer;
        // The error is itself a JSON string, hence the leading quote. Only the prefix is compared,
        // leaving the reader's detailed reason free to vary.
        EXPECT_TRUE(answer.json.starts_with("\"invalid args `" + c.refused + "` for command `" +
                                            c.command + "`"))
            << answer;
        // Checked after each call, since all cases share one app and a change must be pinned to
        // the call that made it.
        EXPECT_EQ(f.held(), (SymbolSet{"EX\\OPT\\C100"}));
    }
}

}  // namespace
}  // namespace ozmira_halvo::test_support::greeks_frame_tests
