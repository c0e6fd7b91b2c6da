// The page's position pipeline beside the least work that keeps the newest event of each row, in
// one run:
//
//   pipeline  10,000 position events (10 batches of 1,000 rows over 2,500 positions) through the
//             worker's buffer, the window's client (its frame drains) and the position store
//   bare      the same events in a loop keeping the last event per row identity in a Map
//
// The worker runs in this thread here (its buffer is a plain module), so the pipeline's figure
// also holds the worker's share; the largest single drain (client and store together) stands for
// the main thread's time per frame. Prints medians of the rounds and the median ratio.
// Goal: within 3x of the bare loop; a drain under 4 ms.
//
// Usage: npx vite-node bench/front-end/positions_pipeline_bench.ts [rounds] (default 21)
import { createPinia, setActivePinia } from 'pinia'
import { performance } from 'node:perf_hooks'
import {
  TraderPositionEvents,
  TraderPositionService,
} from '@/application/services/trader_position_services'
import type { TraderAccountPosition } from '@/shared/events.generated'
import { positionIdentityKey } from '@/state/positions/trade-record-identity'
import { useTraderPositionStore } from '@/state/positions/trader-position-store'
import { createPositionEventWorkerBuffer } from '@/workers/position-event-worker-core'
import {
  PositionEventWorkerClient,
  type PositionWorkerPort,
} from '@/workers/position-event-worker-client'
import type {
  PositionBatchFromWorker,
  TraderPositionBatchEvent,
} from '@/workers/position-event-worker-protocol'
import { runPipelineRounds } from './pipeline-rounds'

const BATCHES = 10
const ROWS_PER_BATCH = 1000
const POSITIONS = 2500

function batches(): TraderPositionBatchEvent[] {
  const list: TraderPositionBatchEvent[] = []
  for (let b = 0; b < BATCHES; b += 1) {
    const positions: TraderAccountPosition[] = []
    for (let r = 0; r < ROWS_PER_BATCH; r += 1) {
      const p = (b * 997 + r * 7) % POSITIONS
      positions.push({
        connection_id: 'c1',
        trader_account: `A${p % 40}`,
        exchange_name: 'CME',
        contract_name: `P${p}`,
        contract_date: '202503',
        buys: b + r,
        sells: r,
        buy_avg_price: 100 + r / 4,
        sell_avg_price: null,
        un_pl: r,
        closed_pl: null,
        commission: null,
        used_margin: null,
        trade_day: '20250301',
        total_closed_pl: null,
        settle_used_margin: null,
        buy_avg_price_settle: null,
        sell_avg_price_settle: null,
        position_profit: null,
        settle_unpl: null,
        defer_fee: null,
        buy_unpl_ratio: null,
        sell_unpl_ratio: null,
      })
    }
    list.push({ kind: 'trade-position-batch-update', seq: b + 1, positions, removed_positions: [] })
  }
  return list
}

async function pipelineRound(input: TraderPositionBatchEvent[]) {
  setActivePinia(createPinia())
  const frames: (() => void)[] = []
  const timers: (() => void)[] = []
  let port: PositionWorkerPort | undefined
  // The worker's buffer in this thread: what it posts goes straight to the client's port.
  const buffer = createPositionEventWorkerBuffer(
    (payload) => {
      const message: PositionBatchFromWorker = { type: 'position-batch', payload }
      port!.onmessage!({ data: message } as MessageEvent<PositionBatchFromWorker>)
    },
    {
      setTimeout: (run) => timers.push(run),
      clearTimeout: () => {},
    },
  )
  let publish: ((payload: unknown) => void) | undefined
  const client = new PositionEventWorkerClient({
    createWorker: () => {
      port = {
        postMessage: (message) => buffer.push(message.payload),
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
  TraderPositionEvents.batches = (handler) => client.subscribePositionsBatch(handler)
  TraderPositionEvents.cleared = () => () => {}
  TraderPositionService.loadSnapshot = async () => ({ positions: [], lastSeq: 0 })
  const store = useTraderPositionStore()
  await store.ensureStarted()

  let longestDrain = 0
  const start = performance.now()
  for (const batch of input) publish!(batch)
  // The worker's timers, then the frames, until nothing is left.
  while (timers.length > 0 || frames.length > 0) {
    while (timers.length > 0) timers.shift()!()
    while (frames.length > 0) {
      const drainStart = performance.now()
      frames.shift()!()
      longestDrain = Math.max(longestDrain, performance.now() - drainStart)
    }
  }
  const ms = performance.now() - start
  if (store.snapshotPositions.length !== POSITIONS) throw new Error('rows lost')
  client.stop()
  return { ms, longestDrain }
}

function bareRound(input: TraderPositionBatchEvent[]): number {
  const start = performance.now()
  const last = new Map<string, { seq: number; position: TraderAccountPosition }>()
  for (const batch of input)
    for (const position of batch.positions)
      last.set(positionIdentityKey(position), { seq: batch.seq, position })
  const rows = [...last.values()].map((entry) => entry.position)
  const ms = performance.now() - start
  if (rows.length !== POSITIONS) throw new Error('rows lost')
  return ms
}

async function main(): Promise<void> {
  const rounds = Math.max(1, Number(process.argv[2] ?? 21) || 21)
  const input = batches()
  await runPipelineRounds(
    rounds,
    () => pipelineRound(input),
    () => bareRound(input),
    `${BATCHES * ROWS_PER_BATCH} events, ${POSITIONS} rows`,
  )
}

void main()
