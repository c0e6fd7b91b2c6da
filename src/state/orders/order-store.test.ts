// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { OrderBookEvents, OrderBookService } from '@/application/services/order_services'
import type {
  Amendment,
  AmendmentPhase,
  Order,
  OrderSnapshot,
  OrderWithSeq,
} from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  settle,
} from '@/shell/testing/fake-shell-bridge'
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

  it('keeps its rows and listeners when the read after a reconnection fails, and reads again', async () => {
    const bridge = installFakeShellBridge()
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      const { handlers, reads } = sources()
      const store = useOrderStore()
      const starting = store.ensureStarted()
      reads[0]!.resolve({ lastSeq: 1, orders: [view(1, 'T-1')] })
      await starting
      const shownIds = () => [...store.ordersByKey.values()].map((v) => v.order.client_order_id)

      // The read fails (the channel closed again): the row stays, and what was pushed while it
      // was under way is applied to it.
      bridge.changeConnection('reconnected')
      expect(reads).toHaveLength(2)
      handlers.orders!([pushed(view(2, 'T-2'))])
      expect(shownIds()).toEqual(['T-1'])
      reads[1]!.reject({ errorCode: 'SHELL', errorMsg: 'the back end closed the connection' })
      await settle()
      expect(shownIds()).toEqual(['T-1', 'T-2'])
      expect(bridge.connectionHandlerCount()).toBe(1)
      handlers.orders!([pushed(view(3, 'T-1', { status: 'filled' }))])
      expect(statusOf(store, 'T-1')).toBe('filled')

      // Read again after a while, without a second notice; its snapshot replaces the rows, the
      // views pushed meanwhile applied after it.
      vi.advanceTimersByTime(500)
      expect(reads).toHaveLength(3)
      expect(vi.mocked(OrderBookService.loadOrderSnapshot).mock.calls).toEqual([
        [],
        [{ silent: false }],
        [{ silent: true }],
      ])
      handlers.orders!([pushed(view(6, 'T-4'))])
      reads[2]!.resolve({
        lastSeq: 5,
        orders: [view(4, 'T-1', { status: 'filled' }), view(5, 'T-3')],
      })
      await settle()
      expect(shownIds()).toEqual(['T-1', 'T-3', 'T-4'])

      // A later reconnection reads at once.
      bridge.changeConnection('reconnected')
      expect(reads).toHaveLength(4)
    } finally {
      vi.useRealTimers()
      removeFakeShellBridge()
    }
  })

  it('sounds the rejection tone for a pushed view that rejects an order, once for the order', async () => {
    installFakeShellBridge()
    vi.useFakeTimers({ toFake: ['performance'] })
    const tones = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue()
    try {
      const { handlers, reads } = sources()
      const store = useOrderStore()
      const started = store.ensureStarted()
      // Held while the snapshot is read, which already shows the order rejected.
      handlers.orders!([pushed(view(1, 'T-1', { status: 'rejected' }))])
      reads[0]!.resolve({ lastSeq: 1, orders: [view(1, 'T-1', { status: 'rejected' })] })
      await started
      expect(tones).not.toHaveBeenCalled()
      // Each batch well apart, so that only the batch itself decides.
      const batches: [string, OrderWithSeq[], number][] = [
        ['the rejected order again', [view(2, 'T-1', { status: 'rejected' })], 0],
        ['a working order', [view(3, 'T-2')], 0],
        ['that order rejected', [view(4, 'T-2', { status: 'rejected' })], 1],
        [
          'a new order rejected beside another',
          [view(5, 'T-3', { status: 'rejected' }), view(6, 'T-4', { status: 'rejected' })],
          1,
        ],
        ['an older view of a rejection', [view(1, 'T-2', { status: 'rejected' })], 0],
      ]
      for (const [what, batch, sounded] of batches) {
        vi.advanceTimersByTime(2_000)
        tones.mockClear()
        handlers.orders!(batch.map(pushed))
        expect(tones, what).toHaveBeenCalledTimes(sounded)
      }
      expect(document.querySelector('audio')?.dataset.tradeActivitySound).toBe('rejected')
    } finally {
      vi.useRealTimers()
      removeFakeShellBridge()
    }
  })
})

// A move of "T-1" by cancel and resubmit, its replacement "C-1", in `phase`.
function chain(phase: AmendmentPhase): Amendment {
  return {
    chain_id: 'ctp:T-1',
    original_id: 'T-1',
    child_id: 'C-1',
    native_ids: ['ctp:T-1'],
    desired_total: 2,
    filled: 0,
    phase,
    cancel_operation_id: 'op-cancel',
    submit_operation_id: 'op-submit',
    requested_order: '{}',
    withdrawn: false,
  }
}
function chained(seq: number, id: string, phase: AmendmentPhase, extra: Partial<Order> = {}) {
  return {
    ...view(seq, id, { lots: 2, amount_filled: 0, remaining_qty: 2, ...extra }),
    amendment: chain(phase),
  }
}
const remainingOf = (store: ReturnType<typeof useOrderStore>, id: string) =>
  store.ordersByKey.get(key(id))?.order.remaining_qty

describe('an order moved by cancel and resubmit', () => {
  async function started(orders: OrderWithSeq[] = []) {
    const { handlers, reads } = sources()
    const store = useOrderStore()
    const starting = store.ensureStarted()
    reads[0]!.resolve({ lastSeq: orders.length, orders })
    await starting
    return { store, push: (...views: OrderWithSeq[]) => handlers.orders!(views.map(pushed)) }
  }

  it('stays pending with its lots from the chain’s start until its replacement is in', async () => {
    const { store, push } = await started([chained(1, 'T-1', 'validating')])
    expect(statusOf(store, 'T-1')).toBe('amend_pending')
    expect(remainingOf(store, 'T-1')).toBe(2)
    // Its cancel confirmed by the broker, then the chain submitting: still the order being moved.
    push(chained(2, 'T-1', 'cancelling', { status: 'cancelled', remaining_qty: 0 }))
    expect(statusOf(store, 'T-1')).toBe('amend_pending')
    expect(remainingOf(store, 'T-1')).toBe(2)
    push(chained(3, 'T-1', 'submitting', { status: 'cancelled', remaining_qty: 0 }))
    expect(statusOf(store, 'T-1')).toBe('amend_pending')
    // The replacement comes: in the same batch the original shows what the broker says of it.
    push(chained(4, 'C-1', 'submitting', { status: 'submitted' }))
    expect(statusOf(store, 'T-1')).toBe('cancelled')
    expect(remainingOf(store, 'T-1')).toBe(0)
    expect(statusOf(store, 'C-1')).toBe('submitted')
    expect(store.lastChangedKeys).toEqual([key('C-1'), key('T-1')])
    // A later view of the original keeps it so.
    push(chained(5, 'T-1', 'completed', { status: 'cancelled', remaining_qty: 0 }))
    expect(statusOf(store, 'T-1')).toBe('cancelled')
  })

  it.each([
    { what: 'a chain that failed', phase: 'failed', status: 'cancelled' },
    { what: 'a chain whose outcome is unknown', phase: 'unknown', status: 'cancelled' },
    { what: 'a chain met without a replacement', phase: 'target_met', status: 'cancelled' },
    { what: 'an original that filled', phase: 'cancelling', status: 'filled' },
    { what: 'an original the broker refused', phase: 'cancelling', status: 'rejected' },
  ] as const)('shows $what as it stands', async ({ phase, status }) => {
    const { store } = await started([chained(1, 'T-1', phase, { status, remaining_qty: 0 })])
    expect(statusOf(store, 'T-1')).toBe(status)
  })

  it('shows the original as it stands when its replacement came first', async () => {
    const { store } = await started([
      chained(2, 'C-1', 'submitting', { status: 'working' }),
      chained(3, 'T-1', 'submitting', { status: 'cancelled', remaining_qty: 0 }),
    ])
    expect(statusOf(store, 'T-1')).toBe('cancelled')
    expect(statusOf(store, 'C-1')).toBe('working')
  })
})
