// Money as the payoff panel shows it: "$" and two decimals, with "+" before a value ≥ 0 when
// signed ("$-12.50", "$+0.00"); the summary's extremes read "∞" when unlimited.
import type { PayoffExtreme } from './types'

export function formatPayoffUsd(value: number, signed = false): string {
  if (!Number.isFinite(value)) return '-'
  // A value that rounds to zero shows as zero, never "-0.00".
  const cents = Math.round(value * 100) / 100 || 0
  const text = cents.toFixed(2)
  return `$${signed && cents >= 0 ? '+' : ''}${text}`
}

export function formatPayoffExtreme(value: PayoffExtreme): string {
  if (value === 'unlimited') return '∞'
  return formatPayoffUsd(value, true)
}

export function formatBreakEvens(points: readonly number[]): string {
  return points.length === 0 ? '-' : points.map((point) => formatPayoffUsd(point)).join(', ')
}
