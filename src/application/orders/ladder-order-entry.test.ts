import { describe, expect, it } from 'vitest'

import { ADAPTER_ORDER_CAPABILITIES, type Order } from '@/shared/events.generated'

import { instrumentAsset } from './contract-selection'
import {
  buildLadderOrder,
  ladderProblem,
  type InsideMarket,
  type LadderAction,
  type LadderOrderForm,
} from './ladder-order-entry'
import { amendCreatesNewOrder } from './order-capabilities'
import { outrightCancelRequest, outrightPriceAmendRequest } from './outright-order-entry'

const form: LadderOrderForm = {
  instrumentKey: 'SHFE\\ag\\202606',
  account: '100001',
  connectionId: 'ctp1',
  routerMissing: false,
  readiness: 'trading_ready',
  connectionStatus: 'connected',
  lots: 2,
  orderType: 'limit',
  timeInForce: 'day',
  openClose: 'open',
}
const inside: InsideMarket = { bestBid: 7800, bestAsk: 7801 }
// Far ahead of any id the page made before, so that each id is this millisecond's own.
const NOW = 4_000_000_000_000
let clock = NOW

function build(change: Partial<LadderOrderForm>, action: LadderAction, market = inside) {
  clock += 10
  return buildLadderOrder({ ...form, ...change }, action, market, {
    userName: 'alice',
    now: clock,
    catalog: null,
  })
}

describe('a new order from the ladder', () => {
  it.each([
    {
      what: 'an explicit limit at the clicked level',
      change: {},
      action: { kind: 'level', side: 'buy', price: 7790 },
      want: { order_type: 'limit', order_side: 'buy', price1: 7790, is_fixed_price: true },
    },
    {
      what: 'a market order from a level, at price 0',
      change: { orderType: 'market' },
      action: { kind: 'level', side: 'sell', price: 7790 },
      want: { order_type: 'market', order_side: 'sell', price1: 0, is_fixed_price: false },
    },
    {
      what: 'a buy taking the best ask',
      change: {},
      action: { kind: 'take', side: 'buy' },
      want: { order_type: 'limit', order_side: 'buy', price1: 7801, is_fixed_price: true },
    },
    {
      what: 'a sell taking the best bid',
      change: {},
      action: { kind: 'take', side: 'sell' },
      want: { order_side: 'sell', price1: 7800 },
    },
    {
      what: 'a buy joining the best bid',
      change: {},
      action: { kind: 'join', side: 'buy' },
      want: { order_side: 'buy', price1: 7800 },
    },
    {
      what: 'a sell joining the best ask, a limit order though market is chosen',
      change: { orderType: 'market' },
      action: { kind: 'join', side: 'sell' },
      want: { order_type: 'limit', order_side: 'sell', price1: 7801, is_fixed_price: true },
    },
    {
      what: 'a TWAP at the clicked level with its parameters',
      change: { orderType: 'twap', connectionId: '' },
      action: { kind: 'level', side: 'buy', price: 7795 },
      want: { order_type: 'twap', price1: 7795, is_fixed_price: true, twap: expect.anything() },
    },
  ] as const)('$what', ({ change, action, want }) => {
    const order = build(change, action)
    expect(order).not.toBeNull()
    const payload = order!.request.action.payload
    expect(payload).toMatchObject({
      trader_account: '100001',
      exchange_name: 'SHFE',
      contract_name: 'ag',
      contract_date: '202606',
      time_in_force: 'day',
      lots: 2,
      price2: null,
      open_close: 'open',
      hedge_flag: 'speculate',
      ...want,
    })
    expect(order!.request.action.action_type).toBe('add')
  })

  it('sends the route only when the ladder has a connection', () => {
    const routed = build({}, { kind: 'take', side: 'buy' })!.request
    expect(routed.connection_id).toBe('ctp1')
    expect(routed.routing_account).toBe('100001')
    const unrouted = build({ connectionId: '' }, { kind: 'take', side: 'buy' })!.request
    expect('connection_id' in unrouted).toBe(false)
    expect('routing_account' in unrouted).toBe(false)
  })

  it('names the user in its client order id, or "dom" without one', () => {
    const id = (userName: string | null) =>
      buildLadderOrder(form, { kind: 'take', side: 'buy' }, inside, {
        userName,
        now: (clock += 10),
        catalog: null,
      })!.request.action.payload.client_order_id
    expect(id('alice')).toBe(`alice|${clock}`)
    expect(id(null)).toBe(`dom|${clock}`)
    expect(id('')).toBe(`dom|${clock}`)
  })

  it.each([
    ['no instrument', { instrumentKey: '  ' }, { kind: 'take', side: 'buy' }, inside],
    ['no account', { account: '' }, { kind: 'take', side: 'buy' }, inside],
    ['no quantity', { lots: null }, { kind: 'take', side: 'buy' }, inside],
    ['a quantity of 0', { lots: 0 }, { kind: 'take', side: 'buy' }, inside],
    ['a fractional quantity', { lots: 1.5 }, { kind: 'take', side: 'buy' }, inside],
    ['a take without an ask', {}, { kind: 'take', side: 'buy' }, { bestBid: 1, bestAsk: null }],
    ['a join without a bid', {}, { kind: 'join', side: 'buy' }, { bestBid: null, bestAsk: 1 }],
    ['a level without a price', {}, { kind: 'level', side: 'buy', price: NaN }, inside],
  ] as const)('sends nothing with %s', (_what, change, action, market) => {
    expect(build(change, action, market)).toBeNull()
  })

  it('sends the instrument the ladder shows as the selection', () => {
    const catalog = { contracts: [{ id: 'SHFE\\ag\\2026M', mappings: [] }] }
    const order = buildLadderOrder(
      { ...form, instrumentKey: 'SHFE\\ag\\2026M' },
      { kind: 'take', side: 'buy' },
      inside,
      { userName: 'alice', now: (clock += 10), catalog },
    )
    expect(order!.instrument).toEqual({ kind: 'halvo', halvo_contract_id: 'SHFE\\ag\\2026M' })
    expect(build({}, { kind: 'take', side: 'buy' })!.instrument).toBeUndefined()
  })
})

describe('what keeps the ladder from sending', () => {
  const ctp = ADAPTER_ORDER_CAPABILITIES.ctp
  const vkm = ADAPTER_ORDER_CAPABILITIES.vkm
  it.each([
    ['a CTP day limit', {}, 'limit', ctp, 'unknown', null],
    ['a CTP market order', {}, 'market', ctp, 'unknown', 'unsupported'],
    ['a CTP TWAP', {}, 'twap', ctp, 'unknown', 'unsupported'],
    ['a VKM TWAP', { openClose: 'auto' }, 'twap', vkm, 'unknown', null],
    [
      'a CTP good-till-cancelled limit',
      { timeInForce: 'gtc' },
      'limit',
      ctp,
      'unknown',
      'unsupported',
    ],
    ['a CTP order on an option', {}, 'limit', ctp, 'option', 'futuresOnly'],
    ['a VKM order on an option', {}, 'limit', vkm, 'option', null],
    ['a CTP order on a strategy contract', {}, 'limit', ctp, 'strategy', 'strategyOrders'],
    ['a VKM order on a strategy contract', {}, 'limit', vkm, 'strategy', 'outrightOnly'],
    ['a strategy contract without a connection', {}, 'limit', null, 'strategy', 'outrightOnly'],
    ['no router picked', { routerMissing: true }, 'limit', ctp, 'unknown', 'router'],
    ['no account', { account: ' ' }, 'limit', null, 'unknown', 'account'],
    ['too many lots', { lots: 2 ** 31 }, 'limit', null, 'unknown', 'lotsTooLarge'],
    [
      'twenty nines of lots',
      { lots: Number('99999999999999999999') },
      'limit',
      null,
      'unknown',
      'lotsTooLarge',
    ],
    ['the most lots an order carries', { lots: 2 ** 31 - 1 }, 'limit', null, 'unknown', null],
    ['no lots', { lots: 0 }, 'limit', null, 'unknown', 'lots'],
    // Unrouted, the back end would send the order through whichever broker serves the account.
    ['no connection', { connectionId: '' }, 'market', null, 'unknown', 'unrouted'],
    // A CTP account trades once the day's statement is acknowledged; other connections have no
    // readiness to wait for.
    [
      'a CTP statement not yet acknowledged',
      { readiness: 'action_required' },
      'limit',
      ctp,
      'unknown',
      'readiness',
    ],
    [
      'a CTP account still reconciling',
      { readiness: 'authenticated' },
      'limit',
      ctp,
      'unknown',
      'readiness',
    ],
    [
      'a CTP connection not connected',
      { readiness: 'configured' },
      'limit',
      ctp,
      'unknown',
      'readiness',
    ],
    ['a connection without statements', { readiness: null }, 'limit', vkm, 'unknown', null],
    // An order for a connection that is not connected would be refused by the program: the
    // ladder says the connection's state instead; a CTP one's by its readiness.
    [
      'a disconnected connection',
      { readiness: null, connectionStatus: 'disconnected' },
      'limit',
      vkm,
      'unknown',
      'connection',
    ],
    [
      'a connection still connecting',
      { readiness: null, connectionStatus: 'connecting' },
      'limit',
      vkm,
      'unknown',
      'connection',
    ],
    [
      'a disconnected CTP connection',
      { readiness: 'configured', connectionStatus: 'disconnected' },
      'limit',
      ctp,
      'unknown',
      'readiness',
    ],
    [
      'no connection, whose status is none',
      { connectionId: '', readiness: null, connectionStatus: null },
      'limit',
      null,
      'unknown',
      'unrouted',
    ],
  ] as const)('%s', (_what, change, type, row, asset, problem) => {
    expect(ladderProblem({ ...form, ...change }, type, row, asset)).toBe(problem)
  })

  it('tells the kind of an instrument where it can', () => {
    const catalog = {
      contracts: [{ id: 'X\\FWD\\2026M', mappings: [] }],
      products: [{ id: 'X\\FWD', kind: 'forward' as const, mappings: [] }],
    }
    const products = [{ exchange_name: 'SHFE', product_name: 'au_o', option_type: 'euro' as const }]
    expect(instrumentAsset('STRATEGY\\spread\\202606', {})).toBe('strategy')
    expect(instrumentAsset('X\\FWD\\2026M', { catalog })).toBe('forward')
    expect(instrumentAsset('SHFE\\au_o\\202606', { products })).toBe('option')
    expect(instrumentAsset('SHFE\\ag\\202606', { products })).toBe('unknown')
    expect(instrumentAsset(null, {})).toBe('unknown')
  })
})

describe("a badge's requests", () => {
  const order: Order = {
    contract_id: 'SHFE\\ag\\202606',
    connection_id: 'ctp1',
    trader_account: '100001',
    client_order_id: 'dom|1',
    order_type: 'limit',
    lots: 3,
    price1: '7790',
    price2: '7785.5',
    remarks: 'kept',
    side: 'buy',
    status: 'working',
  }

  it('cancels by the id alone, routed by the order', () => {
    expect(outrightCancelRequest(order, { trim: false, withOrderType: false })).toEqual({
      connection_id: 'ctp1',
      routing_account: '100001',
      action: { action_type: 'cancel', payload: { client_order_id: 'dom|1' } },
    })
  })

  it.each([
    ['natively', ADAPTER_ORDER_CAPABILITIES.cqg, 3],
    ['by cancel and resubmit', ADAPTER_ORDER_CAPABILITIES.ctp, null],
  ] as const)('moves only the price when the connection amends %s', (_how, row, lots) => {
    const request = outrightPriceAmendRequest(order, 7791, amendCreatesNewOrder(row))
    expect(request).toEqual({
      connection_id: 'ctp1',
      routing_account: '100001',
      action: {
        action_type: 'amend',
        payload: {
          client_order_id: 'dom|1',
          trader_account: '100001',
          lots,
          price1: 7791,
          price2: 7785.5,
          remarks: 'kept',
          order_reference: null,
          c_book: null,
          c_strategy: null,
        },
      },
    })
  })

  it('says an amendment creates a new order only where the connection cannot amend in place', () => {
    expect(amendCreatesNewOrder(ADAPTER_ORDER_CAPABILITIES.ctp)).toBe(true)
    expect(amendCreatesNewOrder(ADAPTER_ORDER_CAPABILITIES.vkm)).toBe(false)
    expect(amendCreatesNewOrder(ADAPTER_ORDER_CAPABILITIES.tt)).toBe(false)
    expect(amendCreatesNewOrder(null)).toBe(false)
  })
})
