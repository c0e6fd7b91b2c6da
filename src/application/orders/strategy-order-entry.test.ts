import { describe, expect, it } from 'vitest'

import type { StrategyContract, StrategyLegContract } from '@/shared/events.generated'
import {
  newStrategyOrder,
  perLegAccounts,
  perLegValues,
  strategyAmendRequest,
  strategyControlRequest,
  strategyMaxVol,
  strategyMinActiveVol,
  strategyScheduledTime,
  strategyTicketRequest,
  type StrategyTicket,
} from './strategy-order-entry'

function leg(lotsMultiplier: number): StrategyLegContract {
  return {
    leg_id: 0,
    exchange_name: 'SHFE',
    contract_name: 'ag',
    contract_date: '202606',
    side: 1,
    lots_multiplier: lotsMultiplier,
    support_multiplier: 1,
    mode: 0,
    safe_depth: 0,
    active_region: '',
    min_move: 1,
    tolerance: 0,
    time_al: 0,
    stop_al: 0,
    hedge_flag: 1,
  }
}

const spread: StrategyContract = {
  contract_name: 'AGSPR',
  contract_date: '202606',
  price_formula: 'A-B',
  tick_size: 1,
  min_active_vol: 2.7,
  max_vol: '10',
  leg_contracts: [leg(1), leg(0.5)],
}

const ticket: StrategyTicket = {
  orderType: 'limit',
  timeInForce: 'day',
  side: 'sell',
  lots: 3,
  price: -12.5,
  account: 'A1',
  openClose: 'open',
  hedgeFlag: 'speculate',
}

describe('strategy max vol', () => {
  it.each([
    ['5', 2, { ok: true, values: [5, 5] }],
    ['5.9', 1, { ok: true, values: [5] }],
    ['3, 4', 2, { ok: true, values: [3, 4] }],
    ['3;4|5 / 6', 4, { ok: true, values: [3, 4, 5, 6] }],
    ['3  x -1 NaN 4', 2, { ok: true, values: [3, 4] }],
    ['', 2, { ok: false, message: 'Strategy max vol is required.' }],
    ['-3 abc', 2, { ok: false, message: 'Strategy max vol is required.' }],
    ['1,2,3', 2, { ok: false, message: 'Strategy max vol must provide 1 value or 2 values.' }],
  ] as const)('%j for %d legs', (text, legs, want) => {
    expect(strategyMaxVol(text, legs)).toEqual(want)
  })
})

describe('strategy ticket', () => {
  it('fills one entry per leg', () => {
    expect(perLegValues(['open', 'close'], 'open', 2)).toEqual(['open', 'close'])
    expect(perLegValues(['open'], 'close', 3)).toEqual(['close', 'close', 'close'])
    expect(perLegValues([], 'hedge', 0)).toEqual(['hedge'])
    expect(perLegAccounts([' A ', '', 'B'], 'X', 2)).toEqual(['A', 'B'])
    expect(perLegAccounts(['A', ''], 'X', 2)).toEqual(['X', 'X'])
  })

  it('forms times and volumes', () => {
    expect(strategyScheduledTime(new Date(Date.UTC(2024, 0, 5, 9, 30, 0, 7)))).toBe(
      '2024-01-05T09:30:00.007Z',
    )
    expect(strategyMinActiveVol(2.9)).toBe(2)
  })
})

describe('requests for an existing strategy order', () => {
  const order = {
    connection_id: 'c1',
    trader_account: 'A',
    order_id: ' O1 ',
    remarks: null,
    c_book: 'b',
  }

  it('controls by trimmed order id', () => {
    expect(strategyControlRequest(order, 'pause')).toEqual({
      connection_id: 'c1',
      routing_account: 'A',
      action: { action_type: 'control', payload: { action: 'pause', order_id: 'O1' } },
    })
    expect(strategyControlRequest({ order_id: 'O1' }, 'cancel')).toEqual({
      routing_account: null,
      action: { action_type: 'control', payload: { action: 'cancel', order_id: 'O1' } },
    })
    expect(strategyControlRequest({ order_id: ' ' }, 'resume')).toBeNull()
  })

  it('amends with nulls where the change leaves a member', () => {
    expect(strategyAmendRequest(order, { price1: 5 })?.action).toEqual({
      action_type: 'amend',
      payload: {
        order_id: 'O1',
        lots: null,
        price1: 5,
        price2: null,
        remarks: null,
        c_book: 'b',
        c_strategy: null,
      },
    })
  })
})

describe('the new strategy order of a ticket', () => {
  const ids = { clientOrderId: 'alice|1', scheduledAt: new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)) }

  it('fills every member from the contract and the ticket', () => {
    expect(newStrategyOrder(spread, ticket, ids)).toEqual({
      ok: true,
      order: {
        contract_name: 'AGSPR',
        contract_date: '202606',
        order_type: 'limit',
        time_in_force: 'day',
        order_side: 'sell',
        lots: 3,
        client_order_id: 'alice|1',
        trader_accounts: ['A1', 'A1'],
        scheduled_time_utc: '2026-01-02T03:04:05.006Z',
        price1: -12.5,
        price2: null,
        open_close: ['open', 'open'],
        hedge_flag: ['speculate', 'speculate'],
        is_fixed_price: true,
        lots_multiplier: [1, 0.5],
        min_active_vol: 2,
        max_vol: [10, 10],
        is_paused_on_order: false,
      },
    })
  })

  it.each([
    ['one account per leg, trimmed', { legAccounts: [' B1 ', 'B2'] }, ['B1', 'B2']],
    ['a blank leg account: the single one for all', { legAccounts: ['B1', ' '] }, ['A1', 'A1']],
    ['more accounts than legs', { legAccounts: ['B1', 'B2', 'B3'] }, ['A1', 'A1']],
  ] as const)('%s', (_what, change, accounts) => {
    const built = newStrategyOrder(spread, { ...ticket, ...change }, ids)
    expect(built.ok && built.order.trader_accounts).toEqual(accounts)
  })

  it('takes per-leg flags only with one per leg', () => {
    const built = newStrategyOrder(
      spread,
      { ...ticket, legOpenClose: ['open', 'close'], legHedgeFlags: ['hedge'] },
      ids,
    )
    expect(built.ok && [built.order.open_close, built.order.hedge_flag]).toEqual([
      ['open', 'close'],
      ['speculate', 'speculate'],
    ])
  })

  it.each([
    ['no number', ' , ', { ok: false, message: 'Strategy max vol is required.' }],
    ['one for every leg', '7.9', [7, 7]],
    ['one per leg', '4 / 6', [4, 6]],
    [
      'a wrong count',
      '1 2 3',
      { ok: false, message: 'Strategy max vol must provide 1 value or 2 values.' },
    ],
  ] as const)('reads max vol with %s', (_what, text, want) => {
    const built = newStrategyOrder({ ...spread, max_vol: text }, ticket, ids)
    expect(built.ok ? built.order.max_vol : built).toEqual(want)
  })

  it.each<[string, Partial<StrategyTicket>, [string, number, number | null, boolean, number]]>([
    ['a market order: no price', { orderType: 'market' }, ['market', 0, null, false, 3]],
    ['an algorithm type goes as a limit', { orderType: 'twap' }, ['limit', -12.5, null, true, 3]],
    [
      'a stop limit: stop, then limit price',
      { orderType: 'stop_limit', stopPrice: 3, limitPrice: 4 },
      ['stop_limit', 3, 4, true, 3],
    ],
    ['an empty quantity: 0 lots', { lots: null }, ['limit', -12.5, null, true, 0]],
  ])('%s', (_what, change, [type, price1, price2, fixed, lots]) => {
    const built = newStrategyOrder(spread, { ...ticket, ...change }, ids)
    expect(built.ok && built.order).toMatchObject({
      order_type: type,
      price1,
      price2,
      is_fixed_price: fixed,
      lots,
    })
  })

  it('maps unknown terms to limit, day and buy', () => {
    const built = newStrategyOrder(spread, { ...ticket, timeInForce: 'ioc', side: 'short' }, ids)
    expect(built.ok && [built.order.time_in_force, built.order.order_side]).toEqual(['day', 'buy'])
  })

  it('goes from the order entry with its connection or null, never a routing account', () => {
    const sent = strategyTicketRequest(spread, ticket, {
      connectionId: 'vkm1',
      userName: 'alice',
      now: 1_800_000_000_000,
    })
    expect(sent.ok && sent.request).toMatchObject({
      connection_id: 'vkm1',
      action: { action_type: 'add' },
    })
    expect(sent.ok && sent.request).not.toHaveProperty('routing_account')
    const none = strategyTicketRequest(spread, ticket, { connectionId: '', userName: 'a', now: 1 })
    expect(none.ok && none.request.connection_id).toBeNull()
    const refused = strategyTicketRequest({ ...spread, max_vol: '' }, ticket, {
      connectionId: 'vkm1',
      userName: 'a',
      now: 1,
    })
    expect(refused).toEqual({ ok: false, message: 'Strategy max vol is required.' })
  })
})
