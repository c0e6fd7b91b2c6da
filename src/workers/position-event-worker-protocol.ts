// What the positions' web worker and the page say to each other: batches as the back end
// publishes them go in, the newest change of each row comes out.
import type { TraderAccountPosition } from '@/shared/events.generated'

/** One numbered batch of the back end's position table ("trade-position-batch-update"). */
export interface TraderPositionBatchEvent {
  kind: 'trade-position-batch-update'
  seq: number
  positions: TraderAccountPosition[]
  removed_positions: TraderAccountPosition[]
}

/** One change of one row; a removal carries the row as it was stored. */
export interface TraderPositionEvent {
  kind: 'upsert' | 'remove'
  seq: number
  position: TraderAccountPosition
}

/** The newest change of each row, by row identity. */
export type TraderPositionEventByKey = Record<string, TraderPositionEvent>

export const POSITION_BATCH_MESSAGE = 'position-batch'

/** To the worker: one batch. */
export interface PositionBatchToWorker {
  type: typeof POSITION_BATCH_MESSAGE
  payload: TraderPositionBatchEvent
}

/** From the worker: the coalesced changes of up to `MAX_BATCH_SIZE` rows. */
export interface PositionBatchFromWorker {
  type: typeof POSITION_BATCH_MESSAGE
  payload: TraderPositionEventByKey
}

/**
 * Keeps the newer of the pending change of `key` and `event`: a `seq` that is no safe integer of
 * at least 1 is dropped, a lower one than the pending change's too; an equal one replaces it (the
 * later arrival wins). True when `key` had no pending change, so the caller queues the key.
 */
export function enqueuePositionEvent(
  pending: Map<string, TraderPositionEvent>,
  key: string,
  event: TraderPositionEvent,
): boolean {
  if (!Number.isSafeInteger(event.seq) || event.seq < 1) return false
  const held = pending.get(key)
  if (held !== undefined && held.seq > event.seq) return false
  pending.set(key, event)
  return held === undefined
}

/**
 * Keys in first-seen order, taken from the head; the consumed head is compacted away once more
 * than `compactAfter` keys were taken, so a long run neither shifts an array per key nor grows.
 */
export class KeyQueue {
  private keys: string[] = []
  private head = 0

  constructor(private readonly compactAfter = 1000) {}

  get length(): number {
    return this.keys.length - this.head
  }

  push(key: string): void {
    this.keys.push(key)
  }

  /** Up to `count` keys from the head. */
  take(count: number): string[] {
    const taken = this.keys.slice(this.head, this.head + count)
    this.head += taken.length
    if (this.head > this.compactAfter) {
      this.keys = this.keys.slice(this.head)
      this.head = 0
    }
    return taken
  }

  clear(): void {
    this.keys = []
    this.head = 0
  }
}

/** Up to `count` pending changes in first-seen order, taken out of `pending`. */
export function takePositionEvents(
  pending: Map<string, TraderPositionEvent>,
  queue: KeyQueue,
  count: number,
): [string, TraderPositionEvent][] {
  const taken: [string, TraderPositionEvent][] = []
  for (const key of queue.take(count)) {
    const event = pending.get(key)
    if (event === undefined) continue
    pending.delete(key)
    taken.push([key, event])
  }
  return taken
}
