// A spread's legs from the quantities the user wants of each: exact fractions (a float would turn
// 0.1 + 0.2 into a lots multiplier the back end never asked for), scaled so that the one active
// leg trades 1, and the smallest support multiplier each leg then needs.

export const LARGEST_SUPPORT_MULTIPLIER = 2_147_483_647n
const TARGET_QUANTITY_PATTERN = /^(?:\d+(?:\.\d+)?|\.\d+)$/

export interface Fraction {
  numerator: bigint
  denominator: bigint
}

function gcd(a: bigint, b: bigint): bigint {
  while (b !== 0n) [a, b] = [b, a % b]
  return a
}

function reduced(numerator: bigint, denominator: bigint): Fraction {
  const divisor = gcd(numerator, denominator)
  return divisor === 0n
    ? { numerator, denominator }
    : { numerator: numerator / divisor, denominator: denominator / divisor }
}

/** The text as an exact reduced fraction; null when it is no target quantity. */
export function parseTargetQuantity(text: string): Fraction | null {
  const trimmed = text.trim()
  if (!TARGET_QUANTITY_PATTERN.test(trimmed)) return null
  const point = trimmed.indexOf('.')
  const digits = point < 0 ? trimmed : trimmed.slice(0, point) + trimmed.slice(point + 1)
  const places = point < 0 ? 0 : trimmed.length - point - 1
  return reduced(BigInt(digits), 10n ** BigInt(places))
}

export type TargetQuantityErrorKind =
  'required' | 'positive' | 'multipleActive' | 'supportMultiplierLimit'

export interface DerivedLeg {
  lotsMultiplier: number
  minimumSupportMultiplier: number
}

export type TargetQuantityResult =
  | { ok: true; legs: DerivedLeg[] }
  | { ok: false; kind: TargetQuantityErrorKind; leg: number | null }

/**
 * The legs' lots and least support multipliers from the quantities; `active` tells which legs are
 * in an active mode. A failing leg is given by its position.
 */
export function deriveTargetQuantities(
  quantities: readonly string[],
  active: readonly boolean[],
): TargetQuantityResult {
  for (const [leg, text] of quantities.entries())
    if (text.trim() === '') return { ok: false, kind: 'required', leg }
  const fractions: Fraction[] = []
  for (const [leg, text] of quantities.entries()) {
    const fraction = parseTargetQuantity(text)
    if (fraction === null || fraction.numerator <= 0n) return { ok: false, kind: 'positive', leg }
    fractions.push(fraction)
  }
  const activeLegs = active.flatMap((isActive, leg) => (isActive ? [leg] : []))
  if (activeLegs.length > 1) return { ok: false, kind: 'multipleActive', leg: null }
  const base = activeLegs.length === 1 ? fractions[activeLegs[0]!] : undefined
  const legs: DerivedLeg[] = []
  for (const [leg, fraction] of fractions.entries()) {
    const scaled =
      base === undefined
        ? fraction
        : reduced(fraction.numerator * base.denominator, fraction.denominator * base.numerator)
    const ceiling = (scaled.numerator + scaled.denominator - 1n) / scaled.denominator
    if (ceiling > LARGEST_SUPPORT_MULTIPLIER)
      return { ok: false, kind: 'supportMultiplierLimit', leg }
    legs.push({
      lotsMultiplier: Number(scaled.numerator) / Number(scaled.denominator),
      minimumSupportMultiplier: Number(ceiling),
    })
  }
  return { ok: true, legs }
}

/** A leg's starting target quantity: its lots multiplier when that is a positive number. */
export function targetQuantityFromLots(lots: unknown): string {
  const value = typeof lots === 'string' ? Number(lots.trim()) : lots
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) return ''
  const text = String(value)
  // A tiny or huge float prints with an exponent, which is no target quantity.
  return /e/i.test(text) ? value.toFixed(20).replace(/\.?0+$/, '') : text
}
