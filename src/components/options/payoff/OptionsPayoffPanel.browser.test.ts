// The options payoff panel in a real Chromium page, on a fake shell: its restored instrument's
// price is wanted only while the panel is shown, the strip follows the price, the presets wait for
// a price, a straddle draws its two break-evens, and nothing is ever sent as an order; in the
// instrument list an option product whose contracts are not loaded yet can be opened once its
// exchange is, also after the catalogue is read again, and the contract chosen there is priced;
// drawn by the packaged charting library, the chart's axes hold the whole curve after every change
// of the legs, whatever price move follows it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { page, userEvent } from '@vitest/browser/context'
import { createApp, h, type App } from 'vue'
import { createPinia, type Pinia } from 'pinia'
import 'element-plus/theme-chalk/base.css'
import { setMarketPriceFlashEnabled } from '@/application/marketdata/market-price-flash'
import { resetPanelStateStoreForTests } from '@/application/workspace/panel-state-store'
import { clearWindowBootstrapCache } from '@/bootstrap/window'
import { i18n, setLocale } from '@/i18n'
import type { Contract, MarketDataPrice, Product, UiDensity } from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { useMarketDataPriceStore } from '@/state/market-data/market-data-price-store'
import { useProductStore } from '@/state/products/product-store'
import { useAppSettingsStore } from '@/state/settings/app-settings-store'
import '@/state/settings/root-settings.css'
import { chartLibrarySource, resetPayoffChartLibrary } from './chart-library'
import OptionsPayoffPanel from './OptionsPayoffPanel.vue'
import { PRESET_MENU_GROUPS } from './preset-menu'
import { priceTick } from './testing/price-tick'

const CONTRACT = 'SHFE\\ag_o\\202606'
const importer = chartLibrarySource.importer
let app: App | undefined
let bridge: FakeShellBridge
let pinia: Pinia

// The dock library's panel interface as the panel reads it: whether its tab is shown, and the
// event when that changes.
function panelApi() {
  const listeners = new Set<(event: { isVisible: boolean }) => void>()
  return {
    id: 'payoff-1',
    isVisible: true,
    onDidVisibilityChange(listener: (event: { isVisible: boolean }) => void) {
      listeners.add(listener)
      return { dispose: () => listeners.delete(listener) }
    },
    show(isVisible: boolean) {
      for (const listener of listeners) listener({ isVisible })
    },
  }
}

function tick(last: number, bid: number, ask: number): MarketDataPrice {
  return priceTick({
    contract_id: CONTRACT,
    last_price: last,
    bid_price: bid,
    offer_price: ask,
    volume: 1200,
    timestamp: '2026-12-30T09:30:05Z',
  })
}

const library = { react: vi.fn(async () => undefined), purge: vi.fn() }
const calls = (cmd: string) => bridge.commands.filter((c) => c.cmd === cmd)
const symbolsAsked = () =>
  calls('md_reconcile_source').map((c) => (c.args as { dto: { symbols: string[] } }).dto.symbols)
const query = (selector: string) => document.querySelector<HTMLElement>(selector)
const text = (selector: string) => query(selector)?.textContent?.trim()
const lastLayout = () =>
  (library.react.mock.calls.at(-1) as unknown as [unknown, unknown, Record<string, unknown>])[2]

// The simulator's silver in the catalogue: the future `ag` and its options `ag_o`.
const product = (name: string, option: boolean): Product => ({
  contract_multiplier: 15,
  exchange_name: 'SHFE',
  gtc_enabled: true,
  option_type: option ? 'euro' : null,
  product_name: name,
  product_type: option ? 2 : 1,
  tick_size: 1,
  underlying_product_name: option ? 'ag' : '',
})
const option = (date: string, c_p: 'call' | 'put'): Contract => ({
  contract_date: date,
  native_code: date,
  expiry_date: null,
  c_p,
  strike_price: 5000,
  contract_term: '202606',
  tick_size: 1,
})
const future = (date: string): Contract => ({
  contract_date: date,
  native_code: date,
  expiry_date: null,
  c_p: null,
  strike_price: null,
  contract_term: null,
  tick_size: 1,
})

// A node of the instrument list by its label, and its own row's arrow and item.
const node = (label: string) =>
  [...document.querySelectorAll<HTMLElement>('.el-tree-node')].find(
    (n) =>
      n
        .querySelector(':scope > .el-tree-node__content .el-select-dropdown__item')
        ?.textContent?.trim() === label,
  )
const own = (label: string, part: string) =>
  node(label)?.querySelector<HTMLElement>(`:scope > .el-tree-node__content ${part}`)

// The panel mounted over the fake shell in a box of `size` (1200 × 800 unless given): its stored
// instrument `ticker`, the catalogue's `products`, and the contracts the back end lists per
// product.
function mountPanel(
  api: ReturnType<typeof panelApi>,
  catalogue: {
    ticker?: string | null
    products?: Product[]
    contracts?: Record<string, Contract[]>
    size?: [width: number, height: number]
  } = {},
): void {
  bridge = installFakeShellBridge()
  bridge.answer('get_current_window_panel_state', () => ({
    [`main:options-payoff:payoff-1`]: {
      panelId: 'payoff-1',
      dockviewKey: 'options-payoff',
      componentName: 'optionspayoff',
      panelState: {
        ui: {
          type: 'optionspayoff',
          view: {
            ticker: catalogue.ticker === undefined ? CONTRACT : catalogue.ticker,
            legs: [],
            priceRangePercent: 0,
            expiry: null,
          },
        },
      },
    },
  }))
  bridge.answer('get_metadata_snapshot', () => ({
    connection_id: 'vkm1',
    adapter_type: 'vkm',
    revision: 1,
    loading_complete: true,
    products: catalogue.products ?? [],
  }))
  bridge.answer('get_contract_list', (args) => {
    const { products } = args as { products: string[] }
    return {
      contracts_by_product: Object.fromEntries(
        products.map((product) => [product, catalogue.contracts?.[product] ?? []]),
      ),
    }
  })
  bridge.answer('md_acquire_source', () => '7')
  bridge.answer('md_reconcile_source', () => 'success')
  bridge.answer('md_release_source', () => 'success')
  bridge.answer('update_panel_ui_state', () => null)
  let settingsRevision = 1
  bridge.answer('update_app_settings', () => ({
    settingsRevision: (settingsRevision += 1),
    settings: {},
  }))
  pinia = createPinia()
  const host = document.createElement('div')
  host.setAttribute('data-layout-key', 'options-payoff')
  const [width, height] = catalogue.size ?? [1200, 800]
  host.style.cssText = `width: ${width}px; height: ${height}px`
  document.body.appendChild(host)
  app = createApp({ render: () => h(OptionsPayoffPanel, { params: { api, params: {} } }) })
  app.use(pinia)
  app.use(i18n)
  app.mount(host)
}

beforeEach(() => {
  setLocale('en')
  clearWindowBootstrapCache(false)
  // Each test's panel reads the stored state its own shell answers.
  resetPanelStateStoreForTests()
  resetPayoffChartLibrary()
  library.react.mockClear()
  chartLibrarySource.importer = async () => ({ default: library })
})

afterEach(() => {
  app?.unmount()
  app = undefined
  chartLibrarySource.importer = importer
  resetPayoffChartLibrary()
  removeFakeShellBridge()
  // The display settings a test changed, which the settings store keeps on the page.
  delete window.__APP_SETTINGS__
  document.documentElement.removeAttribute('style')
  document.body.innerHTML = ''
})

describe('the options payoff panel in Chromium', () => {
  it('wants its instrument’s price only while shown, follows it and draws a straddle', async () => {
    const api = panelApi()
    mountPanel(api)
    // The stored instrument is restored and its price wanted under the panel's own source.
    await expect.poll(() => symbolsAsked().at(-1)).toEqual([CONTRACT])
    expect(calls('md_acquire_source').length).toBe(1)
    expect(text('[data-test="payoff-price-bar"]')).toContain('ag_o')

    // No price yet, then a price of 0: the presets stay disabled.
    const presets = () => query('[data-test="payoff-presets-button"]') as HTMLButtonElement
    expect(presets().disabled).toBe(true)
    const prices = useMarketDataPriceStore(pinia)
    prices.applyPrices([tick(0, 0, 0)])
    await expect.poll(() => text('[data-test="payoff-price-last"]')).toBe('0.00')
    expect(presets().disabled).toBe(true)

    prices.applyPrices([tick(100, 99.5, 100.5)])
    await expect.poll(() => presets().disabled).toBe(false)
    expect(text('[data-test="payoff-price-spread"]')).toBe('1.00')
    prices.applyPrices([tick(101, 100.5, 101.5)])
    await expect
      .poll(() => query('[data-test="payoff-price-last"]')?.classList.contains('is-flashing'))
      .toBe(true)
    expect(text('[data-test="payoff-price-change"]')).toBe('▲ +1.00 (+1.00%)')
    // The flash is brief.
    await expect
      .poll(() => query('[data-test="payoff-price-last"]')?.classList.contains('is-flashing'))
      .toBe(false)
    // With market price flashes switched off a change shows without one.
    setMarketPriceFlashEnabled(false)
    prices.applyPrices([tick(101, 100.75, 101.5)])
    await expect.poll(() => text('[data-test="payoff-price-bid"]')).toBe('100.75')
    expect(query('[data-test="payoff-price-bid"]')?.classList.contains('is-flashing')).toBe(false)
    setMarketPriceFlashEnabled(true)

    // A straddle at the current price: two break-evens in the summary and on the chart, and a
    // fresh view of the chart.
    await expect.poll(() => library.react.mock.calls.length).toBeGreaterThan(0)
    const keyBefore = lastLayout().uirevision
    presets().click()
    await expect.poll(() => query('[data-preset="straddle"]')).not.toBeNull()
    query('[data-preset="straddle"]')!.click()
    await expect.poll(() => text('[data-test="payoff-break-even"]')).toBe('$91.00, $111.00')
    await expect
      .poll(() =>
        (lastLayout().annotations as { text: string }[])
          .map((a) => a.text)
          .filter((t) => t.startsWith('BE')),
      )
      .toEqual(['BE1: $91.00', 'BE2: $111.00'])
    expect(lastLayout().uirevision).not.toBe(keyBefore)
    expect(text('[data-test="payoff-max-loss"]')).toBe('$-10.00')

    // The tab hidden: the price is no longer wanted; shown again, it is.
    const released = calls('md_release_source').length
    api.show(false)
    await expect.poll(() => calls('md_release_source').length).toBe(released + 1)
    api.show(true)
    await expect.poll(() => calls('md_acquire_source').length).toBe(2)
    await expect.poll(() => symbolsAsked().at(-1)).toEqual([CONTRACT])

    // The order form is a preview: nothing but the market-data and panel-state commands went out.
    const allowed = new Set([
      'get_current_window_panel_state',
      'get_metadata_snapshot',
      'md_acquire_source',
      'md_reconcile_source',
      'md_release_source',
      'update_panel_ui_state',
    ])
    expect(bridge.commands.map((c) => c.cmd).filter((cmd) => !allowed.has(cmd))).toEqual([])
  })

  it('opens an exchange, then its option product once the contracts load, and prices the contract chosen', async () => {
    mountPanel(panelApi(), {
      ticker: null,
      products: [product('ag', false), product('ag_o', true)],
      contracts: { 'SHFE\\ag_o': [option('202606C5000', 'call'), option('202606P5000', 'put')] },
    })
    await expect.poll(() => query('[data-test="payoff-empty"]')).not.toBeNull()
    query('[data-test="payoff-instrument"] .el-select__wrapper')!.click()
    await expect.poll(() => node('SHFE')).toBeTruthy()
    own('SHFE', '.el-tree-node__expand-icon')!.click()
    // Only the option product is offered, its contracts loaded once its exchange is opened.
    await expect.poll(() => node('ag_o')).toBeTruthy()
    expect(node('ag')).toBeUndefined()
    await expect
      .poll(() => calls('get_contract_list').map((c) => c.args))
      .toEqual([{ products: ['SHFE\\ag_o'], connectionId: 'vkm1' }])
    await expect
      .poll(() => own('ag_o', '.el-tree-node__expand-icon')?.classList.contains('is-leaf'))
      .toBe(false)
    // The exchange stays open while the list is drawn again with the contracts.
    expect(node('SHFE')?.classList.contains('is-expanded')).toBe(true)
    own('ag_o', '.el-tree-node__expand-icon')!.click()
    await expect.poll(() => own('202606P5000', '.el-select-dropdown__item')).toBeTruthy()
    // The catalogue read again by another view drops the contracts held: they are asked again
    // for the exchange left open, and stand under their product again.
    await useProductStore(pinia).loadProducts({ force: true })
    await expect.poll(() => calls('get_contract_list').length).toBe(2)
    await expect.poll(() => own('202606C5000', '.el-select-dropdown__item')).toBeTruthy()
    own('202606C5000', '.el-select-dropdown__item')!.click()
    await expect.poll(() => symbolsAsked().at(-1)).toEqual(['SHFE\\ag_o\\202606C5000'])
    expect(text('[data-test="payoff-price-bar"]')).toContain('ag_o')
  })

  // An option's strategy is drawn against what the option is on: the future of its month, wanted
  // beside the option under the panel's one source, where the catalogue lists it; the price strip
  // still shows the option.
  it.each<[string, Contract[], { symbols: string[]; presets: boolean }]>([
    [
      'the future of the option’s month listed',
      [future('202606'), future('202612')],
      { symbols: ['SHFE\\ag\\202606', 'SHFE\\ag_o\\202606C5000'], presets: true },
    ],
    [
      'no future of the option’s month listed',
      [future('202612')],
      { symbols: ['SHFE\\ag_o\\202606C5000'], presets: false },
    ],
  ])('takes an option’s current price from its underlying future: %s', async (_, futures, seen) => {
    mountPanel(panelApi(), {
      ticker: null,
      products: [product('ag', false), product('ag_o', true)],
      contracts: {
        'SHFE\\ag': futures,
        'SHFE\\ag_o': [option('202606C5000', 'call'), option('202606P5000', 'put')],
      },
    })
    await expect.poll(() => query('[data-test="payoff-empty"]')).not.toBeNull()
    query('[data-test="payoff-instrument"] .el-select__wrapper')!.click()
    await expect.poll(() => own('SHFE', '.el-tree-node__expand-icon')).toBeTruthy()
    own('SHFE', '.el-tree-node__expand-icon')!.click()
    await expect
      .poll(() => own('ag_o', '.el-tree-node__expand-icon')?.classList.contains('is-leaf'))
      .toBe(false)
    own('ag_o', '.el-tree-node__expand-icon')!.click()
    await expect.poll(() => own('202606C5000', '.el-select-dropdown__item')).toBeTruthy()
    own('202606C5000', '.el-select-dropdown__item')!.click()
    await expect.poll(() => [...(symbolsAsked().at(-1) ?? [])].sort()).toEqual(seen.symbols)
    expect(calls('md_acquire_source').length).toBe(1)

    // The option's premium and the future's price, each as its record says.
    const prices = useMarketDataPriceStore(pinia)
    const quote = (contract: string, last: number) =>
      priceTick({ contract_id: contract, last_price: last, bid_price: last, offer_price: last })
    prices.applyPrices([quote('SHFE\\ag_o\\202606C5000', 187), quote('SHFE\\ag\\202606', 5000)])
    await expect.poll(() => text('[data-test="payoff-price-last"]')).toBe('187')
    const presets = () => query('[data-test="payoff-presets-button"]') as HTMLButtonElement
    query('[data-test="payoff-add-leg"]')!.click()
    await expect.poll(() => query('[data-test="payoff-leg-builder"]')).not.toBeNull()
    if (!seen.presets) {
      // No current price: nothing to strike at.
      expect(presets().disabled).toBe(true)
      expect(query('[data-test="payoff-atm-price"]')).toBeNull()
      return
    }
    await expect.poll(() => presets().disabled).toBe(false)
    expect(text('[data-test="payoff-atm-price"]')).toContain('$5000.00')
    presets().click()
    await expect.poll(() => query('[data-preset="straddle"]')).not.toBeNull()
    query('[data-preset="straddle"]')!.click()
    await expect.poll(listedLegs).toEqual(['CALL BUY $5000.00 1', 'PUT BUY $5000.00 1'])
    expect(text('[data-test="payoff-break-even"]')).toBe('$4990.00, $5010.00')
    await expect
      .poll(() =>
        (lastLayout().annotations as { text: string }[])
          .map((a) => a.text)
          .filter((t) => /^(BE|Current)/.test(t)),
      )
      .toEqual(['Current: $5,000', 'BE1: $4,990.00', 'BE2: $5,010.00'])
    // The strip still shows the option chosen.
    expect(text('[data-test="payoff-price-last"]')).toBe('187')
  })
})

const ROW_ACTIONS = ['payoff-leg-edit', 'payoff-leg-delete'] as const

// The legs as the table lists them, in its order: type, side, strike and quantity of each row.
function listedLegs(): string[] {
  const rows = new Map<number, Record<string, string>>()
  for (const cell of document.querySelectorAll<HTMLElement>(
    '.ag-row[row-index] .ag-cell[col-id]',
  )) {
    const index = Number(cell.closest('.ag-row')!.getAttribute('row-index'))
    rows.set(index, {
      ...rows.get(index),
      [cell.getAttribute('col-id')!]: cell.textContent!.trim(),
    })
  }
  return [...rows.entries()]
    .sort(([a], [b]) => a - b)
    .map(([, row]) => [row.type, row.side, row.strike, row.quantity].join(' '))
}

// The legs' ids in the table's order, as the grid keys their rows.
function listedIds(): string[] {
  const ids = new Map<number, string>()
  for (const row of document.querySelectorAll('.ag-row[row-id][row-index]'))
    ids.set(Number(row.getAttribute('row-index')), row.getAttribute('row-id')!)
  return [...ids.entries()].sort(([a], [b]) => a - b).map(([, id]) => id)
}

// The Butterfly preset at a price of 100, its three legs in the table; their ids in its order.
async function butterfly(): Promise<string[]> {
  useMarketDataPriceStore(pinia).applyPrices([tick(100, 99.5, 100.5)])
  const presets = () => query('[data-test="payoff-presets-button"]') as HTMLButtonElement
  await expect.poll(() => presets().disabled).toBe(false)
  presets().click()
  await expect.poll(() => query('[data-preset="butterfly"]')).not.toBeNull()
  query('[data-preset="butterfly"]')!.click()
  await expect
    .poll(listedLegs)
    .toEqual(['CALL BUY $95.00 1', 'CALL SELL $100.00 2', 'CALL BUY $105.00 1'])
  return listedIds()
}

// A leg's row by the leg's id, as the grid keys it.
const actionsCell = (leg: string) => query(`.ag-row[row-id="${leg}"] .ag-cell[col-id="actions"]`)
const rowAction = (leg: string, test: string) =>
  actionsCell(leg)?.querySelector<HTMLElement>(`[data-test="${test}"]`) ?? null

// A box as the page draws it, in whole pixels.
const placed = (box: { left: number; right: number; top: number; bottom: number }) =>
  `${Math.round(box.left)}–${Math.round(box.right)} × ${Math.round(box.top)}–${Math.round(box.bottom)}`

// What keeps a row's Edit and Delete from being whole, named and pressable: each button and its
// icon inside the content box of their cell, named by its tooltip and for assistive tools, and,
// in a row the grid shows (the others are reached by scrolling), a point in its middle reaching it.
function actionFaults(leg: string): string[] {
  const cell = actionsCell(leg)
  if (cell === null) return ['no actions cell']
  const faults: string[] = []
  const box = cell.getBoundingClientRect()
  const style = getComputedStyle(cell)
  const inset = (side: 'Left' | 'Right' | 'Top' | 'Bottom') =>
    parseFloat(style[`border${side}Width`]) + parseFloat(style[`padding${side}`])
  const content = {
    left: box.left + inset('Left'),
    right: box.right - inset('Right'),
    top: box.top + inset('Top'),
    bottom: box.bottom - inset('Bottom'),
  }
  const within = (part: DOMRect, room: typeof content) =>
    part.width > 0 &&
    part.height > 0 &&
    part.left >= room.left - 0.5 &&
    part.right <= room.right + 0.5 &&
    part.top >= room.top - 0.5 &&
    part.bottom <= room.bottom + 0.5
  const body = cell.closest('.ag-grid-viewport')?.getBoundingClientRect()
  const rowShown = body !== undefined && within(box, body)
  for (const test of ROW_ACTIONS) {
    const button = rowAction(leg, test)
    if (button === null) {
      faults.push(`${test} missing`)
      continue
    }
    const drawn = button.getBoundingClientRect()
    if (!within(drawn, content))
      faults.push(`${test} at ${placed(drawn)} outside ${placed(content)}`)
    const icon = button.querySelector('svg')?.getBoundingClientRect()
    if (icon === undefined || !within(icon, content)) faults.push(`${test}: its icon not whole`)
    const name = test === 'payoff-leg-edit' ? 'Edit' : 'Delete'
    const named = [button.getAttribute('title'), button.getAttribute('aria-label')]
    if (named.some((given) => given !== name)) faults.push(`${test} named ${named.join(' / ')}`)
    const middle = [drawn.left + drawn.width / 2, drawn.top + drawn.height / 2] as const
    if (
      rowShown &&
      document.elementFromPoint(...middle)?.closest(`[data-test="${test}"]`) !== button
    )
      faults.push(`${test} not reached`)
  }
  return faults
}

describe('the legs table’s Edit and Delete', () => {
  it('removes the one leg whose Delete is pressed, the summary and the chart following', async () => {
    mountPanel(panelApi())
    const [low, middle, high] = await butterfly()
    expect(text('[data-test="payoff-net-premium"]')).toBe('$+0.00')
    // Pressed as a hand presses it, in the button's middle.
    await userEvent.click(rowAction(middle!, 'payoff-leg-delete')!)
    await expect.poll(listedLegs).toEqual(['CALL BUY $95.00 1', 'CALL BUY $105.00 1'])
    await expect.poll(listedIds).toEqual([low, high])
    // What is left is two calls bought: 10 paid, the rise unlimited.
    expect(text('[data-test="payoff-net-premium"]')).toBe('$-10.00')
    expect(text('[data-test="payoff-max-profit"]')).toBe('∞')
    expect(text('[data-test="payoff-max-loss"]')).toBe('$-10.00')
    const breakEven = text('[data-test="payoff-break-even"]')
    expect(breakEven).toMatch(/^\$10[45]\.\d\d$/)
    await expect
      .poll(() =>
        (lastLayout().annotations as { text: string }[])
          .filter((a) => a.text.startsWith('BE'))
          .map((a) => a.text),
      )
      .toEqual([`BE: ${breakEven}`])
    // Edit opens the form on its own row's leg.
    await userEvent.click(rowAction(high!, 'payoff-leg-edit')!)
    await expect
      .poll(() => query('[data-test="payoff-leg-builder"] h3')?.textContent)
      .toBe('Edit Leg')
    expect(
      document.querySelector<HTMLInputElement>('[data-test="payoff-leg-strike"] input')?.value,
    ).toBe('105.00')
  })

  it('draws both whole and pressable in their cell at every interface scale and text size offered', async () => {
    await page.viewport(3840, 2400)
    try {
      mountPanel(panelApi(), { size: [3800, 2300] })
      const legs = await butterfly()
      const [first] = legs
      const settings = useAppSettingsStore(pinia)
      const scales: number[] = settings.uiScaleOptions.map(({ value }) => value)
      const sizes: number[] = settings.textScaleOptions.map(({ value }) => value)
      // Every pair at the usual density; the other densities, which space the rows closer or
      // wider, at the smallest and largest of each.
      const corners = (values: number[]) => [values[0]!, values.at(-1)!]
      const cases: (readonly [ui: number, size: number, density: UiDensity])[] = [
        ...scales.flatMap((ui) => sizes.map((size) => [ui, size, 'comfortable'] as const)),
        ...(['compact', 'spacious'] as const).flatMap((density) =>
          corners(scales).flatMap((ui) =>
            corners(sizes).map((size) => [ui, size, density] as const),
          ),
        ),
      ]
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve))
      // The cell, its header and its buttons as drawn: the rows take their new height a frame or
      // two after the style sheet's sizes.
      const drawn = () =>
        JSON.stringify([
          actionsCell(first!)?.getBoundingClientRect(),
          query('.ag-header-cell[col-id="actions"]')?.getBoundingClientRect().width,
          ROW_ACTIONS.map((test) => rowAction(first!, test)?.getBoundingClientRect()),
        ])
      const verdicts: Record<string, string[]> = {}
      for (const [ui, size, density] of cases) {
        settings.setUiScale(ui)
        settings.setTextScale(size)
        settings.setUiDensity(density)
        // Laid out once that stays as it is for a few frames.
        await expect
          .poll(async () => {
            const before = drawn()
            for (let frames = 0; frames < 3; frames += 1) await frame()
            return before === drawn()
          })
          .toBe(true)
        // Each row scrolled into the grid's view first: at the larger sizes not every row is.
        const faults: string[] = []
        for (const id of legs) {
          actionsCell(id)?.scrollIntoView({ block: 'nearest', inline: 'nearest' })
          await frame()
          await frame()
          faults.push(...actionFaults(id).map((fault) => `${id}: ${fault}`))
        }
        verdicts[`${ui} % / text ${size} % / ${density}`] = faults
      }
      expect(verdicts).toEqual(Object.fromEntries(Object.keys(verdicts).map((seen) => [seen, []])))
    } finally {
      await page.viewport(414, 896)
    }
  }, 240_000)
})

// The chart as the charting library drew it into the page: the ranges of its axes, the extent of
// its curve and zones, and its labels.
type DrawnChart = HTMLElement & {
  data?: { mode?: string; x: number[]; y: number[] }[]
  _fullLayout?: { xaxis: { range: [number, number] }; yaxis: { range: [number, number] } }
  _transitioning?: boolean
  on?: (event: string, listener: () => void) => void
}

// Whether the axis `range` holds the values `[low, high]` whole, the values filling most of it
// (as they fill a fresh chart); else what it shows instead.
function holds(range: [number, number], low: number, high: number): string {
  const fits = range[0] <= low && range[1] >= high && high - low >= 0.8 * (range[1] - range[0])
  return fits ? 'holds' : `[${range.join(', ')}] for [${low}, ${high}]`
}

const drawnPlot = () => query('[data-test="payoff-chart"] .payoff-chart__plot') as DrawnChart | null

function drawnChart() {
  const plot = drawnPlot()
  const layout = plot?._fullLayout
  const curve = (plot?.data ?? []).filter((trace) => trace.mode === 'lines')
  const labels = [...document.querySelectorAll('[data-test="payoff-chart"] .annotation-text')].map(
    (label) => label.textContent ?? '',
  )
  const xs = curve.flatMap((trace) => trace.x)
  const ys = curve.flatMap((trace) => trace.y)
  return {
    current: labels.find((label) => label.startsWith('Current')),
    breakEvens: labels
      .filter((label) => label.startsWith('BE'))
      .map((label) => label.replace(/^BE\d*: /, ''))
      .join(', '),
    empty: labels.includes('Add option legs to visualize payoff'),
    x:
      layout === undefined || xs.length === 0
        ? 'holds'
        : holds(layout.xaxis.range, Math.min(...xs), Math.max(...xs)),
    y:
      layout === undefined || ys.length === 0
        ? 'holds'
        : holds(layout.yaxis.range, Math.min(...ys), Math.max(...ys)),
  }
}

describe('the payoff chart drawn by the packaged charting library', () => {
  it('holds the whole curve after every change of the legs, the price move after it and a double-click', async () => {
    chartLibrarySource.importer = importer
    mountPanel(panelApi())
    await expect.poll(() => symbolsAsked().at(-1)).toEqual([CONTRACT])
    const prices = useMarketDataPriceStore(pinia)
    let last = 100
    prices.applyPrices([tick(last, last - 0.5, last + 0.5)])
    // The empty chart drawn first, as the panel shows it before any leg.
    await expect.poll(() => drawnChart().empty, { timeout: 25_000 }).toBe(true)

    const button = (test: string) => query(`[data-test="${test}"]`) as HTMLButtonElement
    const shown = (selector: string) =>
      [...document.querySelectorAll<HTMLElement>(selector)].find(
        (element) => element.getBoundingClientRect().width > 0,
      )
    const type = async (test: string, value: string) => {
      const input = query(`[data-test="${test}"] input`) as HTMLInputElement
      await userEvent.fill(input, value)
      input.dispatchEvent(new Event('change', { bubbles: true }))
    }
    const preset = (key: string) => async () => {
      await expect.poll(() => button('payoff-presets-button').disabled).toBe(false)
      button('payoff-presets-button').click()
      await expect.poll(() => shown(`[data-preset="${key}"]`)).toBeTruthy()
      shown(`[data-preset="${key}"]`)!.click()
    }
    const submitLeg = async (strike: string, premium?: string) => {
      await expect.poll(() => query('[data-test="payoff-leg-builder"]')).not.toBeNull()
      await type('payoff-leg-strike', strike)
      if (premium !== undefined) await type('payoff-leg-premium', premium)
      await expect.poll(() => button('payoff-leg-submit').disabled).toBe(false)
      button('payoff-leg-submit').click()
    }
    const steps: [string, () => Promise<void>][] = [
      // The README's road first: a straddle on the empty chart.
      ['Straddle', preset('straddle')],
      ...PRESET_MENU_GROUPS.flat()
        .filter(({ key }) => key !== 'straddle')
        .map(({ key, label }): [string, () => Promise<void>] => [label, preset(key)]),
      [
        'Add Leg',
        async () => {
          button('payoff-add-leg').click()
          await submitLeg('130', '2')
        },
      ],
      [
        'Edit',
        async () => {
          // The leg added above: its row's edit button, with the form closed, opens the form on
          // that leg's values.
          const row = [...document.querySelectorAll('.ag-cell[col-id="strike"]')]
            .find((cell) => cell.textContent?.trim() === '$130.00')
            ?.closest('.ag-row')
            ?.getAttribute('row-index')
          document
            .querySelector<HTMLElement>(
              `.ag-row[row-index="${row}"] [data-test="payoff-leg-edit"]`,
            )!
            .click()
          await expect
            .poll(() => query('[data-test="payoff-leg-builder"] h3')?.textContent)
            .toBe('Edit Leg')
          const value = (test: string) =>
            document.querySelector<HTMLInputElement>(`[data-test="${test}"] input`)?.value
          expect([value('payoff-leg-strike'), value('payoff-leg-premium')]).toEqual([
            '130.00',
            '2.00',
          ])
          await submitLeg('125')
        },
      ],
      ['Clear', async () => button('payoff-clear-legs').click()],
      ['Straddle after Clear', preset('straddle')],
    ]
    for (const [name, step] of steps) {
      const before = text('[data-test="payoff-break-even"]')
      await step()
      // Once the new legs are drawn, the price moves and the chart is drawn again over it.
      const summary = () => text('[data-test="payoff-break-even"]')
      if (name !== 'Clear') await expect.poll(summary, { message: name }).not.toBe(before)
      const legsDrawn = () => {
        const chart = drawnChart()
        return name === 'Clear' ? chart.empty : chart.breakEvens === summary()
      }
      await expect.poll(legsDrawn, { message: name }).toBe(true)
      last = last === 100 ? 110 : 100
      prices.applyPrices([tick(last, last - 0.5, last + 0.5)])
      await expect.poll(drawnChart, { message: name }).toEqual({
        current: `Current: $${last}`,
        breakEvens: name === 'Clear' ? '' : summary(),
        empty: name === 'Clear',
        x: 'holds',
        y: 'holds',
      })
    }

    // A double-click fits the axes to the curve drawn now, not to the chart's first draw (the
    // empty chart at the first price); it is ignored while the chart animates.
    const plot = drawnPlot()!
    await expect.poll(() => plot._transitioning === true).toBe(false)
    const refitted = new Promise<void>((resolve) => plot.on!('plotly_relayout', resolve))
    await userEvent.dblClick(plot.querySelector<HTMLElement>('.nsewdrag')!)
    await refitted
    expect(drawnChart()).toMatchObject({ current: `Current: $${last}`, x: 'holds', y: 'holds' })
  })
})
