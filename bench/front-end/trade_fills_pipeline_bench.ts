// The page's fill pipeline beside the least work that keeps one entry per fill, in one run:
//
//   pipeline  20,000 fill events (16,000 fills of 16,000 keys, each fourth followed by a
//             normalization of it) through the worker's buffer, the window's client (its frame
//             drains) and the fill store
//   bare      the same events in a loop keeping the first fill and the newest normalization per
//             identity key in a Map
//
// The worker runs in this thread here (its buffer is a plain module), so the pipeline's figure
// also holds the worker's share; the largest single drain (client and store together) stands for
// the main thread's time per frame. At 10,000 events a second a frame (16.7 ms) carries about 170
// events; a drain here carries up to 900 of each kind. Prints medians and the median ratio.
// Goal: within 3x of the bare loop; a drain under 4 ms.
//
// Usage: npx vite-node bench/front-end/trade_fills_pipeline_bench.ts [rounds] (default 21)
import { createPinia, setActivePinia } from 'pinia'
import { performance } from 'node:perf_hooks'
import { TradeFillEvents, TradeFillService } from '@/application/services/trade_fill_services'
import type { TradeFillWithSeq } from '@/shared/events.generated'
import { tradeFillIdentityKey } from '@/state/trades/fill-identity-key'
import { useTradeFillStore } from '@/state/trades/trade-fill-store'
import { createOrderFillWorkerBuffer } from '@/workers/order-fill-event-worker-core'
import {
  OrderFillEventWorkerClient,
  type OrderFillWorkerPort,
} from '@/workers/order-fill-event-worker-client'
import {
  BATCH_MESSAGE_OF,
  kindOfEventMessage,
  type OrderFillFromWorker,
  type TradeFillEvent,
  type TradeFillNormalizationEvent,
} from '@/workers/order-fill-event-worker-protocol'
import { runPipelineRounds } from './pipeline-rounds'

const FILLS = 16_000
type Pushed = TradeFillEvent | TradeFillNormalizationEvent

function events(): Pushed[] {
  const list: Pushed[] = []
  let seq = 0
  const fill = (i: number, price: number): TradeFillWithSeq => ({
    seq: ++seq,
    fill: {
      connection_id: 'c1',
      trader_account: `A${i % 40}`,
      contract_id: 'CME\\ES\\202503',
      exchange_name: 'CME',
      product_name: 'ES',
      contract_date: '202503',
      fill_id: `F${i}`,
      side: 'buy',
      qty: 1,
      price,
      timestamp: `2025-03-01T09:${String(Math.floor(i / 600) % 60).padStart(2, '0')}:00Z`,
    },
  })
  for (let i = 0; i < FILLS; i += 1) {
    list.push({ kind: 'trade-fill-update', fill: fill(i, 100) })
    if (i % 4 === 0) list.push({ kind: 'trade-fill-normalization-update', fill: fill(i, 101) })
  }
  return list
}

async function pipelineRound(input: Pushed[]) {
  setActivePinia(createPinia())
  const frames: (() => void)[] = []
  const timers: (() => void)[] = []
  let port: OrderFillWorkerPort | undefined
  // The worker's buffer in this thread: what it posts goes straight to the client's port.
  const buffer = createOrderFillWorkerBuffer(
    (kind, payload) => {
      const message = { type: BATCH_MESSAGE_OF[kind], payload } as OrderFillFromWorker
      port!.onmessage!({ data: message } as MessageEvent<OrderFillFromWorker>)
    },
    { setTimeout: (run) => timers.push(run), clearTimeout: () => {} },
  )
  let publish: ((payload: unknown) => void) | undefined
  const client = new OrderFillEventWorkerClient({
    createWorker: () => {
      port = {
        postMessage: (message) => buffer.push(kindOfEventMessage(message.type)!, message.payload),
        onmessage: null,
        terminate: () => {},
      }
      return port
    },
    listen: (_topic, handler) => {
      publish = handler as (payload: unknown) => void
      return () => {}
    },
    requestFrame: (run) => frames.push(run),
    cancelFrame: () => {},
    setTimeout: () => 0,
    clearTimeout: () => {},
  })
  TradeFillEvents.fills = (handler) => client.subscribeFillsBatch(handler)
  TradeFillEvents.normalizations = (handler) => client.subscribeFillNormalizationsBatch(handler)
  TradeFillEvents.cleared = () => () => {}
  TradeFillService.loadTradeFillSnapshot = async () => ({
    lastSeq: 0,
    fills: [],
    normalizationUpdates: [],
  })
  const store = useTradeFillStore()
  await store.ensureStarted()

  let longestDrain = 0
  const start = performance.now()
  for (const event of input) publish!(event)
  while (timers.length > 0 || frames.length > 0) {
    while (timers.length > 0) timers.shift()!()
    while (frames.length > 0) {
      const drainStart = performance.now()
      frames.shift()!()
      longestDrain = Math.max(longestDrain, performance.now() - drainStart)
    }
  }
  const ms = performance.now() - start
  if (store.snapshotFills.length !== FILLS) throw new Error('fills lost')
  if (store.snapshotFills.filter((entry) => entry.fill.price === 101).length !== FILLS / 4)
    throw new Error('normalizations lost')
  store.stop()
  client.stop()
  return { ms, longestDrain }
}

function bareRound(input: Pushed[]): number {
  const start = performance.now()
  const fills = new Map<string, TradeFillWithSeq>()
  const patches = new Map<string, TradeFillWithSeq>()
  for (const event of input) {
    const key = tradeFillIdentityKey(event.fill.fill) ?? `seq:${event.fill.seq}`
    if (event.kind === 'trade-fill-update') {
      if (!fills.has(key)) fills.set(key, event.fill)
    } else if ((patches.get(key)?.seq ?? -1) < event.fill.seq) patches.set(key, event.fill)
  }
  const rows = [...fills.entries()].map(([key, entry]) => patches.get(key) ?? entry)
  const ms = performance.now() - start
  if (rows.length !== FILLS) throw new Error('fills lost')
  return ms
}

async function main(): Promise<void> {
  const rounds = Math.max(1, Number(process.argv[2] ?? 21) || 21)
  const input = events()
  await runPipelineRounds(
    rounds,
    () => pipelineRound(input),
    () => bareRound(input),
    `${input.length} events, ${FILLS} fills`,
  )
}

void main()
