// The window's orders: the back end's order book snapshot, then the pushed order views, keeping for
// each order the view with the highest `seq` (a view carries the whole order, so a newer one
// replaces the row and an older or repeated one changes nothing). Orders are known by the back
// end's entry key, so a row is the book's entry. Views pushed while the snapshot is read are held
// and applied after it; the clearing of a connection's trade records (its retirement, which purges
// its orders from the book) starts the store again from a new snapshot.
import { defineStore } from 'pinia'
import { shallowRef, triggerRef } from 'vue'
import { markFrontendRendered } from '@/api/pipeline-latency'
import { OrderBookEvents, OrderBookService } from '@/application/services/order_services'
import type { Order, OrderSnapshot, OrderWithSeq } from '@/shared/events.generated'
import { scopedTradeKey, trimUnicodeWhiteSpace } from '@/state/trades/fill-identity-key'
import type { TradeOrderEvent } from '@/workers/order-fill-event-worker-protocol'

/**
 * The back end's entry key of an order: "client_order_id:" and the trimmed client order id,
 * scoped by a non-empty connection as the compact JSON array [connection, account, identity].
 */
export function orderEntryKey(
  order: Pick<Order, 'connection_id' | 'trader_account' | 'client_order_id'>,
): string {
  const identity = `client_order_id:${trimUnicodeWhiteSpace(order.client_order_id ?? '')}`
  return scopedTradeKey(order, identity)
}

export const useOrderStore = defineStore('orders', () => {
  /** Every order's latest view by entry key; changed in place and announced after each batch. */
  const ordersByKey = shallowRef(new Map<string, OrderWithSeq>())
  /** The entry keys the last applied batch changed. */
  const lastChangedKeys = shallowRef<string[]>([])

  let generation = 0
  let hydrating = false
  let held: TradeOrderEvent[] = []
  let started = false
  let starting: Promise<void> | null = null
  let unsubscribe: (() => void)[] = []

  function apply(views: readonly OrderWithSeq[]): void {
    const byKey = ordersByKey.value
    const changed: string[] = []
    for (const view of views) {
      const key = orderEntryKey(view.order)
      const shown = byKey.get(key)
      if (shown !== undefined && shown.seq >= view.seq) continue
      byKey.set(key, view)
      changed.push(key)
    }
    lastChangedKeys.value = changed
    if (changed.length > 0) triggerRef(ordersByKey)
  }

  // A batch of pushed views: applied, and the last one's render time stamped.
  function applyEvents(events: readonly TradeOrderEvent[]): void {
    apply(events.map((event) => event.order))
    markFrontendRendered(events.at(-1)?.order.order.latency)
  }

  function applySnapshot(snapshot: OrderSnapshot): void {
    ordersByKey.value = new Map()
    apply(snapshot.orders)
  }

  function stop(): void {
    generation += 1
    for (const stopOne of unsubscribe) stopOne()
    unsubscribe = []
    held = []
    hydrating = false
    ordersByKey.value = new Map()
    lastChangedKeys.value = []
    started = false
    starting = null
  }

  async function refreshAfterClearing(owner: number): Promise<void> {
    if (owner !== generation) return
    stop()
    try {
      await ensureStarted()
    } catch (failure) {
      console.error('[orders] refresh after connection retirement failed', failure)
    }
  }

  async function run(owner: number): Promise<void> {
    hydrating = true
    const listeners: (() => void)[] = []
    try {
      listeners.push(OrderBookEvents.cleared(() => void refreshAfterClearing(owner)))
      listeners.push(
        OrderBookEvents.orders((events) => {
          if (owner !== generation) return
          if (hydrating) held.push(...events)
          else applyEvents(events)
        }),
      )
    } catch (failure) {
      listeners.forEach((stopOne) => stopOne())
      if (owner === generation) stop()
      throw failure
    }
    unsubscribe = listeners
    let snapshot: OrderSnapshot
    try {
      snapshot = await OrderBookService.loadOrderSnapshot()
    } catch (failure) {
      if (owner === generation) stop()
      throw failure
    }
    if (owner !== generation) return
    applySnapshot(snapshot)
    hydrating = false
    const replay = held
    held = []
    applyEvents(replay)
    started = true
  }

  /** Starts the store once; a call while it runs or is started waits for the same start. */
  function ensureStarted(): Promise<void> {
    if (started) return Promise.resolve()
    starting ??= run(generation).catch((failure: unknown) => {
      starting = null
      throw failure
    })
    return starting
  }

  return { ordersByKey, lastChangedKeys, ensureStarted, stop }
})
