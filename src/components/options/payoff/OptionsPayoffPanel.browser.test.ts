// The options payoff panel in a real Chromium page, on a fake shell: its restored instrument's
// price is wanted only while the panel is shown, the strip follows the price, the presets wait for
// a price, a straddle draws its two break-evens, and nothing is ever sent as an order; in the
// instrument list an option product whose contracts are not loaded yet can be opened once its
// exchange is, also after the catalogue is read again, and the contract chosen there is priced.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, type App } from 'vue'
import { createPinia, type Pinia } from 'pinia'
import 'element-plus/theme-chalk/base.css'
import { setMarketPriceFlashEnabled } from '@/application/marketdata/market-price-flash'
import { clearWindowBootstrapCache } from '@/bootstrap/window'
import { i18n, setLocale } from '@/i18n'
import type { Contract, MarketDataPrice, Product } from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { useMarketDataPriceStore } from '@/state/market-data/market-data-price-store'
import { useProductStore } from '@/state/products/product-store'
import { chartLibrarySource, resetPayoffChartLibrary } from './chart-library'
import OptionsPayoffPanel from './OptionsPayoffPanel.vue'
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

// The panel mounted over the fake shell: its stored instrument `ticker`, the catalogue's
// `products`, and the contracts the back end lists per product.
function mountPanel(
  api: ReturnType<typeof panelApi>,
  catalogue: {
    ticker?: string | null
    products?: Product[]
    contracts?: Record<string, Contract[]>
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
  pinia = createPinia()
  const host = document.createElement('div')
  host.setAttribute('data-layout-key', 'options-payoff')
  host.style.cssText = 'width: 1200px; height: 800px'
  document.body.appendChild(host)
  app = createApp({ render: () => h(OptionsPayoffPanel, { params: { api, params: {} } }) })
  app.use(pinia)
  app.use(i18n)
  app.mount(host)
}

beforeEach(() => {
  setLocale('en')
  clearWindowBootstrapCache(false)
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
    mountPanel(panelApi(), {
      ticker: null,
      products: [product('ag', false), product('ag_o', true)],
      contracts: { 'SHFE\\ag_o': [option('202606C5000', 'call'), option('202606P5000', 'put')] },
    })
    // A node of the list by its label, and its own row's arrow and item.
    const node = (label: string) =>
      [...document.querySelectorAll<HTMLElement>('.el-tree-node')].find(
        (n) =>
          n
            .querySelector(':scope > .el-tree-node__content .el-select-dropdown__item')
            ?.textContent?.trim() === label,
      )
    const own = (label: string, part: string) =>
      node(label)?.querySelector<HTMLElement>(`:scope > .el-tree-node__content ${part}`)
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
})
