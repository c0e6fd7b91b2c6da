// The window frame as a trader sees it, in a real Chromium page through the application's root
// (its style sheets and the settings it writes onto the page): Chinese labels and the language
// menu's globe drawn with real glyphs, the sidebar on the page's background in both themes, and
// the side menu, the header, the footer, a grid row and the spreader builder's monitoring column
// grown by the interface scale; notices kept off the header's controls and below its menus.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { page, userEvent } from '@vitest/browser/context'
import { createApp, defineComponent, h, type App as VueApp } from 'vue'
import { ElNotification } from 'element-plus'
import { createPinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import 'element-plus/theme-chalk/base.css'
// As the application's start loads it for every window.
import 'element-plus/theme-chalk/el-notification.css'
import App from '@/App.vue'
import { resetStrategyContractSourceForTests } from '@/application/services/strategy_services/strategy_contract_source'
import SpreaderBuilderPanel from '@/components/instruments/SpreaderBuilderPanel.vue'
import { clearWindowBootstrapCache, setSessionWorkspaceId } from '@/bootstrap/window'
import { showRefusal } from '@/error/show-api-error'
import { i18n, setLocale } from '@/i18n'
import type { StrategyContractList } from '@/shared/events.generated'
import { installFakeShellBridge, removeFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { applyThemeClass } from '@/state/theme/theme-store'
import { registerMainMenu } from '@/window/main/main-menu'
import { clearShellMenuEntries } from './shell-menu-registry'
import WindowShell from './WindowShell.vue'

let app: VueApp | undefined

const contracts: StrategyContractList = {
  st_group: 'G',
  revision: 1,
  contracts: [
    {
      contract_name: 'SPREAD',
      contract_date: '202503',
      price_formula: 'p1-p2',
      tick_size: 0.5,
      min_active_vol: 1,
      max_vol: '10',
      leg_contracts: [],
    },
  ],
}

// Main's frame with the spreader builder as its page.
const Page = defineComponent(
  () => () =>
    h(WindowShell, { windowType: 'main' }, () =>
      h(SpreaderBuilderPanel, { params: { api: { id: 'spreader-1' }, params: {} } }),
    ),
)

async function mountMain(
  settings: { uiScale?: number; theme?: 'light' | 'dark'; language?: 'en' | 'zh' } = {},
) {
  window.__APP_SETTINGS__ = Object.freeze({
    settingsRevision: 1,
    uiScale: settings.uiScale ?? 100,
    textScale: 100,
    uiDensity: 'comfortable',
    theme: settings.theme ?? 'light',
    language: settings.language ?? 'en',
  }) as unknown as typeof window.__APP_SETTINGS__
  applyThemeClass(settings.theme ?? 'light')
  const bridge = installFakeShellBridge()
  bridge.answer('get_current_window_shell_state', () => ({
    activeMenu: 'dashboard',
    collapsed: false,
    showSidebar: true,
    linkedGroupId: null,
  }))
  bridge.answer('update_window_shell_state', () => null)
  bridge.answer('list_linked_window_groups', () => ({ groups: [] }))
  bridge.answer('strategy_contract_list', () => contracts)
  bridge.answerRaw('plugin:app|version', () => '1.2.3')
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/', component: Page }],
  })
  const root = document.createElement('div')
  document.body.appendChild(root)
  app = createApp(App)
  app.use(createPinia())
  app.use(i18n)
  app.use(router)
  await router.push('/')
  app.mount(root)
  await expect
    .poll(() => document.querySelectorAll('.window-shell-sidebar .el-menu-item').length)
    .toBeGreaterThan(3)
  await expect
    .poll(() =>
      document.querySelector('.ag-row .strategy-monitor-cell, .ag-row [col-id="monitoring"]'),
    )
    .not.toBeNull()
}

function box(selector: string): DOMRect {
  const element = document.querySelector<HTMLElement>(selector)
  if (element === null) throw new Error(`no ${selector}`)
  return element.getBoundingClientRect()
}

/** The colour an element is drawn on: its own background, else its nearest ancestor's. */
function drawnOn(element: Element | null): string {
  for (let at = element; at !== null; at = at.parentElement) {
    const color = getComputedStyle(at).backgroundColor
    if (color !== 'rgba(0, 0, 0, 0)' && color !== 'transparent') return color
  }
  return 'rgb(255, 255, 255)'
}

/** A colour's brightness from 0 (black) to 255 (white). */
function brightness(color: string): number {
  const [r = 0, g = 0, b = 0] = (color.match(/\d+(\.\d+)?/g) ?? []).map(Number)
  return 0.299 * r + 0.587 * g + 0.114 * b
}

/**
 * The width the page draws a text at, at the size of `like`, first in DejaVu Sans: a font without
 * Chinese or emoji glyphs whose missing-glyph box is narrower than either, so that a text is as
 * wide as its boxes only when no font of the machine has its glyphs.
 */
function drawnWidth(text: string, like: Element): number {
  const probe = document.createElement('span')
  probe.style.font = getComputedStyle(like).font
  probe.style.fontFamily = `'DejaVu Sans', ${getComputedStyle(like).fontFamily}`
  probe.style.whiteSpace = 'pre'
  probe.textContent = text
  document.body.appendChild(probe)
  const width = probe.getBoundingClientRect().width
  probe.remove()
  return width
}

beforeEach(async () => {
  await page.viewport(1400, 900)
  setLocale('en')
  sessionStorage.clear()
  clearWindowBootstrapCache(false)
  setSessionWorkspaceId('Classic')
  resetStrategyContractSourceForTests()
  clearShellMenuEntries()
  registerMainMenu()
})

afterEach(() => {
  app?.unmount()
  app = undefined
  removeFakeShellBridge()
  delete (window as { __APP_SETTINGS__?: unknown }).__APP_SETTINGS__
  document.body.innerHTML = ''
  setLocale('en')
})

describe('the window frame in Chromium', () => {
  it('draws Chinese labels and the globe with glyphs, not missing-glyph boxes', async () => {
    await mountMain({ language: 'zh' })
    const item = document.querySelector('.window-shell-sidebar .el-menu-item')!
    const label = item.textContent!.trim()
    expect(label).toMatch(/[\u4e00-\u9fff]/)
    // U+0378 is assigned to no character: every font draws it as its missing-glyph box.
    const boxes = (text: string) => drawnWidth('\u0378'.repeat([...text].length), item)
    const globe = document.querySelector('[data-test="language-menu"] span')!
    expect({
      label: Math.abs(drawnWidth(label, item) - boxes(label)) > 1,
      globe: Math.abs(drawnWidth('🌐', globe) - drawnWidth('\u0378', globe)) > 1,
    }).toEqual({ label: true, globe: true })
  })

  it('draws the sidebar on the page background in both themes', async () => {
    const seen: Record<string, { same: boolean; dark: boolean }> = {}
    for (const theme of ['light', 'dark'] as const) {
      await mountMain({ theme })
      const sidebar = drawnOn(document.querySelector('.window-shell-sidebar .el-menu-item'))
      const content = drawnOn(document.querySelector('.window-shell-content'))
      const pageColor = drawnOn(document.body)
      seen[theme] = {
        same: sidebar === pageColor && content === pageColor,
        dark: brightness(pageColor) < 80,
      }
      app?.unmount()
      app = undefined
      document.body.innerHTML = ''
    }
    expect(seen).toEqual({ light: { same: true, dark: false }, dark: { same: true, dark: true } })
  })

  it('grows the side menu, the header, the footer, a grid row and the monitoring column by the scale', async () => {
    await page.viewport(1920, 1080)
    const measure = () => ({
      menuItem: box('.window-shell-sidebar .el-menu-item').height,
      header: box('[data-test="window-shell-header"]').height,
      footer: box('[data-test="window-shell-footer"]').height,
      row: box('.ag-row[row-index="0"]').height,
      monitoring: box('.ag-header-cell[col-id="monitoring"]').width,
    })
    await mountMain({ uiScale: 100 })
    const standard = measure()
    app?.unmount()
    app = undefined
    document.body.innerHTML = ''
    await mountMain({ uiScale: 250 })
    const tv = measure()
    const grown = Object.fromEntries(
      Object.entries(standard).map(([key, at100]) => [
        key,
        Math.abs(tv[key as keyof typeof tv] - at100 * 2.5) <= 1
          ? 'by the scale'
          : `${at100} -> ${tv[key as keyof typeof tv]}`,
      ]),
    )
    expect(grown).toEqual({
      menuItem: 'by the scale',
      header: 'by the scale',
      footer: 'by the scale',
      row: 'by the scale',
      monitoring: 'by the scale',
    })
    // TV mode fits a 1920 × 1080 screen: the frame is the window's size and nothing outside it.
    expect({
      width: document.documentElement.scrollWidth <= window.innerWidth,
      height: document.documentElement.scrollHeight <= window.innerHeight,
    }).toEqual({ width: true, height: true })
  })

  it.each([100, 300])(
    'keeps notices off the header and its language menu above them at %i %%',
    async (uiScale) => {
      await mountMain({ uiScale })
      // Only this test's notices: none left over from the pages before.
      ElNotification.closeAll()
      await expect.poll(() => document.querySelectorAll('.el-notification').length).toBe(0)
      const notice = (text: string) =>
        [...document.querySelectorAll<HTMLElement>('.el-notification')].find(
          // Shown once it has slid in whole.
          (shown) =>
            shown.textContent?.includes(text) &&
            getComputedStyle(shown).opacity === '1' &&
            shown.getBoundingClientRect().right <= window.innerWidth,
        )
      const overlaps = (a: DOMRect, b: DOMRect) =>
        a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom
      // A failure raised as the release check raises one when no release server answers.
      showRefusal('no release server answered')
      await expect.poll(() => notice('no release server answered')).toBeDefined()
      const first = notice('no release server answered')!.getBoundingClientRect()
      expect({
        header: overlaps(first, box('[data-test="window-shell-header"]')),
        theme: overlaps(first, box('[data-test="theme-toggle"]')),
        language: overlaps(first, box('[data-test="language-menu"]')),
      }).toEqual({ header: false, theme: false, language: false })

      // The menu opened, then another notice: a click on a language still lands on it.
      await userEvent.click(document.querySelector<HTMLElement>('[data-test="language-menu"]')!)
      const chinese = () => document.querySelector<HTMLElement>('[data-test="language-zh"]')
      await expect.poll(() => chinese()?.getBoundingClientRect().height ?? 0).toBeGreaterThan(0)
      showRefusal('still no release server')
      await expect.poll(() => notice('still no release server')).toBeDefined()
      const item = chinese()!.getBoundingClientRect()
      const hit = document.elementFromPoint(item.left + item.width / 2, item.top + item.height / 2)
      expect(chinese()!.contains(hit)).toBe(true)
      await userEvent.click(chinese()!)
      await expect
        .poll(() => document.querySelector('.window-shell-sidebar .el-menu-item')?.textContent)
        .toMatch(/[\u4e00-\u9fff]/)
    },
  )
})
