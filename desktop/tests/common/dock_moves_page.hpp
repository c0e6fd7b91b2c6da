// Page code that moves dock panels between the program's windows as a user's drag does, for the
// tests of the real front end in headless Chromium and in WebKit windows: a drag is started on a
// tab of the dock view a window shows, its data handed by the test to the other window's page and
// dropped there (no synthetic drag crosses pages). A window that keeps hidden dock views (Main's
// pages) is read and dropped into at the view it shows. Each function answers an object of texts
// and throws, saying why, when it cannot do its step within a minute:
// - `showMainPage(entry)`: Main's sidebar entry chosen (even when it is the active one), once its
//   dock view is shown and restored ("layoutKey");
// - `popOutGroup(tabs)`: the pop-out pressed on the shown view's group whose tabs read `tabs`;
// - `dragTabOut(title)`: the shown view's tab dragged out ("data": the drag's data, the JSON text
//   of type to text);
// - `dropTabIn(data, title)`: that data dropped in the middle of the shown view's first group (of
//   the view, when it has no group left), once the view shows `title` with no move under way
//   ("tabs", "layoutKey"); fails on any message a dock view of the window shows;
// - `dockTabs(tabs)`: once the shown view's tabs read `tabs` (joined by ", ") with no move under
//   way;
// - `closeTab(title)`: the shown view's tab closed with its close button as a user closes it
//   (confirmed where the window asks), once it is gone ("tabs": the view's tabs left);
// - `noMoveMessage()`: once no view shows a message of a move (the pop-out's wait for its window
//   passes); fails on any other message.
#pragma once

#include <string>

#include "dock_drag_page.hpp"

namespace ozmira_desktop_test {

inline const std::string kDockMovesScript = std::string(kDockDragScript) + R"(
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
    const shown = (element) => element.getBoundingClientRect().width > 0
    const shownView = () => [...document.querySelectorAll('[data-test="dock-view"]')].find(shown)
    const titleOf = (tab) => tab.textContent.replace('×', '').trim()
    const tabsOf = (view) => [...(view?.querySelectorAll('.dv-tab') ?? [])].map(titleOf)
    const moving = () => document.querySelector('[data-test="dock-view-moving"]') !== null
    const notice = () => document.querySelector('[data-transfer-message]')?.dataset.transferMessage
    const showMainPage = async (entry) => {
        for (let i = 0; i < 1200; i++) {
            const item = [...document.querySelectorAll('.el-menu-item')]
                .find((element) => element.textContent.trim() === entry)
            // Chosen once even when it is the active entry already, as a user chooses it again.
            if (item && (i === 0 || !item.classList.contains('is-active'))) item.click()
            const view = shownView()
            const active = document.querySelector('.main-dock-pages')?.dataset.activePage
            if (item?.classList.contains('is-active') && view?.dataset.restored === 'true' &&
                view.dataset.layoutKey === active)
                return { layoutKey: view.dataset.layoutKey }
            await sleep(50)
        }
        throw new Error('Main never showed ' + entry)
    }
    const popOutGroup = async (tabs) => {
        for (let i = 0; i < 1200; i++) {
            const group = [...(shownView()?.querySelectorAll('.dv-groupview') ?? [])].find(
                (g) => [...g.querySelectorAll('.dv-tab')].map(titleOf).join(', ') === tabs)
            const button = group?.querySelector('[data-test="dock-pop-out"]')
            if (button) {
                button.click()
                return {}
            }
            await sleep(50)
        }
        const groups = [...(shownView()?.querySelectorAll('.dv-groupview') ?? [])].map((g) =>
            [...g.querySelectorAll('.dv-tab')].map(titleOf).join(', ') +
            (g.querySelector('[data-test="dock-pop-out"]') ? ' (with its pop-out)' : ''))
        throw new Error('no pop-out on the group ' + tabs + ' among ' + groups.join('; '))
    }
    const dragTabOut = async (title) => {
        const tab = [...(shownView()?.querySelectorAll('.dv-tab') ?? [])]
            .find((element) => titleOf(element) === title)
        if (!tab) throw new Error('no tab ' + title + ' among ' + tabsOf(shownView()).join(', '))
        const data = dragTab(tab)
        if (Object.keys(data).length === 0) throw new Error('the drag of ' + title + ' carries nothing')
        return { data: JSON.stringify(data) }
    }
    const dropTabIn = async (data, title) => {
        const view = shownView()
        const content = view && [...view.querySelectorAll('.dv-content-container')].find(shown)
        // A view left without a group takes the drop on its whole area (and shows where it would
        // land elsewhere than on the element: only the panel's arrival tells).
        const area = view?.querySelector('.dv-dockview')
        if (!content && !area) throw new Error('the window shows no dock view')
        if (!dropOnGroup(content ?? area, JSON.parse(data)) && content)
            throw new Error('the window did not take the drag')
        for (let i = 0; i < 1200; i++) {
            if (notice()) throw new Error('the window says ' + notice())
            if (tabsOf(view).includes(title) && !moving())
                return { tabs: tabsOf(view).join(', '), layoutKey: view.dataset.layoutKey }
            await sleep(50)
        }
        throw new Error(title + ' never arrived: ' + tabsOf(view).join(', '))
    }
    const dockTabs = async (tabs) => {
        for (let i = 0; i < 1200; i++) {
            if (tabsOf(shownView()).join(', ') === tabs && !moving()) return {}
            await sleep(50)
        }
        throw new Error('the window holds ' + tabsOf(shownView()).join(', ') +
                        (notice() ? ' and says ' + notice() : ''))
    }
    const closeTab = async (title) => {
        const tab = [...(shownView()?.querySelectorAll('.dv-tab') ?? [])]
            .find((element) => titleOf(element) === title)
        if (!tab) throw new Error('no tab ' + title + ' among ' + tabsOf(shownView()).join(', '))
        tab.querySelector('.dock-tab-close').click()
        for (let i = 0; i < 1200; i++) {
            // Where the tab close is confirmed first, the user confirms.
            document.querySelector('[data-test="close-action-confirm-ok"]')?.click()
            if (!tabsOf(shownView()).includes(title)) return { tabs: tabsOf(shownView()).join(', ') }
            await sleep(50)
        }
        throw new Error('the tab ' + title + ' stayed')
    }
    const noMoveMessage = async () => {
        for (let i = 0; i < 1200; i++) {
            if (!notice()) return {}
            if (notice() !== 'popupWaiting') throw new Error('the window says ' + notice())
            await sleep(50)
        }
        throw new Error('the window still says ' + notice())
    }
)";

}  // namespace ozmira_desktop_test
