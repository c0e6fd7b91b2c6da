import { describe, expect, it } from 'vitest'

import {
  perLegAccounts,
  perLegValues,
  strategyAmendRequest,
  strategyControlRequest,
  strategyMaxVol,
  strategyMinActiveVol,
  strategyScheduledTime,
} from './strategy-order-entry'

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
