// Main's display settings in a real Chromium page through the application's root (its style sheets
// and the settings it writes onto the page): the trading page as the program seeds it (the
// Watchlist above the ticket and the activity grids) and the Market Depth page with a book.
// At every interface scale and text size, in a desk's window and a TV's, a grid header shows its
// whole name, a ticket label stays inside its row, the ladder draws rows, and each follows the
// interface scale; text larger than the geometry grows its row or header rather than being cut.
// In either theme every grid and the ladder draw on the page's background, their text readable.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { page, userEvent } from '@vitest/browser/context'
import { createApp, type App as VueApp } from 'vue'
import { createPinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import 'element-plus/theme-chalk/base.css'
import App from '@/App.vue'
import { clearWindowBootstrapCache, setSessionWorkspaceId } from '@/bootstrap/window'
import seeded from '@/dockview/fixtures/seeded-dockview.json'
import { i18n, setLocale } from '@/i18n'
import type { MarketDataDomPrice, RuntimeConfig } from '@/shared/events.generated'
import { installFakeShellBridge, removeFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { useAuthStore } from '@/state/auth/auth-store'
import { useRuntimeConfigStore } from '@/state/config/runtime-config-store'
import { useTradingAccountStore } from '@/state/connection/trading-account-store'
import { contrast, drawnOn, luminance, type Rgba } from '@/state/theme/testing/contrast'
import { applyThemeClass } from '@/state/theme/theme-store'
import { orderFillEventWorkerClient } from '@/workers/order-fill-event-worker-client'
import { clearShellMenuEntries } from '@/window/shell/shell-menu-registry'
import { registerMainMenu } from './main-menu'
import MainView from './MainView.vue'

const ES = 'CME\\ES\\202703'
const layouts = seeded.dockview_layouts.main.layouts
// The Market Depth page as seeded, its ladder opened on a contract with a book.
const marketDepth = {
  ...layouts['market-depth'],
  panels: {
    'market-depth': {
      ...layouts['market-depth'].panels['market-depth'],
      params: { contractId: ES },
    },
  },
}
const book: MarketDataDomPrice = {
  contract_id: ES,
  latency: { backend_received_ms: 1 },
  bid_dom: [
    { p: 5000, v: 4 },
    { p: 4999.75, v: 9 },
  ],
  offer_dom: [
    { p: 5000.25, v: 3 },
    { p: 5000.5, v: 8 },
  ],
  last_incremental_price_id: 0,
  incremental_price_id: 1,
}

let app: VueApp | undefined

beforeEach(() => {
  setLocale('en')
  sessionStorage.clear()
  clearWindowBootstrapCache(false)
  setSessionWorkspaceId('Classic')
  clearShellMenuEntries()
  registerMainMenu()
})

afterEach(() => {
  unmount()
  removeFakeShellBridge()
  orderFillEventWorkerClient().stop()
  delete (window as { __APP_SETTINGS__?: unknown }).__APP_SETTINGS__
})

function unmount(): void {
  app?.unmount()
  app = undefined
  document.body.innerHTML = ''
}

interface Display {
  uiScale?: number
  textScale?: number
  theme?: 'light' | 'dark'
  /** The kind of the window's one connection, "<kind>1". */
  kind?: 'cqg' | 'ctp'
  /** The window follows a linked group, so its footer shows the group's own controls too. */
  linkedGroup?: boolean
}

const GROUP = { groupId: 'g1', label: 'Desk one', color: '#409eff' }

async function mountMain({
  uiScale = 100,
  textScale = 100,
  theme = 'light',
  kind = 'cqg',
  linkedGroup = false,
}: Display): Promise<void> {
  const connection = `${kind}1`
  window.__APP_SETTINGS__ = Object.freeze({
    settingsRevision: 1,
    uiScale,
    textScale,
    uiDensity: 'comfortable',
    theme,
    language: 'en',
  }) as unknown as typeof window.__APP_SETTINGS__
  applyThemeClass(theme)
  const bridge = installFakeShellBridge()
  let activeMenu = 'dashboard'
  bridge.answer('get_current_window_shell_state', () => ({
    activeMenu,
    collapsed: false,
    showSidebar: true,
    linkedGroupId: linkedGroup ? GROUP.groupId : null,
  }))
  bridge.answer('update_window_shell_state', (args) => {
    activeMenu = (args as { req?: { activeMenu?: string } }).req?.activeMenu ?? activeMenu
    return null
  })
  bridge.answer('list_linked_window_groups', () => ({ groups: linkedGroup ? [GROUP] : [] }))
  bridge.answer('get_window_dockview_layout_for_key', (args) => {
    const key = (args as { req: { layoutKey: string } }).req.layoutKey
    return key === 'dashboard'
      ? { dashboard: layouts.dashboard }
      : key === 'market-depth'
        ? { 'market-depth': marketDepth }
        : null
  })
  bridge.answer('get_current_window_panel_state', () => ({
    'main:dashboard:watchlist': {
      panelId: 'watchlist',
      dockviewKey: 'dashboard',
      componentName: 'watchlist',
      panelState: { data: { rows: [{ symbol: ES }] } },
    },
  }))
  for (const [cmd, answer] of [
    ['md_price_decimals_snapshot', {}],
    // The connection's catalogue lists ES, so the ladder trades it through that connection.
    [
      'get_halvo_contract_catalog',
      {
        contracts: [],
        products: [],
        metadata_catalogues: [
          {
            adapter_type: kind,
            connection_id: connection,
            products: [{ exchange_name: 'CME', product_name: 'ES' }],
            revision: 1,
            loading_complete: true,
          },
        ],
      },
    ],
    ['update_panel_data_state', null],
    ['update_panel_ui_state', null],
    ['update_window_dockview_layout', null],
    ['order_snapshot', { lastSeq: 0, orders: [] }],
    ['trader_position_snapshot', { lastSeq: 0, positions: [] }],
    [
      'get_metadata_snapshot',
      {
        connection_id: connection,
        adapter_type: kind,
        revision: 1,
        loading_complete: true,
        products: [],
      },
    ],
    ['trade_fill_snapshot', { lastSeq: 0, fills: [], normalizationUpdates: [] }],
    ['append_order_audit_event', null],
  ] as const)
    bridge.answer(cmd, () => answer)
  for (const domain of ['md', 'md_dom']) {
    bridge.answer(`${domain}_acquire_source`, () => '1')
    bridge.answer(`${domain}_reconcile_source`, () => 'success')
    bridge.answer(`${domain}_release_source`, () => 'success')
  }
  bridge.answer('md_dom_snapshot', (args) =>
    (args as { contractId: string }).contractId === ES ? book : null,
  )
  bridge.answerRaw('plugin:app|version', () => '1.2.3')
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/', component: MainView }],
  })
  const root = document.createElement('div')
  document.body.appendChild(root)
  const pinia = createPinia()
  app = createApp(App)
  app.use(pinia)
  app.use(i18n)
  app.use(router)
  useAuthStore(pinia).setAuth('token', { username: 'alice', traderAccs: [] })
  useRuntimeConfigStore(pinia).manifest = {
    adapter_instances: [{ connection_id: connection, adapter_type: kind }],
  } as unknown as RuntimeConfig
  const accounts = useTradingAccountStore(pinia)
  accounts.accounts = ['A1']
  accounts.accountsByConnection = { [connection]: { alice: ['A1'] } }
  await router.push('/')
  app.mount(root)
}

async function tradingPageShown(): Promise<void> {
  await expect
    .poll(() =>
      document.querySelector('[data-test="watchlist-panel"] .ag-header-cell[col-id="symbol"]'),
    )
    .not.toBeNull()
  await expect
    .poll(() => document.querySelector('[data-test="order-entry-panel"] .el-form-item__label'))
    .not.toBeNull()
}

/** The Market Depth page, chosen in the sidebar: its ladder once it draws the book. */
async function openMarketDepth(): Promise<HTMLElement> {
  const entry = [
    ...document.querySelectorAll<HTMLElement>('.window-shell-sidebar .el-menu-item'),
  ].find((item) => item.textContent?.trim() === 'Market Depth')!
  entry.click()
  await expect
    .poll(() => document.querySelector('[data-test="ladder"] .ag-cell[col-id="price"]'))
    .not.toBeNull()
  return element('[data-test="ladder"]')
}

function element(selector: string): HTMLElement {
  const found = document.querySelector<HTMLElement>(selector)
  if (found === null) throw new Error(`no ${selector}`)
  return found
}

/** The box the element's text is drawn in, whatever its own box cuts off. */
function textBox(of: Element): DOMRect {
  const range = document.createRange()
  range.selectNodeContents(of)
  return range.getBoundingClientRect()
}

/** Whether every header the grids within show draws its whole name inside its box. */
function headersWhole(within: Element): boolean {
  return [...within.querySelectorAll<HTMLElement>('.ag-header-cell[col-id]')].every((cell) => {
    const text = cell.querySelector('.ag-header-cell-text')
    if (text === null) return true
    const shown = text.getBoundingClientRect()
    const drawn = textBox(text)
    return drawn.width <= shown.width + 0.5 && drawn.height <= cell.getBoundingClientRect().height
  })
}

/** Whether the condition holds within a few seconds. */
async function eventually(condition: () => boolean): Promise<boolean> {
  const deadline = Date.now() + 5000
  while (!condition()) {
    if (Date.now() > deadline) return false
    await new Promise((resolve) => setTimeout(resolve, 20))
  }
  return true
}

const inWindow = (box: DOMRect) =>
  box.width > 0 &&
  box.height > 0 &&
  box.left >= -0.5 &&
  box.top >= -0.5 &&
  box.right <= window.innerWidth + 0.5 &&
  box.bottom <= window.innerHeight + 0.5

interface Measured {
  /** Every drawn header of the Watchlist and the ladder shows its whole name inside its box. */
  headersWhole: boolean
  /** The first header's name is drawn inside the window and its grid. */
  headerShown: boolean
  symbolWidth: number
  /** "Time in Force" inside its label box and above the next field. */
  labelInside: boolean
  labelWidth: number
  rowWidth: number
  /** Rows of the ladder drawn whole inside the grid's viewport and the window. */
  ladderRows: number
  /** The price's text inside its cell. */
  rowHoldsText: boolean
  rowHeight: number
}

async function measure(uiScale: number, textScale: number): Promise<Measured> {
  await mountMain({ uiScale, textScale })
  // The trading page: the Watchlist's header and the ticket's "Time in Force".
  await tradingPageShown()
  const watchlist = element('[data-test="watchlist-panel"]')
  // The grid widens a header once it has drawn it.
  const headersFit = await eventually(() => headersWhole(watchlist))
  const first = element('[data-test="watchlist-panel"] .ag-header-cell[col-id="symbol"]')
  const firstText = textBox(first.querySelector('.ag-header-cell-text')!)
  const grid = first.closest('.ag-root-wrapper')!.getBoundingClientRect()
  const headerShown =
    inWindow(firstText) && firstText.left >= grid.left - 0.5 && firstText.right <= grid.right + 0.5

  const ticket = element('[data-test="order-entry-panel"]')
  const items = [...ticket.querySelectorAll<HTMLElement>('.el-form-item')]
  const at = items.findIndex(
    (item) => item.querySelector('.el-form-item__label')?.textContent?.trim() === 'Time in Force',
  )
  const item = items[at]!
  item.scrollIntoView({ block: 'nearest' })
  const label = item.querySelector<HTMLElement>('.el-form-item__label')!
  const labelText = textBox(label)
  const labelBox = label.getBoundingClientRect()
  const rowWidth = item.getBoundingClientRect().width
  const next = items[at + 1]?.getBoundingClientRect()
  const labelInside =
    labelText.left >= labelBox.left - 0.5 &&
    labelText.right <= labelBox.right + 0.5 &&
    labelText.bottom <= item.getBoundingClientRect().bottom + 0.5 &&
    (next === undefined || labelText.bottom <= next.top + 0.5)

  const ladder = await openMarketDepth()
  ladder.scrollIntoView({ block: 'nearest' })
  const viewport = () =>
    ladder.querySelector<HTMLElement>('.ag-grid-viewport')!.getBoundingClientRect()
  const rows = () =>
    [...ladder.querySelectorAll<HTMLElement>('.ag-row')].filter(
      (row) => row.querySelector('.ag-cell[col-id="price"]') !== null,
    )
  const shownRows = () =>
    rows().filter((row) => {
      const box = row.getBoundingClientRect()
      return (
        inWindow(box) && box.top >= viewport().top - 0.5 && box.bottom <= viewport().bottom + 0.5
      )
    }).length
  await eventually(() => shownRows() >= 3)
  const ladderHeadersFit = await eventually(() => headersWhole(ladder))
  const ladderRows = shownRows()
  const row = rows()[0]!
  const price = row.querySelector<HTMLElement>('.ag-cell[col-id="price"]')!
  const rowBox = row.getBoundingClientRect()
  const priceText = textBox(price)
  const priceBox = price.getBoundingClientRect()
  const rowHoldsText =
    priceText.top >= rowBox.top - 0.5 &&
    priceText.bottom <= rowBox.bottom + 0.5 &&
    priceText.left >= priceBox.left - 0.5 &&
    priceText.right <= priceBox.right + 0.5

  const measured = {
    headersWhole: headersFit && ladderHeadersFit,
    headerShown,
    symbolWidth: first.getBoundingClientRect().width,
    labelInside,
    labelWidth: labelBox.width,
    rowWidth,
    ladderRows,
    rowHoldsText,
    rowHeight: rowBox.height,
  }
  unmount()
  return measured
}

const SCALES = [100, 250, 300] as const

describe('Main at every interface scale and text size', () => {
  it.each([
    [1400, 813],
    [3840, 2160],
  ])(
    'cuts nothing in a %i × %i window and lays every length out at the scale',
    async (width, height) => {
      await page.viewport(width, height)
      const base = await measure(100, 100)
      const verdicts: Record<string, string[]> = {}
      for (const ui of SCALES)
        for (const text of SCALES) {
          const seen = ui === 100 && text === 100 ? base : await measure(ui, text)
          const faults: string[] = []
          const grown = ui / 100
          if (!seen.headersWhole) faults.push('a header cut')
          if (!seen.headerShown) faults.push('the first header outside the window')
          if (seen.symbolWidth < base.symbolWidth * grown - 1)
            faults.push(`header ${base.symbolWidth} -> ${seen.symbolWidth}`)
          if (!seen.labelInside) faults.push('"Time in Force" outside its row')
          // At the scale, or the text size where larger; beside its field in a narrow ticket,
          // two fifths of the row at most.
          const column = Math.min((96 * Math.max(ui, text)) / 100, seen.rowWidth * 0.4)
          if (Math.abs(seen.labelWidth - column) > 1)
            faults.push(`label column ${seen.labelWidth}, not ${column}`)
          if (seen.ladderRows < 3) faults.push(`${seen.ladderRows} ladder rows shown`)
          if (!seen.rowHoldsText) faults.push('a ladder price cut')
          if (seen.rowHeight < base.rowHeight * grown - 1)
            faults.push(`ladder row ${base.rowHeight} -> ${seen.rowHeight}`)
          verdicts[`${ui} % / text ${text} %`] = faults
        }
      expect(verdicts).toEqual(
        Object.fromEntries(
          SCALES.flatMap((ui) => SCALES.map((text) => [`${ui} % / text ${text} %`, []])),
        ),
      )
    },
    240_000,
  )
})

// TV mode in a desk's window, with the longest footer (a linked group's controls) and the ladder's
// longest hint (a CTP connection's): the footer stays in the content's column and scrolls along
// its controls, each of which it brings into view; the hint shows its whole text, the panel
// scrolling to it and to the ladder's rows below it.
describe('Main in TV mode in a 1400 × 813 window', () => {
  it.each([250, 300])(
    'at %i % keeps the footer off the sidebar and the ladder’s hint whole',
    async (scale) => {
      await page.viewport(1400, 813)
      await mountMain({ uiScale: scale, textScale: scale, kind: 'ctp', linkedGroup: true })
      await tradingPageShown()
      const faults: string[] = []
      const footer = element('[data-test="window-shell-footer"]')
      await expect
        .poll(() => footer.querySelector('[data-test="link-group-rename"]'))
        .not.toBeNull()
      const sidebar = element('.window-shell-sidebar').getBoundingClientRect()
      const parts = [
        ...footer.querySelectorAll<HTMLElement>(
          '.link-group-control > :not(.el-dialog), [data-test="app-version-badge"]',
        ),
      ].filter((part) => part.getBoundingClientRect().width > 0)
      for (const part of parts) {
        const name = part.textContent?.trim() || part.className
        if (part.getBoundingClientRect().left < sidebar.right - 0.5)
          faults.push(`${name} over the sidebar`)
      }
      for (const part of parts) {
        part.scrollIntoView({ block: 'nearest', inline: 'nearest' })
        const box = part.getBoundingClientRect()
        const shown = footer.getBoundingClientRect()
        if (box.left < shown.left - 0.5 || box.right > shown.right + 0.5)
          faults.push(`${part.textContent?.trim() || part.className} out of reach`)
      }

      const ladder = await openMarketDepth()
      const hint = element('[data-test="ladder-guidance"]')
      hint.scrollIntoView({ block: 'nearest' })
      if (hint.scrollHeight > hint.clientHeight + 1)
        faults.push(`the hint cut to ${hint.clientHeight} of ${hint.scrollHeight} px`)
      if (!inWindow(textBox(hint))) faults.push('the hint’s text outside the window')
      ladder.scrollIntoView({ block: 'nearest' })
      const viewport = ladder
        .querySelector<HTMLElement>('.ag-grid-viewport')!
        .getBoundingClientRect()
      const rows = [...ladder.querySelectorAll<HTMLElement>('.ag-row')].filter((row) => {
        const box = row.getBoundingClientRect()
        return inWindow(box) && box.top >= viewport.top - 0.5 && box.bottom <= viewport.bottom + 0.5
      })
      if (rows.length < 3) faults.push(`${rows.length} ladder rows shown`)
      expect(faults).toEqual([])
    },
    120_000,
  )
})

const same = (a: Rgba, b: Rgba) => a.every((channel, at) => Math.abs(channel - b[at]!) < 1)

describe('Main in both themes', () => {
  it('draws every grid and the ladder on the page’s background, their text readable', async () => {
    await page.viewport(1400, 813)
    const seen: Record<string, Record<string, string>> = {}
    for (const theme of ['light', 'dark'] as const) {
      await mountMain({ theme })
      await tradingPageShown()
      const pageColor = drawnOn(document.body)
      const verdicts: Record<string, string> = {}
      const judge = (name: string, panel: HTMLElement) => {
        const grid = panel.querySelector<HTMLElement>('.ag-root-wrapper')!
        const texts = [
          ...panel.querySelectorAll<HTMLElement>('.ag-header-cell-text, .ag-cell-value, .ag-cell'),
        ].filter((text) => text.textContent?.trim())
        const least = Math.min(...texts.map(contrast))
        verdicts[name] = [
          same(drawnOn(grid), pageColor) ? 'on the page' : `on ${drawnOn(grid).join(',')}`,
          least >= 4.5 ? 'readable' : `contrast ${least.toFixed(2)}`,
        ].join(', ')
      }
      judge('Watchlist', element('[data-test="watchlist-panel"]'))
      for (const [tab, panel] of [
        ['Orders', 'orders-panel'],
        ['Positions', 'positions-panel'],

        ['Trade Fills', 'trade-fills-panel'],
      ] as const) {
        const title = [...document.querySelectorAll<HTMLElement>('.dv-tab')].find((shown) =>
          shown.textContent?.includes(tab),
        )!
        await userEvent.click(title)
        await expect
          .poll(() => document.querySelector(`[data-test="${panel}"] .ag-header-cell-text`), {
            message: tab,
          })
          .not.toBeNull()
        judge(tab, element(`[data-test="${panel}"]`))
      }
      const ladder = await openMarketDepth()
      judge('the ladder', ladder)
      seen[theme] = { page: luminance(pageColor) < 0.05 ? 'dark' : 'light', ...verdicts }
      unmount()
    }
    const drawn = (page: string) => ({
      page,
      Watchlist: 'on the page, readable',
      Orders: 'on the page, readable',
      Positions: 'on the page, readable',
      'Trade Fills': 'on the page, readable',
      'the ladder': 'on the page, readable',
    })
    expect(seen).toEqual({ light: drawn('light'), dark: drawn('dark') })
  })
})
