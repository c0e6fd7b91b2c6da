// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia } from 'pinia'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'
import { clearWindowBootstrapCache } from '@/bootstrap/window'
import { setLocale } from '@/i18n'
import {
  installDockEnvironment,
  installFakeBridge,
  mountPage,
  until,
  type BridgeCall,
  type MountedPage,
} from '@/dockview/__tests__/dock-page'
import PopupView from './PopupView.vue'

let page: MountedPage | undefined
let calls: BridgeCall[] = []

beforeAll(() => installDockEnvironment())
beforeEach(() => {
  setLocale('en')
  sessionStorage.clear()
  clearWindowBootstrapCache(false)
  // The context a pop-up opened from a panel carries: its panel list, no layout.
  window.__WINDOW_BOOTSTRAP__ = {
    label: 'market-depth-1',
    workspaceId: 'Classic',
    parentWindow: 'main',
    dockviewLayouts: null,
    dockviewPanels: {
      'market-depth': [
        {
          id: 'market-depth',
          title: 'Market Depth - ESZ6',
          component: 'dompanel',
          params: { contractId: 'ESZ6' },
        },
      ],
    },
    windowShellLayout: {
      activeMenu: null,
      collapsed: true,
      showSidebar: false,
      linkedGroupId: null,
    },
  }
  calls = installFakeBridge('market-depth-1', {
    update_window_shell_state: () => null,
    list_linked_window_groups: () => ({ groups: [] }),
    get_window_dockview_layout_for_key: () => null,
  })
})
afterEach(async () => {
  page?.unmount()
  page = undefined
  await new Promise((resolve) => setTimeout(resolve, 10))
  delete window.__WINDOW_BOOTSTRAP__
  delete window.__OZMIRA_SHELL__
  vi.restoreAllMocks()
})

async function open(path: string): Promise<HTMLElement> {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/popup', component: PopupView }],
  })
  await router.push(path)
  page = mountPage(RouterView, {}, [createPinia(), router])
  return page.root
}

describe('PopupView', () => {
  it("shows the one dock view of its route's key, the opener's panels as its defaults", async () => {
    const root = await open('/popup?layoutKey=market-depth')
    await until(() => root.querySelector('[data-restored="true"]') !== null)
    const views = [...root.querySelectorAll<HTMLElement>('[data-test="dock-view"]')]
    expect(views.map((view) => view.dataset.layoutKey)).toEqual(['market-depth'])
    expect([...root.querySelectorAll('.dock-tab-title')].map((tab) => tab.textContent)).toEqual([
      'Market Depth - ESZ6',
    ])
    expect(root.querySelector('[data-unknown-panel="dompanel"]')).not.toBeNull()
    // The back end was asked for the key's layout once; no menu in a pop-up.
    expect(
      calls.filter((call) => call.command === 'get_window_dockview_layout_for_key'),
    ).toHaveLength(1)
    expect(root.querySelector('.el-menu-item')).toBeNull()
  })

  it.each(['/popup', '/popup?layoutKey=%20%20'])(
    '%s names no key: it says so and shows no dock view',
    async (path) => {
      const root = await open(path)
      await until(() => root.querySelector('[data-test="popup-no-layout-key"]') !== null)
      expect(root.querySelector('[data-test="popup-no-layout-key"]')!.textContent).toContain(
        'names no page',
      )
      expect(root.querySelector('[data-test="dock-view"]')).toBeNull()
    },
  )
})
