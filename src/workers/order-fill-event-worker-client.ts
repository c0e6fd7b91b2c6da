// The page's side of the order-and-fill web worker, one per window: the events pushed on
// "trade:orders" and "trade:trades:fills" go to the worker one by one; the batches it sends back are held per kind and
// handed to that kind's subscribers once per animation frame, more per frame the larger the
// backlog. A window that is not shown gets no frames: a timer then drains instead. The pipeline
// runs while any kind has a subscriber.
import type { WsEvent } from '@/shared/events.generated'
import { listenAppEvent } from '@/api/app-events'
import {
  EVENT_MESSAGE_OF,
  EventQueue,
  kindOfBatchMessage,
  kindOfPushedEvent,
  ORDER_FILL_EVENT_KINDS,
  ORDER_FILL_TOPICS,
  type OrderFillEventKind,
  type OrderFillEventsByKind,
  type OrderFillFromWorker,
  type OrderFillToWorker,
} from './order-fill-event-worker-protocol'

export const ORDER_FILL_NORMAL_PER_FRAME = 300
export const ORDER_FILL_HIGH_PER_FRAME = 600
export const ORDER_FILL_HIGH_BACKLOG = 1500
export const ORDER_FILL_CRITICAL_PER_FRAME = 900
export const ORDER_FILL_CRITICAL_BACKLOG = 4000
/** How long a drain waits for a frame before it runs without one. */
export const ORDER_FILL_FRAME_FALLBACK_MS = 1000

/** How many events of each kind one drain hands on, for a backlog of `backlog` over all kinds. */
export function orderFillDeliverPerFrame(backlog: number): number {
  if (backlog >= ORDER_FILL_CRITICAL_BACKLOG) return ORDER_FILL_CRITICAL_PER_FRAME
  if (backlog >= ORDER_FILL_HIGH_BACKLOG) return ORDER_FILL_HIGH_PER_FRAME
  return ORDER_FILL_NORMAL_PER_FRAME
}

export type OrderFillHandler<K extends OrderFillEventKind> = (
  events: OrderFillEventsByKind[K][],
) => void

export interface OrderFillWorkerPort {
  postMessage(message: OrderFillToWorker): void
  onmessage: ((event: MessageEvent<OrderFillFromWorker>) => void) | null
  terminate(): void
}

export interface OrderFillEventWorkerClientDeps {
  createWorker(): OrderFillWorkerPort
  listen(topic: string, handler: (payload: WsEvent | undefined) => void): () => void
  requestFrame(run: () => void): unknown
  cancelFrame(handle: unknown): void
  setTimeout(run: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

const pageDeps: OrderFillEventWorkerClientDeps = {
  createWorker: () =>
    new Worker(new URL('./order-fill-events.worker.ts', import.meta.url), {
      type: 'module',
    }) as unknown as OrderFillWorkerPort,
  listen: (topic, handler) => {
    const stop = listenAppEvent<WsEvent>(topic, handler)
    if (stop === undefined) throw new Error(`cannot follow ${topic} outside the program`)
    return stop
  },
  requestFrame: (run) => globalThis.requestAnimationFrame(() => run()),
  cancelFrame: (handle) => globalThis.cancelAnimationFrame(handle as number),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
}

type Subscribers = { [K in OrderFillEventKind]: Set<OrderFillHandler<K>> }
type Queues = { [K in OrderFillEventKind]: EventQueue<OrderFillEventsByKind[K]> }

export class OrderFillEventWorkerClient {
  private readonly subscribers: Subscribers = {
    order: new Set(),
    fill: new Set(),
    'fill-normalization': new Set(),
  }
  private readonly pending: Queues = {
    order: new EventQueue(),
    fill: new EventQueue(),
    'fill-normalization': new EventQueue(),
  }
  private worker: OrderFillWorkerPort | undefined
  private unlisten: (() => void)[] = []
  private frame: unknown
  private fallback: unknown

  constructor(private readonly deps: OrderFillEventWorkerClientDeps = pageDeps) {}

  /** Events of every kind waiting for a drain. */
  get backlog(): number {
    return ORDER_FILL_EVENT_KINDS.reduce((sum, kind) => sum + this.pending[kind].length, 0)
  }

  get running(): boolean {
    return this.worker !== undefined
  }

  subscribeOrdersBatch(handler: OrderFillHandler<'order'>): () => void {
    return this.subscribe('order', handler)
  }

  subscribeFillsBatch(handler: OrderFillHandler<'fill'>): () => void {
    return this.subscribe('fill', handler)
  }

  subscribeFillNormalizationsBatch(handler: OrderFillHandler<'fill-normalization'>): () => void {
    return this.subscribe('fill-normalization', handler)
  }

  /** Adds `handler` and starts the pipeline; a failed start takes it out again and throws. */
  private subscribe<K extends OrderFillEventKind>(kind: K, handler: OrderFillHandler<K>) {
    const set = this.subscribers[kind] as Set<OrderFillHandler<K>>
    set.add(handler)
    try {
      this.start()
    } catch (failure) {
      set.delete(handler)
      throw failure
    }
    let subscribed = true
    return () => {
      if (!subscribed) return
      subscribed = false
      set.delete(handler)
      if (ORDER_FILL_EVENT_KINDS.every((k) => this.subscribers[k].size === 0)) this.stop()
    }
  }

  private start(): void {
    if (this.worker !== undefined) return
    try {
      const worker = this.deps.createWorker()
      this.worker = worker
      worker.onmessage = (event) => {
        const kind = kindOfBatchMessage(event.data?.type)
        if (kind !== undefined) this.received(kind, event.data.payload)
      }
      for (const topic of ORDER_FILL_TOPICS) {
        this.unlisten.push(
          this.deps.listen(topic, (payload) => {
            const kind = kindOfPushedEvent(topic, payload?.kind)
            if (kind === undefined) return
            worker.postMessage({ type: EVENT_MESSAGE_OF[kind], payload } as OrderFillToWorker)
          }),
        )
      }
    } catch (failure) {
      this.stop()
      throw failure
    }
  }

  private received(kind: OrderFillEventKind, events: unknown): void {
    if (!Array.isArray(events) || events.length === 0) return
    ;(this.pending[kind] as EventQueue<unknown>).pushAll(events)
    this.requestDrain()
  }

  private requestDrain(): void {
    if (this.frame !== undefined || this.backlog === 0) return
    this.frame = this.deps.requestFrame(() => this.drain())
    this.fallback = this.deps.setTimeout(() => this.drain(), ORDER_FILL_FRAME_FALLBACK_MS)
  }

  private drain(): void {
    if (this.frame !== undefined) this.deps.cancelFrame(this.frame)
    if (this.fallback !== undefined) this.deps.clearTimeout(this.fallback)
    this.frame = undefined
    this.fallback = undefined
    const quota = orderFillDeliverPerFrame(this.backlog)
    for (const kind of ORDER_FILL_EVENT_KINDS) this.deliver(kind, quota)
    this.requestDrain()
  }

  private deliver<K extends OrderFillEventKind>(kind: K, quota: number): void {
    const events = (this.pending[kind] as EventQueue<OrderFillEventsByKind[K]>).take(quota)
    if (events.length === 0) return
    for (const handler of [...(this.subscribers[kind] as Set<OrderFillHandler<K>>)]) {
      try {
        handler(events)
      } catch (failure) {
        console.error(`[fills] a ${kind} batch subscriber failed`, failure)
      }
    }
  }

  /** Ends the listener and the worker, drops the pending frame, queues and subscribers. */
  stop(): void {
    for (const stopOne of this.unlisten) stopOne()
    this.unlisten = []
    this.worker?.terminate()
    this.worker = undefined
    if (this.frame !== undefined) this.deps.cancelFrame(this.frame)
    if (this.fallback !== undefined) this.deps.clearTimeout(this.fallback)
    this.frame = undefined
    this.fallback = undefined
    for (const kind of ORDER_FILL_EVENT_KINDS) {
      this.pending[kind].clear()
      this.subscribers[kind].clear()
    }
  }
}

let pageClient: OrderFillEventWorkerClient | undefined

/** The window's one client. */
export function orderFillEventWorkerClient(): OrderFillEventWorkerClient {
  pageClient ??= new OrderFillEventWorkerClient()
  return pageClient
}
