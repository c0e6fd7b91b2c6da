// The window's orders: the back end's order book snapshot, then the pushed order views, keeping for
// each order the view with the highest `seq` (a view carries the whole order, so a newer one
// replaces the row and an older or repeated one changes nothing). Orders are known by the back
// end's entry key, so a row is the book's entry. Views pushed while the snapshot is read are held
// and applied after it. The clearing of a connection's trade records (its retirement, which purges
// its orders from the book) starts the store again from a new snapshot; a reconnection of the
// page's channel (whose pushes in between were lost) reads the snapshot again over the rows shown,
// which stay, with the listeners, while the read is under way and when it fails (it is then tried
// again: snapshot-reread). A pushed view that shows an order rejected sounds the rejection tone,
// once for the order (never for the snapshot, nor for an order whose refusal the order alerts
// sounded already).
//
// An order that a cancel and a new order replace (an amendment on a broker that amends no order in
// place) is shown "amend_pending" from the chain's start until its replacement is in the store,
// whatever the broker says of the original meanwhile (its cancel comes seconds before the new
// order does): a row or a ladder badge never vanishes while the order is being moved. A chain that
// ends without a replacement, or an original that fills or is refused, shows as it stands.
import { defineStore } from 'pinia'
import { shallowRef, triggerRef } from 'vue'
import { markFrontendRendered } from '@/api/pipeline-latency'
import {
  playTradeActivitySound,
  type RefusedOrder,
} from '@/application/orders/trade-activity-sound'
import { isRestingOrder } from '@/application/orders/order-capabilities'
import { OrderBookEvents, OrderBookService } from '@/application/services/order_services'
import type { AmendmentPhase, Order, OrderSnapshot, OrderWithSeq } from '@/shared/events.generated'
import { scopedTradeKey, trimUnicodeWhiteSpace } from '@/state/trades/fill-identity-key'
import { onShellReconnected } from '@/shell'
import { snapshotReread } from '@/state/snapshot-reread'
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

/** The phases of a chain whose replacement may still come. */
const REPLACING_PHASES: ReadonlySet<AmendmentPhase> = new Set([
  'validating',
  'cancelling',
  'submitting',
])

/** The entry key of the order that replaces `view`'s order in its chain under way, if any. */
function replacementKey(view: OrderWithSeq): string | undefined {
  const chain = view.amendment
  if (!chain || !REPLACING_PHASES.has(chain.phase)) return undefined
  const own = trimUnicodeWhiteSpace(view.order.client_order_id ?? '')
  if (own === '' || own !== trimUnicodeWhiteSpace(chain.original_id)) return undefined
  return orderEntryKey({ ...view.order, client_order_id: chain.child_id })
}

/** The entry key of the original that `view`'s order replaces in its chain under way, if any. */
function replacedKey(view: OrderWithSeq): string | undefined {
  const chain = view.amendment
  if (!chain || !REPLACING_PHASES.has(chain.phase)) return undefined
  const own = trimUnicodeWhiteSpace(view.order.client_order_id ?? '')
  if (own === '' || own !== trimUnicodeWhiteSpace(chain.child_id)) return undefined
  return orderEntryKey({ ...view.order, client_order_id: chain.original_id })
}

/** The view as shown: pending while its chain replaces it and its replacement is not in yet. */
function shownView(view: OrderWithSeq, received: ReadonlyMap<string, OrderWithSeq>): OrderWithSeq {
  const replacement = replacementKey(view)
  if (replacement === undefined || received.has(replacement)) return view
  const order: Order = view.order
  const cancelled = order.status === 'cancelled'
  if (!cancelled && !isRestingOrder(order)) return view
  // A cancelled original rests no more at the broker: its lots still to be moved are what it had.
  const left = cancelled
    ? Math.max(0, (order.lots ?? 0) - (order.amount_filled ?? 0))
    : order.remaining_qty
  return { ...view, order: { ...order, status: 'amend_pending', remaining_qty: left } }
}

export const useOrderStore = defineStore('orders', () => {
  /** Every order's latest view by entry key, as shown; changed in place, announced per batch. */
  const ordersByKey = shallowRef(new Map<string, OrderWithSeq>())
  /** Every order's latest view by entry key as the back end sent it. */
  let received = new Map<string, OrderWithSeq>()
  /** The entry keys the last applied batch changed. */
  const lastChangedKeys = shallowRef<string[]>([])

  let generation = 0
  let hydrating = false
  let held: TradeOrderEvent[] = []
  let started = false
  let starting: Promise<void> | null = null
  let unsubscribe: (() => void)[] = []

  // Applies the views; the orders they rejected that were not rejected before.
  function apply(views: readonly OrderWithSeq[]): RefusedOrder[] {
    const byKey = ordersByKey.value
    const changed: string[] = []
    const rejected: RefusedOrder[] = []
    for (const view of views) {
      const key = orderEntryKey(view.order)
      const held = received.get(key)
      if (held !== undefined && held.seq >= view.seq) continue
      if (view.order.status === 'rejected' && held?.order.status !== 'rejected')
        rejected.push({
          connectionId: view.order.connection_id || null,
          clientOrderId: trimUnicodeWhiteSpace(view.order.client_order_id ?? ''),
        })
      received.set(key, view)
      byKey.set(key, shownView(view, received))
      changed.push(key)
      // A replacement that comes in ends its original's pending view in the same batch.
      const replaced = replacedKey(view)
      const original = replaced === undefined ? undefined : received.get(replaced)
      if (replaced !== undefined && original !== undefined) {
        byKey.set(replaced, shownView(original, received))
        changed.push(replaced)
      }
    }
    lastChangedKeys.value = changed
    if (changed.length > 0) triggerRef(ordersByKey)
    return rejected
  }

  // A batch of pushed views: applied, a rejection among them sounded, and the last one's render
  // time stamped.
  function applyEvents(events: readonly TradeOrderEvent[], owner: number): void {
    const rejected = apply(events.map((event) => event.order))
    if (rejected.length > 0)
      playTradeActivitySound('rejected', () => owner === generation, rejected)
    markFrontendRendered(events.at(-1)?.order.order.latency)
  }

  function applySnapshot(snapshot: OrderSnapshot): void {
    ordersByKey.value = new Map()
    received = new Map()
    apply(snapshot.orders)
  }

  // The views held while a snapshot was read, applied now.
  function release(): void {
    hydrating = false
    const replay = held
    held = []
    applyEvents(replay, generation)
  }

  const reread = snapshotReread<OrderSnapshot>({
    name: 'orders',
    read: (silent) => OrderBookService.loadOrderSnapshot({ silent }),
    hold: () => {
      hydrating = true
    },
    applied: (snapshot) => {
      applySnapshot(snapshot)
      release()
    },
    failed: release,
  })

  function reconnected(owner: number): void {
    if (owner === generation) reread.reconnected()
  }

  function stop(): void {
    generation += 1
    reread.cancel()
    for (const stopOne of unsubscribe) stopOne()
    unsubscribe = []
    held = []
    hydrating = false
    ordersByKey.value = new Map()
    received = new Map()
    lastChangedKeys.value = []
    started = false
    starting = null
  }

  async function startAgain(owner: number): Promise<void> {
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
      listeners.push(OrderBookEvents.cleared(() => void startAgain(owner)))
      const stopReconnected = onShellReconnected(() => reconnected(owner))
      if (stopReconnected) listeners.push(stopReconnected)
      listeners.push(
        OrderBookEvents.orders((events) => {
          if (owner !== generation) return
          if (hydrating) held.push(...events)
          else applyEvents(events, owner)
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
    release()
    started = true
    reread.started()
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
