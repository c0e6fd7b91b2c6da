// The guides view in Main, in a real Chromium page: the catalogue of this installation, search,
// a link button on another page, and the navigation column's width.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { userEvent } from '@vitest/browser/context'
import { createApp, defineComponent, h, type App } from 'vue'
import { createPinia, type Pinia } from 'pinia'
import 'element-plus/theme-chalk/base.css'
import { clearWindowBootstrapCache, setSessionWorkspaceId } from '@/bootstrap/window'
import { i18n, setLocale } from '@/i18n'
import type { RuntimeConfig } from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { useRuntimeConfigStore } from '@/state/config/runtime-config-store'
import { useAuthStore } from '@/state/auth/auth-store'
import MainView from '@/window/main/MainView.vue'
import { registerMainMenu } from '@/window/main/main-menu'
import { clearShellMenuEntries, registerShellMenuEntries } from '@/window/shell/shell-menu-registry'
import UserGuideLinkButton from './UserGuideLinkButton.vue'
import { requestedUserGuideId, requestUserGuideOpen } from './user-guide-navigation'

const ELSEWHERE = 'elsewhere'
const TO_MONITORING = '[data-test="user-guide-link"][data-guide-id="market-data-price/monitoring"]'
const SEARCH = '.user-guides-nav input'
let app: App | undefined
let bridge: FakeShellBridge | undefined
let pinia: Pinia

// Another page of Main with a guide link.
const LinkPage = defineComponent(
  () => () =>
    h('div', { 'data-test': 'link-page' }, [
      h(UserGuideLinkButton, { guideId: 'market-data-price/monitoring' }),
    ]),
)

function config(kinds: string[]): RuntimeConfig {
  return {
    runtime_id: 'test',
    brand: { name: 'Ozmira', product_name: 'Ozmira Halvo', logo: '' },
    cqg_preload_roots: [],
    features: {},
    adapter_instances: kinds.map((kind) => ({
      connection_id: `${kind}-1`,
      adapter_type: kind,
      display_name: kind,
      endpoint: null,
      configuration: {},
    })),
  }
}

function mountMain(activeMenu: string, kinds: string[]): void {
  bridge = installFakeShellBridge()
  bridge.answer('get_current_window_shell_state', () => ({
    activeMenu,
    collapsed: false,
    showSidebar: true,
    linkedGroupId: null,
  }))
  bridge.answer('update_window_shell_state', () => null)
  bridge.answer('list_linked_window_groups', () => ({ groups: [] }))
  bridge.answer('get_runtime_config', () => config(kinds))
  pinia = createPinia()
  const root = document.createElement('div')
  root.style.height = '800px'
  document.body.appendChild(root)
  app = createApp(MainView)
  app.use(pinia)
  app.use(i18n)
  useAuthStore(pinia).setAuth('token', { username: 'alice', traderAccs: [] })
  app.mount(root)
}

const query = <T extends Element = HTMLElement>(selector: string) =>
  document.querySelector<T>(selector)
const all = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)]
const groupKeys = () => all('[data-test="user-guides-group"]').map((g) => g.dataset.group)
const articleTitle = () => query('[data-test="user-guide-title"]')?.textContent?.trim()

beforeEach(() => {
  setLocale('en')
  sessionStorage.clear()
  clearWindowBootstrapCache(false)
  setSessionWorkspaceId('Classic')
  clearShellMenuEntries()
  registerMainMenu()
  registerShellMenuEntries('main', [
    { key: ELSEWHERE, titleKey: 'menu.dashboard', page: () => Promise.resolve(LinkPage) },
  ])
})

afterEach(() => {
  app?.unmount()
  app = undefined
  requestedUserGuideId.value = null
  removeFakeShellBridge()
  document.body.innerHTML = ''
  setLocale('en')
})

describe('the user guides in Main', () => {
  it('lists the guides of this installation, narrows them by search and follows the language', async () => {
    mountMain('user-guides', ['vkm', 'cqg'])
    await expect
      .poll(groupKeys)
      .toEqual([
        'getting-started',
        'connections-application',
        'dashboard-watchlist',
        'workspace-settings',
        'market-data-contracts',
        'market-depth-dom',
        'options',
        'order-entry',
      ])
    // No CTP connection: the CTP guide is not listed; the first guide is shown.
    expect(all('[data-test="user-guides-item"]').map((b) => b.dataset.guideId)).not.toContain(
      'app-shell/ctp-connections',
    )
    await expect.poll(articleTitle).toBe('First steps')
    expect(query('[data-test="user-guide-body"] h1')).toBeNull()
    expect(query('[data-test="user-guide-toc"]')?.textContent).toContain('On this page')

    // A collapsed group opens while a search runs, and the search narrows the groups.
    const connections = query('[data-group="connections-application"] button')!
    connections.click()
    await expect
      .poll(() => query('[data-group="connections-application"] [data-test="user-guides-item"]'))
      .toBeNull()
    await userEvent.fill(query(SEARCH)!, 'CQG')
    await expect.poll(groupKeys).toEqual(['connections-application', 'workspace-settings'])
    expect(all('[data-test="user-guides-item"]').map((b) => b.dataset.guideId)).toEqual([
      'app-shell/connections',
      'app-shell/desktop-auto-update',
      'app-shell/grid-export',
    ])
    // The shown guide left the list: the first match is shown.
    await expect.poll(articleTitle).toBe('Broker connections')

    await userEvent.fill(query(SEARCH)!, '')
    setLocale('zh')
    await expect.poll(articleTitle).toBe('经纪商连接')
    expect(query('[data-group="getting-started"] button')?.textContent).toContain('开始使用')

    // A search that matches nothing says so where the list and the guide stood.
    setLocale('en')
    await userEvent.fill(query(SEARCH)!, 'settlement')
    await expect
      .poll(() => query('[data-test="user-guides-no-match"]')?.textContent?.trim())
      .toBe('No guides match “settlement”.')
    expect({
      groups: groupKeys(),
      content: query('[data-test="user-guides-content"]')?.textContent?.trim(),
    }).toEqual({ groups: [], content: 'No guides match “settlement”.' })
  })

  it('opens a guide from a link button on another page once the list holds it', async () => {
    mountMain(ELSEWHERE, ['vkm'])
    await expect.poll(() => query(TO_MONITORING)).not.toBeNull()
    query<HTMLButtonElement>(TO_MONITORING)!.click()
    await expect.poll(articleTitle).toBe('Price monitoring')
    expect(requestedUserGuideId.value).toBeNull()
    expect(query('[data-guide-id="market-data-price/monitoring"].is-active')).not.toBeNull()

    // A guide this installation hides: the request waits and the shown guide stays, until a CTP
    // connection is configured and the catalogue lists it.
    requestUserGuideOpen('app-shell/ctp-connections')
    await new Promise((resolve) => requestAnimationFrame(resolve))
    expect(articleTitle()).toBe('Price monitoring')
    expect(requestedUserGuideId.value).toBe('app-shell/ctp-connections')
    bridge!.answer('get_runtime_config', () => config(['vkm', 'ctp']))
    await useRuntimeConfigStore(pinia).load(true)
    await expect.poll(articleTitle).toBe('CTP connections')
    expect(requestedUserGuideId.value).toBeNull()
  })

  it('resizes the navigation by keys within 180 to 420 pixels', async () => {
    mountMain('user-guides', [])
    const nav = () =>
      Math.round(query('[data-test="user-guides-nav"]')!.getBoundingClientRect().width)
    await expect.poll(() => query('[data-test="user-guides-resize"]')).not.toBeNull()
    expect(nav()).toBe(240)
    const handle = query('[data-test="user-guides-resize"]')!
    handle.focus()
    const widths: number[] = []
    for (const key of [
      '{ArrowRight}',
      '{ArrowLeft}',
      '{ArrowLeft}',
      '{Home}',
      '{ArrowLeft}',
      '{End}',
      '{ArrowRight}',
    ]) {
      await userEvent.keyboard(key)
      widths.push(nav())
    }
    expect(widths).toEqual([260, 240, 220, 180, 180, 420, 420])
    expect(handle.getAttribute('aria-valuenow')).toBe('420')
  })
})
