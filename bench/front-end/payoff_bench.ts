// The payoff panel's recomputation beside a bare loop, in one run: 10,000 changes of a four-leg
// strategy (an iron condor whose premium moves), each followed by a read of the curve and the
// summary through usePayoffCalculations, against a plain loop evaluating the same payoff at the
// same 201 sample prices. Rounds alternate which side runs first; prints the medians, the median
// ratio and the time of one recomputation.
// Goals: within 3x of the bare loop; one recomputation under 1 ms.
//
// Usage: npx vite-node bench/front-end/payoff_bench.ts [rounds] (default 15)
import { performance } from 'node:perf_hooks'
import { shallowRef } from 'vue'
import { createStrategyLegs } from '@/components/options/payoff/presets'
import type { PayoffLeg } from '@/components/options/payoff/types'
import { usePayoffCalculations } from '@/components/options/payoff/use-payoff-calculations'

const CHANGES = 10_000
const ATM = 100

function condor(premium: number): PayoffLeg[] {
  return createStrategyLegs('iron-condor', ATM, premium).map((leg, i) => ({
    ...leg,
    id: `leg_${i}`,
  }))
}
const strategies = Array.from({ length: CHANGES }, (_, i) => condor(4 + (i % 100) / 100))

// What is read: the sum of every curve value and summary figure, so neither side is optimised away.
let sink = 0

function ours(): number {
  const legs = shallowRef<PayoffLeg[]>(strategies[0]!)
  const calc = usePayoffCalculations(legs, ATM, 25)
  const start = performance.now()
  for (const strategy of strategies) {
    legs.value = strategy
    for (const point of calc.payoffPoints.value) sink += point.pnl
    const summary = calc.summary.value
    sink += summary.netPremium + summary.breakEvenPoints.length
  }
  return performance.now() - start
}

function bare(): number {
  const start = performance.now()
  for (const strategy of strategies) {
    let kmin = Infinity
    let kmax = -Infinity
    for (const leg of strategy) {
      kmin = Math.min(kmin, leg.strike)
      kmax = Math.max(kmax, leg.strike)
    }
    const buffer = Math.max(ATM * 0.25, (kmax - kmin) * 0.5)
    const min = Math.max(0, Math.min(kmin, ATM) - buffer)
    const max = Math.max(kmax, ATM) + buffer
    const step = (max - min) / 200
    let premium = 0
    for (let price = min; price <= max; price += step) {
      let pnl = 0
      for (const leg of strategy) {
        const intrinsic =
          leg.type === 'C' ? Math.max(0, price - leg.strike) : Math.max(0, leg.strike - price)
        pnl += (intrinsic - leg.premium) * leg.quantity * (leg.side === 'BUY' ? 1 : -1)
      }
      sink += Math.round(pnl * 100) / 100
    }
    for (const leg of strategy)
      premium += leg.premium * leg.quantity * (leg.side === 'BUY' ? -1 : 1)
    sink += premium
  }
  return performance.now() - start
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length / 2)]!
}

const rounds = Math.max(1, Number(process.argv[2] ?? 15) || 15)
const oursTimes: number[] = []
const bareTimes: number[] = []
const ratios: number[] = []
for (let round = 0; round < rounds; round += 1) {
  let measured: number
  let peer: number
  if (round % 2 === 0) {
    measured = ours()
    peer = bare()
  } else {
    peer = bare()
    measured = ours()
  }
  oursTimes.push(measured)
  bareTimes.push(peer)
  ratios.push(measured / peer)
}
console.log(
  `usePayoffCalculations ${median(oursTimes).toFixed(1)} ms, bare loop ${median(bareTimes).toFixed(1)} ms, ` +
    `ratio ${median(ratios).toFixed(2)}, one recompute ${((median(oursTimes) / CHANGES) * 1000).toFixed(1)} µs ` +
    `(medians of ${rounds} rounds; ${CHANGES} changes of a four-leg strategy; goals: within 3x, under 1 ms)` +
    (sink === 0.5 ? ' ' : ''),
)
