// What the order-and-fill web worker and the page say to each other. Events go in one at a time,
// as the back end pushes them on "trade:trades:fills"; they come back in batches of one kind,
// oldest first, never deduplicated or reordered (the store decides what a repeat means). The order
// side keeps its own kind here when the orders panel joins the pipeline.
import type { TradeFillWithSeq } from '@/shared/events.generated'

export const TRADE_FILLS_TOPIC = 'trade:trades:fills'

/** A pushed fill ("trade-fill-update") or a fill's newer normalized form. */
export interface TradeFillEvent {
  kind: 'trade-fill-update'
  fill: TradeFillWithSeq
}
export interface TradeFillNormalizationEvent {
  kind: 'trade-fill-normalization-update'
  fill: TradeFillWithSeq
}

/** The kinds of events the pipeline carries, each in batches of its own. */
export type OrderFillEventKind = 'fill' | 'fill-normalization'

export interface OrderFillEventsByKind {
  fill: TradeFillEvent
  'fill-normalization': TradeFillNormalizationEvent
}

export const ORDER_FILL_EVENT_KINDS: readonly OrderFillEventKind[] = ['fill', 'fill-normalization']

export type OrderFillToWorker =
  | { type: 'fill-event'; payload: TradeFillEvent }
  | { type: 'fill-normalization-event'; payload: TradeFillNormalizationEvent }

export type OrderFillFromWorker =
  | { type: 'fill-batch'; payload: TradeFillEvent[] }
  | { type: 'fill-normalization-batch'; payload: TradeFillNormalizationEvent[] }

const TO_WORKER: Record<OrderFillToWorker['type'], OrderFillEventKind> = {
  'fill-event': 'fill',
  'fill-normalization-event': 'fill-normalization',
}
const FROM_WORKER: Record<OrderFillFromWorker['type'], OrderFillEventKind> = {
  'fill-batch': 'fill',
  'fill-normalization-batch': 'fill-normalization',
}
export const BATCH_MESSAGE_OF: Record<OrderFillEventKind, OrderFillFromWorker['type']> = {
  fill: 'fill-batch',
  'fill-normalization': 'fill-normalization-batch',
}
export const EVENT_MESSAGE_OF: Record<OrderFillEventKind, OrderFillToWorker['type']> = {
  fill: 'fill-event',
  'fill-normalization': 'fill-normalization-event',
}

/** The kind a message to the worker carries, or undefined for anything else. */
export function kindOfEventMessage(type: unknown): OrderFillEventKind | undefined {
  return typeof type === 'string' && Object.hasOwn(TO_WORKER, type)
    ? TO_WORKER[type as OrderFillToWorker['type']]
    : undefined
}

/** The kind a batch from the worker carries, or undefined for anything else. */
export function kindOfBatchMessage(type: unknown): OrderFillEventKind | undefined {
  return typeof type === 'string' && Object.hasOwn(FROM_WORKER, type)
    ? FROM_WORKER[type as OrderFillFromWorker['type']]
    : undefined
}

/** The kind a pushed event on the fills topic goes in, or undefined for one the pipeline ignores. */
export function kindOfPushedEvent(kind: unknown): OrderFillEventKind | undefined {
  if (kind === 'trade-fill-update') return 'fill'
  if (kind === 'trade-fill-normalization-update') return 'fill-normalization'
  return undefined
}

/**
 * A first-in first-out list taken from the head in slices; the consumed head is compacted away
 * once more than `compactAfter` items were taken, so a long burst neither shifts per item nor grows.
 */
export class EventQueue<T> {
  private items: T[] = []
  private head = 0

  constructor(private readonly compactAfter = 1000) {}

  get length(): number {
    return this.items.length - this.head
  }

  push(item: T): void {
    this.items.push(item)
  }

  pushAll(items: readonly T[]): void {
    for (const item of items) this.items.push(item)
  }

  /** Up to `count` items from the head, oldest first. */
  take(count: number): T[] {
    const taken = this.items.slice(this.head, this.head + count)
    this.head += taken.length
    if (this.head > this.compactAfter || this.head === this.items.length) {
      this.items = this.items.slice(this.head)
      this.head = 0
    }
    return taken
  }

  clear(): void {
    this.items = []
    this.head = 0
  }
}
