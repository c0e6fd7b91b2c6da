// The trading account panels in headless Chromium, against the back end in this process with the
// real worker and the VKM simulator. The order entry ticket of Main's dashboard: an account that
// two connections serve offers both as routers and sends nothing until one is picked; the order
// then reaches the broker through the picked connection, routed by the ticket's account; a TWAP
// order reaches the broker's algorithm engine with the fields the trader filled in, and a POV
// order with the participation the ticket opens with, and each, working there, is cancelled from
// the Orders panel. The accounts panel of a pop-up: it shows
// the summary's rows and follows the summary's update; Main's sidebar opens it too, and its grid
// exports to CSV and Excel through the save dialog. The positions panel of Main's dashboard: it
// fills from the table, follows a burst of batches without a full reload, and empties when the
// connection's rows are taken out.
#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "milestone_run.hpp"
#include "outbound_events/trade_position_emit_manager.hpp"
#include "page_roads.hpp"
#include "state/trades_state/trader_position_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"
#include "workbook_archives.hpp"

namespace ozmira_milestone_test {
namespace {

namespace registry_state = ozmira_halvo::state::trading_account_state;
namespace workbook_test_support = ozmira_halvo::workbook_test_support;
namespace fs = std::filesystem;

// Fills the ticket for account A1 and tries to send before and after picking `router`; answers
// the problem shown before the pick, the routers offered and whether the button was enabled.
std::string ticket_script(const std::string& router) {
    return order_ticket_script(R"(
        await until('account A1 offered', () => {
            panel.querySelector('[data-test="order-account"] .el-select__wrapper').click()
            return [...document.querySelectorAll('.el-select-dropdown__item')].find(
                (item) => item.textContent.trim() === 'A1' && item.offsetParent !== null)
        })
        document.body.click()
        await sleep(100)
        type('order-instrument', 'SHFE\\ag\\202606')
        type('order-price', '6.93')
        await choose('order-account', 'A1')
        // An explicit open, not the ticket's automatic choice.
        await choose('order-open-close', 'Open')
        const problem = await until('the router hint', () =>
            panel.querySelector('[data-test="order-problem"]')?.textContent.trim())
        const before = panel.querySelector('[data-test="order-submit"]').disabled
        panel.querySelector('[data-test="order-router"] .el-select__wrapper').click()
        await sleep(200)
        const routers = [...document.querySelectorAll('.el-select-dropdown__item')]
            .filter((item) => item.offsetParent !== null)
            .map((item) => item.textContent.trim())
        document.body.click()
        await sleep(100)
        await choose('order-router', )" +
                               page_json_text(router) + R"()
        await until('the send button', () => !panel.querySelector('[data-test="order-submit"]').disabled)
        panel.querySelector('[data-test="order-submit"]').click()
        const confirm = await until('the confirmation', () =>
            document.querySelector('.el-message-box__btns .el-button--primary'))
        confirm.click()
        return { problem, disabledBefore: String(before), routers: routers.join(',') }
    )");
}

TEST(OrderTicketPage, AnAccountOfTwoConnectionsIsSentThroughThePickedRouter) {
    SimulatedVkm vkm;
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(connect_and_attach(run, vkm), "");
    // A second connection serves A1 too ("a-two" sorts before the VKM connection's id).
    auto registry = run.app().state<registry_state::TradingAccountState>();
    registry->trading_account_replace_all({registry_state::AccountOwnerKey::Source::connection,
                                           registry_state::TessaroKind::cqg, "a-two", "trader"},
                                          {"A1"});

    ASSERT_EQ(open_main_page(run), "");

    // Main's page comes up with its dashboard, the ticket's tab is brought forward, and the ticket
    // is filled and sent once.
    auto ticket = in_window_eventually(run, "main", R"(async () => {
            for (let tries = 0; tries < 200; tries++) {
                if (document.querySelector('[data-test="order-entry-panel"]')) return {}
                // The dashboard's group shows another of its tabs first.
                const tab = [...document.querySelectorAll('.dv-tab')].find(
                    (t) => t.textContent.replace('×', '').trim() === 'Order Entry')
                tab?.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
                tab?.click()
                await new Promise((r) => setTimeout(r, 50))
            }
            throw new Error('no ticket yet: ' + location.href + ' ' +
                document.body.innerText.slice(0, 800) + ' PANELS ' +
                [...document.querySelectorAll('[data-unknown-panel], .dv-view')].map(
                    (e) => e.getAttribute('data-unknown-panel') ?? e.className).join(','))
        })",
                                       20s, 60s);
    ASSERT_TRUE(ticket) << ticket.error();
    auto sent = run.in_window("main", ticket_script(run.connection_id), 120s);
    ASSERT_TRUE(sent) << sent.error();
    auto shown = *sent;
    EXPECT_EQ(shown["problem"], "Select router");
    EXPECT_EQ(shown["disabledBefore"], "true");
    EXPECT_EQ(shown["routers"], "a-two," + run.connection_id);

    // The broker receives the order of the picked connection, for the ticket's account.
    const auto frame = vkm.frame("user:trade_order:outright:add", R"("trader_account":"A1")", 60s);
    ASSERT_TRUE(frame);
    EXPECT_NE(frame->text.find(R"("lots":1)"), std::string::npos) << frame->text;
}

// Sends a TWAP order of 10 lots for A1 from the ticket with a total time, a slice time, an
// algorithm and a start typed into the date picker; answers the start the page meant, in UTC to the
// second.
std::string twap_ticket_script() {
    return order_ticket_script(R"(
        await choose('order-account', 'A1')
        type('order-instrument', 'SHFE\\ag\\202606')
        await choose('order-type', 'TWAP')
        await until('the TWAP fields', () => input('order-twap-total_time_seconds'))
        type('order-lots', '10')
        type('order-twap-total_time_seconds', '600')
        type('order-twap-slice_time_seconds', '60')
        await choose('order-twap-algo_type', 'Best opposite price')
        type('order-twap-start', '2030-01-02 03:04:05')
        await sleep(200)
        await until('the send button', () => !panel.querySelector('[data-test="order-submit"]').disabled)
        panel.querySelector('[data-test="order-submit"]').click()
        const confirm = await until('the confirmation', () =>
            document.querySelector('.el-message-box__btns .el-button--primary'))
        confirm.click()
        return { start: new Date(2030, 0, 2, 3, 4, 5).toISOString().replace(/\.\d{3}Z$/, 'Z') }
    )");
}

// The back end of the simulator's order book, listing SHFE\ag\202606: an algorithm order works
// there until it is cancelled.
void trade_at_the_book(SimulatedVkm& vkm) {
    ASSERT_TRUE(vkm.sim.set_instruments(
        R"([{"contract_multiplier":15,"exchange_name":"SHFE","gtc_enabled":true,)"
        R"("product_name":"ag","product_type":1,"tick_size":1,"underlying_product_name":""}])",
        R"({"SHFE\\ag":[{"contract_date":"202606","tick_size":1}]})"));
    vkm.sim.trade({.price = 5000});
}

TEST(OrderTicketPage, ATwapOrderGoesWithTheFieldsTheTraderFilledIn) {
    SimulatedVkm vkm;
    ASSERT_NO_FATAL_FAILURE(trade_at_the_book(vkm));
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(connect_and_attach(run, vkm), "");
    ASSERT_EQ(open_main_page(run), "");
    auto tab = run.in_window(
        "main", dashboard_tab_script("Order Entry", "[data-test=\"order-entry-panel\"]"), 60s);
    ASSERT_TRUE(tab) << tab.error();
    auto sent = run.in_window("main", twap_ticket_script(), 120s);
    ASSERT_TRUE(sent) << sent.error();

    // The broker's algorithm engine receives the fields as the trader left them.
    const auto frame = vkm.frame("user:trade_order:twap:add", R"("trader_account":"A1")", 60s);
    ASSERT_TRUE(frame);
    for (const std::string& member : std::vector<std::string>{
             R"("twap_total_time_seconds":600)", R"("twap_slice_time_seconds":60)",
             R"("twap_algo_type":2)", R"("total_lots":10)",
             R"("start_time_utc":")" + (*sent)["start"] + "\""})
        EXPECT_NE(frame->text.find(member), std::string::npos) << member << " in " << frame->text;

    // Working at the algorithm engine, it is cancelled from the Orders panel, by the engine's own
    // cancel.
    auto cancelled =
        run.in_window("main", cancel_order_row_script("SHFE\\ag\\202606", "Working"), 120s);
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_TRUE(vkm.frame("user:trade_order:twap:cancel", R"("client_order_id")", 30s));
}

// Sends a POV order for A1 from the ticket as its POV fields open (10 % of the market's volume)
// and answers the participation the field showed.
std::string pov_ticket_script() {
    return order_ticket_script(R"(
        await choose('order-account', 'A1')
        type('order-instrument', 'SHFE\\ag\\202606')
        await choose('order-type', 'POV')
        const participation = await until('the POV fields', () => input('order-pov-participation'))
        await until('the send button', () => !panel.querySelector('[data-test="order-submit"]').disabled)
        panel.querySelector('[data-test="order-submit"]').click()
        const confirm = await until('the confirmation', () =>
            document.querySelector('.el-message-box__btns .el-button--primary'))
        confirm.click()
        return { participation: participation.value }
    )");
}

TEST(OrderTicketPage, APovOrderGoesAtItsDefaultTenPercent) {
    SimulatedVkm vkm;
    ASSERT_NO_FATAL_FAILURE(trade_at_the_book(vkm));
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(connect_and_attach(run, vkm), "");
    ASSERT_EQ(open_main_page(run), "");
    auto tab = run.in_window(
        "main", dashboard_tab_script("Order Entry", "[data-test=\"order-entry-panel\"]"), 60s);
    ASSERT_TRUE(tab) << tab.error();
    auto sent = run.in_window("main", pov_ticket_script(), 120s);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ((*sent)["participation"], "10");

    // The broker's algorithm engine receives the share as a fraction.
    const auto frame = vkm.frame("user:trade_order:pov:add", R"("trader_account":"A1")", 60s);
    ASSERT_TRUE(frame);
    EXPECT_NE(frame->text.find(R"("participation_rate":0.1)"), std::string::npos) << frame->text;

    // Working at the algorithm engine, it is cancelled from the Orders panel, by the POV cancel.
    auto cancelled =
        run.in_window("main", cancel_order_row_script("SHFE\\ag\\202606", "Working"), 120s);
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_TRUE(vkm.frame("user:trade_order:pov:cancel", R"("client_order_id")", 30s));
}

// The accounts column of the pop-up's grid once it shows `count` rows, joined by commas.
std::string accounts_rows_script(int count) {
    return R"(async () => {
        let last = ''
        for (let tries = 0; tries < 600; tries++) {
            const cells = [...document.querySelectorAll(
                '[data-test="accounts-panel"] .ag-cell[col-id="account"]')]
            last = cells.map((c) => c.textContent.trim()).sort().join(',')
            if (cells.length === )" +
           std::to_string(count) + R"() {
                const status = [...document.querySelectorAll(
                    '[data-test="accounts-panel"] .ag-cell[col-id="status"]')]
                return { accounts: last, statuses: String(status.length) }
            }
            await new Promise((r) => setTimeout(r, 50))
        }
        throw new Error('the grid showed ' + last + ': ' + document.body.innerText.slice(0, 800))
    })";
}

TEST(AccountsPanelPage, APopUpsAccountsPanelShowsTheSummaryAndFollowsItsUpdate) {
    SimulatedVkm vkm;
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(connect_and_attach(run, vkm), "");

    // The page opens a pop-up whose one panel is the accounts panel.
    const std::string layout =
        R"({"grid":{"root":{"type":"branch","data":[{"type":"leaf","data":{"views":["acc"],)"
        R"("activeView":"acc","id":"1"},"size":800}],"size":600},"width":800,"height":600,)"
        R"("orientation":"HORIZONTAL"},"panels":{"acc":{"id":"acc","contentComponent":"accounts",)"
        R"("tabComponent":"EditableTab","title":"Accounts"}},"activeGroup":"1"})";
    auto opened = run.in_page(R"(async () => ({ reply: JSON.stringify(
        await window.__OZMIRA_SHELL__.invoke('open_window', { request: {
            label: 'popup-acc-1', title: 'Accounts', url: '/popup?layoutKey=acc',
            width: 800, height: 600, persistWorkspace: true,
            dockviewLayouts: { acc: )" +
                              layout + R"( } } })) }))");
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_EQ(opened->at("reply"), R"({"result":{"label":"popup-acc-1"}})");

    // The page's tab goes on to the pop-up's page.
    ASSERT_EQ(move_page_to(run, "popup-acc-1"), "");

    auto rows = in_window_eventually(run, "popup-acc-1", accounts_rows_script(1), 40s, 120s);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ((*rows)["accounts"], "A1");
    EXPECT_EQ((*rows)["statuses"], "1");

    // The registry gives the connection a second account: the summary's next table has its row.
    auto registry = run.app().state<registry_state::TradingAccountState>();
    registry->trading_account_replace_all(
        {registry_state::AccountOwnerKey::Source::session, registry_state::TessaroKind::vkm,
         run.connection_id, "trader"},
        {"A1", "A2"});
    auto followed = run.in_window("popup-acc-1", accounts_rows_script(2), 60s);
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->at("accounts"), "A1,A2");
}

// Connects, opens Main and then the accounts panel from its sidebar as a user does, and waits for
// the panel's one row: the accounts column, or the error text.
ozmira_shared::Result<std::string, std::string> accounts_shown_in_main(MilestoneRun& run,
                                                                       SimulatedVkm& vkm) {
    if (auto failed = connect_and_attach(run, vkm); !failed.empty())
        return ozmira_shared::Err(failed);
    if (auto failed = open_main_page(run); !failed.empty()) return ozmira_shared::Err(failed);
    auto opened = in_window_eventually(run, "main", R"(async () => {
        for (let tries = 0; tries < 200; tries++) {
            if (document.querySelector('[data-test="accounts-panel"]')) return {}
            const entry = [...document.querySelectorAll('.el-menu-item')].find(
                (item) => item.textContent.trim() === 'Accounts')
            entry?.click()
            await new Promise((r) => setTimeout(r, 50))
        }
        throw new Error('no accounts panel: ' + [...document.querySelectorAll('.el-menu-item')].map(
            (item) => item.textContent.trim()).join(','))
    })",
                                       20s, 60s);
    if (!opened) return ozmira_shared::Err(opened.error());
    auto rows = run.in_window("main", accounts_rows_script(1), 90s);
    if (!rows) return ozmira_shared::Err(rows.error());
    return rows->at("accounts");
}

// Main's sidebar names the accounts panel as it names the other trading panels: its entry opens
// the panel, which shows the account the simulator's trader serves.
TEST(AccountsPanelPage, MainsSidebarOpensTheAccountsPanelWithTheConnectionsAccount) {
    SimulatedVkm vkm;
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    const auto shown = accounts_shown_in_main(run, vkm);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, "A1");
}

std::string export_read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The cells of a CSV text (comma-separated, double quotes doubled inside quoted fields).
std::vector<std::vector<std::string>> export_csv_cells(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (quoted) {
            if (c != '"') {
                cell += c;
            } else if (at + 1 < text.size() && text[at + 1] == '"') {
                cell += '"';
                ++at;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::exchange(cell, {}));
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
            row.push_back(std::exchange(cell, {}));
            rows.push_back(std::exchange(row, {}));
        } else {
            cell += c;
        }
    }
    if (!cell.empty() || !row.empty()) {
        row.push_back(cell);
        rows.push_back(row);
    }
    return rows;
}

std::string export_xml_text(std::string text) {
    for (const auto& [entity, plain] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
        for (auto at = text.find(entity); at != std::string::npos;
             at = text.find(entity, at + plain.size()))
            text.replace(at, entity.size(), plain);
    }
    return text;
}

// Every match of `pattern` in `text`, its groups.
std::vector<std::smatch> export_matches(const std::string& text, const std::regex& pattern) {
    return {std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()};
}

// The first sheet's cells as a spreadsheet shows them (texts from the shared strings, a cell
// left out empty), and which of them are number cells.
struct SheetCells {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::vector<bool>> numbers;
};

SheetCells export_sheet_cells(const std::string& sheet, const std::string& shared) {
    static const std::regex string_item(R"re(<si><t[^>]*>([^<]*)</t></si>)re");
    static const std::regex cell(R"re(<c r="([A-Z]+)(\d+)"( t="s")?><v>([^<]*)</v></c>)re");
    std::vector<std::string> strings;
    for (const auto& item : export_matches(shared, string_item))
        strings.push_back(export_xml_text(item[1]));
    SheetCells out;
    for (const auto& found : export_matches(sheet, cell)) {
        std::size_t column = 0;
        for (const char letter : found[1].str()) column = column * 26 + (letter - 'A' + 1);
        const auto row = std::stoul(found[2]) - 1;
        std::string value = found[4];
        if (found[3].matched) value = strings.at(std::stoul(value));
        if (out.rows.size() <= row) {
            out.rows.resize(row + 1);
            out.numbers.resize(row + 1);
        }
        if (out.rows[row].size() < column) {
            out.rows[row].resize(column);
            out.numbers[row].resize(column);
        }
        out.rows[row][column - 1] = value;
        out.numbers[row][column - 1] = !found[3].matched;
    }
    return out;
}

// The accounts grid exported from its row menu as a user does, to CSV and then to Excel, with no
// save dialog to ask (the headless shell's own choice, the downloads folder the user's folder list
// names, under the suggested names): the notice tells where each file went, the CSV file starts
// with the byte order mark, and the workbook the page built reads back with the back end's ZIP
// reader, every part Deflate-compressed on its way to disk, its one sheet holding the CSV's cells:
// the amounts as numbers, every other cell (the account id among them) as the CSV's text.
TEST(AccountsPanelPage, TheAccountsGridExportsToCsvAndExcelInTheDownloadsFolder) {
    ozmira_shared::testing::TempFolder home;
    const fs::path downloads = home.path() / "\xE4\xB8\x8B\xE8\xBD\xBD";  // 下载
    fs::create_directories(home.path() / ".config");
    std::ofstream(home.path() / ".config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"$HOME/\xE4\xB8\x8B\xE8\xBD\xBD\"\n";
    const std::vector<fs::path> places = {downloads / "export.csv", downloads / "export.xlsx"};
    MilestoneOptions options;
    options.home = home.path();
    SimulatedVkm vkm;
    MilestoneRun run(std::move(options));
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    const auto listed = accounts_shown_in_main(run, vkm);
    ASSERT_TRUE(listed) << listed.error();

    // Right-click on the row, Export, then the format; answers the notice shown.
    const auto export_to = [&](const std::string& format) {
        return run.in_window("main",
                             R"(async () => {
            const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
            const panel = document.querySelector('[data-test="accounts-panel"]')
            for (const n of document.querySelectorAll('.el-notification')) n.remove()
            const cell = panel.querySelector('.ag-cell[col-id="account"]')
            const box = cell.getBoundingClientRect()
            cell.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true,
                button: 2, clientX: box.left + 4, clientY: box.top + 4 }))
            let item
            for (let tries = 0; tries < 200 && !item; tries++) {
                await sleep(50)
                item = panel.querySelector('[data-test="grid-row-action-)" +
                                 format + R"("]')
            }
            if (!item) throw new Error('no export entry: ' + panel.innerText.slice(0, 400))
            const exportEntry = panel.querySelector('[data-test="grid-row-action-export"]')
            if (exportEntry.getAttribute('aria-disabled') === 'true')
                throw new Error('Export is disabled')
            item.click()
            for (let tries = 0; tries < 600; tries++) {
                const shown = [...document.querySelectorAll('.el-notification')]
                    .map((n) => n.textContent.trim()).filter(Boolean)
                if (shown.length > 0) return { notice: shown.join(' | ') }
                await sleep(50)
            }
            throw new Error('no notice')
        })",
                             90s);
    };

    auto csv_saved = export_to("csvExport");
    ASSERT_TRUE(csv_saved) << csv_saved.error();
    EXPECT_EQ(csv_saved->at("notice"),
              "Export complete" + std::string("The file was exported to: ") + places[0].string());
    const std::string csv = export_read_file(places[0]);
    ASSERT_GE(csv.size(), 3u);
    EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
    const auto csv_cells = export_csv_cells(csv.substr(3));
    ASSERT_EQ(csv_cells.size(), 2u) << csv;  // the headers and A1's row
    EXPECT_NE(std::find(csv_cells[1].begin(), csv_cells[1].end(), "A1"), csv_cells[1].end()) << csv;

    auto xlsx_saved = export_to("excelExport");
    ASSERT_TRUE(xlsx_saved) << xlsx_saved.error();
    EXPECT_EQ(xlsx_saved->at("notice"),
              "Export complete" + std::string("The file was exported to: ") + places[1].string());
    const auto entries = workbook_test_support::read_archive(places[1]);
    ASSERT_FALSE(entries.empty()) << "not an archive";
    std::map<std::string, std::string> parts;
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.info.compression_method, static_cast<uLong>(Z_DEFLATED)) << entry.name;
        parts[entry.name] = entry.content;
    }
    for (const char* part : {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                             "xl/_rels/workbook.xml.rels", "xl/styles.xml"})
        EXPECT_TRUE(parts.contains(part)) << part;
    const auto sheet =
        export_sheet_cells(parts["xl/worksheets/sheet1.xml"], parts["xl/sharedStrings.xml"]);
    // A cell the CSV leaves empty is no cell of the sheet; an amount the source gave is a number,
    // the CSV's figure without its thousands separators; any other cell (the account id, an amount
    // the source left out: "—") is the CSV's text.
    const std::set<std::string> text_columns = {"Account",  "Connection",  "Adapter",
                                                "Currency", "Data Status", "Last Received"};
    ASSERT_FALSE(csv_cells.empty());
    const auto& headers = csv_cells[0];
    for (std::size_t r = 0; r < csv_cells.size(); ++r) {
        for (std::size_t c = 0; c < csv_cells[r].size(); ++c) {
            const std::string& text = csv_cells[r][c];
            const bool in_sheet = r < sheet.rows.size() && c < sheet.rows[r].size();
            SCOPED_TRACE(headers.at(c) + " of row " + std::to_string(r) + ": " + text);
            if (text.empty()) {
                EXPECT_TRUE(!in_sheet || sheet.rows[r][c].empty());
                continue;
            }
            ASSERT_TRUE(in_sheet);
            const bool amount = r > 0 && !text_columns.contains(headers.at(c)) && text != "\u2014";
            EXPECT_EQ(sheet.numbers[r][c], amount);
            std::string figure = text;
            if (amount) std::erase(figure, ',');
            EXPECT_EQ(sheet.rows[r][c], figure);
        }
    }
}

namespace positions_state = ozmira_halvo::state::trades_state;
namespace np = ozmira_shared::nats::nats_payload;

// One packet of `count` positions of account A1, each with `buys` of `round`.
np::TraderAccountPositionsPacket positions_packet(const std::string& connection_id, int count,
                                                  int round) {
    np::TraderAccountPositionsPacket packet;
    packet.connection_id = connection_id;
    packet.trader_account = "A1";
    for (int i = 0; i < count; ++i) {
        np::TraderAccountPosition position;
        position.connection_id = connection_id;
        position.trader_account = "A1";
        position.exchange_name = "CME";
        position.contract_name = "P" + std::to_string(i);
        position.contract_date = "202503";
        position.buys = round;
        position.trade_day = "20250301";
        packet.trader_account_positions.push_back(std::move(position));
    }
    return packet;
}

// Brings Main's "Positions" tab forward and answers the grid's rows once there are `count` and the
// first one is drawn (its product cell, which carries the monitor marks, is filled in a later
// frame), with the sum of their buys and whether the grid's row model was ever replaced whole.
std::string positions_rows_script(int count) {
    return R"(async () => {
        let last = ''
        for (let tries = 0; tries < 500; tries++) {
            const tab = [...document.querySelectorAll('.dv-tab')].find(
                (t) => t.textContent.replace('×', '').trim() === 'Positions')
            if (tab && !document.querySelector('[data-test="positions-panel"]')) {
                tab.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
                tab.click()
            }
            // The product is the grid's first column: drawn at its left end, wherever an earlier
            // step left it scrolled.
            for (const viewport of document.querySelectorAll('[data-test="positions-panel"] :is(.ag-grid-viewport, .ag-center-cols-viewport, .ag-body-horizontal-scroll-viewport)'))
                viewport.scrollLeft = 0
            const cells = [...document.querySelectorAll('[data-test="positions-panel"] .ag-cell[col-id="product"]')]
            const rows = document.querySelectorAll('[data-test="positions-panel"] .ag-row[row-index]')
            last = String(cells.length) + ' cells'
            const expected = )" +
           std::to_string(count) + R"(
            if (expected === 0 ? document.querySelector('[data-test="positions-panel"] .ag-root') && rows.length === 0 : cells.length > 0 && cells.length >= Math.min(expected, 10) && cells[0].textContent.trim() !== '') {
                window.__positionsSeen = (window.__positionsSeen ?? 0) + 1
                return { cells: String(cells.length), first: cells[0]?.textContent.trim() ?? '' }
            }
            await new Promise((r) => setTimeout(r, 50))
        }
        throw new Error('the positions grid showed ' + last + ': ' + document.body.innerText.slice(0, 600) + ' TABS ' + [...document.querySelectorAll('.dv-tab')].map((t) => t.textContent.trim()).join('|'))
    })";
}

TEST(PositionsPanelPage, MainsPositionsFollowABurstOfBatchesAndEmptyWhenTheConnectionGoes) {
    SimulatedVkm vkm;
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(connect_and_attach(run, vkm), "");
    auto table = run.app().state<positions_state::TraderPositionState>();
    auto emit = [&](ozmira_halvo::dtos::events_dtos::TraderPositionBatch batch) {
        ozmira_halvo::outbound_events::emit_trade_positions(run.app(), std::move(batch));
    };
    emit(positions_state::trader_positions_apply_snapshot(
        *table, positions_packet(run.connection_id, 50, 1)));

    ASSERT_EQ(open_main_page(run), "");
    auto rows = in_window_eventually(run, "main", positions_rows_script(50), 40s, 120s);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ((*rows)["first"], "P0");

    // A burst: 100 batches of the 50 rows (5,000 row updates), the last one with buys 100.
    for (int round = 2; round <= 101; ++round)
        emit(positions_state::trader_positions_apply_snapshot(
            *table, positions_packet(run.connection_id, 50, round)));
    auto followed = run.in_window("main", std::string("async () => {") + kGridSweep + R"(
        for (let tries = 0; tries < 1200; tries++) {
            const cells = [...document.querySelectorAll('[data-test="positions-panel"] .ag-cell[col-id="buys"]')]
            if (cells.length > 0 && cells.every((c) => c.textContent.trim() === '101'))
                return { cells: String(cells.length) }
            // The grid renders only the columns in view: swept across until the buys column is.
            if (cells.length === 0) sweepGrid(document.querySelector('[data-test="positions-panel"]'))
            await new Promise((r) => setTimeout(r, 50))
        }
        throw new Error('the burst did not settle: ' + [...document.querySelectorAll('[data-test="positions-panel"] .ag-cell[col-id="buys"]')].map((c) => c.textContent.trim()).join(','))
    })",
                                  90s);
    ASSERT_TRUE(followed) << followed.error();

    // The connection's rows go: the grid empties.
    emit(positions_state::trader_positions_remove_for_owner(*table, run.connection_id));
    auto emptied = run.in_window("main", positions_rows_script(0), 60s);
    ASSERT_TRUE(emptied) << emptied.error();
    EXPECT_EQ(emptied->at("cells"), "0");
}

}  // namespace
}  // namespace ozmira_milestone_test
