// The latency stamps of the trading streams as the page holds them. Each stage an event passes
// writes its own stamp into the event's `latency` record (the worker, the back end's intake, its
// event bus); the page adds the two last ones: when the event arrived (`frontend_received_ms`, by
// the event listener) and when a view that used it was done with it (`frontend_rendered_ms`).
//
// The stamps are unsigned 64-bit integers, so once an event is received the page holds them as big
// integers; the chart's two members, a millisecond and a counter the chart keys its ticks by, stay
// numbers. A record a command's reply carries (a snapshot) keeps the numbers it was read with: the
// helpers here take either form.
import type { PipelineTimestamps } from '@/shared/events.generated'

/** A latency record as the page may hold it: stamps as big integers once received. */
export type PageLatency = {
  [K in keyof PipelineTimestamps]?: PipelineTimestamps[K] | bigint
}

type WideStamp = Exclude<keyof PipelineTimestamps, 'chart_timestamp_ms' | 'chart_sequence'>

// A stamp as the page holds it: whole milliseconds, none for a number that is not finite.
function wide(stamp: number): bigint | undefined {
  if (Number.isInteger(stamp)) return BigInt(stamp)
  return Number.isFinite(stamp) ? BigInt(Math.trunc(stamp)) : undefined
}

/**
 * Takes one arrived record in, in place: each stamp given as a number becomes a big integer (a
 * fraction cut to its whole milliseconds, a non-finite number absent), and `frontend_received_ms`
 * is set to `nowMs`. Anything else a stamp holds (null) and the chart's members are left as they
 * are.
 */
export function receiveLatency(latency: PageLatency, nowMs: number): void {
  // Every price passes here: the stamps one by one by name, which costs a third less than a loop
  // over their names.
  let stamp = latency.vkm_received_ms
  if (typeof stamp === 'number') latency.vkm_received_ms = wide(stamp)
  stamp = latency.sent_to_nats_ms
  if (typeof stamp === 'number') latency.sent_to_nats_ms = wide(stamp)
  stamp = latency.backend_received_ms
  if (typeof stamp === 'number') latency.backend_received_ms = wide(stamp)
  stamp = latency.compute_started_ms
  if (typeof stamp === 'number') latency.compute_started_ms = wide(stamp)
  stamp = latency.compute_finished_ms
  if (typeof stamp === 'number') latency.compute_finished_ms = wide(stamp)
  stamp = latency.backend_emitted_ms
  if (typeof stamp === 'number') latency.backend_emitted_ms = wide(stamp)
  stamp = latency.frontend_rendered_ms
  if (typeof stamp === 'number') latency.frontend_rendered_ms = wide(stamp)
  latency.frontend_received_ms = BigInt(Math.trunc(nowMs))
}

/** Whether the record was already taken in by this page (another listener of the same push). */
export function isReceived(latency: PageLatency): boolean {
  return typeof latency.frontend_received_ms === 'bigint'
}

/** Sets the record's `frontend_rendered_ms` to now; nothing without a record. */
export function markFrontendRendered(latency: PageLatency | null | undefined): void {
  if (latency != null) latency.frontend_rendered_ms = BigInt(Date.now())
}

/** The time each part of an event's way took, in milliseconds; a part without both stamps is absent. */
export interface LatencyHops {
  /** "ws→nats": the worker, from the broker's message to its publication. */
  wsToNats?: number
  /** "nats→be": the local server, to the back end's intake. */
  natsToBackend?: number
  /** "be emit": the back end, from its intake to the emit to the pages. */
  backendEmit?: number
  /** "emit→fe": the shell, to the page's listener. */
  emitToFrontend?: number
  /** "fe→render": the page, to the view that used the event. */
  frontendToRender?: number
  /** From the broker's message to the latest stamp there is. */
  total?: number
}

function stampOf(latency: PageLatency, key: WideStamp): bigint | undefined {
  const stamp = latency[key]
  if (typeof stamp === 'bigint') return stamp
  return typeof stamp === 'number' && Number.isInteger(stamp) ? BigInt(stamp) : undefined
}

function between(later: bigint | undefined, earlier: bigint | undefined): number | undefined {
  return later === undefined || earlier === undefined ? undefined : Number(later - earlier)
}

/** The total alone: the latest of the page's, the bus's, the intake's and the worker's stamps. */
export function latencyTotal(latency: PageLatency): number | undefined {
  const start = stampOf(latency, 'vkm_received_ms')
  if (start === undefined) return undefined
  const end =
    stampOf(latency, 'frontend_rendered_ms') ??
    stampOf(latency, 'frontend_received_ms') ??
    stampOf(latency, 'backend_emitted_ms') ??
    stampOf(latency, 'backend_received_ms') ??
    stampOf(latency, 'sent_to_nats_ms')
  return between(end, start)
}

export function latencyHops(latency: PageLatency): LatencyHops {
  const worker = stampOf(latency, 'vkm_received_ms')
  const published = stampOf(latency, 'sent_to_nats_ms')
  const intake = stampOf(latency, 'backend_received_ms')
  const emitted = stampOf(latency, 'backend_emitted_ms')
  const received = stampOf(latency, 'frontend_received_ms')
  const rendered = stampOf(latency, 'frontend_rendered_ms')
  const hops: LatencyHops = {}
  const put = (hop: keyof LatencyHops, value: number | undefined) => {
    if (value !== undefined) hops[hop] = value
  }
  put('wsToNats', between(published, worker))
  put('natsToBackend', between(intake, published))
  put('backendEmit', between(emitted, intake))
  put('emitToFrontend', between(received, emitted))
  put('frontendToRender', between(rendered, received))
  put('total', latencyTotal(latency))
  return hops
}
