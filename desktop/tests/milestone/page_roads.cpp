#include "page_roads.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "milestone_run.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/testing/fixed_port.hpp"

namespace ozmira_milestone_test {

namespace proc = ozmira_shared::platform::process;

std::string SimProcess::start(const std::filesystem::path& scenario) {
    proc::ProcessSpec spec;
    spec.program = program_;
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
    // Its first line: "listening <scheme>://127.0.0.1:<port>"; nothing (it ended) when it cannot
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

std::string SimProcess::start_on_fixed_port(const std::filesystem::path& scenario,
                                            std::uint16_t port) {
    // Long enough for another road test holding the port to end on a busy machine.
    constexpr auto kLimit = std::chrono::minutes(5);
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (auto held = ozmira_shared::testing::wait_for_loopback_port(
                port, std::max(left, std::chrono::milliseconds(0)));
            !held.empty())
            return held;
        auto why = start(scenario);
        // Another program may take the port between the wait and the simulator's bind: then the
        // wait goes on.
        if (why.empty() || ozmira_shared::testing::loopback_port_free(port)) return why;
        input_ = {};
        child_.reset();
    }
}

std::string SimProcess::start_with(const std::string& scenario_json) {
    const auto scenario = folder_.path() / "scenario.json";
    std::ofstream(scenario) << scenario_json;
    return start(scenario);
}

bool SimProcess::kill() {
    return child_ && child_->kill().has_value();
}

std::string kill_broker_worker(const std::string& connection_id) {
    namespace fs = std::filesystem;
    const auto read_all = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(),
                                         [](unsigned char c) { return std::isdigit(c) != 0; }))
            continue;
        // The worker's command line names its connection; the connection ids of these tests hold
        // the test process's id, so no other program's worker has it.
        std::vector<std::string> args;
        std::istringstream command_line(read_all(entry.path() / "cmdline"));
        for (std::string arg; std::getline(command_line, arg, '\0');) args.push_back(arg);
        const auto named = std::find(args.begin(), args.end(), "--broker-instance");
        if (args.empty() || fs::path(args.front()).filename() != "tessaro" || named == args.end() ||
            std::next(named) == args.end() || *std::next(named) != connection_id)
            continue;
        if (::kill(static_cast<pid_t>(std::stol(name)), SIGKILL) != 0)
            return "the worker of " + connection_id + " could not be killed";
        return "";
    }
    return "no worker of " + connection_id + " runs";
}

std::string try_it_on_a_free_port(const std::filesystem::path& scenario) {
    std::ifstream in(scenario);
    auto json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_object()) return {};
    json["port"] = 0;
    json.erase("certificate_file");
    return json.dump();
}

std::string workspace_switch_lines() {
    return R"(
        const enabled = (el) => el && !el.disabled && !el.classList.contains('is-disabled') && el
        const dialog = () => document.querySelector('[data-test="workspace-dialog"]')
        const listed = () => dialog()?.querySelector('[data-workspace-id="' + name + '"]')
        document.querySelector('[data-test="open-workspace-dialog"]').click()
        await until('the workspace list', () => dialog()?.querySelector('[data-workspace-id]'))
        if (!listed()) {
            const field = dialog().querySelector('input[name="workspace-new-id"]')
            field.value = name
            field.dispatchEvent(new Event('input', { bubbles: true }))
            ;(await until('Create', () => enabled(dialog().querySelector('[data-test="workspace-create"]')))).click()
        }
        ;(await until(name + ' listed', listed)).click()
        window.__beforeSwitch = true
        ;(await until('Switch', () => enabled(document.querySelector('[data-test="workspace-switch"]')))).click()
)";
}

std::string page_json_text(const std::string& text) {
    return ozmira_shared::codec::write_text(text).value_or("\"\"");
}

const char* const kGridSweep = R"(
    const gridScrollers = (root) => root?.querySelectorAll(
        '.ag-grid-viewport, .ag-center-cols-viewport, .ag-body-horizontal-scroll-viewport') ?? []
    const sweepGrid = (root) => {
        for (const viewport of gridScrollers(root)) {
            const before = viewport.scrollLeft
            viewport.scrollLeft = before + Math.max(100, Math.floor(viewport.clientWidth / 2))
            if (viewport.scrollLeft === before) viewport.scrollLeft = 0
        }
    }
    const homeGrid = async (root) => {
        let moved = false
        for (const viewport of gridScrollers(root)) {
            moved ||= viewport.scrollLeft !== 0
            viewport.scrollLeft = 0
        }
        // The grid draws the columns that came into view on its next frame.
        if (moved) await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
    }
)";

namespace {

// Keeps every notification the page shows, once, as the trader read it: its kind (error,
// warning, ...), "title: text", whether the test expected it (it matches a pattern of
// `__expectedNotices`) and whether a step has taken it. Installed by the first step that runs in a
// page and kept while the page lives.
constexpr const char* kNoticeKeeper = R"(
    if (!window.__shownNotices) {
        window.__shownNotices = []
        window.__keptNotices = []
        window.__expectedNotices = []
        const keep = () => {
            for (const notice of document.querySelectorAll('.el-notification')) {
                if (notice.dataset.read) continue
                notice.dataset.read = 'yes'
                const kind = ['error', 'warning', 'success', 'info'].find((k) =>
                    notice.querySelector('.el-notification--' + k)) ?? 'plain'
                const text = (notice.querySelector('.el-notification__title')?.textContent.trim() ?? '') +
                    ': ' + (notice.querySelector('.el-notification__content')?.textContent.trim() ?? '')
                const expected = window.__expectedNotices.some((pattern) => new RegExp(pattern).test(text))
                window.__shownNotices.push(text)
                window.__keptNotices.push({ kind, text, expected, taken: false })
            }
        }
        // A page that has only just opened may have no document root yet: watched once it has.
        const watch = () => {
            if (!document.documentElement) return setTimeout(watch, 20)
            keep()
            new MutationObserver(keep).observe(document.documentElement, { childList: true, subtree: true })
        }
        watch()
    }
)";

// The error notifications kept that the test neither expected nor took, "title: text" joined by
// " | ".
constexpr const char* kUntakenErrors = R"(
    const untakenErrors = () => window.__keptNotices
        .filter((n) => n.kind === 'error' && !n.expected && !n.taken).map((n) => n.text).join(' | ')
)";

}  // namespace

std::string road_step(const std::string& script) {
    return std::string("async () => {") + kNoticeKeeper + kUntakenErrors + R"(
    let answer
    try {
        answer = await ()" +
           script + R"()()
    } catch (failure) {
        const shown = untakenErrors()
        throw new Error(String(failure?.message ?? failure) + (shown ? ' (error notices: ' + shown + ')' : ''))
    }
    const shown = untakenErrors()
    if (shown) throw new Error('an error notice on the way: ' + shown)
    return answer
})";
}

std::string expect_error_notice_script(const std::string& pattern) {
    return std::string("async () => {") + kNoticeKeeper + R"(
    window.__expectedNotices.push()" +
           page_json_text(pattern) + R"()
    return {}
})";
}

std::string take_error_notice_script(const std::string& pattern) {
    return std::string("async () => {") + kNoticeKeeper + kUntakenErrors + R"(
    const pattern = )" +
           page_json_text(pattern) + R"(
    const wanted = new RegExp(pattern)
    for (let tries = 0; tries < 1200; tries++) {
        const notice = window.__keptNotices.find((n) => n.kind === 'error' && !n.taken && wanted.test(n.text))
        if (notice) {
            notice.taken = true
            window.__expectedNotices = window.__expectedNotices.filter((p) => p !== pattern)
            return { notice: notice.text }
        }
        await new Promise((r) => setTimeout(r, 50))
    }
    throw new Error('no error notice matched ' + wanted + ': ' +
        (window.__keptNotices.map((n) => n.kind + ' ' + n.text).join(' | ') || 'none shown'))
})";
}

std::string road_notices_script() {
    return road_step("async () => ({})");
}

namespace {

// The adapter card's helpers, before the body of an `adapter_card_script`.
constexpr const char* kAdapterCardHelpers = R"(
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
    const chooseType = async (label) => {
        const dialog = await found('[data-test="create-dialog"] [data-test="adapter-editor-form"]')
        const select = dialog.querySelector('[data-test="field-adapter-type"]')
        ;(select.querySelector('.el-select__wrapper') ?? select).click()
        ;(await found('.el-select-dropdown__item', (o) => o.textContent.trim() === label &&
            o.offsetParent !== null)).click()
        return dialog
    }
    const addVkm = async (id, name, port) => {
        ;(await found('[data-test="add"]', enabled)).click()
        const dialog = await chooseType('VKM')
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
    const addCqg = async (values) => {
        ;(await found('[data-test="add"]', enabled)).click()
        await chooseType('CQG')
        await typeInto('field-connection-id', values.id)
        await typeInto('field-display-name', values.name)
        await typeInto('field-username', values.username)
        await typeInto('field-password', values.password)
        await typeInto('field-host', values.host)
        await typeInto('field-port', values.port)
        ;(await found('[data-test="create-dialog"] [data-test="editor-save"]', enabled)).click()
        for (let i = 0; i < 600 && document.querySelector('[data-test="create-dialog"] form'); i++)
            await sleep(50)
    }
    // The README's CTP adapter: its values (the connection id `id`, else the README's), the
    // SimNow broker, the notice accepted, saved.
    const addCtp = async (id = 'ctp1') => {
        ;(await found('[data-test="add"]', enabled)).click()
        await chooseType('CTP')
        await typeInto('field-connection-id', id)
        await typeInto('field-display-name', 'CTP stand-in')
        await typeInto('field-username', '100001')
        await typeInto('field-password', 's3cret')
        await typeInto('field-host', '127.0.0.1')
        await typeInto('field-port', '10201')
        await typeInto('field-market-data-host', '127.0.0.1')
        await typeInto('field-market-data-port', '10211')
        const profile = await found('[data-test="create-dialog"] [data-test="ctp-broker-profile"]')
        ;(profile.querySelector('.el-select__wrapper') ?? profile).click()
        ;(await found('.el-select-dropdown__item', (o) => o.textContent.trim() === 'SimNow' &&
            o.offsetParent !== null)).click()
        ;(await found('[data-test="create-dialog"] [data-test="ctp-review-notice"]')).click()
        ;(await found('[data-test="ctp-accept"]', (b) => b.offsetParent !== null)).click()
        await found('[data-test="create-dialog"] [data-test="ctp-consent-state"]', (s) =>
            s.textContent.trim() === 'Notice accepted')
        ;(await found('[data-test="create-dialog"] [data-test="editor-save"]', enabled)).click()
        for (let i = 0; i < 600 && document.querySelector('[data-test="create-dialog"] form'); i++)
            await sleep(50)
        if (document.querySelector('[data-test="create-dialog"] form'))
            throw new Error('the dialog stayed open: ' + notices())
    }
    // The README's VKM and CQG adapters (their values, a simulator on `port`), saved and the dialog
    // closed.
    const addVkmSim = async (id, port) => {
        await addVkm(id, 'VKM simulator', String(port))
        for (let i = 0; i < 600 && document.querySelector('[data-test="create-dialog"] form'); i++)
            await sleep(50)
    }
    const addCqgSim = (id, port) => addCqg({ id, name: 'CQG simulator', username: 'trader',
        password: 's3cret', host: 'ws://127.0.0.1', port: String(port) })
    const row = (id) => [...document.querySelectorAll('.el-table__row')].find((r) =>
        r.querySelector('[data-test="cell-connection-id"]')?.textContent === id)
    const notices = () => [...document.querySelectorAll('.el-notification')].map((n) =>
        n.textContent.trim()).join(' | ')
    const connectRow = async (id) => {
        ;(await found('[data-test="cell-connection-id"]', (c) => c.textContent === id)).click()
        ;(await found('[data-test="connect"]', enabled)).click()
        for (let i = 0; i < 1200; i++) {
            const status = row(id)?.querySelector('[data-test="cell-status"]')?.textContent ?? ''
            if (status.includes('Connected') && !status.includes('Disconnected')) return status
            await sleep(50)
        }
        throw new Error('never connected: ' + notices() + ' ' +
            row(id)?.querySelector('[data-test="cell-status"]')?.textContent)
    }
    const disconnectRow = async (id) => {
        ;(await found('[data-test="cell-connection-id"]', (c) => c.textContent === id)).click()
        ;(await found('[data-test="disconnect"]', enabled)).click()
        for (let i = 0; i < 1200; i++) {
            const status = row(id)?.querySelector('[data-test="cell-status"]')?.textContent ?? ''
            if (status.includes('Disconnected')) return status
            await sleep(50)
        }
        throw new Error('never disconnected: ' + notices() + ' ' +
            row(id)?.querySelector('[data-test="cell-status"]')?.textContent)
    }
    const productsOf = (id) =>
        row(id)?.querySelector('[data-test="cell-products"]')?.textContent.trim() ?? ''
    const productsRead = async (id, text) => {
        for (let i = 0; i < 1200; i++) {
            if (productsOf(id) === text) return text
            await sleep(50)
        }
        throw new Error('the products of ' + id + ' read ' + productsOf(id) + ', never ' + text +
            ': ' + notices())
    }
    const loadProducts = async (id) => {
        ;(await found('[data-test="cell-connection-id"]', (c) => c.textContent === id)).click()
        ;(await found('[data-test="load-products"]', enabled)).click()
        for (let i = 0; i < 1200; i++) {
            const products = row(id)?.querySelector('[data-test="cell-products"]')?.textContent.trim()
            if (products === 'Ready') return products
            await sleep(50)
        }
        throw new Error('the products of ' + id + ' never loaded: ' + notices())
    }
)";

}  // namespace

std::string adapter_card_script(const std::string& body) {
    return road_step(std::string("async () => {") + kAdapterCardHelpers + body + "\n}");
}

std::string card_with_ids(const RunConnectionIds& ids, const std::string& body) {
    return adapter_card_script("    const vkm = " + page_json_text(ids.vkm) +
                               "\n    const cqg = " + page_json_text(ids.cqg) +
                               "\n    const ctp = " + page_json_text(ids.ctp) + "\n" + body);
}

std::string add_and_connect_script(const RunConnectionIds& ids,
                                   const std::vector<std::string>& kinds, std::uint16_t vkm_port,
                                   std::uint16_t cqg_port) {
    std::string list = "[";
    for (const auto& kind : kinds) list += (list.size() > 1 ? "," : "") + page_json_text(kind);
    list += "]";
    return card_with_ids(ids, "    const kinds = " + list +
                                  "\n    const ports = { vkm: " + std::to_string(vkm_port) +
                                  ", cqg: " + std::to_string(cqg_port) + R"( }
    const idOf = { vkm, cqg, ctp }
    await openCard()
    for (const kind of kinds) {
        if (kind === 'vkm') await addVkmSim(vkm, ports.vkm)
        else if (kind === 'cqg') await addCqgSim(cqg, ports.cqg)
        else await addCtp(ctp)
        await connectRow(idOf[kind])
        await productsRead(idOf[kind], 'Ready')
    }
    return {}
)");
}

std::string monitor_page_script(const std::string& body) {
    return road_step(std::string(R"(async () => {
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
    const found = async (selector, test = () => true, scrolled = false) => {
        for (let i = 0; i < 1200; i++) {
            if (scrolled)
                for (const viewport of document.querySelectorAll('.ag-center-cols-viewport, .ag-body-horizontal-scroll-viewport'))
                    viewport.scrollLeft = 100000
            const hit = [...document.querySelectorAll(selector)].find(test)
            if (hit) return hit
            await sleep(50)
        }
        throw new Error('never there: ' + selector + ' ' + document.body.innerText.slice(0, 800))
    }
    const played = () => performance.getEntriesByType('resource')
        .some((entry) => entry.name.endsWith('/sounds/order-alert.wav'))
)") + body + "\n}");
}

std::string vkm_fill_frame(const std::string& fill_id, const std::string& price,
                           const std::string& filled_time) {
    return R"({"type":"pbFillInfo","response_code":0,"result":{"api_id":"A","exchange_name":"SHFE",)"
           R"("product_name":"ag","contract_date":"202501","trader_account":"A1","fill_id":")" +
           fill_id + R"(","order_id":"VKM-1","client_order_id":"C-1","side":1,"lots":2,"price":")" +
           price + R"(","filled_time":")" + filled_time +
           R"(","open_close":0,"hedge_flag":1,"commission":0.5,)"
           R"("broker_fill_id":"","user_id":"U1","order_reference":"","original_user_id":""}})";
}

std::string card_row_script(const std::string& connection_id, const std::string& status) {
    return road_step(R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const wanted = )" +
                     page_json_text(status) + R"(
        for (let tries = 0; tries < 400; tries++) {
            if (document.querySelector('[data-test="adapter-management-card"]')) break
            const entry = [...document.querySelectorAll('.el-menu-item')].find(
                (item) => item.textContent.trim() === 'Adapter Management')
            if (entry) entry.click()
            await sleep(50)
        }
        let last = ''
        for (let tries = 0; tries < 600; tries++) {
            const rows = [...document.querySelectorAll('[data-test="adapter-management-card"] .el-table__row')]
            const row = rows.find((r) => r.querySelector('[data-test="cell-connection-id"]')
                ?.textContent.trim() === )" +
                     page_json_text(connection_id) + R"()
            const cell = row?.querySelector('[data-test="cell-status"]')
            if (cell) {
                last = [...cell.children].map((line) => line.textContent.trim()).join(' ')
                const status = cell.children[1]?.textContent.trim()
                if (wanted === '' ? status !== 'Connected' : status === wanted) return { status: last }
            }
            await sleep(50)
        }
        throw new Error('the row never showed what was awaited; last: ' + last + ' page: ' + location.href + ' ' + document.body.innerText.slice(0, 1500) + ' MENU ' + [...document.querySelectorAll('.el-menu-item')].map((i) => i.textContent.trim()).join(',') + ' HTML ' + document.body.innerHTML.slice(0, 3000))
    })");
}

const std::string kKeepShownNotices =
    std::string("async () => {") + kNoticeKeeper + "\n    return {}\n}";

const char* const kFirstLostNotice = R"(async () => {
        for (let tries = 0; tries < 600; tries++) {
            const lost = window.__shownNotices.filter((n) => n.startsWith('Broker connection lost'))
            if (lost.length > 0) return { notices: lost.join(' | ') }
            await new Promise((r) => setTimeout(r, 50))
        }
        throw new Error('no notification said the connection was lost: ' + window.__shownNotices.join(' | '))
    })";

std::string dashboard_tab_script(const std::string& title, const std::string& selector) {
    return road_step(R"(async () => {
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
    })");
}

std::string order_ticket_script(const std::string& body) {
    return road_step(R"(async () => {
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
)" + body + "\n}");
}

std::string ticket_order_script(const std::string& account, const std::string& instrument,
                                const std::string& price, bool quote) {
    return order_ticket_script("    const wanted = " + page_json_text(account) +
                               "\n    const instrument = " + page_json_text(instrument) +
                               "\n    const price = " + page_json_text(price) +
                               "\n    const quoted = " + (quote ? "true" : "false") + R"(
    const account = await until('account ' + wanted + ' offered', () => {
        panel.querySelector('[data-test="order-account"] .el-select__wrapper').click()
        return [...document.querySelectorAll('.el-select-dropdown__item')].find(
            (item) => item.textContent.trim() === wanted && item.offsetParent !== null)
    })
    account.click()
    await sleep(500)
    type('order-instrument', instrument)
    // The ticket asks for the instrument's price once the key has stood a moment.
    const line = quoted ? await until('the price of ' + instrument, () =>
        panel.querySelector('[data-test="order-quote-last"]')?.textContent.trim().match(/\d/) &&
        panel.querySelector('[data-test="order-quote"]').textContent.replace(/\s+/g, ' ').trim()) : ''
    type('order-price', price)
    const side = [...panel.querySelectorAll('[data-test="order-side"] label')].find(
        (label) => label.textContent.trim() === 'Buy')
    side.click()
    const submit = panel.querySelector('[data-test="order-submit"]')
    await until('the Buy button enabled: ' + (panel.querySelector('[data-test="order-problem"]')?.textContent ?? ''),
        () => !submit.disabled)
    const choices = { type: shown('order-type'), tif: shown('order-tif'), caption: submit.textContent.trim(), quote: line }
    // A confirmation answered before stays in the page while it fades out: only a new one counts.
    const answered = new Set(document.querySelectorAll('.el-message-box__btns .el-button--primary'))
    submit.click()
    const confirm = await until('the confirmation', () =>
        [...document.querySelectorAll('.el-message-box__btns .el-button--primary')].find((b) => !answered.has(b)))
    confirm.click()
    return choices
)");
}

std::string position_row_script(const std::string& buys) {
    return road_step(std::string("async () => {") + kGridSweep + R"(
        let last = ''
        let product
        let bought
        for (let tries = 0; tries < 600; tries++) {
            const tab = [...document.querySelectorAll('.dv-tab')].find(
                (t) => t.textContent.replace('×', '').trim() === 'Positions')
            // A tab behind another keeps its panel in the page, drawn at no size.
            const shown = document.querySelector('[data-test="positions-panel"]')?.getBoundingClientRect().width > 0
            if (tab && !shown) {
                tab.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
                tab.click()
            }
            const panel = document.querySelector('[data-test="positions-panel"]')
            // The grid draws only the columns in view: it is scrolled until each has been seen.
            const cell = (col) => panel?.querySelector(`.ag-row[row-index="0"] .ag-cell[col-id="${col}"]`)?.textContent.trim()
            product ??= cell('product')
            bought ??= cell('buys')
            sweepGrid(panel)
            last = String(product) + ' ' + String(bought)
            if (product && bought === )" +
                     page_json_text(buys) + R"() return { product, buys: bought }
            await new Promise((r) => setTimeout(r, 50))
        }
        throw new Error('the positions grid showed ' + last + ': ' + document.body.innerText.slice(0, 600))
    })");
}

const std::string kFillContract = road_step(R"(async () => {
    const panel = document.querySelector('[data-test="trade-fills-panel"]')
    for (let tries = 0; tries < 200; tries++) {
        for (const viewport of panel.querySelectorAll('.ag-grid-viewport, .ag-center-cols-viewport, .ag-body-horizontal-scroll-viewport, .ag-header-viewport'))
            viewport.scrollLeft = 0
        const contract = panel.querySelector('.ag-row[row-index] .ag-cell[col-id="contract"]')?.textContent.trim()
        if (contract) return { contract }
        await new Promise((r) => setTimeout(r, 50))
    }
    throw new Error('no contract cell: ' + panel.innerText.slice(0, 600))
})");

std::string cancel_order_row_script(const std::string& contract, const std::string& status) {
    return road_step(R"(async () => {
        const contract = )" +
                     page_json_text(contract) + R"(
        const wanted = )" +
                     page_json_text(status) + R"(
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const cell = (row, col) => row.querySelector(`.ag-cell[col-id="${col}"]`)?.textContent.trim()
        const rows = () => [...(document.querySelector('[data-test="orders-panel"]')
            ?.querySelectorAll('.ag-row[row-id]') ?? [])].filter((r) => r.querySelector('.ag-cell[col-id="status"]'))
        const status = (id) => rows().find((r) => r.getAttribute('row-id') === id)
        let seen = ''
        let target
        for (let tries = 0; tries < 600 && !target; tries++) {
            const tab = [...document.querySelectorAll('.dv-tab')].find(
                (t) => t.textContent.replace('×', '').trim() === 'Orders')
            // A tab behind another keeps its panel in the page, drawn at no size.
            const shown = document.querySelector('[data-test="orders-panel"] .ag-root')?.getBoundingClientRect().width > 0
            if (tab && !shown) {
                tab.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
                tab.click()
            }
            seen = rows().map((r) => cell(r, 'contract') + ' ' + cell(r, 'status')).join(', ')
            target = rows().find((r) => cell(r, 'contract') === contract && cell(r, 'status') === wanted)
            if (!target) await sleep(50)
        }
        if (!target) {
            const snapshot = await window.__OZMIRA_SHELL__.invoke('order_snapshot', {}).then((r) => JSON.stringify(r).slice(0, 600), (e) => 'refused ' + String(e))
            throw new Error('no ' + wanted + ' order of ' + contract + ' in the orders grid: ' + seen + ' (the back end holds ' + snapshot + '); the panel shows: ' + (document.querySelector('[data-test="orders-panel"]')?.innerText ?? 'no panel').slice(0, 600))
        }
        const id = target.getAttribute('row-id')
        // The action column is the grid's first: its cell is in the left part of the row.
        let button
        for (let tries = 0; tries < 200 && !button; tries++) {
            button = [...document.querySelectorAll('[data-test="orders-panel"] .ag-row[row-id]')]
                .filter((r) => r.getAttribute('row-id') === id)
                .map((r) => r.querySelector('[data-test="order-cancel"]')).find((b) => b)
            if (!button) await sleep(50)
        }
        if (!button) throw new Error('no Cancel button on the ' + wanted + ' order: ' + seen)
        // A confirmation answered before (the order's own) stays in the page while it fades out:
        // only a new one is the cancel's.
        const answered = new Set(document.querySelectorAll('.el-message-box__btns .el-button--primary'))
        button.click()
        let confirmed = false
        for (let tries = 0; tries < 200 && !confirmed; tries++) {
            const confirm = [...document.querySelectorAll('.el-message-box__btns .el-button--primary')]
                .find((b) => !answered.has(b))
            if (confirm) { confirm.click(); confirmed = true } else await sleep(50)
        }
        if (!confirmed) throw new Error('the cancel asked for no confirmation: ' + seen)
        for (let tries = 0; tries < 600; tries++) {
            const now = status(id) ? cell(status(id), 'status') : undefined
            if (now === 'Cancelled') return { before: wanted, after: now }
            await sleep(50)
        }
        const held = await window.__OZMIRA_SHELL__.invoke('order_snapshot', {}).then((r) => JSON.stringify(r.result.orders.map((o) => [o.order.client_order_id, o.order.status])), (e) => 'refused ' + String(e))
        throw new Error('the order stayed ' + (status(id) ? cell(status(id), 'status') : 'away') + ' (the back end holds ' + held + '): ' + [...document.querySelectorAll('.el-notification')].map((n) => n.textContent.trim()).join(' | '))
    })");
}

std::string grid_rows_script(const std::string& title, const std::string& panel,
                             const std::vector<std::string>& columns) {
    std::string wanted = "[";
    for (const auto& column : columns)
        wanted += (wanted.size() > 1 ? "," : "") + page_json_text(column);
    wanted += "]";
    return road_step(std::string("async () => {") + kGridSweep + R"(
        const title = )" +
                     page_json_text(title) + R"(
        const panelTest = )" +
                     page_json_text(panel) + R"(
        const columns = )" +
                     wanted + R"(
        const rows = new Map()
        for (let tries = 0; tries < 600; tries++) {
            const tab = [...document.querySelectorAll('.dv-tab')].find(
                (t) => t.textContent.replace('×', '').trim() === title)
            const panel = document.querySelector(`[data-test="${panelTest}"]`)
            // A tab behind another keeps its panel in the page, drawn at no size.
            if (tab && !(panel?.querySelector('.ag-root')?.getBoundingClientRect().width > 0)) {
                tab.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
                tab.click()
            }
            if (panel?.querySelector('.ag-root')) {
                // A row's pinned and centre parts share its id; the grid draws only the columns
                // in view, so the cells are gathered as it scrolls.
                const shown = new Set()
                for (const row of panel.querySelectorAll('.ag-row[row-id]')) {
                    const id = row.getAttribute('row-id')
                    shown.add(id)
                    const cells = rows.get(id) ?? {}
                    cells.index = row.getAttribute('row-index') ?? ''
                    for (const column of columns) {
                        const cell = row.querySelector(`.ag-cell[col-id="${column}"]`)
                        if (cell) cells[column] = cell.textContent.trim()
                    }
                    rows.set(id, cells)
                }
                for (const id of [...rows.keys()]) if (!shown.has(id)) rows.delete(id)
                if (rows.size > 0 && [...rows.values()].every((cells) => columns.every((c) => c in cells))) {
                    // Back to the left end, where the next step finds the grid's first columns.
                    for (const viewport of panel.querySelectorAll('.ag-center-cols-viewport, .ag-body-horizontal-scroll-viewport, .ag-grid-viewport'))
                        viewport.scrollLeft = 0
                    return { rows: JSON.stringify([...rows].map(([id, cells]) => ({ id, ...cells }))) }
                }
                sweepGrid(panel)
            }
            await new Promise((r) => setTimeout(r, 50))
        }
        throw new Error('the ' + title + ' grid never showed ' + columns.join(', ') + ': ' +
            JSON.stringify([...rows.values()]).slice(0, 800))
    })");
}

std::vector<std::map<std::string, std::string>> grid_rows_of(const std::string& rows) {
    auto read =
        ozmira_shared::codec::read_text<std::vector<std::map<std::string, std::string>>>(rows);
    return read ? std::move(*read) : std::vector<std::map<std::string, std::string>>{};
}

std::string strategy_ticket_script(const std::string& account, const std::string& strategy,
                                   const std::string& price) {
    return order_ticket_script("    const wanted = " + page_json_text(account) +
                               "\n    const strategy = " + page_json_text(strategy) +
                               "\n    const price = " + page_json_text(price) + R"(
    const account = await until('account ' + wanted + ' offered', () => {
        panel.querySelector('[data-test="order-account"] .el-select__wrapper').click()
        return [...document.querySelectorAll('.el-select-dropdown__item')].find(
            (item) => item.textContent.trim() === wanted && item.offsetParent !== null)
    })
    account.click()
    await sleep(500)
    const mode = await until('the Strategy mode', () =>
        [...panel.querySelectorAll('[data-test="order-mode"] label')].find(
            (label) => label.textContent.trim() === 'Strategy'))
    mode.click()
    await until('the strategy choice', () => panel.querySelector('[data-test="order-strategy"]'))
    await choose('order-strategy', strategy)
    const legs = await until('the legs of ' + strategy, () =>
        panel.querySelector('[data-test="order-legs"]')?.innerText.replace(/\s+/g, ' ').trim())
    type('order-price', price)
    const side = [...panel.querySelectorAll('[data-test="order-side"] label')].find(
        (label) => label.textContent.trim() === 'Buy')
    side.click()
    const submit = panel.querySelector('[data-test="order-submit"]')
    await until('the Buy button enabled: ' + (panel.querySelector('[data-test="order-problem"]')?.textContent ?? ''),
        () => !submit.disabled)
    const answered = new Set(document.querySelectorAll('.el-message-box__btns .el-button--primary'))
    submit.click()
    const confirm = await until('the confirmation', () =>
        [...document.querySelectorAll('.el-message-box__btns .el-button--primary')].find((b) => !answered.has(b)))
    const box = confirm.closest('.el-message-box')
    const confirmation = (box.querySelector('.el-message-box__content') ?? box).textContent
        .replace(/\s+/g, ' ').trim()
    confirm.click()
    return { legs, confirmation }
)");
}

namespace {

// The orders grid's helpers, before the body of an orders grid script: `sleep(ms)`, `cell(row,
// col)`, `rowsOf(id)` (every part of one row), `buttonOf(id, action)`, `known` (each row's
// contract, status and price as last drawn: the grid draws only the columns in view), `seen()`,
// `statusOf(id)`, `findRow(contract, status, price, action)` (waits up to a minute for an order
// whose contract cell holds `contract`, with `status`, `price` unless empty and an enabled `action`
// button unless empty, bringing the Orders tab forward and scrolling the grid until each column
// has been drawn, then back to the action column) and `confirmNew(answered)` (presses the
// confirmation that is not one of `answered`, answering its text).
constexpr const char* kOrdersGridHelpers = R"(
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
    const grid = () => document.querySelector('[data-test="orders-panel"]')
    const cell = (row, col) => row.querySelector(`.ag-cell[col-id="${col}"]`)?.textContent.trim()
    const rowsOf = (id) => [...(grid()?.querySelectorAll('.ag-row[row-id]') ?? [])]
        .filter((r) => r.getAttribute('row-id') === id)
    const buttonOf = (id, action) =>
        rowsOf(id).map((r) => r.querySelector(`[data-test="order-${action}"]`)).find((b) => b)
    // The grid draws only the columns in view: what each row showed is kept as it scrolls by.
    const known = new Map()
    const look = () => {
        for (const row of grid()?.querySelectorAll('.ag-row[row-id]') ?? []) {
            const id = row.getAttribute('row-id')
            const held = known.get(id) ?? {}
            for (const col of ['contract', 'status', 'price', 'amendment']) {
                const text = cell(row, col)
                if (text !== undefined) held[col] = text
            }
            known.set(id, held)
        }
    }
    const viewports = () => grid()?.querySelectorAll(
        '.ag-grid-viewport, .ag-center-cols-viewport, .ag-body-horizontal-scroll-viewport') ?? []
    // Back to the left end, where a row's contract and its action buttons are drawn.
    const scrollHome = () => {
        for (const viewport of viewports()) viewport.scrollLeft = 0
    }
    const statusOf = (id) => {
        look()
        return known.get(id)?.status
    }
    const seen = () => [...known.values()].map((r) => [r.contract, r.status, r.price].join(' ')).join(', ')
    const showOrders = () => {
        const tab = [...document.querySelectorAll('.dv-tab')].find(
            (t) => t.textContent.replace('×', '').trim() === 'Orders')
        // A tab behind another keeps its panel in the page, drawn at no size.
        if (tab && !(grid()?.querySelector('.ag-root')?.getBoundingClientRect().width > 0)) {
            tab.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
            tab.click()
        }
    }
    const findRow = async (contract, status, price, action) => {
        for (let tries = 0; tries < 1200; tries++) {
            showOrders()
            look()
            const id = [...known.entries()].find(([, r]) =>
                (r.contract ?? '').includes(contract) && r.status === status &&
                (price === '' || r.price === price))?.[0]
            // A button stays disabled while the row's last request is on its way: a click then
            // does nothing.
            if (id !== undefined && (action === '' || buttonOf(id, action)?.disabled === false))
                return id
            // Swept across until each column has been seen, and back to the action column.
            if (id !== undefined) scrollHome()
            else sweepGrid(grid())
            await sleep(50)
        }
        const held = await window.__OZMIRA_SHELL__.invoke('order_snapshot', {}).then(
            (r) => JSON.stringify(r.result.orders.map((o) => [o.order.contract_id, o.order.client_order_id,
                o.order.status, o.order.price1, o.amendment?.phase ?? null])),
            (e) => 'refused ' + String(e))
        // What the back end made of each request: the operations it journaled and how they stand.
        const operations = await window.__OZMIRA_SHELL__.invoke('order_audit_snapshot', { filter: {} }).then(
            (r) => JSON.stringify((r.result ?? r).events.filter((e) => e.source === 'backend' && e.operation)
                .map((e) => [e.action, e.status, e.clientOrderId, e.operation.progress.provider, e.errorKey ?? null])),
            (e) => 'refused ' + String(e))
        throw new Error('no ' + status + ' order of ' + contract + (price ? ' at ' + price : '') +
            (action ? ' offering ' + action : '') + ' in the orders grid: ' + seen() +
            ' (the back end holds ' + held + '; its operations: ' + operations + '); notices: ' +
            [...document.querySelectorAll('.el-notification')].map((n) => n.textContent.trim()).join(' | '))
    }
    const confirmNew = async (answered) => {
        for (let tries = 0; tries < 200; tries++) {
            const confirm = [...document.querySelectorAll('.el-message-box__btns .el-button--primary')]
                .find((b) => !answered.has(b))
            if (confirm) {
                const box = confirm.closest('.el-message-box')
                let text = ''
                for (let waits = 0; waits < 40 && !text; waits++) {
                    text = (box.querySelector('.el-message-box__message')?.textContent ?? '')
                        .replace(/\s+/g, ' ').trim()
                    if (!text) await sleep(50)
                }
                if (!text) throw new Error('a confirmation without a message: ' + box.outerHTML.slice(0, 2000))
                confirm.click()
                return text
            }
            await sleep(50)
        }
        throw new Error('no confirmation was asked for: ' + seen())
    }
)";

std::string orders_grid_script(const std::string& body) {
    return std::string("async () => {") + kGridSweep + kOrdersGridHelpers + body + "\n}";
}

}  // namespace

std::string order_row_script(const std::string& contract, const std::string& status,
                             const std::string& price) {
    return orders_grid_script("    const id = await findRow(" + page_json_text(contract) + ", " +
                              page_json_text(status) + ", " + page_json_text(price) + R"(, '')
    return { price: known.get(id).price ?? '', rows: seen() }
)");
}

std::string order_amendment_script(const std::string& contract, const std::string& phase) {
    return orders_grid_script("    const contract = " + page_json_text(contract) +
                              "\n    const phase = " + page_json_text(phase) + R"(
    for (let tries = 0; tries < 1200; tries++) {
        showOrders()
        look()
        const found = [...known.values()].find((r) =>
            (r.contract ?? '').includes(contract) && (r.amendment ?? '').startsWith(phase))
        if (found) {
            scrollHome()
            return { status: found.status ?? '' }
        }
        // The contract is the grid's first column and the amendment its last: swept across,
        // each is drawn in turn, wherever an earlier step left the grid.
        sweepGrid(grid())
        await sleep(50)
    }
    const held = await window.__OZMIRA_SHELL__.invoke('order_snapshot', {}).then(
        (r) => JSON.stringify(r.result.orders.map((o) => [o.order.status, o.order.price1, o.amendment ?? null])),
        (e) => 'refused ' + String(e))
    const cols = [...new Set([...(grid()?.querySelectorAll('.ag-header-cell[col-id]') ?? [])].map((c) => c.getAttribute('col-id')))]
    throw new Error('no order of ' + contract + ' whose amendment reads ' + phase + ': ' +
        [...known.values()].map((r) => [r.contract, r.status, r.price, r.amendment].join(' ')).join(', ') +
        '; the back end holds ' + held + '; columns ' + cols.join(' '))
)");
}

std::string edit_order_row_script(const std::string& contract, const std::string& status,
                                  const std::string& price) {
    return orders_grid_script("    const id = await findRow(" + page_json_text(contract) + ", " +
                              page_json_text(status) +
                              ", '', 'edit')\n    const price = " + page_json_text(price) + R"(
    buttonOf(id, 'edit').click()
    let dialog
    for (let tries = 0; tries < 200 && !dialog; tries++) {
        dialog = document.querySelector('[data-test="order-edit-dialog"]')
        if (!dialog) await sleep(50)
    }
    if (!dialog) throw new Error('Edit opened no dialog: ' + seen())
    const warned = dialog.querySelector('[data-test="order-edit-new-order"]')?.textContent.trim() ?? ''
    const heading = dialog.querySelector('[data-test="order-edit-contract"]')?.textContent.trim() ?? ''
    const field = document.querySelector('input[data-test="order-edit-price"]') ??
        document.querySelector('[data-test="order-edit-price"] input')
    if (!field) throw new Error('no price field in the edit dialog: ' + dialog.outerHTML.slice(0, 3000))
    field.focus()
    field.value = price
    field.dispatchEvent(new Event('input', { bubbles: true }))
    field.dispatchEvent(new Event('change', { bubbles: true }))
    field.blur()
    const save = document.querySelector('[data-test="order-edit-save"]')
    for (let tries = 0; tries < 100 && save.disabled; tries++) await sleep(50)
    const answered = new Set(document.querySelectorAll('.el-message-box__btns .el-button--primary'))
    save.click()
    const confirmation = await confirmNew(answered)
    return { warned, heading, confirmation }
)");
}

std::string order_row_action_script(const std::string& contract, const std::string& status,
                                    const std::string& action, bool confirmed,
                                    const std::string& after) {
    return orders_grid_script(
        "    const action = " + page_json_text(action) +
        "\n    const after = " + page_json_text(after) + "\n    const id = await findRow(" +
        page_json_text(contract) + ", " + page_json_text(status) +
        ", '', action)\n    const confirmed = " + (confirmed ? "true" : "false") + R"(
    const answered = new Set(document.querySelectorAll('.el-message-box__btns .el-button--primary'))
    buttonOf(id, action).click()
    if (confirmed) await confirmNew(answered)
    for (let tries = 0; tries < 1200; tries++) {
        if (statusOf(id) === after) return { before: )" +
        page_json_text(status) + R"(, after }
        await sleep(50)
    }
    throw new Error('the order stayed ' + statusOf(id) + ' after ' + action + ': ' + seen() + '; notices: ' +
        [...document.querySelectorAll('.el-notification')].map((n) => n.textContent.trim()).join(' | '))
)");
}

std::string cancel_order_row_once_routed_script(const std::string& contract,
                                                const std::string& status,
                                                const std::string& price) {
    return orders_grid_script("    const id = await findRow(" + page_json_text(contract) + ", " +
                              page_json_text(status) + ", " + page_json_text(price) +
                              R"(, 'cancel')
    const refused = (n) => n.kind === 'error' && !n.taken && /OR2104/.test(n.text) &&
        /not known yet/.test(n.text)
    const kept = () => window.__keptNotices ?? []
    let refusals = 0
    for (let attempts = 0; attempts < 60; attempts++) {
        for (let tries = 0; tries < 200 && buttonOf(id, 'cancel')?.disabled !== false; tries++)
            await sleep(50)
        const answered = new Set(document.querySelectorAll('.el-message-box__btns .el-button--primary'))
        buttonOf(id, 'cancel').click()
        await confirmNew(answered)
        for (let tries = 0; tries < 200; tries++) {
            if (statusOf(id) === 'Cancelled') return { before: )" +
                              page_json_text(status) +
                              R"(, after: 'Cancelled', refusals: String(refusals) }
            const refusal = kept().find(refused)
            if (refusal) {
                refusal.taken = true
                refusals++
                break
            }
            await sleep(50)
        }
        await sleep(250)
    }
    throw new Error('the order stayed ' + statusOf(id) + ' after ' + refusals + ' refused cancels: ' +
        seen() + '; notices: ' + kept().map((n) => n.kind + ' ' + n.text).join(' | '))
)");
}

std::string watchlist_script(const std::string& body) {
    return road_step(std::string("async () => {") + kGridSweep + R"(
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
    // `seen()` says what there was instead, when given.
    const until = async (what, find, seen) => {
        for (let tries = 0; tries < 1200; tries++) {
            const found = find()
            if (found) return found
            await sleep(50)
        }
        throw new Error('never found ' + what + ': ' + (seen ? seen() : document.body.innerText.slice(0, 1500)))
    }
    const drawn = () => {
        const shown = document.querySelector('[data-test="watchlist-panel"]')
        if (shown?.getBoundingClientRect().width > 0) return shown
        const entry = [...document.querySelectorAll('.el-menu-item')].find(
            (item) => item.textContent.trim() === 'Dashboard')
        if (entry && !entry.classList.contains('is-active')) entry.click()
        // A page without a stored layout holds its panels as tabs of one group.
        const tab = [...document.querySelectorAll('.dv-tab')].find(
            (t) => t.textContent.replace('×', '').trim() === 'Watchlist')
        tab?.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
        tab?.click()
        return null
    }
    for (let tries = 0; tries < 1200 && !drawn(); tries++) await sleep(50)
    const panel = drawn()
    if (!panel) {
        const box = document.querySelector('[data-test="watchlist-panel"]')?.getBoundingClientRect()
        throw new Error('the Watchlist was never drawn: ' + (box ? JSON.stringify(box) : 'no panel') +
            ' ' + [...document.querySelectorAll('[data-unknown-panel]')].map((e) => e.textContent).join(' | ') +
            ' ' + (document.querySelector('.dv-dockview')?.innerHTML.slice(0, 1500) ?? 'no dock view'))
    }
    // The instrument is the grid's first column: drawn at the left end, wherever an earlier step
    // left the grid.
    await homeGrid(panel)
    // A row is drawn once per column container (the pinned ones and the centre): its parts.
    const partsOf = (symbol) => [...panel.querySelectorAll('.ag-row[row-id]')].filter(
        (row) => row.getAttribute('row-id') === symbol)
    const rowOf = (symbol) => partsOf(symbol)[0]
    const cellOf = (symbol, col) =>
        partsOf(symbol).map((row) => row.querySelector(`.ag-cell[col-id="${col}"]`)).find(Boolean)
)" + body + "\n}");
}

namespace {

// The Watchlist's row of `instrument`, added as a user adds it (typed into the picker and chosen)
// unless the list holds it: the body of a `watchlist_script` up to the row's use.
std::string watchlist_adding(const std::string& instrument) {
    return "    const instrument = " + page_json_text(instrument) + R"(
    if (!rowOf(instrument)) {
        const input = await until('the picker', () => {
            const field = panel.querySelector('[data-test="watchlist-picker"] input')
            return field && !field.disabled && field
        })
        panel.querySelector('[data-test="watchlist-picker"] .el-select__wrapper').click()
        input.focus()
        input.value = instrument
        input.dispatchEvent(new Event('input', { bubbles: true }))
        const option = await until(instrument + ' offered', () =>
            [...document.querySelectorAll('.el-select-dropdown__item')].find(
                (item) => item.textContent.trim() === instrument && item.offsetParent !== null))
        option.click()
    }
)";
}

}  // namespace

std::string watchlist_add_script(const std::string& instrument) {
    return watchlist_script(watchlist_adding(instrument) + R"(
    await until('the row of ' + instrument, () => rowOf(instrument))
    return { rows: [...new Set([...panel.querySelectorAll('.ag-row[row-id]')].map(
        (row) => row.getAttribute('row-id')))].join(' | ') }
)");
}

std::string watchlist_row_script(const std::string& instrument, bool moving) {
    return watchlist_script(watchlist_adding(instrument) +
                            "    const moving = " + (moving ? "true" : "false") + R"(
    const cells = () => {
        const cell = (col) => cellOf(instrument, col)?.textContent.trim() ?? ''
        return { bid: cell('bid'), ask: cell('ask'), last: cell('last'), bidSize: cell('bidSize'),
                 askSize: cell('askSize') }
    }
    const rows = () => [...panel.querySelectorAll('.ag-row[row-id]')].map(
        (row) => row.getAttribute('row-id') + ' ' + row.textContent.trim()).join(' | ') +
        ' (picker: ' + (panel.querySelector('[data-test="watchlist-picker"]')?.textContent.trim() ?? '') +
        ', ' + (panel.querySelector('[data-test="watchlist-invalid"]')?.textContent ?? 'accepted') + ')'
    const first = await until('the prices of ' + instrument, () => {
        const now = cells()
        return /\d/.test(now.bid) && /\d/.test(now.ask) && now
    }, () => 'rows: ' + rows())
    if (!moving) return first
    const moved = await until('the prices of ' + instrument + ' moving from ' + JSON.stringify(first),
        () => {
            const now = cells()
            return /\d/.test(now.bid) && /\d/.test(now.ask) &&
                (now.bid !== first.bid || now.ask !== first.ask) && now
        }, () => 'rows: ' + rows())
    return { ...moved, firstBid: first.bid, firstAsk: first.ask }
)");
}

std::string watchlist_row_until_script(const std::string& instrument, const std::string& test) {
    return watchlist_script("    const instrument = " + page_json_text(instrument) + R"(
    const cell = (col) => cellOf(instrument, col)?.textContent.trim() ?? ''
    const passes = (bid, ask) => )" +
                            test + R"(
    return await until(instrument + ' priced as wanted', () => {
        const bid = cell('bid')
        const ask = cell('ask')
        return passes(bid, ask) && { bid, ask }
    }, () => 'bid ' + cell('bid') + ', ask ' + cell('ask'))
)");
}

std::string watchlist_row_action_script(const std::string& instrument, const std::string& action) {
    return watchlist_script("    const instrument = " + page_json_text(instrument) +
                            "\n    const action = " + page_json_text(action) + R"(
    const cell = await until('the row of ' + instrument, () => cellOf(instrument, 'symbol'))
    const box = cell.getBoundingClientRect()
    cell.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true,
        clientX: box.left + 5, clientY: box.top + 5, button: 2 }))
    const entry = await until(action + ' in the row menu', () =>
        panel.querySelector(`[data-test="grid-row-action-${action}"]:not([aria-disabled="true"])`))
    const label = entry.textContent.trim()
    entry.click()
    return { label }
)");
}

std::string watchlist_cell_script(const std::string& instrument, const std::string& col,
                                  const std::string& expected) {
    return watchlist_script("    const instrument = " + page_json_text(instrument) +
                            "\n    const col = " + page_json_text(col) +
                            "\n    const expected = " + page_json_text(expected) + R"(
    let text = ''
    for (let tries = 0; tries < 1200; tries++) {
        const cell = cellOf(instrument, col)
        if (cell) {
            text = cell.textContent.trim()
            if (text === expected) return { text }
        } else {
            sweepGrid(panel)
        }
        await sleep(50)
    }
    return { text }
)");
}

std::string ladder_script(const std::string& body) {
    return road_step(R"(async () => {
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
    const until = async (what, find) => {
        for (let tries = 0; tries < 600; tries++) {
            const found = find()
            if (found) return found
            await sleep(50)
        }
        throw new Error('never found ' + what + ': ' +
            (document.querySelector('[data-test="market-depth-panel"]')?.innerText ??
             document.body.innerText).slice(0, 1500))
    }
    const visible = (el) => el && el.getBoundingClientRect().width > 0
    const panel = await until('the ladder', () => {
        const shown = [...document.querySelectorAll('[data-test="market-depth-panel"]')].find(visible)
        if (shown) return shown
        ;[...document.querySelectorAll('.el-menu-item')].find(
            (item) => item.textContent.trim() === 'Market Depth')?.click()
    })
    // The grid's row of a price, and one of its cells.
    const row = (price) => [...panel.querySelectorAll('[data-test="ladder"] .ag-row')].find(
        (r) => r.querySelector('.ag-cell[col-id="price"]')?.textContent.trim() === price)
    const cell = (price, column) => row(price)?.querySelector(`.ag-cell[col-id="${column}"]`)
    // One side's levels ('bid' or 'ask'), "price size" each, best first.
    const side = (column) => [...panel.querySelectorAll('[data-test="ladder"] .ag-row')]
        .map((r) => [r.querySelector('.ag-cell[col-id="price"]')?.textContent.trim() ?? '',
                     r.querySelector(`.ag-cell[col-id="${column}"]`)?.textContent.trim() ?? ''])
        .filter(([, size]) => size !== '')
        .sort((a, b) => column === 'bid' ? Number(b[0]) - Number(a[0]) : Number(a[0]) - Number(b[0]))
        .map(([price, size]) => price + ' ' + size)
    const badges = () => [...panel.querySelectorAll('[data-test="ladder-badge"]')].map((badge) =>
        badge.dataset.price + ' ' + badge.querySelector('.ladder-badge-text').textContent.trim())
    const confirmed = async (press) => {
        // A confirmation answered before stays in the page while it fades out: only a new one counts.
        const answered = new Set(document.querySelectorAll('.el-message-box'))
        press()
        const box = await until('the confirmation', () =>
            [...document.querySelectorAll('.el-message-box')].find((b) => !answered.has(b)))
        const text = box.querySelector('.el-message-box__message')?.textContent.trim() ?? ''
        box.querySelector('.el-message-box__btns .el-button--primary').click()
        return text
    }
)" + body + "\n}");
}

std::string ladder_levels_script(const std::string& instrument) {
    return ladder_script("    const instrument = " + page_json_text(instrument) + R"(
    const account = await until('the account chosen', () => {
        const shown = panel.querySelector('[data-test="ladder-account"] .el-select__placeholder')
        return shown && !shown.classList.contains('is-transparent') && shown.textContent.trim()
    })
    // The component library puts a field's own attributes on its input.
    const field = panel.querySelector('input[data-test="ladder-instrument"]') ??
        panel.querySelector('[data-test="ladder-instrument"] input')
    field.focus()
    field.value = instrument
    field.dispatchEvent(new Event('input', { bubbles: true }))
    field.blur()
    const centre = await until('the price column', () =>
        panel.querySelector('[data-test="ladder-centre"]:not([disabled])'))
    centre.click()
    await until('the book of ' + instrument, () => side('bid').length > 0 && side('ask').length > 0)
    const offered = (test) => String(!panel.querySelector(`[data-test="${test}"]`)?.disabled)
    return { account, bids: side('bid').join(', '), asks: side('ask').join(', '),
             buyAsk: offered('ladder-buy-ask'), sellBid: offered('ladder-sell-bid') }
)");
}

namespace {

// A price as a page script's number literal, as short as it reads back exactly.
std::string page_number_text(double value) {
    return nlohmann::json(value).dump();
}

}  // namespace

std::string ladder_route_script(const std::string& instrument, const std::string& router) {
    return ladder_script("    const instrument = " + page_json_text(instrument) +
                         "\n    const router = " + page_json_text(router) + R"(
    const field = () => (panel.querySelector('input[data-test="ladder-instrument"]') ??
        panel.querySelector('[data-test="ladder-instrument"] input'))?.value ?? ''
    const account = () => {
        const shown = panel.querySelector('[data-test="ladder-account"] .el-select__placeholder')
        return shown && !shown.classList.contains('is-transparent') ? shown.textContent.trim() : ''
    }
    const routed = () => panel.querySelector('[data-test="order-router"]')?.textContent.trim() ?? ''
    const note = () => panel.querySelector('[data-test="order-router-auto"]')?.textContent.trim() ??
        panel.querySelector('[data-test="order-router-hint"]')?.textContent.trim() ?? ''
    await until('the ladder of ' + instrument, () => field() === instrument)
    for (let tries = 0; tries < 600 && routed() !== router; tries++) await sleep(50)
    return { account: account(), router: routed(), note: note() }
)");
}

std::string ladder_bid_script(double price) {
    return ladder_script("    const price = " + page_number_text(price) + R"(
    const priced = () => [...panel.querySelectorAll('[data-test="ladder"] .ag-row')].find((r) =>
        Number(r.querySelector('.ag-cell[col-id="price"]')?.textContent.trim()) === price)
    const centre = await until('the price column', () =>
        panel.querySelector('[data-test="ladder-centre"]:not([disabled])'))
    centre.click()
    // A row the grid is still letting go (one of a column drawn before) places nothing: the
    // trader clicks the level again.
    const answered = new Set(document.querySelectorAll('.el-message-box'))
    const asked = () => [...document.querySelectorAll('.el-message-box')].find((b) => !answered.has(b))
    for (let tries = 0; tries < 30 && !asked(); tries++) {
        const bid = await until('the level ' + price, () =>
            priced()?.querySelector('.ag-cell[col-id="bid"]'))
        bid.click()
        for (let waits = 0; waits < 20 && !asked(); waits++) await sleep(50)
    }
    const box = await until('the confirmation', asked)
    const text = box.querySelector('.el-message-box__message')?.textContent.trim() ?? ''
    box.querySelector('.el-message-box__btns .el-button--primary').click()
    return { confirmation: text }
)");
}

std::string answered_order_script(const std::string& contract, double price,
                                  const std::string& status) {
    return road_step("async () => {\n    const contract = " + page_json_text(contract) +
                     "\n    const price = " + page_number_text(price) +
                     "\n    const wanted = " + page_json_text(status) + R"(
    const answered = wanted ? [wanted] : ['working', 'part_filled', 'filled', 'rejected', 'cancelled']
    let held = []
    for (let tries = 0; tries < 1200; tries++) {
        const snapshot = await window.__OZMIRA_SHELL__.invoke('order_snapshot', {})
        held = (snapshot.result?.orders ?? []).map((o) => o.order)
        const order = held.find((o) => o.contract_id === contract &&
            Number(o.price1) === price && answered.includes(o.status))
        if (order) return { connection: order.connection_id ?? '', status: order.status ?? '',
                            account: order.trader_account ?? '' }
        await new Promise((r) => setTimeout(r, 50))
    }
    throw new Error('no order of ' + contract + ' at ' + price + ' answered: ' +
        JSON.stringify(held).slice(0, 800))
})");
}

std::string watchlist_row_click_script(const std::string& instrument) {
    return watchlist_script("    const instrument = " + page_json_text(instrument) + R"(
    const cell = await until('the row of ' + instrument, () => cellOf(instrument, 'symbol'))
    cell.click()
    return {}
)");
}

const char* const kMainInLinkGroupA = R"(async () => {
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
    const select = document.querySelector(
        '[data-test="window-shell-footer"] [data-test="link-group-select"]')
    ;(select.querySelector('.el-select__wrapper') ?? select).click()
    for (let tries = 0; tries < 600; tries++) {
        const option = [...document.querySelectorAll('.el-select-dropdown__item')].find(
            (o) => o.textContent.trim() === 'Group A' && o.offsetParent !== null)
        if (option) {
            option.click()
            await sleep(500)
            return { shown: select.textContent.trim() }
        }
        await sleep(50)
    }
    throw new Error('Group A was never offered')
})";

std::vector<std::string> window_labels(MilestoneRun& run, const std::string& prefix) {
    std::vector<std::string> labels;
    for (auto& label : run.app().shell().window_labels())
        if (label.starts_with(prefix)) labels.push_back(std::move(label));
    return labels;
}

const char* const kMarketDepthPopUp = R"(async () => {
    for (let tries = 0; tries < 1200; tries++) {
        const tab = document.querySelector('.dv-tab')
        const content = document.querySelector('.dv-content-container')
        if (tab && content?.textContent.trim()) {
            const missing = content.querySelector('[data-unknown-panel]')?.getAttribute('data-unknown-panel')
            return { tab: tab.textContent.replace('×', '').trim(),
                     panel: missing ?? (content.querySelector('[data-test="market-depth-panel"]') ? 'dompanel' : ''),
                     built: String(missing === undefined),
                     text: content.textContent.replace(/\s+/g, ' ').trim().slice(0, 400) }
        }
        await new Promise((r) => setTimeout(r, 50))
    }
    throw new Error('no panel drawn: ' + document.body.innerText.slice(0, 800))
})";

namespace {

// The settlement page's helpers: waiting for an element, and the text of one.
constexpr const char* kSettlementHelpers = R"(
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
    const found = async (what, find) => {
        for (let i = 0; i < 600; i++) {
            const hit = find()
            if (hit) return hit
            await sleep(50)
        }
        throw new Error('never there: ' + what + ': ' + document.body.innerText.slice(0, 1500))
    }
    const one = (selector) => document.querySelector(selector)
    const textOf = (selector) => one(selector)?.textContent.trim() ?? ''
    const entry = (title) => found('menu entry ' + title, () =>
        [...document.querySelectorAll('.el-menu-item')].find((e) => e.textContent.trim() === title))
)";

}  // namespace

std::string settlement_script(const std::string& body) {
    return road_step(std::string("async () => {") + kSettlementHelpers + body + "\n}");
}

std::string settlement_confirm_script(const std::string& label) {
    return settlement_script(R"(
        ;(await entry('Settlement Statements')).click()
        const select = await found('the account choice', () =>
            one('[data-test="settlement-account-select"]:not(.is-disabled) .el-select__wrapper:not(.is-disabled)'))
        select.click()
        ;(await found('the account', () => [...document.querySelectorAll('.el-select-dropdown__item')]
            .find((o) => o.textContent.trim() === )" +
                             page_json_text(label) + R"( &&
                o.offsetParent !== null))).click()
        const statement = await found('the statement', () => one('[data-test="settlement-statement"]'))
        const readiness = await found('the readiness', () =>
            textOf('[data-test="settlement-readiness"]').includes('acknowledgement') &&
            textOf('[data-test="settlement-readiness"]'))
        const button = await found('the acknowledgement', () => one('[data-test="settlement-acknowledge"]'))
        const disabledBefore = String(button.disabled)
        one('[data-test="settlement-reviewed"]').click()
        await found('the button enabled', () => !button.disabled)
        button.click()
        const ready = await found('ready', () =>
            textOf('[data-test="settlement-readiness"]') === 'Account and settlement ready' &&
            textOf('[data-test="settlement-readiness"]'))
        return { statement: statement.textContent, readiness, disabledBefore, ready,
                 day: textOf('[data-test="settlement-statement-day"]') }
    )");
}

namespace {

// The fills grid's rows once `wanted` (a page expression over `last`, the rows' prices sorted and
// comma-separated) holds; `expected` names what was waited for in the failure.
std::string fills_rows_until(const std::string& wanted, const std::string& expected) {
    return road_step(std::string("async () => {") + kGridSweep + R"(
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
                // The grid draws only the columns in view: it is swept across until the prices are.
                const rows = [...panel.querySelectorAll('.ag-row[row-index]')]
                const prices = rows.map((row) => row.querySelector('.ag-cell[col-id="price"]')?.textContent.trim())
                if (rows.length > 0 && prices.some((price) => price === undefined)) {
                    sweepGrid(panel)
                } else {
                    last = prices.sort().join(',')
                    if ()" +
                     wanted + R"() return { rows: String(rows.length), prices: last }
                }
            }
            await new Promise((r) => setTimeout(r, 50))
        }
        const snapshot = await window.__OZMIRA_SHELL__.invoke('trade_fill_snapshot', {}).then((r) => JSON.stringify(r).slice(0, 400), (e) => 'refused ' + String(e))
        throw new Error('snapshot ' + snapshot + ' the fills grid showed "' + last + '", not "' + expected + '": ' + (document.querySelector('[data-test="trade-fills-panel"]')?.innerText ?? 'no panel').slice(0, 800) + ' TABS ' + [...document.querySelectorAll('.dv-tab')].map((t) => t.textContent.trim()).join('|'))
    })");
}

}  // namespace

std::string fills_rows_script(const std::string& expected) {
    return fills_rows_until("last === expected", expected);
}

std::string fills_rows_matching_script(const std::string& pattern) {
    return fills_rows_until("new RegExp(expected).test(last)", pattern);
}

namespace {

// The waits of a road's page steps (`waiting_step`).
constexpr const char* kRoadWaits = R"(
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
    const until = async (what, find) => {
        for (let tries = 0; tries < 1200; tries++) {
            const found = find()
            if (found) return found
            await sleep(50)
        }
        throw new Error('never ' + what + ': ' + seen().slice(0, 1500))
    }
)";

// The Spreader Builder's helpers (`spreader_step`).
constexpr const char* kRoadSpreaderHelpers = R"(
    const panel = () => [...document.querySelectorAll('[data-test="spreader-builder-panel"]')]
        .find((p) => p.getBoundingClientRect().width > 0)
    const seen = () => panel()?.innerText ?? document.body.innerText
    for (let tries = 0; tries < 400 && !panel(); tries++) {
        const entry = [...document.querySelectorAll('.el-menu-item')].find(
            (e) => e.textContent.trim() === 'Spreader Builder')
        if (entry && !entry.classList.contains('is-active')) entry.click()
        await sleep(50)
    }
    await until('the Spreader Builder', panel)
    // Back to the grid's left end, where the check boxes and the names are drawn.
    await homeGrid(panel())
    const rows = () => [...panel().querySelectorAll('.ag-row[row-index]')]
    // A row's id is its contract's name and date, whichever of its columns are drawn.
    const nameOf = (row) => row.getAttribute('row-id')?.split('\\')[0] ?? '?'
    const names = () => [...new Set(rows().map(nameOf).filter((n) => n !== '?'))].sort().join(',')
    const rowOf = (name) => rows().find((row) => nameOf(row) === name)
    const cellOf = (name, col) => panel().querySelector(
        `.ag-row[row-index="${rowOf(name)?.getAttribute('row-index')}"] .ag-cell[col-id="${col}"]`)
    // A cell's text once the grid draws it, scrolled across a step at a time until it does.
    const cellText = (name, col) => {
        const cell = cellOf(name, col)
        if (cell) return cell.textContent.trim()
        sweepGrid(panel())
        return null
    }
    const button = (test) => panel().querySelector(`[data-test="${test}"]`)
    const press = async (test) => {
        const found = await until(test + ' offered', () => !button(test)?.disabled && button(test))
        found.click()
    }
)";

// The strategy contract editor's helpers (`strategy_editor_step`).
constexpr const char* kRoadEditorHelpers = R"(
    const seen = () => document.body.innerText
    const editor = await until('the editor loaded', () => {
        const shown = document.querySelector('[data-test="strategy-contract-editor"]')
        const state = shown?.getAttribute('data-state') ?? 'loading'
        return state !== 'loading' && shown
    })
    if (editor.getAttribute('data-state') !== 'ready')
        throw new Error('the editor is ' + editor.getAttribute('data-state') + ': ' + editor.innerText)
    const form = await until('the form', () => document.querySelector('[data-test="strategy-form"]'))
    const type = (test, value) => {
        const input = form.querySelector(`[data-test="${test}"]`)
        input.focus()
        input.value = value
        input.dispatchEvent(new Event('input', { bubbles: true }))
        input.dispatchEvent(new Event('change', { bubbles: true }))
    }
    const choose = async (leg, test, value) => {
        const box = form.querySelector(`[data-test="leg-${leg}"] [data-test="${test}"]`)
        const input = box.querySelector('input')
        input.focus()
        input.dispatchEvent(new FocusEvent('focus'))
        input.value = value
        input.dispatchEvent(new Event('input', { bubbles: true }))
        const option = await until(value + ' offered', () =>
            [...box.querySelectorAll('li')].find((item) => item.dataset.value === value))
        const offered = [...box.querySelectorAll('li')].map((item) => item.dataset.value).join(',')
        option.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }))
        await until(value + ' chosen', () => input.value === value)
        return offered
    }
    const send = () => setTimeout(() => form.querySelector('[data-test="strategy-form-submit"]').click(), 0)
)";

}  // namespace

std::string waiting_step(const std::string& body) {
    return road_step(std::string("async () => {") + kRoadWaits + body + "\n}");
}

std::string spreader_step(const std::string& body) {
    return waiting_step(std::string(kGridSweep) + kRoadSpreaderHelpers + body);
}

std::string strategy_editor_step(const std::string& body) {
    return waiting_step(kRoadEditorHelpers + body);
}

std::string window_opened_since(MilestoneRun& run, const std::string& prefix,
                                const std::vector<std::string>& known) {
    std::string opened;
    ozmira_desktop_test::eventually(
        [&] {
            for (const auto& label : window_labels(run, prefix))
                if (std::find(known.begin(), known.end(), label) == known.end()) opened = label;
            return !opened.empty();
        },
        60s);
    return opened;
}

std::string import_script(const std::string& csv, const std::string& name, std::size_t rows,
                          const std::string& names_again, bool until_ready) {
    return R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const until = async (what, find) => {
            for (let tries = 0; tries < 1200; tries++) {
                const found = find()
                if (found) return found
                await sleep(50)
            }
            throw new Error('never found ' + what + ': ' + document.body.innerText.slice(0, 1500))
        }
        const shownPanel = () => [...document.querySelectorAll('[data-test="orders-panel"]')]
            .find((p) => p.getBoundingClientRect().width > 0)
        const panel = await until('the shown orders panel', shownPanel)
        panel.querySelector('[data-test="orders-import"]').click()
        const dialog = await until('the import dialog', () => document.querySelector('[data-test="order-import"]'))
        const input = dialog.querySelector('input[data-test="order-import-file"]')
        const text = )" +
           page_json_text(csv) + R"(
        const pick = (name) => {
            const picked = new DataTransfer()
            picked.items.add(new File([text], name, { type: 'text/csv' }))
            input.files = picked.files
            input.dispatchEvent(new Event('change', { bubbles: true }))
        }
        const shownName = () =>
            dialog.querySelector('[data-test="order-import-file-name"]')?.textContent.trim()
        const statuses = () => [...dialog.querySelectorAll('tr[data-test^="order-import-row-"]')]
            .map((row) => row.getAttribute('data-test').slice('order-import-row-'.length) + '=' +
                row.querySelector('[data-test="order-import-status"]').textContent.trim())
        // The rows of the file just picked: its name is shown as its reading starts, and its
        // rows once it is checked.
        const checkedAs = async (name) => {
            await until('the checked rows of ' + name,
                () => shownName() === name && statuses().length === )" +
           std::to_string(rows) + R"()
            return statuses().join('|')
        }
        pick()" +
           page_json_text(name) + R"()
        let checked = await checkedAs()" +
           page_json_text(name) + R"()
        const ready = () => checked.split('|').every((s) => s.endsWith('=Ready'))
        for (let again = 2; )" +
           (until_ready ? "true" : "false") + R"( && !ready() && again <= 120; again++) {
            await sleep(500)
            const retried = again + '-' + )" +
           page_json_text(name) + R"(
            pick(retried)
            checked = await checkedAs(retried)
        }
        const file = shownName()
        const notice = [...dialog.querySelectorAll('[data-test="order-import-notice"]')]
            .map((n) => n.textContent.trim()).join('|')
        let again = ''
        if ()" +
           page_json_text(names_again) + R"() {
            pick()" +
           page_json_text(names_again) + R"()
            again = await checkedAs()" +
           page_json_text(names_again) + R"()
        }
        const send = dialog.ownerDocument.querySelector('[data-test="order-import-send"]')
        const caption = send.textContent.trim()
        const answered = new Set(document.querySelectorAll('.el-message-box__btns .el-button--primary'))
        send.click()
        const done = () => statuses().every((s) => !s.endsWith('=Ready') && !s.endsWith('=Sending…'))
        await until('the sent batch', () => {
            const confirm = [...document.querySelectorAll('.el-message-box__btns .el-button--primary')]
                .find((b) => !answered.has(b))
            if (confirm) { answered.add(confirm); confirm.click() }
            return done()
        })
        return { file, checked, notice, again, caption, sent: statuses().join('|') }
    })";
}

std::string sign_in_script(const std::string& user, const std::string& password,
                           const std::string& done) {
    return R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const type = (name, value) => {
            const input = document.querySelector(`input[name="${name}"]`)
            input.value = value
            input.dispatchEvent(new Event('input', { bubbles: true }))
            return input
        }
        for (let tries = 0; ; tries++) {
            if (tries > 300) throw new Error('the Login form never took the fields')
            if (!document.querySelector('input[name="username"]')) { await sleep(50); continue }
            const user = type('username', )" +
           ozmira_shared::codec::write_text(user).value_or("\"\"") + R"()
            await sleep(100)
            const password = type('password', )" +
           ozmira_shared::codec::write_text(password).value_or("\"\"") + R"()
            await sleep(100)
            if (user.value === )" +
           ozmira_shared::codec::write_text(user).value_or("\"\"") +
           R"( && password.value !== '') break
        }
        document.querySelector('.login__submit').click()
        for (let tries = 0; tries < 600; tries++) {
            const error = document.querySelector('.login__error')
            if (error) return { error: error.textContent.trim() }
            if ()" +
           done + R"() return { error: 'none' }
            await sleep(50)
        }
        throw new Error('the sign-in neither failed nor finished')
    })";
}

}  // namespace ozmira_milestone_test
