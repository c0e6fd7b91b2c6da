// The strategy contract list as a page of the real front end asks for it, in headless Chromium,
// against the back end in this process with the real worker connected to the VKM simulator: the
// first call fetches the back end's list, an unforced one then answers from the cache without
// asking the back end, a forced one asks again; every answer also reaches the page on
// "frontend:strategy-contracts", a refused call's none. A create from the page commits the
// worker's contract and is heard the same way; an update that renames is heard with its rename.
#include <gtest/gtest.h>

#include "milestone_run.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_milestone_test {
namespace {

// The page keeps the list of every push it hears.
const char* kListenToContracts = R"(async () => {
  window.__contracts = []
  window.__OZMIRA_SHELL__.listen('frontend:strategy-contracts',
    (event) => window.__contracts.push(JSON.stringify(event.payload)))
  return {}
})";

// Calls the command with `args` and gives back the reply (or "refused: " and the refusal).
std::string list_page_call(const std::string& args) {
    return "async () => { let reply; try { reply = JSON.stringify(await window.__OZMIRA_SHELL__"
           ".invoke('strategy_contract_list', " +
           args +
           ")) } catch (e) { reply = 'refused: ' + (typeof e === 'string' ? e : "
           "JSON.stringify(e)) } return { reply } }";
}

ozmira_sim::vkm::SimReply contract_list_reply(const std::string& name) {
    ozmira_sim::vkm::SimReply reply;
    reply.body = R"({"response_code":0,"result":{"STGroup":"G1","StrategyContracts":[{)"
                 R"("ContractName":")" +
                 name +
                 R"(","ContractDate":"202501","PriceFormula":"p1 - p2","TickSize":0.5,)"
                 R"("MinActiveVol":5,"MaxVol":"10","LegContracts":[]}]}})";
    return reply;
}

// How many pushes the page heard, and the last one.
const char* kHeardPushes = R"(async () => ({
  pushes: String(window.__contracts.length),
  last: window.__contracts.length ? window.__contracts[window.__contracts.length - 1] : ''
}))";

constexpr const char* kListPath = "/user/strategy/contract_list";

TEST(StrategyContractsPage, ThePageGetsTheCachedOrAFreshListAndHearsEachAnswer) {
    SimulatedVkm vkm;
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    vkm.sim.script(kListPath, contract_list_reply("SPR1"));
    auto connected = run.sign_in_and_run_session_connect(vkm);
    ASSERT_TRUE(connected) << ozmira_shared::error::to_debug_string(connected.error());
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_TRUE(run.in_page(kListenToContracts));

    struct Step {
        const char* name;
        std::string args;
        std::string served;   // what the back end answers from this step on
        std::string holds;    // in the reply, and in the push it brings
        std::size_t fetches;  // the back end's list requests the step made
        bool pushed;
    };
    const Step steps[] = {
        {"a first call fetches", "{}", "SPR1", R"("contract_name":"SPR1")", 1, true},
        // The back end changed its list; the cache answers what it holds, and tells it again.
        {"an unforced call answers the cache", R"({"force":false})", "SPR2",
         R"("contract_name":"SPR1")", 0, true},
        {"a forced call fetches again", R"({"force":true})", "SPR2", R"("contract_name":"SPR2")", 1,
         true},
        {"a force that is no boolean is refused", R"({"force":"yes"})", "SPR2",
         "refused: invalid args `force` for command `strategy_contract_list`", 0, false},
    };
    std::size_t pushes = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        vkm.sim.script(kListPath, contract_list_reply(step.served));
        const auto fetched_before = vkm.sim.request_count(kListPath);
        auto seen = run.in_page(list_page_call(step.args));
        ASSERT_TRUE(seen) << seen.error();
        EXPECT_NE(seen->at("reply").find(step.holds), std::string::npos) << seen->at("reply");
        EXPECT_EQ(vkm.sim.request_count(kListPath) - fetched_before, step.fetches);
        if (!step.pushed) continue;
        // The push may reach the page a moment after the reply.
        ++pushes;
        std::string last;
        EXPECT_TRUE(ozmira_desktop_test::eventually(
            [&] {
                auto heard = run.in_page(kHeardPushes);
                if (!heard || heard->at("pushes") != std::to_string(pushes)) return false;
                last = heard->at("last");
                return true;
            },
            30s));
        EXPECT_NE(last.find(step.holds), std::string::npos) << last;
    }
    auto heard = run.in_page(kHeardPushes);
    ASSERT_TRUE(heard) << heard.error();
    EXPECT_EQ(heard->at("pushes"), std::to_string(pushes)) << "the refused call pushed nothing";
}

// A create from the page: the program sends it to the real worker, which posts it to the back end;
// the reply holds the committed list with the new contract, and the page hears that list too.
TEST(StrategyContractsPage, ACreateFromThePageCommitsAndIsHeard) {
    SimulatedVkm vkm;
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    vkm.sim.script(kListPath, contract_list_reply("SPR1"));
    ozmira_sim::vkm::SimReply accepted;
    accepted.body = R"({"response_code":0,"result":true})";
    constexpr const char* kCreatePath = "/user/strategy/contract/create";
    vkm.sim.script(kCreatePath, accepted);
    auto connected = run.sign_in_and_run_session_connect(vkm);
    ASSERT_TRUE(connected) << ozmira_shared::error::to_debug_string(connected.error());
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_TRUE(run.in_page(kListenToContracts));
    // A create needs a list that was read.
    ASSERT_TRUE(run.in_page(list_page_call("{}")));

    const std::string create =
        R"(async () => { let reply; try { reply = JSON.stringify(await window.__OZMIRA_SHELL__)"
        R"(.invoke('strategy_contract_create', { contract: {)"
        R"(contract_name: 'NEW1', contract_date: '202503', price_formula: 'p1 - p2',)"
        R"(tick_size: 0.5, min_active_vol: 1, max_vol: '10', leg_contracts: [)"
        R"({ leg_id: 1, exchange_name: 'CME', contract_name: 'ZC', contract_date: '202503',)"
        R"(side: 0, lots_multiplier: 1, support_multiplier: -1, mode: 0, safe_depth: 0,)"
        R"(active_region: '-1', min_move: 1, tolerance: 0, time_al: 0, stop_al: 0,)"
        R"(hedge_flag: 0 }] } })) } catch (e) { reply = 'refused: ' + JSON.stringify(e) })"
        R"( return { reply } })";
    auto seen = run.in_page(create);
    ASSERT_TRUE(seen) << seen.error();
    const auto& reply = seen->at("reply");
    EXPECT_NE(reply.find(R"("contract_name":"SPR1")"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"("contract_name":"NEW1")"), std::string::npos) << reply;
    EXPECT_EQ(vkm.sim.request_count(kCreatePath), 1u);
    std::string last;
    EXPECT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            auto heard = run.in_page(kHeardPushes);
            if (!heard) return false;
            last = heard->at("last");
            return last.find(R"("contract_name":"NEW1")") != std::string::npos;
        },
        30s))
        << last;
    EXPECT_NE(last.find(R"("kind":"strategy-contracts-committed")"), std::string::npos) << last;
}

// An update from the page that renames the contract: the reply and the push carry the list with
// the new name, the push the rename from the old source key to the new one.
TEST(StrategyContractsPage, AnUpdateThatRenamesIsHeardWithItsRename) {
    SimulatedVkm vkm;
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    vkm.sim.script(kListPath, contract_list_reply("SPR1"));
    ozmira_sim::vkm::SimReply accepted;
    accepted.body = R"({"response_code":0,"result":true})";
    constexpr const char* kUpdatePath = "/user/strategy/contract/update";
    vkm.sim.script(kUpdatePath, accepted);
    auto connected = run.sign_in_and_run_session_connect(vkm);
    ASSERT_TRUE(connected) << ozmira_shared::error::to_debug_string(connected.error());
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_TRUE(run.in_page(kListenToContracts));
    auto listed = run.in_page(list_page_call("{}"));
    ASSERT_TRUE(listed) << listed.error();
    const auto revision_at = listed->at("reply").find(R"("revision":)");
    ASSERT_NE(revision_at, std::string::npos) << listed->at("reply");
    const auto revision = std::stoull(listed->at("reply").substr(revision_at + 11));

    const std::string update =
        R"(async () => { let reply; try { reply = JSON.stringify(await window.__OZMIRA_SHELL__)"
        R"(.invoke('strategy_contract_update', { originalContractName: 'SPR1',)"
        R"( originalContractDate: '202501', expectedRevision: )" +
        std::to_string(revision) +
        R"(, modifiedStrategyContract: {)"
        R"(contract_name: 'SPR1X', contract_date: '202501', price_formula: 'p1 - p2',)"
        R"(tick_size: 0.5, min_active_vol: 5, max_vol: '10', leg_contracts: [)"
        R"({ leg_id: 1, exchange_name: 'CME', contract_name: 'ZC', contract_date: '202503',)"
        R"(side: 0, lots_multiplier: 1, support_multiplier: -1, mode: 0, safe_depth: 0,)"
        R"(active_region: '-1', min_move: 1, tolerance: 0, time_al: 0, stop_al: 0,)"
        R"(hedge_flag: 0 }] } })) } catch (e) { reply = 'refused: ' + JSON.stringify(e) })"
        R"( return { reply } })";
    auto seen = run.in_page(update);
    ASSERT_TRUE(seen) << seen.error();
    const auto& reply = seen->at("reply");
    EXPECT_NE(reply.find(R"("contract_name":"SPR1X")"), std::string::npos) << reply;
    EXPECT_EQ(reply.find(R"("contract_name":"SPR1")"), std::string::npos) << reply;
    EXPECT_EQ(vkm.sim.request_count(kUpdatePath), 1u);
    std::string last;
    EXPECT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            auto heard = run.in_page(kHeardPushes);
            if (!heard) return false;
            last = heard->at("last");
            return last.find(R"("contract_name":"SPR1X")") != std::string::npos;
        },
        30s))
        << last;
    EXPECT_NE(
        last.find(
            R"("rename":{"new_key":"STRATEGY\\SPR1X\\202501","old_key":"STRATEGY\\SPR1\\202501"})"),
        std::string::npos)
        << last;
}

}  // namespace
}  // namespace ozmira_milestone_test
