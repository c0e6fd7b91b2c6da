// The adapter card's page scripts the milestone page tests share: the card's helpers (waiting for
// an element, typing into a field of the add dialog as a user does, the add dialog filled in for a
// VKM or a CQG adapter), a connection row's status as the card shows it, and Main's notifications
// kept as they are shown.
#pragma once

#include <string>

#include "ozmira_shared/codec/api.hpp"

namespace ozmira_milestone_test {

// The helpers, for the body of a `card_script`.
inline constexpr const char* kAdapterCardHelpers = R"(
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
)";

// An async function's text running `body` after the helpers.
inline std::string card_script(const std::string& body) {
    // The body is pasted as it stands into the same async function as the helpers, so it can await
    // them, but a `const` of its own named like one of them, such as `row` or `sleep`, is a syntax
    // error. Text from C++ has to be put into the body as a JavaScript literal. What the body
    // returns is the script's result, and a throw rejects it. `found` gives up after 600 tries 50
    // ms apart, about 30 s, and `connectRow` waits about 60 s for the status, so the caller's time
    // limit has to leave room for them. The line break before the brace keeps a closing `//`
    // comment from swallowing it.
    return std::string("async () => {") + kAdapterCardHelpers + body + "\n}";
}

// Opens the adapter card from Main's menu and answers the status column of the connection's row
// once it shows `status` ("" for any), as its two lines joined by a blank.
inline std::string card_row_script(const std::string& connection_id, const std::string& status) {
    // Both values go in as JSON strings, so quotes in an id cannot end the literal. Only the
    // cell's second line is compared: lines `Loaded` and `Disconnected` match the status
    // `Disconnected` and answer `Loaded Disconnected`. With an empty status the wait ends once
    // that line is anything but `Connected`, which is how a lost connection is awaited. The menu
    // entry is clicked again every 50 ms until the card is there, as the menu may not be drawn
    // yet. That takes up to 20 s and the row up to 30 s more, so a caller should allow over 50 s
    // to see the script's own error.
    return R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const wanted = )" +
           ozmira_shared::codec::write_text(status).value_or("\"\"") + R"(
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
           ozmira_shared::codec::write_text(connection_id).value_or("\"\"") + R"()
            const cell = row?.querySelector('[data-test="cell-status"]')
            if (cell) {
                last = [...cell.children].map((line) => line.textContent.trim()).join(' ')
                const status = cell.children[1]?.textContent.trim()
                if (wanted === '' ? status !== 'Connected' : status === wanted) return { status: last }
            }
            await sleep(50)
        }
        throw new Error('the row never showed what was awaited; last: ' + last + ' page: ' + location.href + ' ' + document.body.innerText.slice(0, 1500) + ' MENU ' + [...document.querySelectorAll('.el-menu-item')].map((i) => i.textContent.trim()).join(',') + ' HTML ' + document.body.innerHTML.slice(0, 3000))
    })";
}

// Main's page keeps every notification it shows (title: text), so that one closing by itself is
// still read.
inline constexpr const char* kKeepShownNotices = R"(async () => {
        window.__shownNotices = []
        new MutationObserver(() => {
            for (const notice of document.querySelectorAll('.el-notification')) {
                if (notice.dataset.read) continue
                notice.dataset.read = 'yes'
                window.__shownNotices.push(
                    notice.querySelector('.el-notification__title').textContent.trim() + ': ' +
                    notice.querySelector('.el-notification__content').textContent.trim())
            }
        }).observe(document.body, { childList: true, subtree: true })
        return {}
    })";

// The kept notifications that say a connection was lost, once there is one.
inline constexpr const char* kFirstLostNotice = R"(async () => {
        for (let tries = 0; tries < 600; tries++) {
            const lost = window.__shownNotices.filter((n) => n.startsWith('Broker connection lost'))
            if (lost.length > 0) return { notices: lost.join(' | ') }
            await new Promise((r) => setTimeout(r, 50))
        }
        throw new Error('no notification said the connection was lost: ' + window.__shownNotices.join(' | '))
    })";

}  // namespace ozmira_milestone_test
