// The page's side of the positions' web worker, one per window: the back end's batches on
// "trade:positions" go to the worker unchanged; what it sends back is kept newest per row and handed
// to the subscribers once per animation frame, more per frame the larger the backlog. A window
// that is not shown gets no frames: a timer then drains instead, so its backlog stays bounded.
import type { WsEvent } from '@/shared/events.generated'
import { listenAppEvent } from '@/api/app-events'
import {
  enqueuePositionEvent,
  KeyQueue,
  POSITION_BATCH_MESSAGE,
  takePositionEvents,
  type PositionBatchFromWorker,
  type PositionBatchToWorker,
  type TraderPositionEvent,
} from './position-event-worker-protocol'

export const TRADE_POSITIONS_TOPIC = 'trade:positions'
export const NORMAL_DELIVER_PER_FRAME = 400
export const HIGH_DELIVER_PER_FRAME = 800
export const HIGH_BACKLOG_THRESHOLD = 2000
export const CRITICAL_DELIVER_PER_FRAME = 1200
export const CRITICAL_BACKLOG_THRESHOLD = 5000
/** How long a drain waits for a frame before it runs without one. */
export const FRAME_FALLBACK_MS = 1000

/** How many events one drain hands on for a backlog of `backlog` rows. */
export function deliverPerFrame(backlog: number): number {
  if (backlog >= CRITICAL_BACKLOG_THRESHOLD) return CRITICAL_DELIVER_PER_FRAME
  if (backlog >= HIGH_BACKLOG_THRESHOLD) return HIGH_DELIVER_PER_FRAME
  return NORMAL_DELIVER_PER_FRAME
}

export type PositionEventsHandler = (events: TraderPositionEvent[]) => void

/** The worker as the client uses it. */
export interface PositionWorkerPort {
  postMessage(message: PositionBatchToWorker): void
  onmessage: ((event: MessageEvent<PositionBatchFromWorker>) => void) | null
  terminate(): void
}

export interface PositionEventWorkerClientDeps {
  createWorker(): PositionWorkerPort
  listen(topic: string, handler: (payload: WsEvent | undefined) => void): () => void
  requestFrame(run: () => void): unknown
  cancelFrame(handle: unknown): void
  setTimeout(run: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

const pageDeps: PositionEventWorkerClientDeps = {
  createWorker: () =>
    new Worker(new URL('./positions.worker.ts', import.meta.url), {
      type: 'module',
    }) as unknown as PositionWorkerPort,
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

export class PositionEventWorkerClient {
  private readonly subscribers = new Set<PositionEventsHandler>()
  private readonly pending = new Map<string, TraderPositionEvent>()
  private readonly queue = new KeyQueue()
  private worker: PositionWorkerPort | undefined
  private unlisten: (() => void) | undefined
  private starting: Promise<void> | undefined
  private frame: unknown
  private fallback: unknown

  constructor(private readonly deps: PositionEventWorkerClientDeps = pageDeps) {}

  /** Rows waiting for a drain. */
  get backlog(): number {
    return this.pending.size
  }

  /** Adds `handler` and starts the pipeline; a failed start takes it out again and throws. */
  async subscribePositionsBatch(handler: PositionEventsHandler): Promise<() => void> {
    this.subscribers.add(handler)
    try {
      await this.start()
    } catch (failure) {
      this.subscribers.delete(handler)
      throw failure
    }
    let subscribed = true
    return () => {
      if (!subscribed) return
      subscribed = false
      this.subscribers.delete(handler)
      if (this.subscribers.size === 0) this.stop()
    }
  }

  private start(): Promise<void> {
    this.starting ??= (async () => {
      try {
        const worker = this.deps.createWorker()
        this.worker = worker
        worker.onmessage = (event) => {
          if (event.data?.type === POSITION_BATCH_MESSAGE) this.received(event.data.payload)
        }
        this.unlisten = this.deps.listen(TRADE_POSITIONS_TOPIC, (payload) => {
          if (payload?.kind !== 'trade-position-batch-update') return
          worker.postMessage({ type: POSITION_BATCH_MESSAGE, payload })
        })
      } catch (failure) {
        this.stop()
        throw failure
      }
    })()
    return this.starting
  }

  private received(events: Record<string, TraderPositionEvent>): void {
    for (const [key, event] of Object.entries(events)) {
      if (enqueuePositionEvent(this.pending, key, event)) this.queue.push(key)
    }
    this.requestDrain()
  }

  private requestDrain(): void {
    if (this.frame !== undefined || this.pending.size === 0) return
    this.frame = this.deps.requestFrame(() => this.drain())
    this.fallback = this.deps.setTimeout(() => this.drain(), FRAME_FALLBACK_MS)
  }

  private drain(): void {
    if (this.frame !== undefined) this.deps.cancelFrame(this.frame)
    if (this.fallback !== undefined) this.deps.clearTimeout(this.fallback)
    this.frame = undefined
    this.fallback = undefined
    const taken = takePositionEvents(this.pending, this.queue, deliverPerFrame(this.pending.size))
    if (taken.length > 0) {
      const events = taken.map(([, event]) => event)
      for (const handler of [...this.subscribers]) {
        try {
          handler(events)
        } catch (failure) {
          console.error('[positions] a batch subscriber failed', failure)
        }
      }
    }
    this.requestDrain()
  }

  /** Ends the listener and the worker, drops the pending frame, queues and subscribers. */
  stop(): void {
    this.unlisten?.()
    this.unlisten = undefined
    this.worker?.terminate()
    this.worker = undefined
    this.starting = undefined
    if (this.frame !== undefined) this.deps.cancelFrame(this.frame)
    if (this.fallback !== undefined) this.deps.clearTimeout(this.fallback)
    this.frame = undefined
    this.fallback = undefined
    this.pending.clear()
    this.queue.clear()
    this.subscribers.clear()
  }
}

let pageClient: PositionEventWorkerClient | undefined

/** The window's one client. */
export function positionEventWorkerClient(): PositionEventWorkerClient {
  pageClient ??= new PositionEventWorkerClient()
  return pageClient
}
