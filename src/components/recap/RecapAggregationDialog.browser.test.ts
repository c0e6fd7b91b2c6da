// The recap dialog in a real Chromium page, opened the way the orders panel opens it: the orders'
// records at once, the legs of an order whose fills span two contracts once the real fill store has
// read its snapshot (and never those of an opening the user has moved past); aggregate rows that
// unfold to their orders and fold again when the group-by changes; the copy of both tables; the
// read-only shortcuts inside a table.
import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import { page, userEvent } from '@vitest/browser/context'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { i18n, setLocale } from '@/i18n'
import type { Order, TradeFill, TradeFillWithSeq } from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { useAuthStore } from '@/state/auth/auth-store'
import { orderFillEventWorkerClient } from '@/workers/order-fill-event-worker-client'
import { useOrderRecap } from './order-recap'
import type { RecapRecord } from './recap-aggregation'
import type { RecapOrderRow } from './recap-rows'
import RecapAggregationDialog from './RecapAggregationDialog.vue'

// Wide enough for the dialog at its full width, so that no column of a table is left undrawn.
beforeAll(() => page.viewport(1400, 900))

let wrapper: VueWrapper | undefined
let host: HTMLElement | undefined

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  host?.remove()
  host = undefined
  orderFillEventWorkerClient().stop()
  removeFakeShellBridge()
})

const order = (id: string, values: Partial<Order>): RecapOrderRow => ({
  id,
  order: {
    connection_id: 'c1',
    trader_account: 'ACC1',
    contract_id: 'SHFE\\cu\\202501',
    side: 'buy',
    qty: 5,
    ...values,
  } as Order,
})

const legFill = (seq: number, contract: string, qty: number, price: number): TradeFillWithSeq => ({
  seq,
  fill: {
    connection_id: 'c1',
    trader_account: 'ACC1',
    fill_id: `F${seq}`,
    original_order_id: 'O1',
    contract_id: contract,
    side: 'buy',
    qty,
    price,
  } as TradeFill,
})

// The selection of the tests: two filled orders on one contract (the first a spread order whose
// fills name two contracts), one on a strategy contract, and one not filled, left out.
const ORDERS = [
  order('o1', { original_order_id: 'O1', amount_filled: 2, average_price: 100 }),
  order('o2', { amount_filled: 3, average_price: 110 }),
  order('o3', { contract_id: 'STRATEGY\\SP1', amount_filled: 1, average_price: 7 }),
  order('o4', { amount_filled: 0, average_price: 1 }),
]
const FILLS = [
  legFill(1, 'SHFE\\cu\\202501', 2, 100),
  legFill(2, 'SHFE\\cu\\202502', 1, 90),
  legFill(3, 'SHFE\\cu\\202502', 1, 94),
]

async function mountRecap(): Promise<{
  bridge: FakeShellBridge
  open: (rows: RecapOrderRow[]) => Promise<void>
}> {
  setLocale('en')
  const bridge = installFakeShellBridge()
  // The window was opened with the setting that hides the strategy prefix.
  window.__APP_SETTINGS__ = Object.freeze({ hideStrategyContractPrefix: true })
  const pinia = createPinia()
  setActivePinia(pinia)
  useAuthStore(pinia).setAuth('token', { username: 'alice', traderAccs: [] })
  let open: (rows: RecapOrderRow[]) => Promise<void> = async () => {}
  // The orders panel's side of the recap, as little of it as the dialog needs.
  const OrdersRecap = defineComponent({
    setup() {
      const recap = useOrderRecap()
      open = recap.open
      return () =>
        h(RecapAggregationDialog, {
          show: recap.show.value,
          source: 'orders',
          records: recap.records.value,
          legRecords: recap.legRecords.value,
          'onUpdate:show': (shown: boolean) => (recap.show.value = shown),
        })
    },
  })
  host = document.createElement('div')
  document.body.append(host)
  wrapper = mount(OrdersRecap, { global: { plugins: [pinia, i18n] }, attachTo: host })
  await flushPromises()
  return { bridge, open: (rows) => open(rows) }
}

// A table's rows, top to bottom, as the texts of the given columns joined by "|".
function shownRows(table: 'main' | 'legs', columns: string[]): string[] {
  const grid = document.querySelector(`[data-test="recap-${table}"]`)
  if (!grid) return []
  const rows = [...grid.querySelectorAll('.ag-row[row-index]')].sort(
    (a, b) => Number(a.getAttribute('row-index')) - Number(b.getAttribute('row-index')),
  )
  return rows.map((row) =>
    columns
      .map((col) => row.querySelector(`.ag-cell[col-id="${col}"]`)?.textContent?.trim() ?? '?')
      .join('|'),
  )
}

function captureClipboard(): string[] {
  const copied: string[] = []
  Object.defineProperty(window.navigator, 'clipboard', {
    value: { writeText: async (text: string) => void copied.push(text) },
    configurable: true,
  })
  return copied
}

const toggle = (table: 'main' | 'legs', index: number) =>
  document.querySelector<HTMLElement>(
    `[data-test="recap-${table}"] .ag-row[row-index="${index}"] [data-test="recap-toggle"]`,
  )

describe('the recap of an orders selection in Chromium', () => {
  it('groups the filled orders, unfolds a group, folds it on a new group-by, copies both tables', async () => {
    const { bridge, open } = await mountRecap()
    const copied = captureClipboard()
    const opened = open(ORDERS)
    await expect
      .poll(() => document.querySelector('[data-test="recap-summary"]')?.textContent?.trim())
      .toBe('3 selected rows')
    // The first orders template: account, contract and side, the filled sum and its average price;
    // the strategy contract shown without its prefix (the setting), copied as it is.
    const main = ['account', 'contract', 'side', 'filled', 'avgPrice']
    await expect
      .poll(() => shownRows('main', main))
      .toEqual(['ACC1|SHFE\\cu\\202501|buy|5|106', 'ACC1|SP1|buy|1|7'])
    expect(document.querySelector('[data-test="recap-legs"]')).toBeNull()

    // The legs wait for the fill history.
    await expect.poll(() => bridge.pending('trade_fill_snapshot')).toHaveLength(1)
    bridge
      .pending('trade_fill_snapshot')[0]!
      .resolve({ lastSeq: 3, fills: FILLS, normalizationUpdates: [] })
    await opened
    const legs = ['account', 'contract', 'side', 'qty', 'price']
    await expect
      .poll(() => shownRows('legs', legs))
      .toEqual(['ACC1|SHFE\\cu\\202501|buy|2|100', 'ACC1|SHFE\\cu\\202502|buy|2|92'])

    await expect.poll(() => toggle('main', 0)?.getAttribute('title')).toBe('Expand aggregate row')
    toggle('main', 0)!.click()
    await expect
      .poll(() => shownRows('main', main))
      .toEqual([
        'ACC1|SHFE\\cu\\202501|buy|5|106',
        'ACC1|SHFE\\cu\\202501|buy|2|100',
        'ACC1|SHFE\\cu\\202501|buy|3|110',
        'ACC1|SP1|buy|1|7',
      ])
    expect(toggle('main', 0)!.getAttribute('title')).toBe('Collapse aggregate row')
    // A detail row has no button of its own.
    expect(toggle('main', 1)).toBeNull()
    toggle('legs', 1)!.click()
    await expect.poll(() => shownRows('legs', legs)).toHaveLength(4)

    document.querySelector<HTMLButtonElement>('[data-test="recap-copy"]')!.click()
    await expect.poll(() => copied).toHaveLength(1)
    expect(copied[0]).toBe(
      [
        'Account\tContract\tSide\tFilled\tAvg Price',
        'ACC1\tSHFE\\cu\\202501\tbuy\t5\t106',
        'ACC1\tSHFE\\cu\\202501\tbuy\t2\t100',
        'ACC1\tSHFE\\cu\\202501\tbuy\t3\t110',
        'ACC1\tSTRATEGY\\SP1\tbuy\t1\t7',
        '',
        'Leg Aggregation',
        'Account\tContract\tSide\tQty\tPrice',
        'ACC1\tSHFE\\cu\\202501\tbuy\t2\t100',
        'ACC1\tSHFE\\cu\\202502\tbuy\t2\t92',
        'ACC1\tSHFE\\cu\\202502\tbuy\t1\t90',
        'ACC1\tSHFE\\cu\\202502\tbuy\t1\t94',
      ].join('\n'),
    )

    // Taking "side" out of the group-by folds every row, in both tables.
    const tag = [...document.querySelectorAll<HTMLElement>('[data-test="recap-group-by"] .el-tag')]
    const sideTag = tag.find((t) => t.textContent?.trim() === 'Side')!
    await userEvent.click(sideTag.querySelector<HTMLElement>('.el-tag__close')!)
    await expect
      .poll(() => shownRows('main', ['account', 'contract', 'filled']))
      .toEqual(['ACC1|SHFE\\cu\\202501|5', 'ACC1|SP1|1'])
    await expect
      .poll(() => shownRows('legs', ['contract', 'qty']))
      .toEqual(['SHFE\\cu\\202501|2', 'SHFE\\cu\\202502|2'])
  })

  it('drops the legs of an opening the user has moved past', async () => {
    const { bridge, open } = await mountRecap()
    const first = open(ORDERS)
    await expect.poll(() => bridge.pending('trade_fill_snapshot')).toHaveLength(1)
    // A newer selection without original order ids needs no fill history.
    await open([order('o2', { amount_filled: 3, average_price: 110 })])
    bridge
      .pending('trade_fill_snapshot')[0]!
      .resolve({ lastSeq: 3, fills: FILLS, normalizationUpdates: [] })
    await first
    await expect
      .poll(() => shownRows('main', ['contract', 'filled']))
      .toEqual(['SHFE\\cu\\202501|3'])
    await flushPromises()
    expect(document.querySelector('[data-test="recap-legs"]')).toBeNull()
  })

  it.each([
    {
      name: 'Ctrl+C copies the checked rows with their headers, as shown',
      keys: ['c'],
      checked: [1],
      copied: ['Account\tContract\tSide\tFilled\tAvg Price\nACC1\tSP1\tbuy\t1\t7'],
    },
    {
      name: 'Ctrl+A checks every row, and Ctrl+C then copies them all',
      keys: ['a', 'c'],
      checked: [],
      copied: [
        'Account\tContract\tSide\tFilled\tAvg Price\n' +
          'ACC1\tSHFE\\cu\\202501\tbuy\t3\t110\nACC1\tSP1\tbuy\t1\t7',
      ],
    },
    { name: 'Ctrl+V does nothing', keys: ['v'], checked: [0], copied: [] },
  ])('$name', async ({ keys, checked, copied: expected }) => {
    const { open } = await mountRecap()
    const copied = captureClipboard()
    void open(ORDERS.slice(1))
    await expect.poll(() => shownRows('main', ['contract'])).toEqual(['SHFE\\cu\\202501', 'SP1'])
    for (const index of checked)
      document
        .querySelector<HTMLInputElement>(
          `[data-test="recap-main"] .ag-row[row-index="${index}"] .ag-selection-checkbox input`,
        )!
        .click()
    const cell = document.querySelector<HTMLElement>(
      '[data-test="recap-main"] .ag-row[row-index="0"] .ag-cell[col-id="filled"]',
    )!
    const swallowed: boolean[] = []
    for (const key of keys) {
      const event = new KeyboardEvent('keydown', {
        key,
        ctrlKey: true,
        bubbles: true,
        cancelable: true,
      })
      cell.dispatchEvent(event)
      swallowed.push(event.defaultPrevented)
    }
    expect(swallowed).toEqual(keys.map(() => true))
    if (expected.length > 0) await expect.poll(() => copied).toEqual(expected)
    await flushPromises()
    expect(copied).toEqual(expected)
  })
})

describe('the recap dialog kept open in Chromium', () => {
  function mountTrades(records: RecapRecord[]) {
    setLocale('en')
    installFakeShellBridge()
    window.__APP_SETTINGS__ = Object.freeze({ hideStrategyContractPrefix: false })
    const pinia = createPinia()
    setActivePinia(pinia)
    host = document.createElement('div')
    document.body.append(host)
    wrapper = mount(RecapAggregationDialog, {
      props: { show: true, source: 'trades', records },
      global: { plugins: [pinia, i18n] },
      attachTo: host,
    })
  }
  const record = (id: string, qty: number, price: number): RecapRecord => ({
    id,
    values: { account: 'A', contract: 'C', side: 'buy', qty, price, commission: null },
  })
  const shownHeaders = () =>
    [...document.querySelectorAll('[data-test="recap-main"] .ag-header-cell[col-id]')]
      .map((cell) => cell.getAttribute('col-id')!)
      .filter((id) => !id.startsWith('ag-Grid-'))
  const templateShown = () =>
    document
      .querySelector('[data-test="recap-template"] .el-select__selected-item:not(.is-hidden)')
      ?.textContent?.trim()
  async function chooseTemplate(label: string): Promise<void> {
    await userEvent.click(
      document.querySelector<HTMLElement>('[data-test="recap-template"] .el-select__wrapper')!,
    )
    const item = () =>
      [...document.querySelectorAll<HTMLElement>('.el-select-dropdown__item')].find(
        (option) => option.textContent?.trim() === label && option.offsetParent !== null,
      )
    await expect.poll(item).toBeDefined()
    await userEvent.click(item()!)
  }

  it('takes a template’s group-by, and keeps the group-by under the custom entry', async () => {
    mountTrades([record('a', 2, 100)])
    const metrics = ['qty', 'price', 'commission']
    await expect.poll(shownHeaders).toEqual(['account', 'contract', 'side', ...metrics])
    await chooseTemplate('Trades by Contract')
    await expect.poll(shownHeaders).toEqual(['contract', 'side', ...metrics])
    await expect.poll(templateShown).toBe('Trades by Contract')
    await chooseTemplate('Custom')
    await expect.poll(templateShown).toBe('Custom')
    expect(shownHeaders()).toEqual(['contract', 'side', ...metrics])
  })

  it('redraws the one aggregate row of an empty group-by when the records change', async () => {
    mountTrades([record('a', 2, 100)])
    const metrics = ['qty', 'price']
    await expect.poll(() => shownRows('main', metrics)).toEqual(['2|100'])
    await userEvent.hover(document.querySelector<HTMLElement>('[data-test="recap-group-by"]')!)
    await userEvent.click(
      document.querySelector<HTMLElement>('[data-test="recap-group-by"] .el-select__clear')!,
    )
    await expect.poll(() => shownRows('main', metrics)).toEqual(['2|100'])
    // The expand cell now sits in the quantity column, whose value changes under the same row id.
    expect(toggle('main', 0)).not.toBeNull()
    await wrapper!.setProps({ records: [record('a', 2, 100), record('b', 3, 110)] })
    await expect.poll(() => shownRows('main', metrics)).toEqual(['5|106'])
  })
})
