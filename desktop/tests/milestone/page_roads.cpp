#include "page_roads.hpp"

#include <unistd.h>

#include <fstream>

#include "ozmira_shared/codec/api.hpp"

namespace ozmira_milestone_test {

namespace proc = ozmira_shared::platform::process;

std::string VkmSimProcess::start(const std::filesystem::path& scenario) {
    proc::ProcessSpec spec;
    spec.program = OZMIRA_VKM_SIM_PROGRAM;
    spec.args = {scenario.string()};
    // It serves until its standard input closes: the pipe stays open until the kill.
    spec.standard_input = proc::Stdio::pipe();
    spec.standard_output = proc::Stdio::pipe();
    spec.standard_error = proc::Stdio::inherit();
    auto child = proc::spawn(spec);
    if (!child) return "the simulator did not start";
    child_.emplace(std::move(*child));
    input_ = child_->take_stdin();
    const auto output = child_->take_stdout();
    // Its first line: "listening https://127.0.0.1:<port>"; nothing (it ended) when it cannot
    // listen there.
    std::string line;
    char c = 0;
    while (::read(output.get(), &c, 1) == 1 && c != '\n') line += c;
    const auto colon = line.rfind(':');
    if (!line.starts_with("listening ") || colon == std::string::npos)
        return "the simulator said: \"" + line + "\" (is its port taken?)";
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
    return {};
}

std::string VkmSimProcess::start_with(const std::string& scenario_json) {
    const auto scenario = folder_.path() / "scenario.json";
    std::ofstream(scenario) << scenario_json;
    return start(scenario);
}

bool VkmSimProcess::kill() {
    return child_ && child_->kill().has_value();
}

std::string page_json_text(const std::string& text) {
    return ozmira_shared::codec::write_text(text).value_or("\"\"");
}

std::string adapter_card_script(const std::string& body) {
    return R"(async () => {
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
    const found = async (selector, test = () => true) => {
        for (let i = 0; i < 600; i++) {
            const hit = [...document.querySelectorAll(selector)].find(test)
            if (hit) return hit
            await sleep(50)
        }
        throw new Error('never there: ' + selector)
    }
    const enabled = (el) => !el.disabled && !el.classList.contains('is-disabled')
    const typeInto = async (name, value) => {
        const field = await found(`[data-test="create-dialog"] [data-test="${name}"]`)
        const input = field.tagName === 'INPUT' ? field : field.querySelector('input')
        input.focus()
        input.value = String(value)
        input.dispatchEvent(new Event('input', { bubbles: true }))
        input.dispatchEvent(new Event('change', { bubbles: true }))
        input.blur()
        await sleep(20)
    }
    const openCard = async () => {
        const entry = await found('.el-menu-item', (e) => e.textContent.trim() === 'Adapter Management')
        entry.click()
        await found('[data-test="adapter-management-card"]')
    }
    const addVkm = async (id, name, port) => {
        ;(await found('[data-test="add"]', enabled)).click()
        const dialog = await found('[data-test="create-dialog"] [data-test="adapter-editor-form"]')
        const select = dialog.querySelector('[data-test="field-adapter-type"]')
        ;(select.querySelector('.el-select__wrapper') ?? select).click()
        ;(await found('.el-select-dropdown__item', (o) => o.textContent.trim() === 'VKM' &&
            o.offsetParent !== null)).click()
        await found('[data-test="create-dialog"] [data-test="vkm-endpoint-note"]')
        const placeholders = {
            id: dialog.querySelector('[data-test="field-connection-id"]').getAttribute('placeholder'),
            name: dialog.querySelector('[data-test="field-display-name"]').getAttribute('placeholder'),
        }
        await typeInto('field-connection-id', id)
        await typeInto('field-display-name', name)
        await typeInto('field-username', 'trader')
        await typeInto('field-password', 's3cret')
        await typeInto('field-host', '127.0.0.1')
        await typeInto('field-port', port)
        await typeInto('field-market-data-host', '127.0.0.1')
        await typeInto('field-market-data-port', port)
        ;(await found('[data-test="create-dialog"] [data-test="editor-save"]', enabled)).click()
        return placeholders
    }
    const row = (id) => [...document.querySelectorAll('.el-table__row')].find((r) =>
        r.querySelector('[data-test="cell-connection-id"]')?.textContent === id)
    const notices = () => [...document.querySelectorAll('.el-notification')].map((n) =>
        n.textContent.trim()).join(' | ')
)" + body + "\n}";
}

std::string dashboard_tab_script(const std::string& title, const std::string& selector) {
    return R"(async () => {
        for (let tries = 0; tries < 400; tries++) {
            // A page the sidebar does not show keeps its panels in the document at no size.
            if (document.querySelector()" +
           page_json_text(selector) + R"()?.getBoundingClientRect().width > 0) return {}
            const entry = [...document.querySelectorAll('.el-menu-item')].find(
                (item) => item.textContent.trim() === 'Dashboard')
            if (entry && !entry.classList.contains('is-active')) entry.click()
            const tab = [...document.querySelectorAll('.dv-tab')].find(
                (t) => t.textContent.replace('×', '').trim() === )" +
           page_json_text(title) + R"()
            tab?.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
            tab?.click()
            await new Promise((r) => setTimeout(r, 50))
        }
        throw new Error('no ' + )" +
           page_json_text(title) + R"( + ' tab: ' + document.body.innerText.slice(0, 800))
    })";
}

std::string order_ticket_script(const std::string& body) {
    return R"(async () => {
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
    const until = async (what, find) => {
        for (let tries = 0; tries < 600; tries++) {
            const found = find()
            if (found) return found
            await sleep(50)
        }
        throw new Error('never found ' + what + ': ' + document.body.innerText.slice(0, 1500))
    }
    const panel = await until('the ticket', () => document.querySelector('[data-test="order-entry-panel"]'))
    const input = (test) => panel.querySelector(`input[data-test="${test}"]`) ??
        panel.querySelector(`[data-test="${test}"] input`)
    const type = (test, value) => {
        const field = input(test)
        field.focus()
        field.value = value
        field.dispatchEvent(new Event('input', { bubbles: true }))
        field.dispatchEvent(new Event('change', { bubbles: true }))
        field.blur()
    }
    const choose = async (test, label) => {
        panel.querySelector(`[data-test="${test}"] .el-select__wrapper`).click()
        const option = await until(label + ' in ' + test, () =>
            [...document.querySelectorAll('.el-select-dropdown__item')].find(
                (item) => item.textContent.trim() === label && item.offsetParent !== null))
        option.click()
        // The list closes with a transition: it stays in view a moment.
        await sleep(500)
    }
    const shown = (test) =>
        panel.querySelector(`[data-test="${test}"] .el-select__placeholder`)?.textContent.trim()
)" + body + "\n}";
}

std::string fills_rows_script(const std::string& expected) {
    return R"(async () => {
        const expected = )" +
           page_json_text(expected) + R"(
        let last = ''
        for (let tries = 0; tries < 600; tries++) {
            const tab = [...document.querySelectorAll('.dv-tab')].find(
                (t) => t.textContent.replace('×', '').trim() === 'Trade Fills')
            // A tab behind another keeps its panel in the page, drawn at no size.
            const shown = document.querySelector('[data-test="trade-fills-panel"] .ag-root')?.getBoundingClientRect().width > 0
            if (tab && !shown) {
                tab.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
                tab.click()
            }
            const panel = document.querySelector('[data-test="trade-fills-panel"]')
            if (panel?.querySelector('.ag-root')) {
                // The grid draws only the columns in view: it is scrolled until the prices are.
                const rows = [...panel.querySelectorAll('.ag-row[row-index]')]
                const prices = rows.map((row) => row.querySelector('.ag-cell[col-id="price"]')?.textContent.trim())
                if (rows.length > 0 && prices.some((price) => price === undefined)) {
                    for (const viewport of panel.querySelectorAll('.ag-grid-viewport, .ag-center-cols-viewport'))
                        viewport.scrollLeft = (viewport.scrollLeft + 150) % 2000
                } else {
                    last = prices.sort().join(',')
                    if (last === expected) return { rows: String(rows.length) }
                }
            }
            await new Promise((r) => setTimeout(r, 50))
        }
        const snapshot = await window.__OZMIRA_SHELL__.invoke('trade_fill_snapshot', {}).then((r) => JSON.stringify(r).slice(0, 400), (e) => 'refused ' + String(e))
        throw new Error('snapshot ' + snapshot + ' the fills grid showed "' + last + '", not "' + expected + '": ' + (document.querySelector('[data-test="trade-fills-panel"]')?.innerText ?? 'no panel').slice(0, 800) + ' TABS ' + [...document.querySelectorAll('.dv-tab')].map((t) => t.textContent.trim()).join('|'))
    })";
}

}  // namespace ozmira_milestone_test
