// The strategy contract editor as the user meets it: a window opened on the address the opener
// writes, its page the real front end in headless Chromium, the back end in this process with the
// real worker on the VKM simulator. The form is filled and sent from the page; the create reaches
// the simulator and its contract is in the committed list, and the editor's window closes, its
// page saying so; an edit of a stored contract goes out as an update under the contract's
// original name.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "milestone_run.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "state/broker_state/strategy_contract_state.hpp"

namespace ozmira_milestone_test {
namespace {

namespace codec = ozmira_shared::codec;

constexpr const char* kStrategyListPath = "/user/strategy/contract_list";
constexpr const char* kCreatePath = "/user/strategy/contract/create";
constexpr const char* kSoybeanMealProduct = R"([
  {"contract_multiplier": 10, "exchange_name": "DCE", "gtc_enabled": true,
   "product_name": "m", "product_type": 1, "tick_size": 1, "underlying_product_name": ""}])";
constexpr const char* kUpdatePath = "/user/strategy/contract/update";
constexpr const char* kEditor = "strategy-contract-editor-0f5c2d7e-3b1a-4c8e-9d2f-6a7b8c9d0e1f";
constexpr const char* kEdit = "strategy-contract-editor-5e9a1c3b-7d2f-4a6e-8b0c-1f2e3d4c5b6a";

// Waits until the editor has loaded, then fills and sends the form of a new contract on the
// outright the window was opened with, a one-leg spread; the state it loaded into.
const char* kFillAndCreate = R"(async () => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
  let state = ''
  for (let tries = 0; tries < 1200; tries++) {
    state = document.querySelector('[data-test="strategy-contract-editor"]')
      ?.getAttribute('data-state') ?? ''
    if (state !== '' && state !== 'loading') break
    await sleep(50)
  }
  if (state !== 'ready') return { state }
  for (let tries = 0; tries < 400 && !document.querySelector('[data-test="strategy-form"]'); tries++)
    await sleep(25)
  const type = (name, value) => {
    const input = document.querySelector(`[data-test="field-${name}"]`)
    input.value = value
    input.dispatchEvent(new Event('input', { bubbles: true }))
  }
  type('contract_name', 'NEW1')
  type('contract_date', '202503')
  type('price_formula', 'p1')
  type('tick_size', '0.5')
  type('max_vol', '10')
  document.querySelector('[data-test="remove-leg"]').click()
  await sleep(50)
  document.querySelector('[data-test="strategy-form-submit"]').click()
  return { state, legs: String(document.querySelectorAll('.strategy-form-leg').length) }
})";

// Renames the stored contract in the edit window and sends it; the state the window loaded into.
const char* kRenameAndUpdate = R"(async () => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
  let state = ''
  for (let tries = 0; tries < 1200; tries++) {
    state = document.querySelector('[data-test="strategy-contract-editor"]')
      ?.getAttribute('data-state') ?? ''
    if (state !== '' && state !== 'loading') break
    await sleep(50)
  }
  if (state !== 'ready') return { state }
  for (let tries = 0; tries < 400 && !document.querySelector('[data-test="strategy-form"]'); tries++)
    await sleep(25)
  const name = document.querySelector('[data-test="field-contract_name"]')
  const loaded = name.value
  name.value = 'SPR2'
  name.dispatchEvent(new Event('input', { bubbles: true }))
  await sleep(50)
  document.querySelector('[data-test="strategy-form-submit"]').click()
  await sleep(300)
  const shown = (test) => document.querySelector(`[data-test="${test}"]`)?.textContent?.trim() ?? ''
  return { state, loaded, summary: shown('form-summary') }
})";

// Opens window `label` on `url` from the page as the opener requests it, and moves the attached
// tab to it; the failure, or empty.
std::string open_editor(MilestoneRun& run, const std::string& label, const std::string& url,
                        const std::string& before = "") {
    const std::string open =
        "async () => { " + before +
        " const reply = await window.__OZMIRA_SHELL__.invoke('open_window',"
        " { request: { label: " +
        codec::write_text(label).value_or("\"\"") +
        ", title: 'Strategy Contract', url: " + codec::write_text(url).value_or("\"\"") +
        ", width: 1200, height: 900, persistWorkspace: false } });"
        " return { reply: JSON.stringify(reply) } }";
    auto opened = run.in_page(open);
    if (!opened) return opened.error();
    const auto window_url = run.attach_url(label);
    if (window_url.empty()) return "no window: " + opened->at("reply");
    (void)run.in_page("async () => { location.assign(" +
                          codec::write_text(window_url).value_or("\"\"") + "); return {} }",
                      10s);
    return "";
}

// Runs `script` in window `label` until the page answers it.
std::map<std::string, std::string> run_in_editor(MilestoneRun& run, const std::string& label,
                                                 const char* script) {
    std::map<std::string, std::string> seen;
    EXPECT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            auto answer = run.in_window(label, script, 90s);
            if (answer) seen = *answer;
            return answer.has_value();
        },
        120s));
    return seen;
}

// The body of the last request to `path`.
std::string last_body(const SimulatedVkm& vkm, const std::string& path) {
    std::string body;
    for (const auto& request : vkm.sim.requests())
        if (request.target.find(path) != std::string::npos) body = request.body;
    return body;
}

TEST(StrategyEditorPage, ANewContractIsComposedInTheEditorWindowAndCommitted) {
    SimulatedVkm vkm;
    // As the program runs it: the pages' shell commands pass, so that the editor closes itself.
    MilestoneOptions options;
    options.shell_commands = true;
    MilestoneRun run(options);
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_TRUE(vkm.sim.set_instruments(kSoybeanMealProduct, "{}"));
    ozmira_sim::vkm::SimReply listed;
    listed.body = R"({"response_code":0,"result":{"STGroup":"G1","StrategyContracts":[]}})";
    vkm.sim.script(kStrategyListPath, listed);
    ozmira_sim::vkm::SimReply accepted;
    accepted.body = R"({"response_code":0,"result":true})";
    vkm.sim.script(kCreatePath, accepted);
    auto connected = run.sign_in_and_run_session_connect(vkm);
    ASSERT_TRUE(connected) << ozmira_shared::error::to_debug_string(connected.error());
    ASSERT_EQ(run.attach_page(), "");

    // The window that opens the editor holds the list; then the editor opens as the opener
    // builds its request, on an outright for the first leg.
    ASSERT_EQ(
        open_editor(run, kEditor, "/strategy-contract-editor?mode=create&outright=DCE%5Cm%5C202503",
                    "await window.__OZMIRA_SHELL__.invoke('strategy_contract_list', {});"),
        "");
    auto filled = run_in_editor(run, kEditor, kFillAndCreate);
    ASSERT_EQ(filled["state"], "ready");
    EXPECT_EQ(filled["legs"], "1");

    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] { return vkm.sim.request_count(kCreatePath) == 1; }, 60s));
    const auto body = last_body(vkm, kCreatePath);
    EXPECT_NE(body.find("NEW1"), std::string::npos) << body;
    EXPECT_NE(body.find("DCE"), std::string::npos) << body;

    const auto state = run.app().state<ozmira_halvo::state::broker_state::StrategyContractState>();
    std::string committed;
    EXPECT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            const auto snapshot = state->strategy_contract_list_snapshot();
            for (const auto& contract : snapshot.list.contracts)
                if (contract.contract_name == "NEW1") committed = contract.price_formula;
            return !committed.empty();
        },
        30s));
    EXPECT_EQ(committed, "p1");

    // The editor closed itself once the contract was committed; its page, still open in its tab,
    // says that the window is closed instead of showing the filled form.
    EXPECT_TRUE(ozmira_desktop_test::eventually(
        [&] { return !run.app().shell().has_window(kEditor); }, 30s));
    auto left = run_in_editor(run, kEditor, R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        let notice
        for (let tries = 0; tries < 200 && !notice; tries++) {
            notice = document.querySelector('[data-test="window-closed"]')?.innerText
            if (!notice) await sleep(50)
        }
        // Looked for again by the next try.
        if (!notice) throw new Error('no notice yet')
        return { notice: notice.split('\n')[0].trim() }
    })");
    EXPECT_EQ(left["notice"], "This window is closed");
}

TEST(StrategyEditorPage, AnEditGoesOutAsAnUpdateUnderTheOriginalName) {
    SimulatedVkm vkm;
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_TRUE(vkm.sim.set_instruments(kSoybeanMealProduct, "{}"));
    ozmira_sim::vkm::SimReply listed;
    listed.body =
        R"({"response_code":0,"result":{"STGroup":"G1","StrategyContracts":[{"ContractName":"SPR1",)"
        R"("ContractDate":"202503","PriceFormula":"p1-p2","TickSize":0.5,"MinActiveVol":1,)"
        R"("MaxVol":"10","LegContracts":[)"
        R"({"LegId":1,"ExchangeName":"DCE","ContractName":"m","ContractDate":"202503","Side":0,)"
        R"("LotsMultiplier":1,"SupportMultiplier":1,"Mode":1,"SafeDepth":-1,"ActiveRegion":"0",)"
        R"("MinMove":1,"Tolerance":-1,"TimeAL":-1,"StopAL":-1,"HedgeFlag":0},)"
        R"({"LegId":2,"ExchangeName":"DCE","ContractName":"m","ContractDate":"202505","Side":1,)"
        R"("LotsMultiplier":1,"SupportMultiplier":1,"Mode":0,"SafeDepth":-1,"ActiveRegion":"-1",)"
        R"("MinMove":1,"Tolerance":2,"TimeAL":-1,"StopAL":-1,"HedgeFlag":0}]}]}})";
    vkm.sim.script(kStrategyListPath, listed);
    ozmira_sim::vkm::SimReply accepted;
    accepted.body = R"({"response_code":0,"result":true})";
    vkm.sim.script(kUpdatePath, accepted);
    auto connected = run.sign_in_and_run_session_connect(vkm);
    ASSERT_TRUE(connected) << ozmira_shared::error::to_debug_string(connected.error());
    ASSERT_EQ(run.attach_page(), "");

    ASSERT_EQ(
        open_editor(run, kEdit,
                    "/strategy-contract-editor?mode=edit&contractName=SPR1&contractDate=202503"),
        "");
    auto edited = run_in_editor(run, kEdit, kRenameAndUpdate);
    ASSERT_EQ(edited["state"], "ready");
    EXPECT_EQ(edited["loaded"], "SPR1");
    EXPECT_EQ(edited["summary"], "") << "the stored contract passes the form's checks";

    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] { return vkm.sim.request_count(kUpdatePath) == 1; }, 60s));
    const auto body = last_body(vkm, kUpdatePath);
    EXPECT_NE(body.find("SPR1"), std::string::npos) << "the original name: " << body;
    EXPECT_NE(body.find("SPR2"), std::string::npos) << body;

    const auto state = run.app().state<ozmira_halvo::state::broker_state::StrategyContractState>();
    EXPECT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            const auto snapshot = state->strategy_contract_list_snapshot();
            for (const auto& contract : snapshot.list.contracts)
                if (contract.contract_name == "SPR2") return true;
            return false;
        },
        30s));
}

}  // namespace
}  // namespace ozmira_milestone_test
