// Main's page in a real Chromium page at a desk's window size: real layout of the window shell,
// its sidebar and the page of the active entry, the adapter table's columns at the interface scale.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { page } from '@vitest/browser/context'
import { createApp, type App } from 'vue'
import { createPinia } from 'pinia'
import 'element-plus/theme-chalk/base.css'
import { clearWindowBootstrapCache, setSessionWorkspaceId } from '@/bootstrap/window'
import { i18n, setLocale } from '@/i18n'
import { removeFakeShellBridge, installFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { useAuthStore } from '@/state/auth/auth-store'
import { instance, record, snapshot } from '@/state/config/fixtures/adapter-snapshots'
import { clearShellMenuEntries } from '@/window/shell/shell-menu-registry'
import { ADAPTER_MANAGEMENT_MENU_KEY, registerMainMenu } from './main-menu'
import MainView from './MainView.vue'

let app: App | undefined

beforeEach(() => {
  setLocale('en')
  sessionStorage.clear()
  clearWindowBootstrapCache(false)
  setSessionWorkspaceId('Classic')
  clearShellMenuEntries()
  registerMainMenu()
})

afterEach(() => {
  app?.unmount()
  app = undefined
  removeFakeShellBridge()
  document.body.innerHTML = ''
})

/** Main on its adapter management page, two adapters in the table. */
async function mountAdapterManagement(): Promise<void> {
  const bridge = installFakeShellBridge()
  bridge.answer('get_current_window_shell_state', () => ({
    activeMenu: ADAPTER_MANAGEMENT_MENU_KEY,
    collapsed: false,
    showSidebar: true,
    linkedGroupId: null,
  }))
  bridge.answer('update_window_shell_state', () => null)
  bridge.answer('list_linked_window_groups', () => ({ groups: [] }))
  const ids = ['desk-a', 'desk-b']
  bridge.answer('get_adapter_management', () =>
    snapshot(
      1,
      ids.map((id) => instance(id)),
      {
        profiles: ids.map((id) => record(id)),
        runtime_statuses: { 'desk-a': 'loaded' },
      },
    ),
  )
  bridge.answer('list_broker_connections', () => ids.map((id) => record(id, 'cqg')))
  bridge.answer('get_adapter_market_data_providers', () => ({}))
  bridge.answer('get_product_market_data_providers', () => ({}))
  bridge.answer('list_trading_accounts', () => ({
    revision: 0,
    merged_accounts: [],
    accounts_by_connection: {},
  }))
  const pinia = createPinia()
  const root = document.createElement('div')
  document.body.appendChild(root)
  app = createApp(MainView)
  app.use(pinia)
  app.use(i18n)
  useAuthStore(pinia).setAuth('token', { username: 'alice', traderAccs: [] })
  app.mount(root)

  await expect
    .poll(() => document.querySelectorAll('[data-test="cell-connection-id"]').length)
    .toBe(2)
}

describe('Main in Chromium', () => {
  it('scrolls the adapter table inside its card at 1,400 pixels', async () => {
    await page.viewport(1400, 900)
    await mountAdapterManagement()
    const card = document.querySelector<HTMLElement>('[data-test="adapter-management-card"]')!
    const table = card.querySelector<HTMLElement>('.el-table')!
    const header = card.querySelector<HTMLElement>('.el-table__header')!
    const scroller = card.querySelector<HTMLElement>('.el-table__body-wrapper .el-scrollbar__wrap')!
    const bar = card.querySelector<HTMLElement>(
      '.el-table__body-wrapper .el-scrollbar__bar.is-horizontal',
    )!
    const thumb = bar.querySelector<HTMLElement>('.el-scrollbar__thumb')!
    const cardBox = card.getBoundingClientRect()
    expect({
      tableInCard: table.getBoundingClientRect().right <= cardBox.right + 0.5,
      columnsWider: header.getBoundingClientRect().width > table.clientWidth,
      scrolls: scroller.scrollWidth > scroller.clientWidth,
      // The scroll bar shows without the pointer over the table: a hint that more is there.
      hint: getComputedStyle(bar).display !== 'none' && thumb.getBoundingClientRect().width > 0,
      page: document.documentElement.scrollWidth <= window.innerWidth,
    }).toEqual({ tableInCard: true, columnsWider: true, scrolls: true, hint: true, page: true })
  })

  it('lays the adapter table’s columns out at the interface scale', async () => {
    await page.viewport(1400, 900)
    const widths = async (uiScale: number) => {
      window.__APP_SETTINGS__ = Object.freeze({ settingsRevision: 1, uiScale }) as never
      await mountAdapterManagement()
      // The select column's width and the connection column's least width, laid out at the scale
      // as the table is wider than its card.
      const header = (selector: string) =>
        document.querySelector<HTMLElement>(`[data-test="adapter-management-card"] ${selector}`)!
      const measured = {
        select: header('th.adapter-table__select').getBoundingClientRect().width,
        connection: header('th:nth-child(2)').getBoundingClientRect().width,
      }
      app?.unmount()
      app = undefined
      removeFakeShellBridge()
      document.body.innerHTML = ''
      delete (window as { __APP_SETTINGS__?: unknown }).__APP_SETTINGS__
      return measured
    }
    const standard = await widths(100)
    const tv = await widths(250)
    expect({
      select: Math.round((tv.select / standard.select) * 10) / 10,
      connection: tv.connection >= standard.connection * 2.5 - 1,
    }).toEqual({ select: 2.5, connection: true })
  })

  it.each([
    [1280, 800],
    [1400, 900],
    [1600, 975],
  ])('fits a %i × %i window, its sidebar scrolling inside itself', async (width, height) => {
    await page.viewport(width, height)
    const bridge = installFakeShellBridge()
    bridge.answer('get_current_window_shell_state', () => ({
      activeMenu: 'settings-placeholder',
      collapsed: false,
      showSidebar: true,
      linkedGroupId: null,
    }))
    bridge.answer('update_window_shell_state', () => null)
    bridge.answer('list_linked_window_groups', () => ({ groups: [] }))
    const pinia = createPinia()
    const root = document.createElement('div')
    document.body.appendChild(root)
    app = createApp(MainView)
    app.use(pinia)
    app.use(i18n)
    useAuthStore(pinia).setAuth('token', { username: 'alice', traderAccs: [] })
    app.mount(root)
    await expect
      .poll(() => document.querySelectorAll('.window-shell-sidebar .el-menu-item').length)
      .toBeGreaterThan(10)
    const sidebar = document.querySelector<HTMLElement>('.window-shell-sidebar')!
    const items = sidebar.querySelectorAll<HTMLElement>('.el-menu-item')
    const last = items[items.length - 1]!
    sidebar.scrollTop = sidebar.scrollHeight
    const footer = document.querySelector<HTMLElement>('[data-test="window-shell-footer"]')!
    expect({
      pageScrolls: document.documentElement.scrollHeight > window.innerHeight,
      footerInWindow: footer.getBoundingClientRect().bottom <= window.innerHeight + 0.5,
      lastEntryReached: last.getBoundingClientRect().bottom <= window.innerHeight + 0.5,
    }).toEqual({ pageScrolls: false, footerInWindow: true, lastEntryReached: true })
  })
})
