// @vitest-environment jsdom
// The positions panel beside the product store and its dock tab: products loaded before the
// positions so prices take their tick decimals, the row menu's price-monitor entry, and the one
// refresh of a grid built while its tab was hidden.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount } from '@vue/test-utils'

const openMonitorWindow = vi.fn()
vi.mock('@/window/window-openers', () => ({
  openMonitorWindow: (...args: unknown[]) => openMonitorWindow(...args),
}))

import {
  TraderPositionEvents,
  TraderPositionService,
} from '@/application/services/trader_position_services'
import { readyGridApi } from '@/components/grid/testing/grid-ready'
import { i18n } from '@/i18n'
import type { MetadataSnapshot, TraderAccountPosition } from '@/shared/events.generated'
import { useProductStore } from '@/state/products/product-store'
import PositionsPanel from './PositionsPanel.vue'
import type { PositionRow } from './positions-columns'
import { position } from './testing/position-fixtures'

// A position priced at 4501.5, which the tick decimals show.
function pricedPosition(account: string, change: Partial<TraderAccountPosition> = {}) {
  return position(account, { last_price: '4501.5', ...change })
}

const catalogue: MetadataSnapshot = {
  adapter_type: 'vkm',
  connection_id: 'v1',
  revision: 1,
  loading_complete: true,
  products: [
    {
      contract_multiplier: 50,
      exchange_name: 'CME',
      gtc_enabled: true,
      option_type: null,
      product_name: 'ES',
      product_type: 1,
      tick_size: 0.25,
      underlying_product_name: '',
    },
  ],
}

// A dock panel interface whose visibility the test sets.
function dockApi(isVisible: boolean) {
  const listeners: ((event: { isVisible: boolean }) => void)[] = []
  return {
    id: 'positions-table',
    isVisible,
    onDidVisibilityChange(listener: (event: { isVisible: boolean }) => void) {
      listeners.push(listener)
      return { dispose: () => listeners.splice(listeners.indexOf(listener), 1) }
    },
    show(visible: boolean) {
      for (const listener of [...listeners]) listener({ isVisible: visible })
    },
  }
}

describe('the positions panel with products and its tab', () => {
  const order: string[] = []
  beforeEach(() => {
    setActivePinia(createPinia())
    vi.restoreAllMocks()
    order.length = 0
    openMonitorWindow.mockReset()
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(TraderPositionEvents, 'batches').mockImplementation(async () => () => {})
    vi.spyOn(TraderPositionEvents, 'cleared').mockImplementation(() => () => {})
    vi.spyOn(TraderPositionService, 'loadSnapshot').mockImplementation(async () => {
      order.push('positions')
      return {
        positions: [pricedPosition('A1'), pricedPosition('B2', { contract_name: 'NQ' })],
        lastSeq: 1,
      }
    })
    const products = useProductStore()
    vi.spyOn(products, 'loadProducts').mockImplementation(async () => {
      order.push('products')
      products.metadataSnapshot = catalogue
    })
  })
  afterEach(() => {
    document.body.innerHTML = ''
  })

  async function mounted(api: ReturnType<typeof dockApi> | { id: string }) {
    const panel = mount(PositionsPanel, {
      props: { params: { api, params: {} } },
      global: { plugins: [i18n] },
      attachTo: document.body,
    })
    await flushPromises()
    return { panel, grid: await readyGridApi<PositionRow>(panel) }
  }

  it('loads the products first and shows prices with their tick decimals', async () => {
    const { panel, grid } = await mounted({ id: 'positions-table' })
    expect(order).toEqual(['products', 'positions'])
    const last: string[] = []
    grid.forEachNode((node) =>
      last.push(
        String(grid.getCellValue({ rowNode: node, colKey: 'lastPrice', useFormatter: true })),
      ),
    )
    // ES has a tick of 0.25; NQ is not in the catalogue, so its price stays plain.
    expect(last).toEqual(['4501.50', '4501.5'])
    panel.unmount()
  })

  it('offers the row contract to a price monitor from the row menu', async () => {
    const { panel } = await mounted({ id: 'positions-table' })
    const cell = await vi.waitFor(
      () => {
        const found = panel.element.querySelector('.ag-row[row-index="0"] [col-id="product"]')
        expect(found).not.toBeNull()
        return found!
      },
      { timeout: 20_000 },
    )
    cell.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 5 }))
    await flushPromises()
    const entry = panel.find('[data-test="grid-row-action-price-monitor-add"]')
    expect(entry.exists()).toBe(true)
    expect(entry.text()).toBe('Add price monitor')
    await entry.trigger('click')
    await flushPromises()
    expect(openMonitorWindow).toHaveBeenCalledWith(
      'CME\\ES\\202503',
      'Add price monitor · CME\\ES\\202503',
    )
    expect(panel.find('[data-test="grid-row-menu"]').exists()).toBe(false)
    panel.unmount()
  })

  it('refreshes a grid built in a hidden tab once, when the tab is shown', async () => {
    const tab = dockApi(false)
    const { panel, grid } = await mounted(tab)
    const refresh = vi.spyOn(grid, 'refreshClientSideRowModel')
    const redraw = vi.spyOn(grid, 'redrawRows')
    tab.show(true)
    await vi.waitFor(() => expect(refresh).toHaveBeenCalledTimes(1))
    expect(redraw).toHaveBeenCalledTimes(1)
    tab.show(false)
    tab.show(true)
    await new Promise((resolve) => requestAnimationFrame(() => resolve(null)))
    await flushPromises()
    expect(refresh).toHaveBeenCalledTimes(1)
    panel.unmount()
  })

  it('does not refresh a grid built in a shown tab', async () => {
    const tab = dockApi(true)
    const { panel, grid } = await mounted(tab)
    const refresh = vi.spyOn(grid, 'refreshClientSideRowModel')
    tab.show(false)
    tab.show(true)
    await new Promise((resolve) => requestAnimationFrame(() => resolve(null)))
    await flushPromises()
    expect(refresh).not.toHaveBeenCalled()
    panel.unmount()
  })
})
