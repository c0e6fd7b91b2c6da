// The latency monitor's recordings: per stream (prices, depth, orders, fills) the last batch's
// latency and the totals of the last 100 batches. A batch is what the page hands on at once: a
// delivery of the order-and-fill pipeline, or the prices (the depth updates) pushed since the last
// frame. Its last event is recorded: its hops and its total taken first, then the monitor's own
// render stamp written. What the monitor shows and keeps is thus the way up to the views that had
// the event before it ("fe→render" only where one of them stamped its render), never its own
// render: the total shown is the last one kept.
//
// The monitor does its work once per batch, never per pushed event: a price or a depth update only
// leaves its record for the next frame.
import { shallowRef, type ShallowRef } from 'vue'
import { listenAppEvent } from '@/api/app-events'
import {
  latencyHops,
  markFrontendRendered,
  type LatencyHops,
  type PageLatency,
} from '@/api/pipeline-latency'
import type { WsEvent } from '@/shared/events.generated'
import { DEPTH_TOPIC, PRICE_TOPIC } from '@/state/market-data/market-data-events'
import { orderFillEventWorkerClient } from '@/workers/order-fill-event-worker-client'

export const LATENCY_STREAMS = ['prices', 'depth', 'orders', 'fills'] as const
export type LatencyStream = (typeof LATENCY_STREAMS)[number]

/** How many batch totals a stream keeps. */
export const LATENCY_TOTALS_KEPT = 100
/** How long a pushed price waits for a frame before it is recorded without one. */
export const LATENCY_FRAME_FALLBACK_MS = 1000

/** What the monitor shows of one stream. */
export interface LatencyStreamView {
  /** The last recorded event's hops and total, as kept: none before the first batch. */
  hops: LatencyHops | undefined
  /** The kept totals, oldest first. */
  totals: readonly number[]
}

/** One stream's recordings. */
export class LatencyStreamRecorder {
  readonly #totals: number[] = []
  #next = 0
  #hops: LatencyHops | undefined

  /** Records a batch by the latency of its last event; a batch without one changes nothing. */
  record(latency: PageLatency | null | undefined): void {
    if (latency == null) return
    const hops = latencyHops(latency)
    if (hops.total !== undefined) {
      if (this.#totals.length < LATENCY_TOTALS_KEPT) this.#totals.push(hops.total)
      else this.#totals[this.#next] = hops.total
      this.#next = (this.#next + 1) % LATENCY_TOTALS_KEPT
    }
    markFrontendRendered(latency)
    this.#hops = hops
  }

  view(): LatencyStreamView {
    const totals =
      this.#totals.length < LATENCY_TOTALS_KEPT
        ? [...this.#totals]
        : [...this.#totals.slice(this.#next), ...this.#totals.slice(0, this.#next)]
    return { hops: this.#hops, totals }
  }
}

export interface LatencyMonitorDeps {
  listen(topic: string, handler: (payload: WsEvent | undefined) => void): (() => void) | undefined
  subscribeOrders(
    handler: (events: { order: { order: { latency?: PageLatency } } }[]) => void,
  ): () => void
  subscribeFills(
    handler: (events: { fill: { fill: { latency?: PageLatency } } }[]) => void,
  ): () => void
  subscribeFillNormalizations(
    handler: (events: { fill: { fill: { latency?: PageLatency } } }[]) => void,
  ): () => void
  requestFrame(run: () => void): unknown
  cancelFrame(handle: unknown): void
  setTimeout(run: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

const pageDeps: LatencyMonitorDeps = {
  listen: (topic, handler) => listenAppEvent<WsEvent | undefined>(topic, handler),
  subscribeOrders: (handler) => orderFillEventWorkerClient().subscribeOrdersBatch(handler),
  subscribeFills: (handler) => orderFillEventWorkerClient().subscribeFillsBatch(handler),
  subscribeFillNormalizations: (handler) =>
    orderFillEventWorkerClient().subscribeFillNormalizationsBatch(handler),
  requestFrame: (run) => globalThis.requestAnimationFrame(() => run()),
  cancelFrame: (handle) => globalThis.cancelAnimationFrame(handle as number),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
}

export interface LatencyMonitor {
  /** Each stream's view, replaced after every recorded batch. */
  readonly views: ShallowRef<Readonly<Record<LatencyStream, LatencyStreamView>>>
  stop(): void
}

/** Starts recording every stream; `stop` ends it. */
export function startLatencyMonitor(deps: LatencyMonitorDeps = pageDeps): LatencyMonitor {
  const recorders = Object.fromEntries(
    LATENCY_STREAMS.map((stream) => [stream, new LatencyStreamRecorder()]),
  ) as Record<LatencyStream, LatencyStreamRecorder>
  const viewsNow = () =>
    Object.fromEntries(
      LATENCY_STREAMS.map((stream) => [stream, recorders[stream].view()]),
    ) as Record<LatencyStream, LatencyStreamView>
  const views = shallowRef(viewsNow())
  const record = (stream: LatencyStream, latency: PageLatency | undefined) => {
    if (latency === undefined) return
    recorders[stream].record(latency)
    views.value = { ...views.value, [stream]: recorders[stream].view() }
  }

  // The pushed prices and depth updates since the last frame: only the last of each is kept.
  const pending: { prices?: PageLatency; depth?: PageLatency } = {}
  let frame: unknown
  let fallback: unknown
  const flush = () => {
    if (frame !== undefined) deps.cancelFrame(frame)
    if (fallback !== undefined) deps.clearTimeout(fallback)
    frame = undefined
    fallback = undefined
    const { prices, depth } = pending
    pending.prices = undefined
    pending.depth = undefined
    record('prices', prices)
    record('depth', depth)
  }
  const hold = (stream: 'prices' | 'depth', latency: PageLatency | undefined) => {
    if (latency === undefined) return
    pending[stream] = latency
    if (frame !== undefined) return
    frame = deps.requestFrame(flush)
    fallback = deps.setTimeout(flush, LATENCY_FRAME_FALLBACK_MS)
  }

  const stops: ((() => void) | undefined)[] = []
  const stop = () => {
    for (const stopOne of stops.splice(0)) stopOne?.()
    if (frame !== undefined) deps.cancelFrame(frame)
    if (fallback !== undefined) deps.clearTimeout(fallback)
    frame = undefined
    fallback = undefined
    pending.prices = undefined
    pending.depth = undefined
  }
  try {
    stops.push(
      deps.listen(PRICE_TOPIC, (payload) => {
        if (payload?.kind === 'trade-md-price-update') hold('prices', payload.mdp?.latency)
      }),
      deps.listen(DEPTH_TOPIC, (payload) => {
        if (payload?.kind === 'trade-md-dom-price-update') hold('depth', payload.dom?.latency)
      }),
      deps.subscribeOrders((events) => record('orders', events.at(-1)?.order.order.latency)),
      deps.subscribeFills((events) => record('fills', events.at(-1)?.fill.fill.latency)),
      deps.subscribeFillNormalizations((events) =>
        record('fills', events.at(-1)?.fill.fill.latency),
      ),
    )
  } catch (failure) {
    stop()
    throw failure
  }
  return { views, stop }
}
