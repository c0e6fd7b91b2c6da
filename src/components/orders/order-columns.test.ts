import { describe, expect, it } from 'vitest'
import type { Order } from '@/shared/events.generated'
import { orderTime } from './order-columns'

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
