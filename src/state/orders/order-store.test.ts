import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { OrderBookEvents, OrderBookService } from '@/application/services/order_services'
import type { Order, OrderSnapshot, OrderWithSeq } from '@/shared/events.generated'
import type { TradeOrderEvent } from '@/workers/order-fill-event-worker-protocol'
import { orderEntryKey, useOrderStore } from './order-store'

function view(seq: number, clientOrderId: string, extra: Partial<Order> = {}): OrderWithSeq {
  return {
    seq,
    order: {
      connection_id: 'cqg1',
      trader_account: 'A1',
      contract_id: 'CME\\ES\\202703',
      client_order_id: clientOrderId,
      status: 'working',
      ...extra,
    },
  }
}
const pushed = (v: OrderWithSeq): TradeOrderEvent => ({ kind: 'trade-order-update', order: v })
const key = (id: string) => JSON.stringify(['cqg1', 'A1', `client_order_id:${id}`])

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (failure: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

// The pushed order views, the clearing event and the snapshot reads, driven by the test.
function sources() {
  const handlers: { orders?: (events: TradeOrderEvent[]) => void; cleared?: () => void } = {}
  const reads: ReturnType<typeof deferred<OrderSnapshot>>[] = []
  vi.spyOn(OrderBookEvents, 'orders').mockImplementation((handler) => {
    handlers.orders = handler
    return () => {}
  })
  vi.spyOn(OrderBookEvents, 'cleared').mockImplementation((handler) => {
    handlers.cleared = handler
    return () => {}
  })
  vi.spyOn(OrderBookService, 'loadOrderSnapshot').mockImplementation(() => {
    const read = deferred<OrderSnapshot>()
    reads.push(read)
    return read.promise
  })
  return { handlers, reads }
}

const statusOf = (store: ReturnType<typeof useOrderStore>, id: string) =>
  store.ordersByKey.get(key(id))?.order.status

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => vi.restoreAllMocks())

describe('orderEntryKey', () => {
  it.each([
    {
      order: { connection_id: 'cqg1', trader_account: 'A1', client_order_id: ' T-1 ' },
      key: key('T-1'),
    },
    {
      order: { connection_id: null, trader_account: 'A1', client_order_id: 'T-1' },
      key: 'client_order_id:T-1',
    },
    { order: { connection_id: '', client_order_id: 'T-1' }, key: 'client_order_id:T-1' },
    {
      order: { connection_id: 'cqg1', client_order_id: 'T-1' },
      key: JSON.stringify(['cqg1', '', 'client_order_id:T-1']),
    },
  ])(
    'names $order.client_order_id on $order.connection_id as the back end does',
    ({ order, key }) => {
      expect(orderEntryKey(order)).toBe(key)
    },
  )
})

describe('order store', () => {
  it('keeps the view with the highest seq of each order, snapshot and pushes alike', async () => {
    const { handlers, reads } = sources()
    const store = useOrderStore()
    const started = store.ensureStarted()
    // Pushed while the snapshot is read: held, then applied after it.
    handlers.orders!([pushed(view(5, 'T-2', { status: 'cancelled' }))])
    handlers.orders!([pushed(view(1, 'T-1', { status: 'working' }))])
    reads[0]!.resolve({
      lastSeq: 3,
      orders: [view(2, 'T-1', { status: 'filled' }), view(3, 'T-2', { status: 'working' })],
    })
    await started
    expect(statusOf(store, 'T-1')).toBe('filled')
    expect(statusOf(store, 'T-2')).toBe('cancelled')

    // A repeat or an older view changes nothing; a newer one replaces the row.
    handlers.orders!([pushed(view(5, 'T-2', { status: 'working' })), pushed(view(2, 'T-1'))])
    expect(store.lastChangedKeys).toEqual([])
    handlers.orders!([pushed(view(6, 'T-3')), pushed(view(7, 'T-3', { status: 'cancelled' }))])
    expect(statusOf(store, 'T-3')).toBe('cancelled')
    expect(store.lastChangedKeys).toEqual([key('T-3'), key('T-3')])
    expect(store.ordersByKey.size).toBe(3)
  })

  it('starts again from a new snapshot when a connection’s records are cleared', async () => {
    const { handlers, reads } = sources()
    const store = useOrderStore()
    const started = store.ensureStarted()
    reads[0]!.resolve({ lastSeq: 1, orders: [view(0, 'T-1'), view(1, 'T-2')] })
    await started
    expect(store.ordersByKey.size).toBe(2)
    handlers.cleared!()
    expect(store.ordersByKey.size).toBe(0)
    await vi.waitFor(() => expect(reads).toHaveLength(2))
    reads[1]!.resolve({ lastSeq: 2, orders: [view(2, 'T-2')] })
    await vi.waitFor(() => expect(store.ordersByKey.size).toBe(1))
    expect(statusOf(store, 'T-2')).toBe('working')
  })

  it('a failed snapshot leaves the store stopped, and the next start reads again', async () => {
    const { reads } = sources()
    const store = useOrderStore()
    const first = store.ensureStarted()
    reads[0]!.reject(new Error('no session'))
    await expect(first).rejects.toThrow('no session')
    const second = store.ensureStarted()
    reads[1]!.resolve({ lastSeq: 0, orders: [view(0, 'T-1')] })
    await second
    expect(store.ordersByKey.size).toBe(1)
  })
})
