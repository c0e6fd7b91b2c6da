// The shipped WebAssembly subscription engine beside a JavaScript Map of counts doing the same
// updates, in one run: 10,000 owners each acquire and set 4 of 2,000 symbols, change them to 4
// others, and release, the engine handing out and completing one reconcile action after each of
// the three passes (the workload of bench/market_data/bench_subscriptions.cpp). Rounds alternate
// which side runs first; prints the medians and the median ratio.
// Goal: within 6x of the Map.
//
// Usage: npx vite-node bench/front-end/subscription_engine_bench.ts [rounds] (default 15)
import { readFileSync } from 'node:fs'
import { performance } from 'node:perf_hooks'
import { createSubscriptionEngine } from '@/wasm/subscriptions/load'
import type { SubscriptionEngine } from '@/wasm/subscriptions/subscription-engine'

const OWNERS = 10_000
const PER_OWNER = 4
const SYMBOL_POOL = 2_000

const pool = Array.from({ length: SYMBOL_POOL }, (_, i) => `SYM${i}`)
const owners = Array.from(
  { length: OWNERS },
  (_, o) => `window-${Math.floor(o / 10)}/panel-${o % 10}`,
)
const first = owners.map((_, o) =>
  Array.from({ length: PER_OWNER }, (_, s) => pool[(o * 7 + s * 131) % SYMBOL_POOL]!),
)
const second = owners.map((_, o) =>
  Array.from({ length: PER_OWNER }, (_, s) => pool[(o * 11 + s * 197 + 1) % SYMBOL_POOL]!),
)

function reconcile(engine: SubscriptionEngine): void {
  const action = engine.begin()
  if (!action) return
  engine.complete(action, true)
  action.free()
}

function ours(engine: SubscriptionEngine): number {
  const start = performance.now()
  const generations: bigint[] = new Array<bigint>(OWNERS)
  for (let o = 0; o < OWNERS; o += 1) {
    generations[o] = engine.acquire(owners[o]!)
    engine.setContracts(owners[o]!, generations[o]!, 1n, first[o]!)
  }
  reconcile(engine)
  for (let o = 0; o < OWNERS; o += 1) {
    engine.setContracts(owners[o]!, generations[o]!, 2n, second[o]!)
  }
  reconcile(engine)
  for (let o = 0; o < OWNERS; o += 1) engine.release(owners[o]!, generations[o]!, 2n)
  reconcile(engine)
  return performance.now() - start
}

function bare(): number {
  const start = performance.now()
  const counts = new Map<string, number>()
  const add = (symbols: string[]) => {
    for (const symbol of symbols) counts.set(symbol, (counts.get(symbol) ?? 0) + 1)
  }
  const drop = (symbols: string[]) => {
    for (const symbol of symbols) {
      const left = counts.get(symbol)! - 1
      if (left === 0) counts.delete(symbol)
      else counts.set(symbol, left)
    }
  }
  for (let o = 0; o < OWNERS; o += 1) add(first[o]!)
  for (let o = 0; o < OWNERS; o += 1) {
    drop(first[o]!)
    add(second[o]!)
  }
  for (let o = 0; o < OWNERS; o += 1) drop(second[o]!)
  if (counts.size !== 0) throw new Error('the bare count did not come back to nothing')
  return performance.now() - start
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length / 2)]!
}

async function main(): Promise<void> {
  const rounds = Math.max(1, Number(process.argv[2] ?? 15) || 15)
  const wasmBinary = readFileSync(
    new URL('../../src/wasm/subscriptions/ozmira_subscriptions_wasm_bg.wasm', import.meta.url),
  )
  const engineTimes: number[] = []
  const mapTimes: number[] = []
  const ratios: number[] = []
  for (let round = 0; round < rounds; round += 1) {
    const engine = await createSubscriptionEngine({ wasmBinary })
    let measured: number
    let peer: number
    if (round % 2 === 0) {
      measured = ours(engine)
      peer = bare()
    } else {
      peer = bare()
      measured = ours(engine)
    }
    engine.free()
    engineTimes.push(measured)
    mapTimes.push(peer)
    ratios.push(measured / peer)
  }
  console.log(
    `engine ${median(engineTimes).toFixed(2)} ms, Map ${median(mapTimes).toFixed(2)} ms, ` +
      `ratio ${median(ratios).toFixed(2)} (medians of ${rounds} rounds; ${OWNERS} owners x ` +
      `${PER_OWNER} symbols acquired, changed and released; goal: within 6x)`,
  )
}

await main()
