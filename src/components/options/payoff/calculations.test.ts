import { describe, expect, it } from 'vitest'
import { payoffAt, payoffCurve, payoffSummary, priceRange, toCents } from './calculations'
import { createStrategyLegs } from './presets'
import type { PayoffLeg, PayoffSummary } from './types'

let nextId = 0
function legs(...parts: Omit<PayoffLeg, 'id'>[]): PayoffLeg[] {
  return parts.map((part) => ({ id: `leg-${nextId++}`, ...part }))
}
const preset = (key: string, atm = 100) => legs(...createStrategyLegs(key, atm))

const longCall = legs({ type: 'C', side: 'BUY', strike: 100, quantity: 1, premium: 5 })
const shortPut = legs({ type: 'P', side: 'SELL', strike: 100, quantity: 1, premium: 5 })

describe('payoff summary', () => {
  it.each<[string, PayoffLeg[], PayoffSummary]>([
    [
      'long call',
      longCall,
      {
        netPremium: -5,
        maxProfit: 'unlimited',
        maxLoss: -5,
        breakEvenPoints: [105],
        totalQuantity: 1,
      },
    ],
    // Loss is bounded by a price of 0.
    [
      'short put',
      shortPut,
      { netPremium: 5, maxProfit: 5, maxLoss: -95, breakEvenPoints: [95], totalQuantity: 1 },
    ],
    [
      'long put',
      legs({ type: 'P', side: 'BUY', strike: 100, quantity: 1, premium: 5 }),
      { netPremium: -5, maxProfit: 95, maxLoss: -5, breakEvenPoints: [95], totalQuantity: 1 },
    ],
    [
      'short call',
      legs({ type: 'C', side: 'SELL', strike: 100, quantity: 1, premium: 5 }),
      {
        netPremium: 5,
        maxProfit: 5,
        maxLoss: 'unlimited',
        breakEvenPoints: [105],
        totalQuantity: 1,
      },
    ],
    [
      'long straddle',
      preset('straddle'),
      {
        netPremium: -10,
        maxProfit: 'unlimited',
        maxLoss: -10,
        breakEvenPoints: [90, 110],
        totalQuantity: 2,
      },
    ],
    [
      'iron condor',
      preset('iron-condor'),
      { netPremium: 3, maxProfit: 3, maxLoss: -2, breakEvenPoints: [92, 108], totalQuantity: 4 },
    ],
    // Flat at zero outside [95, 105]: both ends of the profit region are break-evens.
    [
      'butterfly',
      preset('butterfly'),
      { netPremium: 0, maxProfit: 5, maxLoss: 0, breakEvenPoints: [95, 105], totalQuantity: 4 },
    ],
    [
      'bull call spread',
      preset('bull-call-spread'),
      {
        netPremium: -2.5,
        maxProfit: 2.5,
        maxLoss: -2.5,
        breakEvenPoints: [102.5],
        totalQuantity: 2,
      },
    ],
    [
      'multipliers count per leg',
      legs({ type: 'C', side: 'BUY', strike: 100, quantity: 2, premium: 5, multiplier: 50 }),
      {
        netPremium: -500,
        maxProfit: 'unlimited',
        maxLoss: -500,
        breakEvenPoints: [105],
        totalQuantity: 2,
      },
    ],
    [
      'a break-even beyond the chart range',
      legs({ type: 'C', side: 'BUY', strike: 100, quantity: 1, premium: 80 }),
      {
        netPremium: -80,
        maxProfit: 'unlimited',
        maxLoss: -80,
        breakEvenPoints: [180],
        totalQuantity: 1,
      },
    ],
    [
      'a ratio spread that loses without bound above',
      legs(
        { type: 'C', side: 'BUY', strike: 100, quantity: 1, premium: 5 },
        { type: 'C', side: 'SELL', strike: 110, quantity: 2, premium: 2 },
      ),
      {
        netPremium: -1,
        maxProfit: 9,
        maxLoss: 'unlimited',
        breakEvenPoints: [101, 119],
        totalQuantity: 3,
      },
    ],
    // One call's slope beside a put position a billion in size: the profit above 100,000 still
    // grows without bound.
    [
      'one long call beside a large short put',
      legs(
        { type: 'C', side: 'BUY', strike: 100_000, quantity: 1, premium: 500 },
        { type: 'P', side: 'SELL', strike: 100_000, quantity: 9_999, premium: 400 },
      ),
      {
        netPremium: 3_999_100,
        maxProfit: 'unlimited',
        maxLoss: -995_900_900,
        breakEvenPoints: [99_600.05],
        totalQuantity: 10_000,
      },
    ],
    // Half a unit of loss beside a spread a hundred million in size is a loss, not rounding: the
    // P&L stays below zero up to the call's strike and breaks even half a unit past it.
    [
      'a small loss beside a large spread',
      legs(
        { type: 'P', side: 'SELL', strike: 100_000, quantity: 10_000, premium: 2 },
        { type: 'P', side: 'BUY', strike: 90_000, quantity: 10_000, premium: 1 },
        { type: 'C', side: 'BUY', strike: 200_000, quantity: 1, premium: 10_000.5 },
      ),
      {
        netPremium: -0.5,
        maxProfit: 'unlimited',
        maxLoss: -100_000_000.5,
        breakEvenPoints: [200_000.5],
        totalQuantity: 20_001,
      },
    ],
    // Three calls of a tenth against one of three tenths: the slope above the top strike is the
    // rounding of 0.1 × 3 - 0.3, so the profit is bounded.
    [
      'sizes that cancel only up to rounding',
      legs(
        { type: 'C', side: 'BUY', strike: 100, quantity: 3, premium: 5, multiplier: 0.1 },
        { type: 'C', side: 'SELL', strike: 110, quantity: 1, premium: 2, multiplier: 0.3 },
      ),
      { netPremium: -0.9, maxProfit: 2.1, maxLoss: -0.9, breakEvenPoints: [103], totalQuantity: 4 },
    ],
  ])('%s', (_name, strategy, expected) => {
    expect(payoffSummary(strategy)).toEqual(expected)
  })

  it('every break-even is a zero of the payoff, and the extremes bound every sample', () => {
    for (const key of [
      'long-call',
      'long-put',
      'short-call',
      'short-put',
      'bull-call-spread',
      'bear-put-spread',
      'straddle',
      'strangle',
      'iron-condor',
      'butterfly',
    ]) {
      for (const atm of [1, 37.5, 100, 4321]) {
        const strategy = legs(...createStrategyLegs(key, atm, atm / 20))
        const summary = payoffSummary(strategy)
        for (const price of summary.breakEvenPoints)
          expect(Math.abs(payoffAt(strategy, price))).toBeLessThan(0.02 * 4)
        const range = priceRange(strategy, atm, 25)
        for (const point of payoffCurve(strategy, range)) {
          if (summary.maxProfit !== 'unlimited')
            expect(point.pnl).toBeLessThanOrEqual(summary.maxProfit + 0.01)
          if (summary.maxLoss !== 'unlimited')
            expect(point.pnl).toBeGreaterThanOrEqual(summary.maxLoss - 0.01)
        }
      }
    }
  })

  it.each<[string, PayoffLeg[]]>([
    ['no legs', []],
    [
      'a leg with quantity 0',
      legs({ type: 'C', side: 'BUY', strike: 100, quantity: 0, premium: 5 }),
    ],
    [
      'one leg with strike 0 among valid ones',
      legs(
        { type: 'C', side: 'BUY', strike: 100, quantity: 1, premium: 5 },
        { type: 'P', side: 'BUY', strike: 0, quantity: 1, premium: 5 },
      ),
    ],
  ])('an invalid strategy (%s) has a zero summary and no curve', (_name, strategy) => {
    expect(payoffSummary(strategy)).toEqual({
      netPremium: 0,
      maxProfit: 0,
      maxLoss: 0,
      breakEvenPoints: [],
      totalQuantity: 0,
    })
    expect(payoffCurve(strategy, { min: 75, max: 125 })).toEqual([])
  })
})

describe('price range and curve', () => {
  it('samples 201 points across the range of a long call', () => {
    const range = priceRange(longCall, 100, 25)
    expect(range).toEqual({ min: 75, max: 125 })
    const curve = payoffCurve(longCall, range)
    expect(curve).toHaveLength(201)
    expect(curve[0]).toEqual({ price: 75, pnl: -5 })
    expect(curve[200]).toEqual({ price: 125, pnl: 20 })
    expect(curve[100]).toEqual({ price: 100, pnl: -5 })
  })

  it.each<[string, PayoffLeg[], number | null, number | null, { min: number; max: number }]>([
    ['no legs and no price', [], null, null, { min: 75, max: 125 }],
    ['no legs at 2000', [], 2000, null, { min: 1500, max: 2500 }],
    ['iron condor around its strikes', preset('iron-condor'), 100, 25, { min: 65, max: 135 }],
    ['strikes without a current price', preset('iron-condor'), null, 25, { min: 65, max: 135 }],
    [
      'a wide spread sets the buffer',
      legs(
        { type: 'C', side: 'BUY', strike: 50, quantity: 1, premium: 1 },
        { type: 'C', side: 'SELL', strike: 250, quantity: 1, premium: 1 },
      ),
      100,
      10,
      { min: 0, max: 350 },
    ],
    ['the default percent', longCall, 200, null, { min: 50, max: 250 }],
  ])('%s', (_name, strategy, current, percent, expected) => {
    const range = priceRange(strategy, current, percent)
    expect(range.min).toBeCloseTo(expected.min, 9)
    expect(range.max).toBeCloseTo(expected.max, 9)
  })

  it('rounds to the cent with halves going up', () => {
    expect(toCents(2.125)).toBe(2.13)
    expect(toCents(-2.125)).toBe(-2.12)
    expect(toCents(-0.004)).toBe(-0)
  })
})
