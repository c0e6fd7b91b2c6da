// The orders panel in a real Chromium page with the real order-and-fill web worker: the snapshot's
// orders become rows; Cancel stands on the working order alone, and pressing it and confirming
// sends that order's cancel through the order service, audited as an action of the orders grid;
// the pushed cancelled view replaces the row and takes its Cancel away; an amendment whose outcome
// is unknown offers Reconcile, which names the chain's original order. Edit stands on each order
// its connection lets the grid amend: a CTP day limit's edit says it creates a new order, in the
// dialog and in the confirmation, and sends the new price alone; a strategy order offers its
// controls, a resume sent unconfirmed. An order's status, side, type and validity read as their
// labels in the window's language, which the grid's filter finds.
import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import type { GridApi } from 'ag-grid-community'
import { readyGridApi } from '@/components/grid/testing/grid-ready'
import { i18n, setLocale } from '@/i18n'
import type {
  Amendment,
  Order,
  OrderSnapshot,
  OrderWithSeq,
  RuntimeConfig,
} from '@/shared/events.generated'
import { installFakeShellBridge, removeFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { useAuthStore } from '@/state/auth/auth-store'
import { useRuntimeConfigStore } from '@/state/config/runtime-config-store'
import { orderFillEventWorkerClient } from '@/workers/order-fill-event-worker-client'
import OrdersPanel from './OrdersPanel.vue'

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

function view(seq: number, id: string, extra: Partial<Order> = {}): OrderWithSeq {
  return {
    seq,
    order: {
      connection_id: 'cqg1',
      trader_account: 'A1',
      contract_id: 'CME\\ES\\202703',
      client_order_id: id,
      order_type: 'limit',
      status: 'working',
      ...extra,
    },
  }
}

// Each row as "client order id: status, whether it offers Cancel, its amendment cell's text and
// button".
function shownRows(): string[] {
  const rows = [...document.querySelectorAll('[data-test="orders-panel"] .ag-row[row-index]')]
  return rows
    .sort((a, b) => Number(a.getAttribute('row-index')) - Number(b.getAttribute('row-index')))
    .map((row) => {
      const text = (col: string) =>
        row.querySelector(`.ag-cell[col-id="${col}"]`)?.textContent?.trim() ?? '?'
      const cancel = row.querySelector('[data-test="order-cancel"]') ? ' cancel' : ''
      // The amendment's text, then its button's caption.
      const amendment = [
        ...(row.querySelector('.ag-cell[col-id="amendment"] .amendment-cell')?.children ?? []),
      ]
        .map((part) => part.textContent?.trim())
        .join(' ')
      return `${text('clientOrderId')}: ${text('status')}${cancel} ${amendment}`.trim()
    })
}

// Each row's action buttons, as "client order id: the buttons' captions".
function shownActions(): string[] {
  const rows = [...document.querySelectorAll('[data-test="orders-panel"] .ag-row[row-index]')]
  return rows
    .sort((a, b) => Number(a.getAttribute('row-index')) - Number(b.getAttribute('row-index')))
    .map((row) => {
      const id = row.querySelector('.ag-cell[col-id="clientOrderId"]')?.textContent?.trim()
      const buttons = [...row.querySelectorAll('.ag-cell[col-id="action"] button')]
      return `${id}: ${buttons.map((b) => b.textContent?.trim()).join(' ')}`.trim()
    })
}

async function mountPanel(snapshot: OrderSnapshot | Promise<OrderSnapshot>) {
  setLocale('en')
  const bridge = installFakeShellBridge()
  bridge.answer('order_snapshot', () => snapshot)
  bridge.answer('get_current_window_panel_state', () => ({}))
  bridge.answer('append_order_audit_event', () => null)
  bridge.answer('outright_order_ops', () => 'success')
  bridge.answer('strategy_order_ops', () => 'success')
  bridge.answer('reconcile_order_amendment', () => 'success')
  window.__APP_SETTINGS__ = Object.freeze({ hideStrategyContractPrefix: false })
  const pinia = createPinia()
  setActivePinia(pinia)
  useAuthStore(pinia).setAuth('token', { username: 'alice', traderAccs: [] })
  useRuntimeConfigStore(pinia).manifest = {
    adapter_instances: [
      { connection_id: 'cqg1', adapter_type: 'cqg' },
      { connection_id: 'ctp1', adapter_type: 'ctp' },
      { connection_id: 'vkm1', adapter_type: 'vkm' },
    ],
  } as unknown as RuntimeConfig
  host = document.createElement('div')
  // Wide enough for every column, so none is left undrawn.
  host.style.height = '500px'
  host.style.width = '4000px'
  document.body.append(host)
  const api = { id: 'orders', isVisible: true, onDidVisibilityChange: () => ({ dispose() {} }) }
  wrapper = mount(OrdersPanel, {
    props: { params: { api, params: {} } },
    global: { plugins: [pinia, i18n] },
    attachTo: host,
  })
  await flushPromises()
  return bridge
}

describe('the orders panel in Chromium', () => {
  // A window just opened (a pop-up a group of Main's moved into): its grid stands before the
  // order store has its snapshot, whose orders come as the store's first batch.
  it('shows each order once when the snapshot comes after its grid stands', async () => {
    let answer!: (snapshot: OrderSnapshot) => void
    await mountPanel(new Promise<OrderSnapshot>((resolve) => (answer = resolve)))
    const api: GridApi = await readyGridApi(wrapper!)
    answer({
      lastSeq: 3,
      orders: [view(1, 'T-1'), view(2, 'T-2', { status: 'filled' }), view(3, 'T-3')],
    })
    const once = ['T-3: Working cancel', 'T-2: Filled', 'T-1: Working cancel']
    await expect.poll(shownRows).toEqual(once)
    // Past the wait of the grid's batched changes.
    await new Promise((resolve) => setTimeout(resolve, 500))
    expect(api.getDisplayedRowCount()).toBe(3)
    expect(shownRows()).toEqual(once)
  })

  it('cancels a working order from its row and follows its cancelled view', async () => {
    const amended: OrderWithSeq = {
      ...view(3, 'T-3', { status: 'cancelled' }),
      amendment: { original_id: 'T-3', phase: 'unknown' } as Amendment,
    }
    const bridge = await mountPanel({
      lastSeq: 3,
      orders: [view(1, 'T-1'), view(2, 'T-2', { status: 'filled' }), amended],
    })
    await expect
      .poll(shownRows)
      .toEqual([
        'T-3: Cancelled Amendment outcome unresolved Reconcile',
        'T-2: Filled',
        'T-1: Working cancel',
      ])

    document.querySelector<HTMLElement>('[data-test="order-cancel"]')!.click()
    const confirm = () =>
      document.querySelector<HTMLElement>('.el-message-box__btns .el-button--primary')
    await expect.poll(confirm).not.toBeNull()
    confirm()!.click()
    await expect.poll(() => bridge.sent('outright_order_ops').length).toBe(1)
    expect(bridge.sent('outright_order_ops')[0]!.args).toEqual({
      orderRequest: {
        connection_id: 'cqg1',
        routing_account: 'A1',
        action: { action_type: 'cancel', payload: { client_order_id: 'T-1', order_type: 'limit' } },
      },
    })
    const audited = bridge
      .sent('append_order_audit_event')
      .map((c) => (c.args as { event: Record<string, unknown> }).event)
    expect(audited[0]).toMatchObject({
      action: 'cancel',
      status: 'pending',
      entryPoint: 'orders_grid',
      clientOrderId: 'T-1',
      symbol: 'CME\\ES\\202703',
      actorUsername: 'alice',
    })

    bridge.emit('trade:orders', {
      kind: 'trade-order-update',
      order: view(4, 'T-1', { status: 'cancelled' }),
    })
    await expect
      .poll(shownRows)
      .toEqual([
        'T-1: Cancelled',
        'T-3: Cancelled Amendment outcome unresolved Reconcile',
        'T-2: Filled',
      ])

    const reconcile = [...document.querySelectorAll<HTMLElement>('button')].find(
      (button) => button.textContent?.trim() === 'Reconcile',
    )!
    reconcile.click()
    await expect.poll(() => bridge.sent('reconcile_order_amendment').length).toBe(1)
    expect(bridge.sent('reconcile_order_amendment')[0]!.args).toEqual({
      connectionId: 'cqg1',
      account: 'A1',
      clientOrderId: 'T-3',
    })
  })

  it("links a CTP amendment chain's two rows and shows every broker's time in one form", async () => {
    const chain = {
      chain_id: 'chain-1',
      original_id: 'trader1|1',
      child_id: 'trader1|2',
      phase: 'completed',
      original_cancelled: true,
    } as Amendment
    const ctp = (seq: number, id: string, reference: string, extra: Partial<Order>) => ({
      ...view(seq, id, {
        connection_id: 'ctp1',
        trader_account: '100001',
        contract_id: 'SHFE\\ag\\202606',
        order_id: id,
        order_reference: reference,
        side: 'buy',
        time_in_force: 'day',
        is_fixed_price: true,
        original_order_id: `ctp:${reference}`,
        canonical_open_close: 'open',
        canonical_hedge_flag: 'speculate',
        price1: '7700',
        lots: 1,
        exchange_update_time: '',
        ...extra,
      }),
      amendment: chain,
    })
    // The original, cancelled at 02:15:03.1 UTC, and its replacement working since 02:15:04.2;
    // between them a VKM order whose raw UTC time names the original's very instant plus 0.4 s.
    const original = ctp(1, 'trader1|1', '12', {
      status: 'cancelled',
      last_updated_time: '2026-12-29T10:15:03.1+08:00',
    })
    const child = ctp(3, 'trader1|2', '13', {
      last_updated_time: '2026-12-29T10:15:04.200+08:00',
      price1: '7701',
    })
    const vkm = view(2, 'V-1', {
      connection_id: 'vkm1',
      status: 'filled',
      last_updated_time: '2026-12-29T02:15:03.500000',
    })
    const sameInstant = view(4, 'V-2', {
      connection_id: 'vkm1',
      status: 'filled',
      last_updated_time: '2026-12-29T02:15:03.100000',
    })
    await mountPanel({ lastSeq: 4, orders: [original, vkm, child, sameInstant] })
    await expect
      .poll(shownRows)
      .toEqual([
        'trader1|2: Working cancel Amendment accepted · Replaces 12',
        'V-1: Filled',
        'V-2: Filled',
        'trader1|1: Cancelled Amendment accepted · Replaced by 13',
      ])
    const cells = (column: string) =>
      new Map(
        [...document.querySelectorAll('[data-test="orders-panel"] .ag-row[row-index]')].map(
          (row) => [
            row.querySelector('.ag-cell[col-id="clientOrderId"]')?.textContent?.trim(),
            row.querySelector(`.ag-cell[col-id="${column}"]`)?.textContent?.trim(),
          ],
        ),
      )
    // Each row names the other by the reference its Order Ref column shows.
    const references = cells('orderRef')
    expect(references.get('trader1|1')).toBe('12')
    expect(references.get('trader1|2')).toBe('13')
    const times = cells('time')
    for (const shown of times.values())
      expect(shown).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$/)
    // The same instant, written by VKM in UTC and by CTP at +08:00, reads the same.
    expect(times.get('V-2')).toBe(times.get('trader1|1'))
    expect(times.get('trader1|1')).toMatch(/:15:03\.100$/)

    setLocale('zh')
    await expect
      .poll(() => shownRows().find((row) => row.startsWith('trader1|1:')))
      .toMatch(/ 改单已接受 · 已被 13 替换$/)
    setLocale('en')

    // The edit names the order by its reference, not by the terminal's own client order id.
    const edit = [...document.querySelectorAll<HTMLElement>('.ag-row')]
      .find(
        (r) => r.querySelector('.ag-cell[col-id="clientOrderId"]')?.textContent === 'trader1|2',
      )!
      .querySelector<HTMLElement>('[data-test="order-edit"]')!
    edit.click()
    const heading = () => document.querySelector('[data-test="order-edit-contract"]')?.textContent
    await expect.poll(heading).toContain('13')
    expect(heading()).not.toContain('trader1|')
  })

  it('edits and controls the orders each connection lets it', async () => {
    const ctpLimit = view(2, 'T-2', {
      connection_id: 'ctp1',
      trader_account: '100001',
      contract_id: 'SHFE\\ag\\202606',
      time_in_force: 'day',
      is_fixed_price: true,
      original_order_id: 'N2',
      canonical_open_close: 'open',
      canonical_hedge_flag: 'speculate',
      price1: '7700',
      lots: 1,
    })
    const spread = view(1, 'T-1', {
      connection_id: 'vkm1',
      contract_id: 'STRATEGY\\AGSPR\\202606',
      order_id: 'S-1',
      status: 'paused',
      price1: '-12',
      lots: 2,
    })
    const stopOnCtp = view(3, 'T-3', {
      ...ctpLimit.order,
      client_order_id: 'T-3',
      order_type: 'stop',
    })
    const bridge = await mountPanel({ lastSeq: 3, orders: [spread, ctpLimit, stopOnCtp] })
    await expect
      .poll(shownActions)
      .toEqual(['T-3: Cancel', 'T-2: Edit Cancel', 'T-1: Edit Resume Cancel'])

    const buttonOf = (id: string, caption: string) =>
      [...document.querySelectorAll<HTMLElement>('.ag-row')]
        .find((r) => r.querySelector('.ag-cell[col-id="clientOrderId"]')?.textContent === id)!
        .querySelector<HTMLElement>(`[data-test="order-${caption}"]`)!
    buttonOf('T-2', 'edit').click()
    await expect
      .poll(() => document.querySelector('[data-test="order-edit-new-order"]')?.textContent)
      .toContain('cancelled and a new order is submitted')
    expect(document.querySelector('[data-test="order-edit-lots"]')).toBeNull()
    const price = document.querySelector<HTMLInputElement>('[data-test="order-edit-price"] input')!
    price.value = '7705'
    price.dispatchEvent(new Event('input', { bubbles: true }))
    price.dispatchEvent(new Event('change', { bubbles: true }))
    document.querySelector<HTMLElement>('[data-test="order-edit-save"]')!.click()
    const box = () => document.querySelector<HTMLElement>('.el-message-box')
    await expect.poll(() => box()?.textContent).toContain('Submit this order amend?')
    expect(box()!.textContent).toContain('a new order is submitted at the new price')
    box()!.querySelector<HTMLElement>('.el-message-box__btns .el-button--primary')!.click()
    await expect.poll(() => bridge.sent('outright_order_ops').length).toBe(1)
    expect(bridge.sent('outright_order_ops')[0]!.args).toEqual({
      orderRequest: {
        connection_id: 'ctp1',
        routing_account: '100001',
        action: {
          action_type: 'amend',
          payload: {
            client_order_id: 'T-2',
            trader_account: '100001',
            lots: null,
            price1: 7705,
            price2: null,
            remarks: null,
            order_reference: null,
            c_book: null,
            c_strategy: null,
          },
        },
      },
    })

    buttonOf('T-1', 'resume').click()
    await expect.poll(() => bridge.sent('strategy_order_ops').length).toBe(1)
    expect(bridge.sent('strategy_order_ops')[0]!.args).toEqual({
      orderRequest: {
        connection_id: 'vkm1',
        routing_account: 'A1',
        action: { action_type: 'control', payload: { action: 'resume', order_id: 'S-1' } },
      },
    })
    const audited = bridge
      .sent('append_order_audit_event')
      .map((c) => (c.args as { event: Record<string, unknown> }).event)
    expect(audited.map((e) => [e.action, e.status, e.entryPoint])).toEqual([
      ['amend', 'pending', 'orders_grid'],
      ['amend', 'sent', 'orders_grid'],
      ['resume', 'pending', 'orders_grid'],
      ['resume', 'sent', 'orders_grid'],
    ])
  })

  it('shows the order values by their labels in either language, and filters by them', async () => {
    await mountPanel({
      lastSeq: 2,
      orders: [
        view(1, 'T-1', { side: 'buy', time_in_force: 'day' }),
        view(2, 'T-2', {
          status: 'part_filled',
          side: 'sell',
          order_type: 'stop_limit',
          time_in_force: 'gtc',
        }),
      ],
    })
    const api: GridApi = await readyGridApi(wrapper!)
    const values = () =>
      [...document.querySelectorAll('[data-test="orders-panel"] .ag-row[row-index]')]
        .sort((a, b) => Number(a.getAttribute('row-index')) - Number(b.getAttribute('row-index')))
        .map((row) =>
          ['clientOrderId', 'status', 'side', 'orderType', 'timeInForce']
            .map((col) => row.querySelector(`.ag-cell[col-id="${col}"]`)?.textContent?.trim())
            .join(' '),
        )
    await expect
      .poll(values)
      .toEqual(['T-2 Part Filled Sell Stop Limit GTC', 'T-1 Working Buy Limit Day'])

    setLocale('zh')
    await expect
      .poll(values)
      .toEqual(['T-2 部分成交 卖出 止损限价 撤单前有效', 'T-1 挂单中 买入 限价 当日有效'])
    await api.setColumnFilterModel('status', {
      filterType: 'text',
      type: 'contains',
      filter: '部分',
    })
    api.onFilterChanged()
    await expect.poll(values).toEqual(['T-2 部分成交 卖出 止损限价 撤单前有效'])
  })
})
