// Profit and loss at expiry of a strategy of option legs: the price range the chart shows, the
// sampled curve, and the summary.
//
// The curve is sampled over the price range. The summary is exact: a strategy's P&L at expiry is
// piecewise linear in the underlying price, with kinks only at the strikes, so its extremes over
// all prices from 0 up lie at 0, at a strike or in the slope beyond the highest strike, and its
// break-even points are the zeros of its linear pieces.
import {
  CHART_POINTS,
  DEFAULT_PRICE_RANGE_PERCENT,
  type PayoffLeg,
  type PayoffPoint,
  type PayoffSummary,
  type PriceRange,
} from './types'

// To the nearest cent, halves going up (toward +infinity).
export function toCents(value: number): number {
  return Math.round(value * 100) / 100
}

const direction = (leg: PayoffLeg) => (leg.side === 'BUY' ? 1 : -1)
const size = (leg: PayoffLeg) => leg.quantity * (leg.multiplier ?? 1)

// At least one leg, and every leg with a positive strike and quantity.
export function isValidStrategy(legs: readonly PayoffLeg[]): boolean {
  return legs.length > 0 && legs.every((leg) => leg.strike > 0 && leg.quantity > 0)
}

export function legPayoffAt(leg: PayoffLeg, price: number): number {
  const intrinsic =
    leg.type === 'C' ? Math.max(0, price - leg.strike) : Math.max(0, leg.strike - price)
  return (intrinsic - leg.premium) * size(leg) * direction(leg)
}

export function payoffAt(legs: readonly PayoffLeg[], price: number): number {
  return legs.reduce((sum, leg) => sum + legPayoffAt(leg, price), 0)
}

export function priceRange(
  legs: readonly PayoffLeg[],
  currentPrice: number | null | undefined,
  rangePercent: number | null | undefined,
): PriceRange {
  const percent = (rangePercent ?? DEFAULT_PRICE_RANGE_PERCENT) / 100
  if (!isValidStrategy(legs)) {
    const centre = currentPrice ?? 100
    return { min: centre * (1 - percent), max: centre * (1 + percent) }
  }
  const strikes = legs.map((leg) => leg.strike)
  const kmin = Math.min(...strikes)
  const kmax = Math.max(...strikes)
  const centre = currentPrice ?? (kmin + kmax) / 2
  const buffer = Math.max(centre * percent, (kmax - kmin) * 0.5)
  return { min: Math.max(0, Math.min(kmin, centre) - buffer), max: Math.max(kmax, centre) + buffer }
}

// The sample prices of a range: from its start by one step while not past its end.
function samplePrices(range: PriceRange): number[] {
  const step = (range.max - range.min) / CHART_POINTS
  const prices: number[] = []
  if (!(step > 0)) return [range.min]
  for (let price = range.min; price <= range.max; price += step) prices.push(price)
  return prices
}

export function payoffCurve(legs: readonly PayoffLeg[], range: PriceRange): PayoffPoint[] {
  if (!isValidStrategy(legs)) return []
  return samplePrices(range).map((price) => ({
    price: toCents(price),
    pnl: toCents(payoffAt(legs, price)),
  }))
}

// Whether a computed sum is zero: whether it lies within the rounding error of summing terms whose
// sizes add up to `magnitude` (a few units in the last place of each). The bound is relative to
// the terms of that one sum, not to the strategy's size, so the slope of one call stays a slope
// beside a put of strike 100,000 sold 9,999 times, and half a unit of loss stays a loss beside a
// spread of a hundred million.
function isRoundingOf(sum: number, magnitude: number, terms: number): boolean {
  return Math.abs(sum) <= 4 * (terms + 4) * Number.EPSILON * magnitude
}

// The sizes of the terms of payoffAt at a price: what its rounding is relative to.
function payoffMagnitudeAt(legs: readonly PayoffLeg[], price: number): number {
  return legs.reduce(
    (sum, leg) => sum + (price + leg.strike + Math.abs(leg.premium)) * Math.abs(size(leg)),
    0,
  )
}

const EMPTY_SUMMARY: Readonly<PayoffSummary> = Object.freeze({
  netPremium: 0,
  maxProfit: 0,
  maxLoss: 0,
  breakEvenPoints: [],
  totalQuantity: 0,
})

export function payoffSummary(legs: readonly PayoffLeg[]): PayoffSummary {
  if (!isValidStrategy(legs)) return { ...EMPTY_SUMMARY, breakEvenPoints: [] }

  const netPremium = toCents(
    legs.reduce((sum, leg) => sum - leg.premium * size(leg) * direction(leg), 0),
  )
  const totalQuantity = legs.reduce((sum, leg) => sum + leg.quantity, 0)

  // The kinks, with the lowest possible price; and the slope beyond the highest strike, where
  // only calls still move.
  const points = [...new Set([0, ...legs.map((leg) => leg.strike)])].sort((a, b) => a - b)
  const values = points.map((price) => payoffAt(legs, price))
  const magnitudes = points.map((price) => payoffMagnitudeAt(legs, price))
  const calls = legs.filter((leg) => leg.type === 'C')
  const tailSlope = calls.reduce((sum, leg) => sum + size(leg) * direction(leg), 0)
  const tailSlopeMagnitude = calls.reduce((sum, leg) => sum + Math.abs(size(leg)), 0)
  const slopeIsZero = isRoundingOf(tailSlope, tailSlopeMagnitude, legs.length)
  const rising = tailSlope > 0 && !slopeIsZero
  const falling = tailSlope < 0 && !slopeIsZero
  const zero = (i: number) => isRoundingOf(values[i]!, magnitudes[i]!, legs.length)

  const breakEvens: number[] = []
  const add = (price: number) => {
    const cents = toCents(price)
    if (!breakEvens.includes(cents)) breakEvens.push(cents)
  }
  for (let i = 0; i < points.length; i++) {
    const price = points[i]!
    const value = values[i]!
    const next = i + 1 < points.length ? values[i + 1]! : undefined
    if (zero(i)) {
      // A zero at a kink is a break-even unless the P&L stays zero on both sides of it.
      const flatBefore = i === 0 || zero(i - 1)
      const flatAfter = next === undefined ? !rising && !falling : zero(i + 1)
      if (!(flatBefore && flatAfter)) add(price)
    } else if (next !== undefined && !zero(i + 1) && Math.sign(value) !== Math.sign(next)) {
      const nextPrice = points[i + 1]!
      add(price + ((nextPrice - price) * value) / (value - next))
    } else if (next === undefined && ((value < 0 && rising) || (value > 0 && falling))) {
      add(price - value / tailSlope)
    }
  }

  const highest = Math.max(...values)
  const lowest = Math.min(...values)
  return {
    netPremium,
    maxProfit: rising ? 'unlimited' : toCents(highest),
    maxLoss: falling ? 'unlimited' : toCents(lowest),
    breakEvenPoints: breakEvens,
    totalQuantity,
  }
}
