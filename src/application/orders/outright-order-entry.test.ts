import { describe, expect, it } from 'vitest'

import {
  DEFAULT_TWAP_PARAMS,
  clientOrderId,
  defaultPovParams,
  importClientOrderId,
  ladderClientOrderId,
  orderEntryPrices,
  outrightAmendRequest,
  outrightCancelRequest,
  povSendable,
  utcSecondsText,
} from './outright-order-entry'

describe('order entry prices', () => {
  it.each([
    ['market', { price: 5 }, { price1: 0, price2: null, is_fixed_price: false }],
    ['twap', { price: 5 }, { price1: 0, price2: null, is_fixed_price: false }],
    ['pov', {}, { price1: 0, price2: null, is_fixed_price: false }],
    [
      'stop_limit',
      { stopPrice: 10, limitPrice: 10.5 },
      { price1: 10, price2: 10.5, is_fixed_price: true },
    ],
    ['stop_limit', { limitPrice: 10.5 }, { price1: 0, price2: 10.5, is_fixed_price: true }],
    ['stop_limit', {}, { price1: 0, price2: null, is_fixed_price: false }],
    ['limit', { price: 101.5 }, { price1: 101.5, price2: null, is_fixed_price: true }],
    ['limit', { price: null }, { price1: 0, price2: null, is_fixed_price: false }],
    ['stop', { price: 0 }, { price1: 0, price2: null, is_fixed_price: true }],
  ] as const)('%s with %j', (type, entered, want) => {
    expect(orderEntryPrices(type, entered)).toEqual(want)
  })
})

describe('client order ids and algorithm defaults', () => {
  it('forms the ids of each panel', () => {
    expect(clientOrderId('alice', 1700000000000)).toBe('alice|1700000000000')
    // The ladder's ids come after the entry's: a page never repeats a millisecond.
    expect(ladderClientOrderId('', 5)).toBe('dom|1700000000001')
    expect(ladderClientOrderId(null, 1700000000005)).toBe('dom|1700000000005')
    expect(importClientOrderId('alice', 'AbCdEfGhIj', 3)).toBe('alice|import|AbCdEfGhIj|3')
  })

  it('never repeats an id within the page', () => {
    const now = 1800000000000
    const ids = [
      clientOrderId('alice', now),
      clientOrderId('alice', now),
      ladderClientOrderId('bob', now),
    ]
    expect(ids).toEqual(['alice|1800000000000', 'alice|1800000000001', 'bob|1800000000002'])
    // A clock that went back still moves on.
    expect(clientOrderId('alice', now - 10_000)).toBe('alice|1800000000003')
  })

  it('gives the forms defaults', () => {
    expect(DEFAULT_TWAP_PARAMS.total_time_seconds).toBe(1800)
    expect(DEFAULT_TWAP_PARAMS.start_time_utc).toBeNull()
    const now = new Date(Date.UTC(2024, 0, 5, 9, 30, 15, 987))
    expect(utcSecondsText(now)).toBe('2024-01-05T09:30:15Z')
    const pov = defaultPovParams(now)
    expect(pov).toEqual({
      participation_rate: 0.1,
      check_interval_seconds: 10,
      end_time_utc: '2024-01-05T10:30:15Z',
      primary_order_style: 0,
    })
    expect(povSendable(pov, now)).toBe(true)
    expect(povSendable(pov, new Date(Date.UTC(2024, 0, 5, 10, 30, 15)))).toBe(false)
    expect(povSendable({ ...pov, end_time_utc: null }, now)).toBe(false)
  })
})

describe('requests for an existing order', () => {
  const order = {
    connection_id: 'c1',
    trader_account: 'ACC',
    client_order_id: ' A1 ',
    order_type: 'limit' as const,
    remarks: 'r',
    c_book: null,
  }

  it('cancels by client order id, with the route only on a connection', () => {
    expect(outrightCancelRequest(order, { trim: true, withOrderType: true })).toEqual({
      connection_id: 'c1',
      routing_account: 'ACC',
      action: { action_type: 'cancel', payload: { client_order_id: 'A1', order_type: 'limit' } },
    })
    expect(
      outrightCancelRequest(
        { ...order, connection_id: null },
        { trim: false, withOrderType: false },
      ),
    ).toEqual({
      action: { action_type: 'cancel', payload: { client_order_id: ' A1 ' } },
    })
    expect(
      outrightCancelRequest(
        { ...order, trader_account: undefined },
        { trim: true, withOrderType: false },
      ),
    ).toMatchObject({
      routing_account: null,
    })
    expect(
      outrightCancelRequest(
        { ...order, client_order_id: '  ' },
        { trim: true, withOrderType: true },
      ),
    ).toBeNull()
  })

  it('amends only with a new price, copying the tags', () => {
    expect(outrightAmendRequest(order, { lots: 3 })).toBeNull()
    expect(outrightAmendRequest(order, { price1: 100 })).toEqual({
      connection_id: 'c1',
      routing_account: 'ACC',
      action: {
        action_type: 'amend',
        payload: {
          client_order_id: 'A1',
          trader_account: 'ACC',
          lots: null,
          price1: 100,
          price2: null,
          remarks: 'r',
          order_reference: null,
          c_book: null,
          c_strategy: null,
        },
      },
    })
    expect(
      outrightAmendRequest({ client_order_id: 'A1' }, { price1: 1 })?.action.payload,
    ).toMatchObject({ trader_account: '' })
  })
})
