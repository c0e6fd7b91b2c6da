// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { createPinia } from 'pinia'
import { clearWindowBootstrapCache, setSessionWorkspaceId } from '@/bootstrap/window'
import { setLocale } from '@/i18n'
import {
  installDockEnvironment,
  installFakeBridge,
  mountPage,
  until,
  type BridgeCall,
  type MountedPage,
} from '@/dockview/__tests__/dock-page'
import { clearShellMenuEntries, registerShellMenuEntries } from '@/window/shell/shell-menu-registry'
import { useWindowShellStore } from '@/window/shell/use-window-shell'
import MainView from './MainView.vue'
import { registerMainMenu } from './main-menu'

let page: MountedPage | undefined
let calls: BridgeCall[] = []

beforeAll(() => installDockEnvironment())
beforeEach(() => {
  setLocale('en')
  sessionStorage.clear()
  clearWindowBootstrapCache(false)
  setSessionWorkspaceId('Classic')
  clearShellMenuEntries()
  registerMainMenu()
  calls = installFakeBridge('main', {
    get_current_window_shell_state: () => ({
      activeMenu: 'orders',
      collapsed: false,
      showSidebar: true,
      linkedGroupId: null,
    }),
    update_window_shell_state: () => null,
    list_linked_window_groups: () => ({ groups: [] }),
    get_window_dockview_layout_for_key: () => null,
  })
})
afterEach(async () => {
  page?.unmount()
  page = undefined
  // The shell's last save, sent as it is torn down, reaches the bridge first.
  await new Promise((resolve) => setTimeout(resolve, 10))
  delete window.__OZMIRA_SHELL__
  vi.restoreAllMocks()
})

const views = (root: HTMLElement) =>
  [...root.querySelectorAll<HTMLElement>('[data-test="dock-view"]')].map((view) => ({
    key: view.dataset.layoutKey,
    shown: view.style.display !== 'none',
  }))
const reads = (key: string) =>
  calls.filter(
    (call) =>
      call.command === 'get_window_dockview_layout_for_key' &&
      (call.args as { req: { layoutKey: string } }).req.layoutKey === key,
  ).length

describe('MainView', () => {
  it('lists the dock pages in the menu and keeps each page it has shown, restored once', async () => {
    const pinia = createPinia()
    page = mountPage(MainView, {}, [pinia])
    const { root } = page
    await until(() => root.querySelector('[data-restored="true"]') !== null)
    expect(
      [...root.querySelectorAll('.el-menu-item')].map((item) => item.textContent?.trim()),
    ).toEqual([
      'Dashboard',
      'Order Entry',
      'Orders',
      'Trade Fills',
      'Positions',
      'Accounts',
      'Market Depth',
      'Horizontal DOM',
      'Options',
      'IV Surface',
      'Options Payoff',
      'Spreader Builder',
      'Adapter Management',
      'Product mappings and market data',
      'Monitor',
      'Settings',
      'User Guides',
      'Stats',
    ])
    // The shell's stored entry is the page shown first, with its default panel.
    expect(views(root)).toEqual([{ key: 'orders', shown: true }])
    expect(root.querySelector('.dock-tab-title')?.textContent).toBe('Orders')

    const shell = useWindowShellStore(pinia)
    shell.setActiveMenu('dashboard')
    await until(() => root.querySelectorAll('[data-restored="true"]').length === 2)
    expect(views(root)).toEqual([
      { key: 'orders', shown: false },
      { key: 'dashboard', shown: true },
    ])
    shell.setActiveMenu('orders')
    await until(() => views(root)[0]!.shown)
    expect([reads('orders'), reads('dashboard')]).toEqual([1, 1])
  })

  it('shows the name of its workspace beside the Workspaces button', async () => {
    setSessionWorkspaceId('Desk 2')
    page = mountPage(MainView, {}, [createPinia()])
    const { root } = page
    await until(() => root.querySelector('[data-test="active-workspace-name"]') !== null)
    const header = root.querySelector('[data-test="window-shell-header"]')!
    const name = header.querySelector<HTMLElement>('[data-test="active-workspace-name"]')!
    expect(name.textContent?.trim()).toBe('Desk 2')
    expect(name.title).toBe('Active workspace: Desk 2')
    expect(name.nextElementSibling?.getAttribute('data-test')).toBe('open-workspace-dialog')
  })

  it.each([
    { name: 'the page it registered', page: true, shows: '[data-test="area-page"]' },
    { name: 'the placeholder without one', page: false, shows: '.placeholder' },
  ])(
    "another area's entry shows $name, the dock page it left kept",
    async ({ page: withPage, shows }) => {
      const AreaPage = defineComponent({
        render: () => h('p', { 'data-test': 'area-page' }),
      })
      registerShellMenuEntries('main', [
        {
          key: 'another-area',
          titleKey: 'menu.orders',
          ...(withPage ? { page: () => Promise.resolve(AreaPage) } : {}),
        },
      ])
      const pinia = createPinia()
      page = mountPage(MainView, {}, [pinia])
      await until(() => page!.root.querySelector('[data-restored="true"]') !== null)
      useWindowShellStore(pinia).setActiveMenu('another-area')
      await until(() => page!.root.querySelector(shows) !== null)
      expect(views(page.root)).toEqual([{ key: 'orders', shown: false }])
    },
  )
})
