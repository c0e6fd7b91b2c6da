// The window's handling of pushed prices with the page's latency stamps, beside the same without
// them, in one run:
//
//   bare       10,000 price events (50 contracts) from the shell's listener straight to the
//              window's price store, as the page took them before it stamped them
//   stamped    the same through the window's market-data listener (`listenAppEvent`: the stamps
//              taken in as big integers and the receive time set) to the same store
//   monitored  as stamped, with the latency monitor shown: its own listener keeps the last price
//              for the frame, and a frame every 170 events (10,000 a second at 60 frames a second)
//              records it
//
// The events are parsed before each round (the shell's bridge parses every message once, whatever
// the listeners), so a round holds the page's own handling alone. Prints the medians per event
// and the ratios to the bare listener.
//
// Usage: npx vite-node bench/front-end/price_stamps_bench.ts [rounds] (default 21)
import './jsdom-page'
import { createPinia, setActivePinia } from 'pinia'
import { performance } from 'node:perf_hooks'
import { startLatencyMonitor } from '@/components/latency/latency-monitor'
import { listenAppEvent } from '@/api/app-events'
import type { WsEvent } from '@/shared/events.generated'
import { listen } from '@/shell'
import { installFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { listenMarketData, PRICE_TOPIC } from '@/state/market-data/market-data-events'
import { useMarketDataPriceStore } from '@/state/market-data/market-data-price-store'

const EVENTS = 10_000
const CONTRACTS = 50
const PER_FRAME = 170

// A price as the back end pushes it: every member, the stamps of the worker, the intake and the bus.
function texts(): string[] {
  const list: string[] = []
  for (let i = 0; i < EVENTS; i += 1) {
    const at = 1_700_000_000_000 + i
    list.push(
      JSON.stringify({
        kind: 'trade-md-price-update',
        mdp: {
          contract_id: `SHFE\\ag\\2025${String(i % CONTRACTS).padStart(2, '0')}`,
          latency: {
            vkm_received_ms: at,
            sent_to_nats_ms: at + 1,
            backend_received_ms: at + 2,
            chart_timestamp_ms: at + 2,
            chart_sequence: i + 1,
            backend_emitted_ms: at + 3,
          },
          last_price: 5000 + (i % 7),
          last_price_available: true,
          change: 1,
          volume: 100 + i,
          volume_available: true,
          last_vol: 1,
          bid_price: 4999,
          offer_price: 5001,
          bid_volume: 10,
          offer_volume: 12,
          open: 4990,
          close: null,
          high: 5010,
          low: 4980,
          limit_up: 5500,
          limit_down: 4500,
          prev_settlement: 4999,
          settlement: null,
          open_interest: 1000,
          trading_day: '2025-03-01',
          timestamp: '09:00:00',
          instrument_status_value: 0,
          instrument_status: true,
        },
      }),
    )
  }
  return list
}

type Way = 'bare' | 'stamped' | 'monitored'

function round(way: Way, input: readonly string[]): number {
  const pinia = createPinia()
  setActivePinia(pinia)
  const bridge = installFakeShellBridge()
  const prices = useMarketDataPriceStore(pinia)
  const stops: ((() => void) | undefined)[] = []
  const frames: (() => void)[] = []
  if (way === 'bare') {
    stops.push(
      listen<WsEvent>(PRICE_TOPIC, ({ payload }) => {
        if (payload.kind === 'trade-md-price-update') prices.applyPrices([payload.mdp])
      }),
    )
  } else {
    stops.push(listenMarketData(pinia))
  }
  if (way === 'monitored') {
    const monitor = startLatencyMonitor({
      listen: (topic, handler) => listenAppEvent(topic, handler),
      subscribeOrders: () => () => {},
      subscribeFills: () => () => {},
      subscribeFillNormalizations: () => () => {},
      requestFrame: (run) => frames.push(run),
      cancelFrame: () => {},
      setTimeout: () => 0,
      clearTimeout: () => {},
    })
    stops.push(() => monitor.stop())
  }
  const payloads = input.map((text) => JSON.parse(text) as unknown)
  const start = performance.now()
  for (let i = 0; i < payloads.length; i += 1) {
    bridge.emit(PRICE_TOPIC, payloads[i])
    if ((i + 1) % PER_FRAME === 0) while (frames.length > 0) frames.shift()!()
  }
  while (frames.length > 0) frames.shift()!()
  const ms = performance.now() - start
  if (prices.prices.size !== CONTRACTS) throw new Error('prices lost')
  for (const stop of stops) stop?.()
  return ms
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length / 2)]!
}

function main(): void {
  const rounds = Math.max(1, Number(process.argv[2] ?? 21) || 21)
  const input = texts()
  const ways: Way[] = ['bare', 'stamped', 'monitored']
  const times: Record<Way, number[]> = { bare: [], stamped: [], monitored: [] }
  for (let r = 0; r < rounds; r += 1) {
    // Each way first in turn, so that none always runs on a warmer heap.
    for (let k = 0; k < ways.length; k += 1) {
      const way = ways[(r + k) % ways.length]!
      times[way].push(round(way, input))
    }
  }
  const perEvent = (way: Way) => (median(times[way]) * 1000) / EVENTS
  const bare = perEvent('bare')
  console.log(
    ways
      .map(
        (way) =>
          `${way} ${perEvent(way).toFixed(2)} us/event (${(perEvent(way) / bare).toFixed(2)}x)`,
      )
      .join(', ') + ` (medians of ${rounds} rounds of ${EVENTS} prices)`,
  )
}

main()
