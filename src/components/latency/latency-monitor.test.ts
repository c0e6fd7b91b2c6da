import { describe, expect, it } from 'vitest'
import type { PageLatency } from '@/api/pipeline-latency'
import type { WsEvent } from '@/shared/events.generated'
import {
  LATENCY_TOTALS_KEPT,
  LatencyStreamRecorder,
  startLatencyMonitor,
  type LatencyMonitorDeps,
} from './latency-monitor'

const stamps = (from: bigint, through: bigint): PageLatency => ({
  vkm_received_ms: from,
  frontend_received_ms: through,
})

describe('a stream of the latency monitor', () => {
  it('keeps the last totals and shows the last one, each taken before its own render stamp', () => {
    const recorder = new LatencyStreamRecorder()
    for (let i = 0; i < LATENCY_TOTALS_KEPT + 5; i += 1) recorder.record(stamps(0n, BigInt(i)))
    // Received 1 ms after the broker's message, rendered by another view 2 ms later: that render
    // ends the kept total and the hops shown.
    const seen = { ...stamps(0n, 1n), frontend_rendered_ms: 3n }
    recorder.record(seen)
    let view = recorder.view()
    expect(view.totals).toEqual([
      ...Array.from({ length: LATENCY_TOTALS_KEPT - 1 }, (_, i) => i + 6),
      3,
    ])
    expect(view.hops).toEqual({ frontendToRender: 2, total: 3 })
    // The monitor's own render stamp is written after, and is none of what it shows.
    expect(typeof seen.frontend_rendered_ms).toBe('bigint')
    expect(seen.frontend_rendered_ms).toBeGreaterThan(3n)

    // Only received: no render hop, the total to the receipt; every other hop by its two stamps.
    const received: PageLatency = {
      vkm_received_ms: 100n,
      sent_to_nats_ms: 102n,
      backend_received_ms: 105n,
      backend_emitted_ms: 109n,
      frontend_received_ms: 110n,
    }
    recorder.record(received)
    view = recorder.view()
    expect(view.hops).toEqual({
      wsToNats: 2,
      natsToBackend: 3,
      backendEmit: 4,
      emitToFrontend: 1,
      total: 10,
    })
    expect(view.totals.at(-1)).toBe(10)
    expect(Math.max(...view.totals)).toBeGreaterThanOrEqual(view.hops!.total!)

    // Without the worker's first stamp there is no total, and none is kept.
    recorder.record({ backend_received_ms: 5n, backend_emitted_ms: 6n, frontend_received_ms: 9n })
    view = recorder.view()
    expect(view.hops).toEqual({ backendEmit: 1, emitToFrontend: 3 })
    expect(view.totals.at(-1)).toBe(10)
  })
})

describe('the latency monitor', () => {
  it('records the prices and the depth once a frame, by the last pushed, and each pipeline batch by its last', () => {
    const listeners = new Map<string, (payload: WsEvent | undefined) => void>()
    const batches: Record<string, (events: never[]) => void> = {}
    const frames: (() => void)[] = []
    const deps: LatencyMonitorDeps = {
      listen: (topic, handler) => {
        listeners.set(topic, handler)
        return () => listeners.delete(topic)
      },
      subscribeOrders: (handler) => ((batches.orders = handler), () => {}),
      subscribeFills: (handler) => ((batches.fills = handler), () => {}),
      subscribeFillNormalizations: (handler) => ((batches.patches = handler), () => {}),
      requestFrame: (run) => frames.push(run),
      cancelFrame: () => {},
      setTimeout: () => 0,
      clearTimeout: () => {},
    }
    const monitor = startLatencyMonitor(deps)
    const prices = [1n, 2n, 3n].map((at) => stamps(0n, at))
    for (const latency of prices)
      listeners.get('trade:md:price')!({
        kind: 'trade-md-price-update',
        mdp: { latency },
      } as WsEvent)
    listeners.get('trade:md:dom')!({
      kind: 'trade-md-dom-price-update',
      dom: { latency: stamps(0n, 7n) },
    } as WsEvent)
    expect(frames).toHaveLength(1)
    expect(prices.map((l) => l.frontend_rendered_ms)).toEqual([undefined, undefined, undefined])
    frames[0]!()
    expect(prices.map((l) => typeof l.frontend_rendered_ms)).toEqual([
      'undefined',
      'undefined',
      'bigint',
    ])
    const order = (at: bigint) => ({ order: { order: { latency: stamps(0n, at) } } })
    const fill = (at: bigint) => ({ fill: { fill: { latency: stamps(0n, at) } } })
    batches.orders!([order(4n), order(5n)] as never[])
    batches.fills!([fill(8n)] as never[])
    batches.patches!([fill(9n)] as never[])
    const totals = Object.fromEntries(
      Object.entries(monitor.views.value).map(([stream, view]) => [stream, view.totals]),
    )
    expect(totals).toEqual({ prices: [3], depth: [7], orders: [5], fills: [8, 9] })
    monitor.stop()
    expect(listeners.size).toBe(0)
  })
})
