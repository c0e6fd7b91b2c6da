// The positions' web worker without its messaging: every batch becomes one change per row, the
// newest of each row kept, and the pending changes go out at most 1,000 rows at a time, 22 ms after
// the first, or on the next turn once 700 are pending. A plain module, so tests drive it directly.
import { positionIdentityKey } from '@/state/positions/trade-record-identity'
import {
  enqueuePositionEvent,
  KeyQueue,
  takePositionEvents,
  type TraderPositionBatchEvent,
  type TraderPositionEvent,
  type TraderPositionEventByKey,
} from './position-event-worker-protocol'

export const MAX_BATCH_SIZE = 1000
export const FLUSH_INTERVAL_MS = 22
export const FLUSH_COUNT_THRESHOLD = 700

export interface PositionEventWorkerTimers {
  setTimeout(run: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

export interface PositionEventWorkerBuffer {
  /** Takes one batch in; its changes go out through `post`. */
  push(batch: TraderPositionBatchEvent): void
  /** Rows still waiting to go out. */
  readonly pendingCount: number
  /** Drops what is pending and any timer. */
  dispose(): void
}

export function createPositionEventWorkerBuffer(
  post: (events: TraderPositionEventByKey) => void,
  timers: PositionEventWorkerTimers = {
    setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
    clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  },
): PositionEventWorkerBuffer {
  const pending = new Map<string, TraderPositionEvent>()
  const queue = new KeyQueue()
  let timer: unknown
  let timerIsSoon = false

  function cancel(): void {
    if (timer !== undefined) timers.clearTimeout(timer)
    timer = undefined
    timerIsSoon = false
  }

  function flush(): void {
    timer = undefined
    timerIsSoon = false
    const taken = takePositionEvents(pending, queue, MAX_BATCH_SIZE)
    if (taken.length > 0) post(Object.fromEntries(taken))
    if (pending.size > 0) schedule()
  }

  function schedule(): void {
    if (pending.size >= FLUSH_COUNT_THRESHOLD) {
      if (timerIsSoon) return
      cancel()
      timerIsSoon = true
      timer = timers.setTimeout(flush, 0)
      return
    }
    if (timer === undefined) timer = timers.setTimeout(flush, FLUSH_INTERVAL_MS)
  }

  function add(
    kind: TraderPositionEvent['kind'],
    seq: number,
    rows: TraderPositionEvent['position'][],
  ) {
    for (const position of rows) {
      const key = positionIdentityKey(position)
      if (enqueuePositionEvent(pending, key, { kind, seq, position })) queue.push(key)
    }
  }

  return {
    push(batch) {
      add('remove', batch.seq, batch.removed_positions ?? [])
      add('upsert', batch.seq, batch.positions ?? [])
      if (pending.size > 0) schedule()
    },
    get pendingCount() {
      return pending.size
    },
    dispose() {
      cancel()
      pending.clear()
      queue.clear()
    },
  }
}
