// The spreader builder in two pop-up windows of the real front end, each in a window of headless
// Chromium, against the back end in this process with the real worker on the VKM simulator: a
// delete confirmed in one window reaches the simulator with the contract's source key and the
// revision shown, and both windows' caches follow the committed list; an export lands at the place
// the headless shell's stand-in for the save dialog answers, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "milestone_run.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/monitoring/monitor_state.hpp"

namespace ozmira_milestone_test {
namespace {

namespace fs = std::filesystem;

// Both routes are scripted on the simulator in SetUp. The delete test also counts and picks out
// requests by the second one; neither path is contained in the other, so a list request is never
// taken for a delete.
constexpr const char* kSpreaderListPath = "/user/strategy/contract_list";
constexpr const char* kSpreaderDeletePath = "/user/strategy/contract/delete";

// The leg is built by pasting text into JSON with nothing escaped, so `contract` must hold no
// quote or backslash. spreader_leg(1, "m", 0) gives leg 1 on DCE m 202503 with Mode 0. The fixed
// values come back under snake_case names in the export test's expected file ("SafeDepth":-1 as
// "safe_depth": -1), so a change here needs the same change there.
std::string spreader_leg(int leg_id, const std::string& contract, int mode) {
    return R"({"LegId":)" + std::to_string(leg_id) + R"(,"ExchangeName":"DCE","ContractName":")" +
           contract +
           R"(","ContractDate":"202503","Side":0,)"
           R"("LotsMultiplier":1,"SupportMultiplier":1,"Mode":)" +
           std::to_string(mode) +
           R"(,"SafeDepth":-1,"ActiveRegion":"0",)"
           R"("MinMove":1,"Tolerance":2,"TimeAL":-1,"StopAL":-1,"HedgeFlag":0})";
}

// A spread of one passive leg on DCE m, or with `active_leg` a first, active leg on DCE y before
// it (a strategy whose monitor has a leg of each role).
std::string spreader_contract(const std::string& name, bool active_leg = false) {
    // The active leg brings its own comma, so the array stays valid JSON with one leg or two: SPR1
    // gets legs 2 (y, Mode 1) and 1 (m, Mode 0), SPR2 just leg 1. MaxVol is text while TickSize is
    // a number, and the export is expected to keep that difference.
    return R"({"ContractName":")" + name +
           R"(","ContractDate":"202503","PriceFormula":"p1-p2","TickSize":0.5,"MinActiveVol":1,)"
           R"("MaxVol":"10","LegContracts":[)" +
           (active_leg ? spreader_leg(2, "y", 1) + "," : std::string()) + spreader_leg(1, "m", 0) +
           "]}";
}

// A pop-up whose one panel is the spreader builder.
std::string open_spreader_popup(const std::string& label) {
    // The panel id "sb" has to agree in the leaf's views, its activeView and the panels map, and
    // the leaf's id "1" with activeGroup. The grid's 1000 by 700 repeats the window size asked for
    // below.
    const std::string layout =
        R"({"grid":{"root":{"type":"branch","data":[{"type":"leaf","data":{"views":["sb"],)"
        R"("activeView":"sb","id":"1"},"size":1000}],"size":700},"width":1000,"height":700,)"
        R"("orientation":"HORIZONTAL"},"panels":{"sb":{"id":"sb","contentComponent":)"
        R"("spreaderbuilder","tabComponent":"EditableTab","title":"Spreader Builder"}},)"
        R"("activeGroup":"1"})";
    // The layout is pasted unquoted, since JSON text is also a valid JavaScript object literal.
    // The key in the url and the key in dockviewLayouts are both built as sb- plus the label and
    // must stay equal, as the first refers to the second. The label sits inside single quotes, so
    // it must hold none. The reply is turned into text for SetUp to compare whole.
    return R"(async () => ({ reply: JSON.stringify(
        await window.__OZMIRA_SHELL__.invoke('open_window', { request: {
            label: ')" +
           label + R"(', title: 'Spreader Builder', url: '/popup?layoutKey=sb-)" + label +
           R"(', width: 1000, height: 700, persistWorkspace: false,
            dockviewLayouts: { 'sb-)" +
           label + "': " + layout + " } } })) })";
}

// This text opens the body of an async function, before a test's own steps. `until` looks up to
// 600 times, 50 ms apart, so about 30 seconds, then throws with up to 800 characters of what the
// panel showed. `names` sorts, so the grid's own order does not matter, and a row whose name cell
// is not drawn counts as '?', which keeps an exact comparison waiting. `check` clicks just an
// unchecked box, because a click on a checked one would clear it.
constexpr const char* kSpreaderHelpers = R"(
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
    const panel = () => document.querySelector('[data-test="spreader-builder-panel"]')
    const names = () => [...(panel()?.querySelectorAll('.ag-row[row-index]') ?? [])]
        .map((row) => row.querySelector('.ag-cell[col-id="name"]')?.textContent.trim() ?? '?')
        .sort().join(',')
    const until = async (what, find) => {
        for (let tries = 0; tries < 600; tries++) {
            const found = find()
            if (found) return found
            await sleep(50)
        }
        throw new Error('never ' + what + ': ' + (panel()?.innerText ?? document.body.innerText).slice(0, 800))
    }
    const rowOf = (name) => [...panel().querySelectorAll('.ag-row[row-index]')].find(
        (row) => row.querySelector('.ag-cell[col-id="name"]')?.textContent.trim() === name)
    const check = async (name) => {
        const box = await until('a check box for ' + name,
            () => rowOf(name)?.querySelector('input[type="checkbox"]'))
        if (!box.checked) box.click()
    }
    const button = (test) => document.querySelector(`[data-test="${test}"]`)
    // Checks `name` until the button `test` is enabled: a list shown again (another window's load
    // of the same revision) clears the checks, and the row is then checked again.
    const checkUntilEnabled = async (name, test) => {
        await check(name)
        await until(test + ' enabled', () => {
            const box = rowOf(name)?.querySelector('input[type="checkbox"]')
            if (box && !box.checked) box.click()
            return !button(test).disabled
        })
    }
)";

// Answers once the window's spreader builder lists exactly `expected` (names, sorted).
std::string spreader_rows_script(const std::string& expected) {
    // `expected` is compared as one string, so it must be sorted and joined by commas without
    // spaces, as in "SPR1,SPR2"; an extra row keeps the script waiting just as a missing one does.
    // The revision returned is the panel's attribute, as text.
    return std::string("async () => {") + kSpreaderHelpers + R"(
        await until('the rows )" +
           expected + R"(', () => names() === ')" + expected + R"(')
        return { revision: panel().getAttribute('data-revision') }
    })";
}

// Binary mode keeps line endings as they are on disk, which a byte for byte comparison needs. A
// file that cannot be opened gives an empty string, not an error.
std::string spreader_file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets its own simulator, folder and program, with two pop-ups open on the same two
// strategies. The tests act in one window and read the result in both, or in the file written.
class SpreaderBuilderPage : public ::testing::Test {
protected:
    void SetUp() override {
        MilestoneOptions options;
        // The answer is the same path whatever the argument. The lambda reads export_target
        // through `this` when it is called, so the fixture's members must still be alive while the
        // program runs.
        options.save_place = [this](const std::string&) {
            return std::optional<fs::path>(export_target);
        };
        run = std::make_unique<MilestoneRun>(std::move(options));
        // The skip is decided before failure() is looked at, so a machine that cannot run the
        // milestone is reported as skipped and not as failed. A skip or a failed ASSERT in SetUp
        // also keeps the test body from running.
        if (const auto why = milestone_skip_reason(*run); !why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(run->failure(), "");
        // The replies are scripted before the program connects, so the first list it can load
        // already holds both strategies. STGroup is the G1 that the monitor dialog later shows
        // beside the strategy's key.
        ozmira_sim::vkm::SimReply listed;
        listed.body = R"({"response_code":0,"result":{"STGroup":"G1","StrategyContracts":[)" +
                      spreader_contract("SPR1", true) + "," + spreader_contract("SPR2") + "]}}";
        vkm.sim.script(kSpreaderListPath, listed);
        ozmira_sim::vkm::SimReply accepted;
        accepted.body = R"({"response_code":0,"result":true})";
        vkm.sim.script(kSpreaderDeletePath, accepted);
        ASSERT_EQ(connect_and_attach(*run, vkm), "");
        // A delete retires the contracts' monitoring rules: the monitoring serves this session.
        const auto& app = run->app();
        auto login = ozmira_halvo::state::auth_state::require_login(
            *app.state<ozmira_halvo::state::auth_state::SessionState>());
        ASSERT_TRUE(login);
        auto monitor = app.state<ozmira_halvo::state::monitoring::MonitorState>();
        // The generation returned for this login is what hydrate_rules is called with, so binding
        // has to come first. The rules handed over are empty, which is why the monitor test finds
        // "Add monitor" on its strategies.
        const auto generation = monitor->bind_session({login->first, login->second});
        ASSERT_TRUE(monitor->hydrate_rules(generation, {}));

        // The whole reply is compared, so an answer of any other shape fails here and not later as
        // a window that never appears. For spread-a it is {"result":{"label":"spread-a"}}.
        for (const char* label : {"spread-a", "spread-b"}) {
            auto opened = run->in_page(open_spreader_popup(label));
            ASSERT_TRUE(opened) << opened.error();
            ASSERT_EQ(opened->at("reply"),
                      std::string(R"({"result":{"label":")") + label + R"("}})");
        }
        // Moving the page comes after the loop, because both open_window calls are made from the
        // page as it was before.
        ASSERT_EQ(move_page_to(*run, "spread-a"), "");
        ASSERT_EQ(run->attach_window("spread-b"), "");
    }

    // A try may take 40 seconds, longer than the 30 or so that `until` polls, so a failure can
    // carry the script's own message with the panel's text. The check is an EXPECT because a
    // function that returns a value cannot use ASSERT. On failure the map is empty, and
    // at("revision") on it throws.
    std::map<std::string, std::string> rows_in(const std::string& label,
                                               const std::string& expected) {
        auto rows = in_window_eventually(*run, label, spreader_rows_script(expected), 40s, 120s);
        EXPECT_TRUE(rows) << label << ": " << rows.error();
        return rows ? *rows : std::map<std::string, std::string>{};
    }

    SimulatedVkm vkm;
    ozmira_shared::testing::TempFolder folder;
    // Built from `folder`, so it must be declared after it. The "chosen" folder does not exist
    // until the export test creates it.
    fs::path export_target = folder.path() / "chosen" / "strategies backup.json";
    // Declared last and so destroyed first, while the simulator, the folder and the path its
    // save_place callback reads still exist.
    std::unique_ptr<MilestoneRun> run;
};

TEST_F(SpreaderBuilderPage, ADeleteConfirmedInOneWindowIsSentAndBothWindowsFollow) {
    // The revision before the delete is kept for the comparison at the end. Waiting for spread-b
    // as well means it held the old list, so its later change shows an update and not a first
    // load.
    const auto shown = rows_in("spread-a", "SPR1,SPR2");
    rows_in("spread-b", "SPR1,SPR2");

    // The confirmation's text is read before OK is clicked, since the dialog may be gone
    // afterwards.
    auto deleted = run->in_window("spread-a", std::string("async () => {") + kSpreaderHelpers + R"(
        await checkUntilEnabled('SPR1', 'spreader-delete')
        button('spreader-delete').click()
        const text = await until('the confirmation', () =>
            document.querySelector('[data-test="spreader-delete-text"]')?.textContent.trim())
        button('spreader-delete-ok').click()
        return { text }
    })");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(deleted->at("text"),
              "Delete STRATEGY\\SPR1\\202503 and its linked monitoring rules? This cannot be "
              "undone. Alert history will be kept.");

    // The click returns before the request has travelled through the back end, so the count is
    // polled.
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] { return vkm.sim.request_count(kSpreaderDeletePath) == 1; }, 60s));
    // The body must name SPR1 and not SPR2, which shows that the checked row alone was sent. The
    // path is searched for within the target, so anything around it does not matter.
    std::string body;
    for (const auto& request : vkm.sim.requests())
        if (request.target.find(kSpreaderDeletePath) != std::string::npos) body = request.body;
    EXPECT_NE(body.find("SPR1"), std::string::npos) << body;
    EXPECT_EQ(body.find("SPR2"), std::string::npos) << body;

    const auto after_a = rows_in("spread-a", "SPR2");
    const auto after_b = rows_in("spread-b", "SPR2");
    ASSERT_FALSE(shown.empty());
    // Revisions are compared as numbers: as text, "10" would sort before "9". The second window
    // must reach the very same revision, not just the same rows.
    EXPECT_GT(std::stoull(after_a.at("revision")), std::stoull(shown.at("revision")));
    EXPECT_EQ(after_b.at("revision"), after_a.at("revision"));
}

TEST_F(SpreaderBuilderPage, AnExportLandsAtTheChosenPlaceByteForByte) {
    fs::create_directories(export_target.parent_path());
    rows_in("spread-a", "SPR1,SPR2");
    auto exported = run->in_window("spread-a", std::string("async () => {") + kSpreaderHelpers + R"(
        await checkUntilEnabled('SPR2', 'spreader-export')
        button('spreader-export').click()
        const notice = await until('the notification', () =>
            [...document.querySelectorAll('.el-notification')].map((n) => n.textContent.trim())
                .find((text) => text.startsWith('Exported')))
        return { notice }
    })");
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_EQ(exported->at("notice"), "Exported strategies (1)");
    // SPR2 was built without an active leg, hence the single entry in leg_contracts. The
    // comparison covers the two-space indent, the key order and the absence of a newline after the
    // last brace. Reading the file here relies on the notice appearing after the file is written.
    EXPECT_EQ(spreader_file_text(export_target), R"({
  "kind": "ozmira-halvo-strategies",
  "version": 1,
  "strategies": [
    {
      "contract_name": "SPR2",
      "contract_date": "202503",
      "price_formula": "p1-p2",
      "tick_size": 0.5,
      "min_active_vol": 1,
      "max_vol": "10",
      "leg_contracts": [
        {
          "leg_id": 1,
          "exchange_name": "DCE",
          "contract_name": "m",
          "contract_date": "202503",
          "side": 0,
          "lots_multiplier": 1,
          "support_multiplier": 1,
          "mode": 0,
          "safe_depth": -1,
          "active_region": "0",
          "min_move": 1,
          "tolerance": 2,
          "time_al": -1,
          "stop_al": -1,
          "hedge_flag": 0
        }
      ]
    }
  ]
})");
}

// `monitorCell(name)`: the monitor cell of strategy `name`'s row, or null; the grid draws only the
// columns in view, so the row is found by its name, then the grid scrolled until its cell is drawn.
constexpr const char* kMonitorCellHelper = R"(
    const monitorCell = (name) => {
        const scroll = (left) => {
            for (const viewport of panel().querySelectorAll('.ag-center-cols-viewport, .ag-body-horizontal-scroll-viewport'))
                viewport.scrollLeft = left
        }
        const drawn = (index) => [...panel().querySelectorAll('.ag-row[row-index="' + index + '"]')]
            .map((row) => row.querySelector('[data-test="strategy-monitor-cell"]')).find(Boolean) ?? null
        if (!rowOf(name)) scroll(0)
        const index = rowOf(name)?.getAttribute('row-index')
        if (index === undefined) return null
        const cell = drawn(index)
        if (cell) return cell
        scroll(100000)
        return drawn(index)
    }
)";

// The monitor tooltip of a strategy's cell in the list, once it reads `wanted`.
std::string monitor_cell_script(const std::string& name, const std::string& wanted) {
    // When the wanted text never comes, the script returns the last tooltip read and does not
    // throw, so callers must compare the tooltip themselves; their failure then shows what the
    // cell said. A cell that is not drawn reads as an empty string and is tried again.
    return std::string("async () => {") + kSpreaderHelpers + kMonitorCellHelper + R"(
        let last = ''
        for (let tries = 0; tries < 600; tries++) {
            last = monitorCell(')" +
           name + R"(')?.getAttribute('aria-label') ?? ''
            if (last === ')" +
           wanted + R"(') return { tooltip: last }
            await sleep(50)
        }
        return { tooltip: last }
    })";
}

TEST_F(SpreaderBuilderPage, AStrategysMonitorIsAddedFromItsCellAndListedUnderTheSelectedStrategy) {
    rows_in("spread-a", "SPR1,SPR2");
    rows_in("spread-b", "SPR1,SPR2");
    auto before = run->in_window("spread-b", monitor_cell_script("SPR1", "Add monitor"), 60s);
    ASSERT_TRUE(before) << before.error();
    ASSERT_EQ(before->at("tooltip"), "Add monitor");

    // The cell opens the strategy's monitor: a new rule on the strategy with a leg of each role.
    auto saved = run->in_window(
        "spread-b", std::string("async () => {") + kSpreaderHelpers + kMonitorCellHelper + R"(
        ;(await until('the monitor cell', () => monitorCell('SPR1'))).click()
        // The dialog whose editor is drawn (the panel holds others, closed); the name's input
        // carries the field's test name itself.
        const nameInput = await until('the name', () => document.querySelector(
            '[data-test="monitor-rule-dialog"] input[data-test="monitor-editor-name"]'))
        const dialog = nameInput.closest('[data-test="monitor-rule-dialog"]')
        const title = dialog.querySelector('.el-dialog__title')?.textContent.trim() ?? ''
        const name = nameInput.value
        const strategy = dialog.querySelector('[data-test="monitor-editor-strategy"]')?.textContent.trim() ?? ''
        const save = await until('Save enabled', () => {
            const b = dialog.querySelector('[data-test="monitor-editor-save"]')
            return b && !b.disabled ? b : null
        })
        save.click()
        await until('the dialog closed', () => !dialog.offsetParent)
        return { title, name, strategy }
    })",
        120s);
    ASSERT_TRUE(saved) << saved.error();
    // The script types nothing into the dialog, so these are the values it was opened with: the
    // rule takes the strategy's name, and the strategy is shown by its key and its group.
    EXPECT_EQ(saved->at("title"), "Strategy monitoring");
    EXPECT_EQ(saved->at("name"), "SPR1");
    EXPECT_EQ(saved->at("strategy"), "STRATEGY\\SPR1\\202503 · G1");

    // Both windows' cells follow the saved rule.
    for (const char* label : {"spread-a", "spread-b"}) {
        // The rule was saved from spread-b, so spread-a can show it only if the change reaches the
        // other window. "1/1" is one enabled rule out of one.
        auto after =
            run->in_window(label, monitor_cell_script("SPR1", "Edit monitor · 1/1 enabled"), 60s);
        ASSERT_TRUE(after) << label << ": " << after.error();
        EXPECT_EQ(after->at("tooltip"), "Edit monitor · 1/1 enabled") << label;
    }
    // The neighbouring row must keep its tooltip, which shows the rule was tied to SPR1 alone.
    auto other = run->in_window("spread-b", monitor_cell_script("SPR2", "Add monitor"), 60s);
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(other->at("tooltip"), "Add monitor");

    // Selecting the strategy lists its monitor under it.
    auto listed = run->in_window("spread-a", std::string("async () => {") + kSpreaderHelpers + R"(
        for (const viewport of panel().querySelectorAll('.ag-center-cols-viewport, .ag-body-horizontal-scroll-viewport'))
            viewport.scrollLeft = 0
        ;(await until('the SPR1 name', () => rowOf('SPR1')?.querySelector('.ag-cell[col-id="name"]'))).click()
        const details = await until('the details', () => document.querySelector('[data-test="strategy-monitor-details"]'))
        const name = await until('its monitor', () => [...details.querySelectorAll('.ag-cell[col-id="name"]')]
            .map((c) => c.textContent.trim()).find((text) => text !== ''))
        return { name }
    })",
                                 60s);
    ASSERT_TRUE(listed) << listed.error();
    // The name is looked up inside the details element, so it is the listed rule's and not the
    // strategy row's, though both read SPR1.
    EXPECT_EQ(listed->at("name"), "SPR1");

    // The rule is the strategy's, in the signed-in user's rules file.
    std::string rules;
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            // The config folder is a sibling two levels above the data folder: /x/a/b leads to
            // /x/config. It is searched recursively, so the test need not know which subfolder
            // belongs to the user. The search repeats because the file may be written after the
            // dialog closes.
            const auto config = run->data_folder().parent_path().parent_path() / "config";
            for (const auto& entry : fs::recursive_directory_iterator(config))
                if (entry.path().filename() == "monitor-rules.json")
                    rules = spreader_file_text(entry.path());
            return rules.find(R"(STRATEGY\\SPR1\\202503)") != std::string::npos;
        },
        30s))
        << rules;
}

}  // namespace
}  // namespace ozmira_milestone_test
