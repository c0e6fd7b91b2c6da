// What the order-and-fill web worker and the page say to each other. Events go in one at a time,
// as the back end pushes them on "trade:orders" and "trade:trades:fills"; they come back in
// batches of one kind, oldest first, never deduplicated or reordered (the stores decide what a
// repeat means).
import type { OrderWithSeq, TradeFillWithSeq } from '@/shared/events.generated'

export const ORDERS_TOPIC = 'trade:orders'
export const TRADE_FILLS_TOPIC = 'trade:trades:fills'
/** The topics the pipeline follows. */
export const ORDER_FILL_TOPICS = [ORDERS_TOPIC, TRADE_FILLS_TOPIC] as const

/** A pushed order view ("trade-order-update"). */
export interface TradeOrderEvent {
  kind: 'trade-order-update'
  order: OrderWithSeq
}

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
export type OrderFillEventKind = 'order' | 'fill' | 'fill-normalization'

export interface OrderFillEventsByKind {
  order: TradeOrderEvent
  fill: TradeFillEvent
  'fill-normalization': TradeFillNormalizationEvent
}

// Orders go first: a fill's order is then shown before the fill.
export const ORDER_FILL_EVENT_KINDS: readonly OrderFillEventKind[] = [
  'order',
  'fill',
  'fill-normalization',
]

export type OrderFillToWorker =
  | { type: 'order-event'; payload: TradeOrderEvent }
  | { type: 'fill-event'; payload: TradeFillEvent }
  | { type: 'fill-normalization-event'; payload: TradeFillNormalizationEvent }

export type OrderFillFromWorker =
  | { type: 'order-batch'; payload: TradeOrderEvent[] }
  | { type: 'fill-batch'; payload: TradeFillEvent[] }
  | { type: 'fill-normalization-batch'; payload: TradeFillNormalizationEvent[] }

const TO_WORKER: Record<OrderFillToWorker['type'], OrderFillEventKind> = {
  'order-event': 'order',
  'fill-event': 'fill',
  'fill-normalization-event': 'fill-normalization',
}
const FROM_WORKER: Record<OrderFillFromWorker['type'], OrderFillEventKind> = {
  'order-batch': 'order',
  'fill-batch': 'fill',
  'fill-normalization-batch': 'fill-normalization',
}
export const BATCH_MESSAGE_OF: Record<OrderFillEventKind, OrderFillFromWorker['type']> = {
  order: 'order-batch',
  fill: 'fill-batch',
  'fill-normalization': 'fill-normalization-batch',
}
export const EVENT_MESSAGE_OF: Record<OrderFillEventKind, OrderFillToWorker['type']> = {
  order: 'order-event',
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

/**
 * The kind an event pushed on `topic` goes in, or undefined for one the pipeline ignores (an event
 * of one topic's kind pushed on the other included).
 */
export function kindOfPushedEvent(topic: string, kind: unknown): OrderFillEventKind | undefined {
  if (topic === ORDERS_TOPIC) return kind === 'trade-order-update' ? 'order' : undefined
  if (topic !== TRADE_FILLS_TOPIC) return undefined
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
