// The trading account registry as a page of the real front end sees it, in headless Chromium,
// against the back end in this process with the real worker and the VKM simulator: the broker
// login fills the registry, `list_trading_accounts` lists it, and an order whose account two
// connections serve, sent without naming one, is refused rather than guessed.
#include <gtest/gtest.h>

#include <string>

#include "milestone_run.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_milestone_test {
namespace {

namespace registry_state = ozmira_halvo::state::trading_account_state;

// Invokes `command` with the JSON `args` and gives back the reply as JSON text, or a refusal as
// "refused <code> <key>".
std::string account_page_call(const std::string& command, const std::string& args) {
    return "async () => { try { return { reply: JSON.stringify(await "
           "window.__OZMIRA_SHELL__.invoke('" +
           command + "', " + args +
           ")) } } catch (e) { return { reply: 'refused ' + (typeof e === 'object' && e !== null "
           "? e.errorCode + ' ' + e.errorKey : JSON.stringify(e)) } } }";
}

TEST(TradingAccountsPage, TheLoginFillsTheRegistryThePageListsItAndAnAmbiguousOrderIsRefused) {
    SimulatedVkm vkm;
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(connect_and_attach(run, vkm), "");

    auto registry = run.app().state<registry_state::TradingAccountState>();
    const auto revision = registry->trading_account_get();
    auto listed = run.in_page(account_page_call("list_trading_accounts", "{}"));
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->at("reply"), R"({"result":{"revision":)" + std::to_string(revision) +
                                       R"(,"merged_accounts":["A1"],"accounts_by_connection":{")" +
                                       run.connection_id + R"(":{"trader":["A1"]}}}})");

    // A second connection serves A1 too.
    registry->trading_account_replace_all({registry_state::AccountOwnerKey::Source::connection,
                                           registry_state::TessaroKind::cqg, "cqg-two", "trader"},
                                          {"A1"});
    const std::string add =
        R"({ orderRequest: { action: { action_type: 'add', payload: { trader_account: 'A1',)"
        R"( exchange_name: 'SHFE', contract_name: 'ag', contract_date: '202606',)"
        R"( order_type: 'limit', time_in_force: 'day', order_side: 'buy', lots: 1, price1: 6.93,)"
        R"( open_close: 'open', hedge_flag: 'speculate', client_order_id: 'TWO-1',)"
        R"( is_fixed_price: false } } } })";
    auto refused = run.in_page(account_page_call("outright_order_ops", add));
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->at("reply"), "refused IN0001 IN0001.runtimeAdapterUnavailable");
    listed = run.in_page(account_page_call("list_trading_accounts", "{}"));
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_NE(listed->at("reply").find(R"("cqg-two":{"trader":["A1"]})"), std::string::npos)
        << listed->at("reply");
}

}  // namespace
}  // namespace ozmira_milestone_test
