import { describe, expect, it } from 'vitest'
import type { ApiError, Order } from '@/shared/events.generated'
import { orderErrorText, orderReference, orderTime } from './order-columns'

const order = (times: Partial<Order>): Order =>
  ({ contract_id: 'SHFE\\ag\\202606', ...times }) as Order

describe("the orders grid's time", () => {
  it.each([
    ['a VKM order: the exchange update time', { exchange_update_time: '09:00:00' }, '09:00:00'],
    [
      'a CQG order: the status time before the submission time',
      {
        last_updated_time: '2026-12-29T10:00:02Z',
        insert_time: '2026-12-29T10:00:01Z',
        timestamp: '2026-12-29T10:00:01Z',
        exchange_update_time: '',
      },
      '2026-12-29T10:00:02Z',
    ],
    [
      'a CTP order: its published time, past the empty exchange update time',
      { exchange_update_time: '', last_updated_time: '2026-12-30T09:30:01.5+08:00' },
      '2026-12-30T09:30:01.5+08:00',
    ],
    ['blank members are no time', { exchange_update_time: '  ', submit_time: '' }, undefined],
    ['an order without any', {}, undefined],
  ] as const)('%s', (_what, times, shown) => {
    expect(orderTime(order(times))).toBe(shown)
  })
})

describe("an order's reference", () => {
  it.each([
    [
      "CTP: the native reference, not the terminal's client order id the worker keys it by",
      {
        client_order_id: 'trader1|1767000000000',
        order_id: 'trader1|1767000000000',
        order_reference: '12',
      },
      '12',
    ],
    [
      "VKM: the broker's order id",
      { client_order_id: 'trader1|1767000000000', order_id: 'V-881', order_reference: null },
      'V-881',
    ],
    [
      'a reference that repeats the client order id: the broker id',
      { client_order_id: 'trader1|1', order_reference: 'trader1|1', broker_order_id: ' 77 ' },
      '77',
    ],
    [
      'nothing but the client order id: none',
      { client_order_id: 'trader1|1', order_id: 'trader1|1' },
      undefined,
    ],
  ] as const)('%s', (_what, ids, shown) => {
    expect(orderReference(order(ids))).toBe(shown)
  })
})

describe("the orders grid's error", () => {
  // The back end's template for every order error; its placeholder is filled only from the fields.
  const TEMPLATE = 'Failed to process order event: {detail}'
  const error = (errorKey: string | null, fields: Record<string, string>, action = 'RETRY') =>
    ({
      errorCode: 'OR0001',
      errorMsg: TEMPLATE,
      errorAction: action,
      errorKey,
      errorFields: Object.entries(fields).map(([key, value]) => ({ key, value })),
    }) as ApiError

  it.each([
    [
      'a refused request: its own text and the action',
      error('OR0001.operationInvalid', { detail: 'price off the tick' }),
      'The order request is not valid. Check the order and try again. (Retry)',
    ],
    [
      "the broker's refusal",
      error('OR0001.operationRejected', { detail: 'insufficient margin' }),
      'The broker rejected the order operation. (Retry)',
    ],
    [
      'an amendment below the fills',
      error('OR0001.amendmentBelowFills', {}),
      'The new quantity is below the quantity already filled. (Retry)',
    ],
    [
      'an unknown outcome, whose template keeps its placeholder: the text that says what to do',
      error('OR0001.outcomeUnknown', { operation_outcome: 'unknown' }, ''),
      'The order operation outcome is unknown. Do not submit it again. Refresh the selected connection and reconcile the order before taking further action.',
    ],
    [
      "no key: the back end's own words, filled from the fields",
      error(null, { detail: 'lots must be positive' }),
      'Failed to process order event: lots must be positive (Retry)',
    ],
  ])('%s', (_what, given, shown) => {
    expect(orderErrorText(order({ error: given }))).toBe(shown)
  })

  it('is empty for an order without an error', () => {
    expect(orderErrorText(order({ error: null }))).toBeUndefined()
  })
})
