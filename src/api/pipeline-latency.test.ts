// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { listenAppEvent } from './app-events'
import {
  latencyHops,
  markFrontendRendered,
  receiveLatency,
  type PageLatency,
} from './pipeline-latency'

const NOW = 1_700_000_000_123

describe('a latency record taken in', () => {
  // What arrived, and what the page holds after the listener.
  const cases: [string, PageLatency, PageLatency][] = [
    [
      'whole milliseconds become big integers; the chart members stay numbers',
      {
        vkm_received_ms: 1_700_000_000_000,
        sent_to_nats_ms: 1_700_000_000_001,
        backend_received_ms: 1_700_000_000_002,
        chart_timestamp_ms: 1_700_000_000_002,
        chart_sequence: 7,
        compute_started_ms: 1_700_000_000_003,
        compute_finished_ms: 1_700_000_000_004,
        backend_emitted_ms: 1_700_000_000_005,
      },
      {
        vkm_received_ms: 1_700_000_000_000n,
        sent_to_nats_ms: 1_700_000_000_001n,
        backend_received_ms: 1_700_000_000_002n,
        chart_timestamp_ms: 1_700_000_000_002,
        chart_sequence: 7,
        compute_started_ms: 1_700_000_000_003n,
        compute_finished_ms: 1_700_000_000_004n,
        backend_emitted_ms: 1_700_000_000_005n,
        frontend_received_ms: BigInt(NOW),
      },
    ],
    [
      // JSON.parse gives the nearest double of a stamp past 2^53: it converts without a throw.
      'a stamp past 2^53 keeps the number it was read as',
      { backend_emitted_ms: JSON.parse('18446744073709551615') as number },
      { backend_emitted_ms: 18446744073709551616n, frontend_received_ms: BigInt(NOW) },
    ],
    [
      'a non-finite stamp is absent, a fraction keeps its whole milliseconds',
      { vkm_received_ms: Number.NaN, sent_to_nats_ms: Infinity, backend_received_ms: 12.9 },
      { backend_received_ms: 12n, frontend_received_ms: BigInt(NOW) },
    ],
    [
      'null stays null, a chart member is never converted, an earlier receive time is replaced',
      { backend_received_ms: null, chart_timestamp_ms: 5.5, frontend_received_ms: 3 },
      { backend_received_ms: null, chart_timestamp_ms: 5.5, frontend_received_ms: BigInt(NOW) },
    ],
    ['an empty record gets the receive time alone', {}, { frontend_received_ms: BigInt(NOW) }],
  ]
  it.each(cases)('%s', (_, arrived, held) => {
    const latency = { ...arrived }
    receiveLatency(latency, NOW)
    // An absent stamp reads as undefined.
    expect(latency).toEqual(held)
  })
})

describe('the hops of a record', () => {
  const full: PageLatency = {
    vkm_received_ms: 1000n,
    sent_to_nats_ms: 1002n,
    backend_received_ms: 1005n,
    backend_emitted_ms: 1009n,
    frontend_received_ms: 1014n,
    frontend_rendered_ms: 1020n,
  }
  const cases: [string, PageLatency, ReturnType<typeof latencyHops>][] = [
    [
      'all five and the total to the render',
      full,
      {
        wsToNats: 2,
        natsToBackend: 3,
        backendEmit: 4,
        emitToFrontend: 5,
        frontendToRender: 6,
        total: 20,
      },
    ],
    [
      'a hop needs both its stamps; the total ends at the latest stamp there is',
      { vkm_received_ms: 1000n, backend_received_ms: 1005n, backend_emitted_ms: 1009n },
      { backendEmit: 4, total: 9 },
    ],
    [
      'no total without the worker stamp',
      { sent_to_nats_ms: 1002n, backend_received_ms: 1005n },
      { natsToBackend: 3 },
    ],
    [
      // A snapshot's record keeps numbers; clocks of two processes may disagree.
      'numbers count as stamps, and a later stamp may be smaller',
      { vkm_received_ms: 1000, sent_to_nats_ms: 998 },
      { wsToNats: -2, total: -2 },
    ],
  ]
  it.each(cases)('%s', (_, latency, hops) => {
    expect(latencyHops(latency)).toStrictEqual(hops)
  })

  it('the render stamp is the current time and needs a record', () => {
    vi.useFakeTimers({ now: NOW })
    try {
      const latency: PageLatency = {}
      markFrontendRendered(latency)
      markFrontendRendered(undefined)
      expect(latency).toStrictEqual({ frontend_rendered_ms: BigInt(NOW) })
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('the application event listener', () => {
  let bridge: FakeShellBridge
  beforeEach(() => {
    bridge = installFakeShellBridge()
    vi.useFakeTimers({ now: NOW })
  })
  afterEach(() => {
    vi.useRealTimers()
    removeFakeShellBridge()
  })

  // Each kind of trading event, and the members that lead to its latency record.
  const kinds: [string, string[]][] = [
    ['trade-md-price-update', ['mdp']],
    ['trade-md-dom-price-update', ['dom']],
    ['trade-md-greeks-update', ['greeks']],
    ['trade-md-surface-batch-update', ['batch']],
    ['trade-fill-update', ['fill', 'fill']],
    ['trade-fill-normalization-update', ['fill', 'fill']],
    ['trade-order-update', ['order', 'order']],
  ]
  const holding = (path: string[], latency: object): Record<string, unknown> =>
    path.reduceRight<Record<string, unknown>>((inner, name) => ({ seq: 1, [name]: inner }), {
      latency,
    })
  const latencyAt = (event: unknown, path: string[]) =>
    path.reduce((at, name) => (at as Record<string, unknown>)[name], event) as { latency: unknown }

  it.each(kinds)('takes in the record of "%s" before its handler sees it', (kind, path) => {
    const seen: unknown[] = []
    const stop = listenAppEvent('topic', (payload) => seen.push(structuredClone(payload)))
    bridge.emit('topic', { ...holding(path, { backend_emitted_ms: 40 }), kind })
    stop?.()
    expect(latencyAt(seen[0], path).latency).toEqual({
      backend_emitted_ms: 40n,
      frontend_received_ms: BigInt(NOW),
    })
  })

  it('leaves other events alone, and a second listener of the same push finds it taken in', () => {
    const seen: unknown[] = []
    const stops = [
      listenAppEvent('topic', (payload) => seen.push(structuredClone(payload))),
      listenAppEvent('topic', (payload) => seen.push(structuredClone(payload))),
    ]
    bridge.emit('topic', {
      kind: 'trade-md-price-metadata-update',
      latency: { sent_to_nats_ms: 1 },
    })
    bridge.emit('topic', { kind: 'trade-md-price-update', mdp: { contract_id: 'A' } })
    const price = { kind: 'trade-md-price-update', mdp: { latency: { sent_to_nats_ms: 1 } } }
    bridge.emit('topic', price)
    vi.setSystemTime(NOW + 5)
    bridge.emit('topic', price)
    for (const stop of stops) stop?.()
    expect(seen).toEqual([
      { kind: 'trade-md-price-metadata-update', latency: { sent_to_nats_ms: 1 } },
      { kind: 'trade-md-price-metadata-update', latency: { sent_to_nats_ms: 1 } },
      { kind: 'trade-md-price-update', mdp: { contract_id: 'A' } },
      { kind: 'trade-md-price-update', mdp: { contract_id: 'A' } },
      ...Array(4).fill({
        kind: 'trade-md-price-update',
        mdp: { latency: { sent_to_nats_ms: 1n, frontend_received_ms: BigInt(NOW) } },
      }),
    ])
  })
})
