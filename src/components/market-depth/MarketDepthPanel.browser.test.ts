// The depth ladder in a real Chromium page with the real order-and-fill web worker and the
// window's real depth driver: the pop-up's contract is wanted under the panel's source while the
// panel stands and given back when it goes; the book the back end holds shows at once, with the
// working order as a badge; a click on a level sends a limit order there, and the badge's move
// and cancel send the price amend (the order's lots, on a connection that amends in place) and
// the cancel by id, each confirmed and audited as an action of the ladder.
import { afterEach, describe, expect, it } from 'vitest'
import { userEvent } from '@vitest/browser/context'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { ElOption, ElSelect } from 'element-plus'
import { i18n, setLocale } from '@/i18n'
import type {
  LinkedWindowStateSnapshotDto,
  MarketDataDomPrice,
  OrderAuditEventInput,
  OrderWithSeq,
  RuntimeConfig,
} from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { useAuthStore } from '@/state/auth/auth-store'
import { useCatalogStore } from '@/state/catalog/catalog-store'
import { useRuntimeConfigStore } from '@/state/config/runtime-config-store'
import { useTradingAccountStore } from '@/state/connection/trading-account-store'
import { useMarketDataDepthStore } from '@/state/market-data/market-data-depth-store'
import {
  LINKED_WINDOW_STATE_TOPIC,
  useLinkedWindowStateStore,
} from '@/window/linked/linked-window-state-store'
import { useWindowShellStore } from '@/window/shell/use-window-shell'
import { orderFillEventWorkerClient } from '@/workers/order-fill-event-worker-client'
import MarketDepthPanel from './MarketDepthPanel.vue'

const ES = 'CME\\ES\\202703'
const RB = 'SHFE\\rb\\202605'

// The prices' decimals the back end holds, as its snapshot gives them.
let priceDecimals: Record<string, number> = {}
// The settlement readiness of a CTP connection's account, as the worker reports it now.
let readinessNow = 'trading_ready'
// The ladder's connection's status as the back end lists it.
let connectionStatusNow = 'connected'
// The link group the ladder's window follows from its start, as the back end holds it; none: the
// window follows no group.
let linkedGroup: LinkedWindowStateSnapshotDto | null = null
let wrapper: VueWrapper | undefined
let host: HTMLElement | undefined

afterEach(async () => {
  priceDecimals = {}
  readinessNow = 'trading_ready'
  connectionStatusNow = 'connected'
  linkedGroup = null
  heldBooks = [book]
  wrapper?.unmount()
  wrapper = undefined
  // The window leaves its group once its last panel has gone.
  await flushPromises()
  host?.remove()
  host = undefined
  orderFillEventWorkerClient().stop()
  removeFakeShellBridge()
})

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

// The books the back end holds, as its snapshot gives them.
let heldBooks: MarketDataDomPrice[] = [book]

const resting: OrderWithSeq = {
  seq: 1,
  order: {
    connection_id: 'cqg1',
    trader_account: 'A1',
    contract_id: ES,
    client_order_id: 'T-1',
    order_id: 'N-1',
    side: 'buy',
    order_type: 'limit',
    time_in_force: 'day',
    status: 'working',
    lots: 2,
    remaining_qty: 2,
    price1: '4999.75',
  },
}

interface OtherConnection {
  id: string
  kind: string
  accounts: string[]
  products: [string, string][]
}

// A live provider's catalogue listing the products given as [exchange, product] pairs.
function catalogueOf(connectionId: string, kind: string, ...listed: [string, string][]) {
  return {
    adapter_type: kind,
    connection_id: connectionId,
    products: listed.map(([exchange_name, product_name]) => ({ exchange_name, product_name })),
    revision: 1,
    loading_complete: true,
  }
}

async function mountLadder(
  connection: { id: string; kind: string } = { id: 'cqg1', kind: 'cqg' },
  order: OrderWithSeq | OrderWithSeq[] = resting,
  params: Record<string, unknown> = { contractId: ES },
  // 'hidden': on a page not shown yet, as a dock page is hidden (display none).
  height = '800px',
  // Further connections, each with the accounts and the products it lists.
  others: OtherConnection[] = [],
): Promise<FakeShellBridge> {
  setLocale('en')
  const bridge = installFakeShellBridge()
  const orders = Array.isArray(order) ? order : [order]
  bridge.answer('order_snapshot', () => ({ lastSeq: orders.length, orders }))
  bridge.answer('md_price_decimals_snapshot', () => priceDecimals)
  bridge.answer(
    'md_dom_snapshot',
    (args) =>
      heldBooks.find((held) => held.contract_id === (args as { contractId: string }).contractId) ??
      null,
  )
  for (const domain of ['md', 'md_dom']) {
    bridge.answer(`${domain}_acquire_source`, () => '1')
    bridge.answer(`${domain}_reconcile_source`, () => 'success')
    bridge.answer(`${domain}_release_source`, () => 'success')
  }
  bridge.answer('append_order_audit_event', () => null)
  bridge.answer('get_adapter_market_data_providers', () => ({}))
  bridge.answer('get_product_market_data_providers', () => ({}))
  bridge.answer('list_broker_connections', () =>
    [connection, ...others].map(({ id, kind }) => ({
      connection_id: id,
      adapter_kind: kind,
      status: connectionStatusNow,
      enabled: true,
    })),
  )
  bridge.answer('settlement_session', () => ({
    session_id: 's1',
    revision: 1,
    trading_day: '20261229',
    readiness: readinessNow,
    error_key: null,
    statement: null,
    statement_id: null,
    accounts: ['A1'],
    positions: [],
  }))
  bridge.answer('outright_order_ops', () => 'success')
  // Each of the window's changes of its group is answered with the group as changed.
  bridge.answer('join_linked_window_state_group', () => linkedGroup)
  bridge.answer('leave_linked_window_state_group', () => null)
  bridge.answer('update_linked_window_state', (args) => {
    const { patch } = (args as { req: { patch: Partial<LinkedWindowStateSnapshotDto> } }).req
    linkedGroup = { ...linkedGroup!, ...patch, version: linkedGroup!.version + 1 }
    linkedGroup.updatedByWindowLabel = 'main'
    return linkedGroup
  })
  const pinia = createPinia()
  setActivePinia(pinia)
  if (linkedGroup !== null) {
    useLinkedWindowStateStore(pinia).start()
    useWindowShellStore(pinia).snapshot.linkedGroupId = linkedGroup.groupId
  }
  useAuthStore(pinia).setAuth('token', { username: 'alice', traderAccs: [] })
  useRuntimeConfigStore(pinia).manifest = {
    adapter_instances: [connection, ...others].map(({ id, kind }) => ({
      connection_id: id,
      adapter_type: kind,
    })),
  } as unknown as RuntimeConfig
  const accounts = useTradingAccountStore(pinia)
  // The registry's merged list, as the back end gives it: sorted.
  accounts.accounts = [...new Set(['A1', ...others.flatMap((other) => other.accounts)])].sort()
  accounts.accountsByConnection = {
    [connection.id]: { alice: ['A1'] },
    ...Object.fromEntries(others.map((other) => [other.id, { alice: other.accounts }])),
  }
  // The connection's catalogue lists ES: the ladder's connection is the one whose book it shows.
  useCatalogStore(pinia).catalog = {
    contracts: [],
    products: [],
    metadata_catalogues: [
      catalogueOf(connection.id, connection.kind, ['CME', 'ES']),
      ...others.map((other) => catalogueOf(other.id, other.kind, ...other.products)),
    ],
  } as never
  host = document.createElement('div')
  host.dataset.layoutKey = 'market-depth'
  if (height === 'hidden') host.style.display = 'none'
  else host.style.height = height
  host.style.width = '420px'
  document.body.append(host)
  wrapper = mount(MarketDepthPanel, {
    props: { params: { api: { id: 'market-depth' }, params } },
    global: { plugins: [pinia, i18n] },
    attachTo: host,
  })
  // The test's mount point stands where a dock view's panel would: as large as its host.
  ;(host.firstElementChild as HTMLElement).style.height = '100%'
  await flushPromises()
  return bridge
}

// The grid's row of a price, and the text of one of its cells.
const row = (price: string) =>
  [...document.querySelectorAll<HTMLElement>('[data-test="ladder"] .ag-row')].find(
    (r) => r.querySelector('.ag-cell[col-id="price"]')?.textContent?.trim() === price,
  )
const cell = (price: string, column: string) =>
  row(price)?.querySelector<HTMLElement>(`.ag-cell[col-id="${column}"]`)
const cellText = (price: string, column: string) => cell(price, column)?.textContent?.trim()
const badges = () =>
  [...document.querySelectorAll<HTMLElement>('[data-test="ladder-badge"]')].map(
    (badge) => `${badge.dataset.price} ${badge.querySelector('.ladder-badge-text')!.textContent}`,
  )

// Presses, then answers the confirmation that follows (a faded earlier one is not it).
async function confirmed(press: () => void): Promise<string> {
  const earlier = new Set(document.querySelectorAll('.el-message-box'))
  press()
  const fresh = () =>
    [...document.querySelectorAll<HTMLElement>('.el-message-box')].find((b) => !earlier.has(b))
  await expect.poll(fresh).toBeDefined()
  const box = fresh()!
  const text = box.querySelector('.el-message-box__message')!.textContent!.trim()
  box.querySelector<HTMLElement>('.el-message-box__btns .el-button--primary')!.click()
  return text
}

// Each choice a select of the order panel lists, and whether it can be taken.
function choicesOf(test: string): Record<string, boolean> {
  const select = wrapper!
    .findAllComponents(ElSelect)
    .find((s) => s.attributes('data-test') === test)
  return Object.fromEntries(
    select!
      .findAllComponents(ElOption)
      .map((option) => [String(option.props('value')), option.props('disabled') !== true]),
  )
}

function pendingAudits(bridge: FakeShellBridge): OrderAuditEventInput[] {
  return bridge
    .sent('append_order_audit_event')
    .map((command) => (command.args as { event: OrderAuditEventInput }).event)
    .filter((event) => event.status === 'pending')
}

describe('the depth ladder in Chromium', () => {
  it('draws its prices at the decimals the back end already holds for the contract', async () => {
    // A pop-up holding only the ladder: no other page of the window has read them.
    priceDecimals = { [ES]: 3 }
    await mountLadder()
    await expect.poll(() => cellText('5000.250', 'ask')).toBe('3')
    expect(cellText('4999.750', 'bid')).toBe('9')
  })

  it('holds the contract’s depth while it stands, shows the held book and trades from it', async () => {
    const bridge = await mountLadder()
    // The depth of the pop-up's contract is wanted under the panel's own source.
    await expect
      .poll(() => bridge.sent('md_dom_reconcile_source').map((c) => c.args))
      .toContainEqual({
        dto: expect.objectContaining({
          source: { kind: 'window', source: 'main' },
          symbols: [ES],
        }),
      })
    await expect.poll(() => cellText('5000.25', 'ask')).toBe('3')
    expect(cellText('5000.00', 'bid')).toBe('4')
    expect(cellText('4999.75', 'bid')).toBe('9')
    expect(cellText('5000.50', 'ask')).toBe('8')
    await expect.poll(badges).toEqual(['4999.75 B 2'])

    // A click on the Ask cell of a level sells there, as a limit order, after the confirmation.
    await confirmed(() => cell('5000.50', 'ask')!.click())
    await expect.poll(() => bridge.sent('outright_order_ops').length).toBe(1)
    const placed = bridge.sent('outright_order_ops')[0]!.args as {
      orderRequest: { connection_id: string; action: { payload: Record<string, unknown> } }
      instrument?: unknown
    }
    expect(placed.orderRequest.connection_id).toBe('cqg1')
    expect(placed.orderRequest.action.payload).toMatchObject({
      trader_account: 'A1',
      exchange_name: 'CME',
      contract_name: 'ES',
      contract_date: '202703',
      order_side: 'sell',
      order_type: 'limit',
      price1: 5000.5,
      lots: 1,
      is_fixed_price: true,
    })
    expect(String(placed.orderRequest.action.payload.client_order_id)).toMatch(/^alice\|\d+$/)

    // The badge moves its order a tick up: only the price changes; the connection amends in place.
    const message = await confirmed(() =>
      row('4999.75')!.querySelector<HTMLElement>('[data-test="badge-up"]')!.click(),
    )
    expect(message).toBe('Submit this order amend?')
    await expect.poll(() => bridge.sent('outright_order_ops').length).toBe(2)
    expect(bridge.sent('outright_order_ops')[1]!.args).toEqual({
      orderRequest: {
        connection_id: 'cqg1',
        routing_account: 'A1',
        action: {
          action_type: 'amend',
          payload: {
            client_order_id: 'T-1',
            trader_account: 'A1',
            lots: 2,
            price1: 5000,
            price2: null,
            remarks: null,
            order_reference: null,
            c_book: null,
            c_strategy: null,
          },
        },
      },
    })

    // And cancels it by its id alone.
    await confirmed(() =>
      row('4999.75')!.querySelector<HTMLElement>('[data-test="badge-cancel"]')!.click(),
    )
    await expect.poll(() => bridge.sent('outright_order_ops').length).toBe(3)
    expect(bridge.sent('outright_order_ops')[2]!.args).toEqual({
      orderRequest: {
        connection_id: 'cqg1',
        routing_account: 'A1',
        action: { action_type: 'cancel', payload: { client_order_id: 'T-1' } },
      },
    })

    // Each audited from the ladder's place; the badge's two with the order's own members.
    const place = {
      entryPoint: 'market_depth',
      requestChannel: 'frontend_command',
      actorUsername: 'alice',
      windowLabel: 'main',
      panelId: 'market-depth',
      dockviewKey: 'market-depth',
    }
    await expect.poll(() => pendingAudits(bridge).length).toBe(3)
    const [submit, amend, cancel] = pendingAudits(bridge)
    expect(submit).toMatchObject({ ...place, action: 'submit', orderId: null })
    for (const own of [amend, cancel])
      expect(own).toMatchObject({ ...place, orderId: 'N-1', clientOrderId: 'T-1', side: 'buy' })

    // Gone, the panel gives its depth back.
    wrapper!.unmount()
    wrapper = undefined
    await expect.poll(() => bridge.sent('md_dom_release_source').length).toBe(1)
  })

  it('warns that a move creates a new order where the connection amends by cancel and resubmit', async () => {
    const order: OrderWithSeq = {
      seq: 1,
      order: {
        ...resting.order,
        connection_id: 'ctp1',
        is_fixed_price: true,
        original_order_id: 'ctp:1',
        canonical_open_close: 'open',
        canonical_hedge_flag: 'speculate',
      },
    }
    const bridge = await mountLadder({ id: 'ctp1', kind: 'ctp' }, order)
    await expect.poll(badges).toEqual(['4999.75 B 2'])
    const message = await confirmed(() =>
      row('4999.75')!.querySelector<HTMLElement>('[data-test="badge-down"]')!.click(),
    )
    expect(message).toBe(
      'Submit this order amend?\nThis connection amends by cancel and resubmit: the order is ' +
        'cancelled and a new order is submitted at the new price.',
    )
    await expect.poll(() => bridge.sent('outright_order_ops').length).toBe(1)
    // The quantity is the amendment chain's: none is sent.
    expect(bridge.sent('outright_order_ops')[0]!.args).toMatchObject({
      orderRequest: {
        connection_id: 'ctp1',
        action: { action_type: 'amend', payload: { lots: null, price1: 4999.5, price2: null } },
      },
    })
  })

  it('sends nothing from a CTP account until its statement is acknowledged, and says why', async () => {
    readinessNow = 'action_required'
    const order: OrderWithSeq = { ...resting, order: { ...resting.order, connection_id: 'ctp1' } }
    const bridge = await mountLadder({ id: 'ctp1', kind: 'ctp' }, order)
    const problem = () =>
      document.querySelector('[data-test="ladder-problem"]')?.textContent?.trim()
    await expect.poll(problem).toBe('Trading: settlement acknowledgement required')
    await expect.poll(() => cellText('5000.50', 'ask')).toBe('8')
    expect(
      document.querySelector<HTMLButtonElement>('[data-test="ladder-buy-ask"]')!.disabled,
    ).toBe(true)
    const boxes = document.querySelectorAll('.el-message-box').length
    cell('5000.50', 'ask')!.click()
    await flushPromises()
    expect(document.querySelectorAll('.el-message-box').length).toBe(boxes)
    expect(bridge.sent('outright_order_ops')).toEqual([])

    // Acknowledged, the account trades: the next reading clears the line and a click sells.
    readinessNow = 'trading_ready'
    await expect.poll(problem, { timeout: 10_000 }).toBeUndefined()
    await confirmed(() => cell('5000.50', 'ask')!.click())
    await expect.poll(() => bridge.sent('outright_order_ops').length).toBe(1)
  })

  it('sends nothing through a connection that is not connected, and says its state', async () => {
    // The account is still offered (its list is read again later) while the connection is lost.
    connectionStatusNow = 'disconnected'
    const bridge = await mountLadder()
    const problem = () =>
      document.querySelector('[data-test="ladder-problem"]')?.textContent?.trim()
    await expect.poll(problem).toBe('Connection cqg1: Disconnected')
    await expect.poll(() => cellText('5000.50', 'ask')).toBe('8')
    const boxes = document.querySelectorAll('.el-message-box').length
    cell('5000.50', 'ask')!.click()
    await flushPromises()
    expect(document.querySelectorAll('.el-message-box').length).toBe(boxes)
    expect(
      document.querySelector<HTMLButtonElement>('[data-test="ladder-sell-bid"]')!.disabled,
    ).toBe(true)
    expect(bridge.sent('outright_order_ops')).toEqual([])
  })

  it('sends nothing for a quantity above the most an order carries, and says so', async () => {
    const bridge = await mountLadder()
    await expect.poll(() => cellText('5000.50', 'ask')).toBe('8')
    const problem = () =>
      document.querySelector('[data-test="ladder-problem"]')?.textContent?.trim()
    const lots = document.querySelector<HTMLInputElement>('[data-test="ladder-lots"] input')!
    await userEvent.fill(lots, '99999999999999999999')
    await userEvent.tab()
    await expect.poll(problem).toBe('Enter a quantity of at most 2,147,483,647.')
    const boxes = document.querySelectorAll('.el-message-box').length
    cell('5000.50', 'ask')!.click()
    await flushPromises()
    expect(document.querySelectorAll('.el-message-box').length).toBe(boxes)
    expect(bridge.sent('outright_order_ops')).toEqual([])

    // At the most there is, the line goes and a click sells.
    await userEvent.fill(lots, '2147483647')
    await userEvent.tab()
    await expect.poll(problem).toBeUndefined()
    await confirmed(() => cell('5000.50', 'ask')!.click())
    await expect.poll(() => bridge.sent('outright_order_ops').length).toBe(1)
  })

  it.each([
    {
      kind: 'cqg',
      terms: { day: true, gtc: true, gtd: true },
      flags: {
        auto: true,
        open: true,
        close: true,
        close_today: true,
        open_close: true,
        close_open: true,
      },
      chosen: 'auto',
    },
    {
      kind: 'ctp',
      terms: { day: true, gtc: false, gtd: false },
      flags: {
        auto: false,
        open: true,
        close: true,
        close_today: true,
        open_close: false,
        close_open: false,
      },
      chosen: 'open',
    },
  ])(
    'lists every validity and open/close flag, those a $kind connection does not take disabled',
    async ({ kind, terms, flags, chosen }) => {
      await mountLadder(
        { id: `${kind}1`, kind },
        { ...resting, order: { ...resting.order, connection_id: `${kind}1` } },
      )
      expect(choicesOf('ladder-tif')).toEqual(terms)
      expect(choicesOf('ladder-open-close')).toEqual(flags)
      // A flag the connection does not take has moved to the first it does.
      const openClose = wrapper!
        .findAllComponents(ElSelect)
        .find((s) => s.attributes('data-test') === 'ladder-open-close')
      expect(openClose!.props('modelValue')).toBe(chosen)
    },
  )

  it('trades through the connection whose book it shows, with that connection’s account', async () => {
    // ES is CQG's; VKM serves an account of the same name and lists SHFE ag, which the CTP stand-in
    // lists after it, with SHFE rb; the stand-in's account comes first of all accounts.
    const bridge = await mountLadder(undefined, [], { contractId: ES }, '800px', [
      {
        id: 'vkm1',
        kind: 'vkm',
        accounts: ['A1'],
        products: [['SHFE', 'ag']],
      },
      {
        id: 'ctp1',
        kind: 'ctp',
        accounts: ['100001'],
        products: [
          ['SHFE', 'ag'],
          ['SHFE', 'rb'],
        ],
      },
    ])
    const selected = (test: string) =>
      wrapper!
        .findAllComponents(ElSelect)
        .find((s) => s.attributes('data-test') === test)!
        .props('modelValue')
    const offered = (test: string) =>
      wrapper!
        .findAllComponents(ElSelect)
        .find((s) => s.attributes('data-test') === test)!
        .findAllComponents(ElOption)
        .map((option) => option.props('value'))
    const linked = () =>
      document.querySelector('[data-test="order-router-auto"]')?.textContent?.trim() ?? ''
    await expect.poll(() => selected('order-router')).toBe('cqg1')
    expect(selected('ladder-account')).toBe('A1')
    expect(offered('ladder-account')).toEqual(['A1'])
    expect(linked()).toBe('Auto linked')
    await expect.poll(() => cellText('5000.00', 'bid')).toBe('4')
    await confirmed(() => cell('4999.75', 'bid')!.click())
    await expect.poll(() => bridge.sent('outright_order_ops').length).toBe(1)
    const placed = bridge.sent('outright_order_ops')[0]!.args as {
      orderRequest: { connection_id: string; action: { payload: Record<string, unknown> } }
    }
    expect(placed.orderRequest.connection_id).toBe('cqg1')
    expect(placed.orderRequest.action.payload).toMatchObject({
      trader_account: 'A1',
      price1: 4999.75,
    })

    const field =
      document.querySelector<HTMLInputElement>('input[data-test="ladder-instrument"]') ??
      document.querySelector<HTMLInputElement>('[data-test="ladder-instrument"] input')!
    for (const [instrument, router, account] of [
      ['SHFE\\ag\\202606', 'vkm1', 'A1'],
      ['SHFE\\rb\\202605', 'ctp1', '100001'],
      ['CME\\ES\\202703', 'cqg1', 'A1'],
    ] as const) {
      field.value = instrument
      field.dispatchEvent(new Event('input', { bubbles: true }))
      await expect.poll(() => selected('order-router'), { message: instrument }).toBe(router)
      expect(selected('ladder-account'), instrument).toBe(account)
      expect(linked(), instrument).toBe('Auto linked')
    }
  })

  // Another instrument's book, two levels a side from `bid` up, a tick of 1 apart.
  const AG = 'SHFE\\ag\\202606'
  const bookOf = (contract: string, bid: number): MarketDataDomPrice => ({
    ...book,
    contract_id: contract,
    bid_dom: [
      { p: bid, v: 5 },
      { p: bid - 1, v: 7 },
    ],
    offer_dom: [
      { p: bid + 1, v: 2 },
      { p: bid + 2, v: 6 },
    ],
  })

  // ES is CQG's; no live provider the window knows of lists rb (the CTP stand-in's catalogue not
  // read yet, say): the ladder routes rb through nobody, CQG's A1 notwithstanding, and says so.
  it('sends nothing while no connection can be told for its instrument, and says so', async () => {
    heldBooks = [book, bookOf(RB, 3500)]
    const bridge = await mountLadder()
    await expect.poll(() => cellText('5000.50', 'ask')).toBe('8')
    const field =
      document.querySelector<HTMLInputElement>('input[data-test="ladder-instrument"]') ??
      document.querySelector<HTMLInputElement>('[data-test="ladder-instrument"] input')!
    field.value = RB
    field.dispatchEvent(new Event('input', { bubbles: true }))
    await expect.poll(() => cellText('3502', 'ask')).toBe('6')
    const problem = () =>
      document.querySelector('[data-test="ladder-problem"]')?.textContent?.trim()
    await expect.poll(problem).toBe('No connection to send this instrument through yet.')
    const router = wrapper!
      .findAllComponents(ElSelect)
      .find((s) => s.attributes('data-test') === 'order-router')!
    expect(router.props('modelValue')).toBe('')
    expect(
      document.querySelector<HTMLButtonElement>('[data-test="ladder-buy-ask"]')!.disabled,
    ).toBe(true)
    const boxes = document.querySelectorAll('.el-message-box').length
    cell('3502', 'ask')!.click()
    await flushPromises()
    expect(document.querySelectorAll('.el-message-box').length).toBe(boxes)
    expect(bridge.sent('outright_order_ops')).toEqual([])
  })

  // The instrument changes while the ladder draws ES's book, typed into the ladder or linked by
  // another window of its group, and the trader clicks at once: on a level of the old book (of
  // the ladder standing, or laid across as Horizontal DOM draws it), or on Buy Ask. The new
  // instrument's book is far from ES's: rb the CTP stand-in's, ag VKM's.
  const rb = { instrument: RB, router: 'ctp1', account: '100001' }
  const ag = { instrument: AG, router: 'vkm1', account: 'A1' }
  it.each([
    { change: 'typed', action: 'level', orientation: 'vertical', ...rb },
    { change: 'typed', action: 'best price', orientation: 'vertical', ...ag },
    { change: 'linked', action: 'level', orientation: 'vertical', ...rb },
    { change: 'linked', action: 'best price', orientation: 'vertical', ...ag },
    { change: 'typed', action: 'level', orientation: 'horizontal', ...rb },
    { change: 'linked', action: 'level', orientation: 'horizontal', ...rb },
  ] as const)(
    'sends nothing from the old book once the instrument is $change, then trades $instrument at its own $action ($orientation)',
    async ({ change, action, orientation, instrument, router, account }) => {
      const bid = instrument === RB ? 3500 : 4995
      heldBooks = [book, bookOf(RB, 3500), bookOf(AG, 4995)]
      // The Ask cell of a price, its index in ticks of `tick` naming its column laid across.
      const ask = (price: number, tick: number) =>
        orientation === 'vertical'
          ? cell(price.toFixed(tick < 1 ? 2 : 0), 'ask')
          : document.querySelector<HTMLElement>(
              `[data-test="ladder"] .ag-row[row-id="ask"] .ag-cell[col-id="p${Math.round(price / tick)}"]`,
            )
      if (change === 'linked')
        linkedGroup = {
          groupId: 'g1',
          version: 1,
          selectedInstrument: ES,
          selectedAccount: 'A1',
          updatedByWindowLabel: 'watchlist',
        }
      const bridge = await mountLadder(undefined, [], { contractId: ES, orientation }, '800px', [
        { id: 'vkm1', kind: 'vkm', accounts: ['A1'], products: [['SHFE', 'ag']] },
        { id: 'ctp1', kind: 'ctp', accounts: ['100001'], products: [['SHFE', 'rb']] },
      ])
      await expect.poll(() => ask(5000.5, 0.25)?.textContent?.trim()).toBe('8')
      const earlier = new Set(document.querySelectorAll('.el-message-box'))
      if (change === 'typed') {
        const field =
          document.querySelector<HTMLInputElement>('input[data-test="ladder-instrument"]') ??
          document.querySelector<HTMLInputElement>('[data-test="ladder-instrument"] input')!
        field.value = instrument
        field.dispatchEvent(new Event('input', { bubbles: true }))
      } else {
        const { version } = linkedGroup!
        linkedGroup = {
          ...linkedGroup!,
          version: version + 1,
          selectedInstrument: instrument,
          updatedByWindowLabel: 'watchlist',
        }
        bridge.emit(LINKED_WINDOW_STATE_TOPIC, {
          kind: 'linked-window-state-updated',
          state: linkedGroup,
        })
      }
      await nextTick()
      const click = (price: number, tick: number) =>
        action === 'level'
          ? ask(price, tick)?.click()
          : document.querySelector<HTMLButtonElement>('[data-test="ladder-buy-ask"]')!.click()
      click(5000.5, 0.25)

      // The new book drawn, nothing was asked or sent from the old one.
      await expect.poll(() => ask(bid + 2, 1)?.textContent?.trim()).toBe('6')
      await flushPromises()
      expect(
        [...document.querySelectorAll('.el-message-box')].filter((box) => !earlier.has(box)),
      ).toEqual([])
      expect(bridge.sent('outright_order_ops')).toEqual([])

      // From the new book: the new instrument at its own price, through its own connection.
      await confirmed(() => click(bid + 2, 1))
      await expect.poll(() => bridge.sent('outright_order_ops').length).toBe(1)
      const [exchange_name, contract_name, contract_date] = instrument.split('\\')
      expect(bridge.sent('outright_order_ops')[0]!.args).toMatchObject({
        orderRequest: {
          connection_id: router,
          routing_account: account,
          action: {
            payload: {
              trader_account: account,
              exchange_name,
              contract_name,
              contract_date,
              ...(action === 'level'
                ? { order_side: 'sell', price1: bid + 2 }
                : { order_side: 'buy', price1: bid + 1 }),
            },
          },
        },
      })
    },
  )

  // From VKM's ag, a tick of 1 about 4995, to CQG's ES, a tick of 0.25 about 5000: the grid made
  // for ES draws ES's rows alone (an ag row drawn there, at 4999.00, would buy ES at 4999 ticks
  // of ES, 1249.75), and the first Bid at 4999.00 drawn buys ES at 4999.
  it('draws the new instrument’s own rows once it changes, and a level sends its own price', async () => {
    heldBooks = [book, bookOf(AG, 4995)]
    const bridge = await mountLadder(undefined, [], { contractId: AG }, '800px', [
      { id: 'vkm1', kind: 'vkm', accounts: ['A1'], products: [['SHFE', 'ag']] },
    ])
    await expect.poll(() => cellText('4997', 'ask')).toBe('6')
    const field =
      document.querySelector<HTMLInputElement>('input[data-test="ladder-instrument"]') ??
      document.querySelector<HTMLInputElement>('[data-test="ladder-instrument"] input')!
    field.value = ES
    field.dispatchEvent(new Event('input', { bubbles: true }))
    await expect.poll(() => cell('4999.00', 'bid')).toBeDefined()
    await confirmed(() => cell('4999.00', 'bid')!.click())
    await expect.poll(() => bridge.sent('outright_order_ops').length).toBe(1)
    expect(bridge.sent('outright_order_ops')[0]!.args).toMatchObject({
      orderRequest: {
        connection_id: 'cqg1',
        action: { payload: { contract_name: 'ES', order_side: 'buy', price1: 4999 } },
      },
    })
  })

  // The step found from a book of half points shrinks to a quarter with the next book: the rows
  // of half points give way to rows of quarters, and a click on one of them still on screen
  // (4999.50, 9999 half points) places nothing rather than 9999 quarters, 2499.75.
  it('places nothing from a row of the column drawn before its step shrank', async () => {
    priceDecimals = { [ES]: 2 }
    heldBooks = [
      {
        ...book,
        bid_dom: [
          { p: 5000, v: 4 },
          { p: 4999.5, v: 9 },
        ],
        offer_dom: [
          { p: 5000.5, v: 3 },
          { p: 5001, v: 8 },
        ],
      },
    ]
    const bridge = await mountLadder()
    await expect.poll(() => cellText('4999.50', 'bid')).toBe('9')
    const before = cell('4999.50', 'bid')!
    const earlier = new Set(document.querySelectorAll('.el-message-box'))
    useMarketDataDepthStore().applyBooks([{ ...book, incremental_price_id: 2 }])
    await nextTick()
    before.click()
    await expect.poll(() => cellText('4999.75', 'bid')).toBe('9')
    await flushPromises()
    expect(
      [...document.querySelectorAll('.el-message-box')].filter((box) => !earlier.has(box)),
    ).toEqual([])
    expect(bridge.sent('outright_order_ops')).toEqual([])
    // Once the grid has let the row go, the level drawn at that price buys there.
    await expect.poll(() => before.isConnected).toBe(false)
    await confirmed(() => cell('4999.50', 'bid')!.click())
    await expect.poll(() => bridge.sent('outright_order_ops').length).toBe(1)
    expect(bridge.sent('outright_order_ops')[0]!.args).toMatchObject({
      orderRequest: { action: { payload: { order_side: 'buy', price1: 4999.5 } } },
    })
  })

  it('labels its order controls beside them and sets "Auto linked" in their text size', async () => {
    await mountLadder()
    const controls = document.querySelector<HTMLElement>('.market-depth-controls')!
    // The element that shows exactly this text and nothing else.
    const textOf = (text: string) =>
      [...controls.querySelectorAll<HTMLElement>('*')].find(
        (el) => el.children.length === 0 && el.textContent?.trim() === text,
      )
    for (const [test, label] of [
      ['ladder-lots', 'Qty'],
      ['ladder-type', 'Type'],
      ['ladder-tif', 'TIF'],
      ['ladder-open-close', 'O/C'],
    ] as const) {
      const control = controls.querySelector(`[data-test="${test}"]`)!.getBoundingClientRect()
      const shown = textOf(label)?.getBoundingClientRect()
      expect(shown, label).toBeDefined()
      // On the control's line, just before it.
      expect(shown!.width, label).toBeGreaterThan(0)
      expect(shown!.right, label).toBeLessThanOrEqual(control.left + 0.5)
      expect(control.left - shown!.right, label).toBeLessThan(12)
      const middle = (box: DOMRect) => (box.top + box.bottom) / 2
      expect(Math.abs(middle(shown!) - middle(control)), label).toBeLessThan(3)
    }
    const linked = controls.querySelector<HTMLElement>('[data-test="order-router-auto"]')!
    const select = controls.querySelector<HTMLElement>(
      '[data-test="ladder-type"] .el-select__wrapper',
    )!
    expect(linked.textContent!.trim()).toBe('Auto linked')
    expect(getComputedStyle(linked).fontSize).toBe(getComputedStyle(select).fontSize)
  })

  // Standing, about sixteen rows of the 41 are on screen; laid across, about four columns.
  it.each([
    {
      orientation: 'vertical',
      onScreen: '5000.25',
      underScreen: '4997.00',
      toFoot: (viewport: HTMLElement) => (viewport.scrollTop = viewport.scrollHeight),
    },
    {
      orientation: 'horizontal',
      onScreen: '5000.25',
      underScreen: '4995.50',
      toFoot: (viewport: HTMLElement) => (viewport.scrollLeft = 0),
    },
  ])(
    'counts the working orders outside the prices on screen, above and below ($orientation)',
    async ({ orientation, onScreen, underScreen, toFoot }) => {
      const at = (price: string, id: string): OrderWithSeq => ({
        seq: 1,
        order: { ...resting.order, client_order_id: id, order_id: id, price1: price },
      })
      // One order on screen, one in the column of 41 prices but below the screen, one above
      // the column.
      await mountLadder(
        undefined,
        [at(onScreen, 'on'), at(underScreen, 'under'), at('5010.00', 'over')],
        { contractId: ES, orientation },
      )
      await expect.poll(() => badges().length).toBe(2)
      const outside = () =>
        document.querySelector('[data-test="ladder-outside"]')?.textContent?.trim()
      await expect.poll(outside).toBe('Orders above: 1 · below: 1')
      // Scrolled to the column's foot, the order below comes on screen and the other goes above.
      const viewport = [
        ...document.querySelectorAll<HTMLElement>(
          '[data-test="ladder"] .ag-grid-viewport, [data-test="ladder"] .ag-center-cols-viewport',
        ),
      ].find((element) =>
        orientation === 'vertical'
          ? element.scrollHeight > element.clientHeight
          : element.scrollWidth > element.clientWidth,
      )!
      toFoot(viewport)
      viewport.dispatchEvent(new Event('scroll'))
      await expect.poll(outside).toBe('Orders above: 2 · below: 0')
    },
  )

  it('opens centred on the inside market once its page is shown', async () => {
    // Mounted on a page not shown yet: the book arrives while the grid has no size.
    const bridge = await mountLadder(undefined, resting, { contractId: ES }, 'hidden')
    await expect.poll(() => bridge.sent('md_dom_snapshot').length).toBeGreaterThan(0)
    await flushPromises()
    host!.style.display = ''
    host!.style.height = '800px'
    // The rows on screen lie between the grid's header and the foot of its viewport.
    const header = document.querySelector<HTMLElement>('[data-test="ladder"] .ag-header')!
    const viewport = document.querySelector<HTMLElement>('[data-test="ladder"] .ag-grid-viewport')!
    const middle = (box: DOMRect) => (box.top + box.bottom) / 2
    // The inside market (5000.00 bid, 5000.25 ask) stands in their middle, give or take a row.
    const offCentre = () => {
      const inside =
        (middle(row('5000.00')!.getBoundingClientRect()) +
          middle(row('5000.25')!.getBoundingClientRect())) /
        2
      const shown =
        (header.getBoundingClientRect().bottom + viewport.getBoundingClientRect().bottom) / 2
      return Math.abs(inside - shown) / row('5000.00')!.getBoundingClientRect().height
    }
    await expect.poll(offCentre).toBeLessThan(1)
  })

  it('lays the ladder across, prices left to right, and places at the clicked column', async () => {
    const bridge = await mountLadder(undefined, resting, {
      contractId: ES,
      orientation: 'horizontal',
    })
    // The column of a price, by its index in ticks of 0.25; the rows by kind.
    const at = (kind: string, price: number) =>
      document.querySelector<HTMLElement>(
        `[data-test="ladder"] .ag-row[row-id="${kind}"] .ag-cell[col-id="p${price * 4}"]`,
      )
    await expect.poll(() => at('ask', 5000.25)?.textContent?.trim()).toBe('3')
    expect(at('bid', 4999.75)?.textContent?.trim()).toBe('9')
    expect(at('price', 5000)?.textContent?.trim()).toBe('5000.00')
    expect(at('buys', 4999.75)?.querySelector('[data-test="ladder-badge"]')).not.toBeNull()
    const ids = [...document.querySelectorAll('[data-test="ladder"] .ag-row')].map((r) =>
      r.getAttribute('row-id'),
    )
    expect(ids.filter((id) => id !== 'label')).toEqual(
      expect.arrayContaining(['sells', 'ask', 'price', 'bid', 'buys']),
    )
    const heads = [
      ...document.querySelectorAll('[data-test="ladder"] .ag-header-cell[col-id^="p"]'),
    ]
    const shown = heads.map((head) => Number(head.getAttribute('col-id')!.slice(1)))
    expect(shown).toEqual([...shown].sort((a, b) => a - b))

    await confirmed(() => at('bid', 4999.5)!.click())
    await expect.poll(() => bridge.sent('outright_order_ops').length).toBe(1)
    expect(bridge.sent('outright_order_ops')[0]!.args).toMatchObject({
      orderRequest: { action: { payload: { order_side: 'buy', price1: 4999.5 } } },
    })
  })
})
