// The order-and-fill web worker without its messaging: events are held per kind in arrival order
// and go out at most 500 per kind a flush, 22 ms after the first, or on the next turn once 500 are
// pending over all kinds. A plain module, so tests drive it directly.
import {
  EventQueue,
  ORDER_FILL_EVENT_KINDS,
  type OrderFillEventKind,
  type OrderFillEventsByKind,
} from './order-fill-event-worker-protocol'

export const ORDER_FILL_MAX_BATCH_SIZE = 500
export const ORDER_FILL_FLUSH_INTERVAL_MS = 22
export const ORDER_FILL_FLUSH_COUNT_THRESHOLD = 500

export interface OrderFillWorkerTimers {
  setTimeout(run: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

export type OrderFillBatchPost = <K extends OrderFillEventKind>(
  kind: K,
  events: OrderFillEventsByKind[K][],
) => void

export interface OrderFillWorkerBuffer {
  push<K extends OrderFillEventKind>(kind: K, event: OrderFillEventsByKind[K]): void
  /** Events of every kind still waiting to go out. */
  readonly pendingCount: number
  dispose(): void
}

export function createOrderFillWorkerBuffer(
  post: OrderFillBatchPost,
  timers: OrderFillWorkerTimers = {
    setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
    clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  },
): OrderFillWorkerBuffer {
  const queues = {
    order: new EventQueue<OrderFillEventsByKind['order']>(),
    fill: new EventQueue<OrderFillEventsByKind['fill']>(),
    'fill-normalization': new EventQueue<OrderFillEventsByKind['fill-normalization']>(),
  } satisfies { [K in OrderFillEventKind]: EventQueue<OrderFillEventsByKind[K]> }
  let timer: unknown
  let timerIsSoon = false

  const pendingCount = (): number =>
    ORDER_FILL_EVENT_KINDS.reduce((sum, kind) => sum + queues[kind].length, 0)

  function cancel(): void {
    if (timer !== undefined) timers.clearTimeout(timer)
    timer = undefined
    timerIsSoon = false
  }

  function flush(): void {
    timer = undefined
    timerIsSoon = false
    // Orders first, then fills, then their normalizations.
    for (const kind of ORDER_FILL_EVENT_KINDS) {
      const taken = queues[kind].take(ORDER_FILL_MAX_BATCH_SIZE)
      if (taken.length > 0) post(kind, taken as never)
    }
    if (pendingCount() > 0) schedule()
  }

  function schedule(): void {
    if (pendingCount() >= ORDER_FILL_FLUSH_COUNT_THRESHOLD) {
      if (timerIsSoon) return
      cancel()
      timerIsSoon = true
      timer = timers.setTimeout(flush, 0)
      return
    }
    if (timer === undefined) timer = timers.setTimeout(flush, ORDER_FILL_FLUSH_INTERVAL_MS)
  }

  return {
    push(kind, event) {
      ;(queues[kind] as EventQueue<typeof event>).push(event)
      schedule()
    },
    get pendingCount() {
      return pendingCount()
    },
    dispose() {
      cancel()
      for (const kind of ORDER_FILL_EVENT_KINDS) queues[kind].clear()
    },
  }
}
