// One depth update on the page's depth ladder beside the same update on a bare grid, in one run:
//
//   ladder  the real depth ladder panel on the shared grid (41 rows of five cells, a working
//           order's badge among them) taking a new book into the depth store: the rows
//           recomputed, the rows that changed handed to the grid as one transaction, their cells
//           drawn again (the sizes' flashing cells, the marks' classes, the badges)
//   grid    the community grid alone showing the same 41 rows and five columns, the rows the book
//           changed handed to it as one transaction (its value cache, its cells' refresh, the
//           changed sizes flashing with its own cell flash)
//
// In a jsdom page what is measured is the page's script time per update; in Chromium
// (OZMIRA_PAGE_BENCH_BROWSER=1) also the style and layout it costs, which is what competes with a
// frame (16.7 ms at 60 Hz); only paint comes on top. NODE_ENV=production measures Vue as the
// program ships it. The books walk as the CTP stand-in's do: the inside market a tick up or down,
// every size changing. Prints the median and the 99th percentile per update of each, and the ratio
// of the medians.
//
// Usage: [NODE_ENV=production] [OZMIRA_PAGE_BENCH_BROWSER=1] [OZMIRA_LADDER_UPDATES=2000]
//        npx vitest run --config bench/front-end/vitest.page-bench.config.ts depth_ladder
import { it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import { AllCommunityModule, ModuleRegistry, createGrid } from 'ag-grid-community'
import { i18n } from '@/i18n'
import type { MarketDataDomPrice, Order } from '@/shared/events.generated'
import { installFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { useCatalogStore } from '@/state/catalog/catalog-store'
import { useTradingAccountStore } from '@/state/connection/trading-account-store'
import { useMarketDataDepthStore } from '@/state/market-data/market-data-depth-store'
import { useOrderStore } from '@/state/orders/order-store'
import { buildLadderColumn, ladderOrders } from '@/components/market-depth/ladder-levels'
import MarketDepthPanel from '@/components/market-depth/MarketDepthPanel.vue'

const CONTRACT = 'SHFE\\ag\\202606'
const PATH = [0, 1, 2, 1, 0, -1, -2, -1]

function bookAt(step: number): MarketDataDomPrice {
  const bid = 7800 + PATH[step % PATH.length]!
  const extra = step % 3
  return {
    contract_id: CONTRACT,
    latency: { backend_received_ms: step + 1 },
    bid_dom: Array.from({ length: 5 }, (_, level) => ({
      p: bid - level,
      v: 12 + 2 * level + extra,
    })),
    offer_dom: Array.from({ length: 5 }, (_, level) => ({
      p: bid + 1 + level,
      v: 12 + 3 * level + (3 - extra),
    })),
    last_incremental_price_id: step,
    incremental_price_id: step + 1,
  }
}

const resting: Order = {
  contract_id: CONTRACT,
  connection_id: 'ctp1',
  trader_account: '100001',
  client_order_id: 'dom|1',
  side: 'buy',
  status: 'working',
  order_type: 'limit',
  lots: 1,
  price1: '7790',
}

interface GridRow {
  index: number
  price: number
  bid: number | null
  ask: number | null
  buys: string
  sells: string
}

const quantile = (values: number[], q: number) =>
  [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * q))]!

it('times a depth update on the ladder and on the grid', async () => {
  const bridge = installFakeShellBridge()
  bridge.answer('md_dom_snapshot', () => null)
  const pinia = createPinia()
  setActivePinia(pinia)
  const accounts = useTradingAccountStore(pinia)
  accounts.accounts = ['100001']
  accounts.accountsByConnection = { ctp1: { trader: ['100001'] } }
  useCatalogStore(pinia).catalog = { contracts: [], products: [] } as never
  const orders = useOrderStore(pinia)
  // The store as started: the ladder reads the one working order.
  orders.ensureStarted = () => Promise.resolve()
  orders.ordersByKey = new Map([['dom|1', { seq: 1, order: resting }]])
  const depth = useMarketDataDepthStore(pinia)

  const host = document.createElement('div')
  host.dataset.layoutKey = 'market-depth'
  document.body.append(host)
  mount(MarketDepthPanel, {
    props: { params: { api: { id: 'market-depth' }, params: { contractId: CONTRACT } } },
    global: { plugins: [pinia, i18n] },
    attachTo: host,
  })
  // As large as its host, as in a dock view.
  host.style.height = '800px'
  host.style.width = '420px'
  ;(host.firstElementChild as HTMLElement).style.height = '100%'
  depth.applyBooks([bookAt(0)])
  await nextTick()
  await new Promise((resolve) => setTimeout(resolve, 400))
  await nextTick()
  if (document.querySelectorAll('[data-test="ladder"] .ag-row').length !== 41)
    throw new Error('the ladder did not draw its 41 rows')
  if (document.querySelectorAll('[data-test="ladder-badge"]').length !== 1)
    throw new Error('the ladder did not draw the working order')

  // The grid: the same rows as the ladder computes them, one row per price.
  const placed = ladderOrders([resting])
  const gridRows = (book: MarketDataDomPrice): GridRow[] =>
    buildLadderColumn(book, placed, 1, 0, 7801).rows.map((row) => ({
      index: row.index,
      price: row.price,
      bid: row.bid,
      ask: row.ask,
      buys: row.buys.map((p) => `B ${p.order.lots}`).join(' '),
      sells: row.sells.map((p) => `S ${p.order.lots}`).join(' '),
    }))
  ModuleRegistry.registerModules([AllCommunityModule])
  const gridHost = document.createElement('div')
  gridHost.style.height = '900px'
  gridHost.style.width = '420px'
  document.body.append(gridHost)
  const grid = createGrid<GridRow>(gridHost, {
    // The sizes flash when they change, as the ladder's do.
    columnDefs: (['buys', 'bid', 'price', 'ask', 'sells'] as const).map((field) => ({
      field,
      enableCellChangeFlash: field === 'bid' || field === 'ask',
    })),
    rowData: gridRows(bookAt(0)),
    getRowId: (p) => String(p.data.index),
    suppressColumnVirtualisation: true,
    suppressRowVirtualisation: true,
  })
  let gridShown = gridRows(bookAt(0))

  const updates = Number(import.meta.env.OZMIRA_LADDER_UPDATES || 2000)
  const ladderTimes: number[] = []
  const gridTimes: number[] = []
  for (let step = 1; step <= updates; step += 1) {
    const book = bookAt(step)
    const timeLadder = async () => {
      const started = performance.now()
      depth.applyBooks([book])
      await nextTick()
      // In a browser the style and layout the update costs (nothing in jsdom).
      void host.offsetHeight
      ladderTimes.push(performance.now() - started)
    }
    const timeGrid = () => {
      const started = performance.now()
      const next = gridRows(book)
      const changed = next.filter((row, i) => {
        const was = gridShown[i]!
        return row.bid !== was.bid || row.ask !== was.ask || row.buys !== was.buys
      })
      grid.applyTransaction({ update: changed })
      void gridHost.offsetHeight
      gridShown = next
      gridTimes.push(performance.now() - started)
    }
    // The order alternates so that neither always runs on a warmer heap.
    if (step % 2 === 0) {
      await timeLadder()
      timeGrid()
    } else {
      timeGrid()
      await timeLadder()
    }
  }
  grid.destroy()
  const line = (what: string, values: number[]) =>
    `${what} p50 ${quantile(values, 0.5).toFixed(3)} ms, p99 ${quantile(values, 0.99).toFixed(3)} ms`
  console.log(
    `depth ladder, ${updates} updates of 41 rows: ${line('ladder', ladderTimes)}; ` +
      `${line('grid', gridTimes)}; ratio of the medians ` +
      `${(quantile(ladderTimes, 0.5) / quantile(gridTimes, 0.5)).toFixed(2)}x (a frame is 16.7 ms)`,
  )
})
