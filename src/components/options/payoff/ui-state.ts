// The payoff panel's state kept across restarts, under the UI type "optionspayoff". A stored state
// is read leniently: a leg it cannot read is dropped, a range percent of 0 or none reads as 25,
// and a leg with a quantity or strike of 0 is kept as stored (the strategy is then invalid: an
// empty chart and a disabled order form, never an error).
import {
  DEFAULT_CHART_CONFIG,
  DEFAULT_PRICE_RANGE_PERCENT,
  type PayoffChartConfig,
  type PayoffLeg,
} from './types'

export const OPTIONS_PAYOFF_UI_TYPE = 'optionspayoff'

export interface OptionsPayoffUiState {
  ticker: string | null
  expiry: null
  legs: PayoffLeg[]
  priceRangePercent: number
  chartConfig: PayoffChartConfig
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)
const finite = (value: unknown): value is number =>
  typeof value === 'number' && Number.isFinite(value)

function restoreLeg(value: unknown): PayoffLeg | undefined {
  if (!isRecord(value)) return undefined
  const { id, type, side, strike, quantity, premium } = value
  if (typeof id !== 'string' || id === '') return undefined
  if ((type !== 'C' && type !== 'P') || (side !== 'BUY' && side !== 'SELL')) return undefined
  if (!finite(strike) || !finite(quantity) || !finite(premium)) return undefined
  const leg: PayoffLeg = { id, type, side, strike, quantity, premium }
  if (typeof value.expiry === 'string') leg.expiry = value.expiry
  if (typeof value.contractId === 'string') leg.contractId = value.contractId
  if (finite(value.multiplier)) leg.multiplier = value.multiplier
  if (value.marketPriceAutoFill === true) leg.marketPriceAutoFill = true
  return leg
}

function restoreChartConfig(value: unknown): PayoffChartConfig {
  const stored = isRecord(value) ? value : {}
  const config = { ...DEFAULT_CHART_CONFIG }
  for (const key of Object.keys(config) as (keyof PayoffChartConfig)[])
    if (typeof stored[key] === 'boolean') config[key] = stored[key]
  return config
}

export function restoreOptionsPayoffUiState(value: unknown): OptionsPayoffUiState {
  const stored = isRecord(value) ? value : {}
  const range = stored.priceRangePercent
  return {
    ticker: typeof stored.ticker === 'string' && stored.ticker !== '' ? stored.ticker : null,
    expiry: null,
    legs: Array.isArray(stored.legs)
      ? stored.legs.map(restoreLeg).filter((leg): leg is PayoffLeg => leg !== undefined)
      : [],
    priceRangePercent: finite(range) && range > 0 ? range : DEFAULT_PRICE_RANGE_PERCENT,
    chartConfig: restoreChartConfig(stored.chartConfig),
  }
}

/** The displayed name of an instrument key: its second segment split at "\", else the key. */
export function instrumentDisplayName(key: string | null): string | null {
  if (key === null || key === '') return null
  const parts = key.split('\\')
  return parts.length >= 2 ? (parts[1] as string) : key
}
