// The records of the options payoff panel: the legs a user types, the sampled curve and the
// strategy summary.

export type PayoffOptionType = 'C' | 'P'
export type PayoffSide = 'BUY' | 'SELL'

export interface PayoffLeg {
  id: string
  type: PayoffOptionType
  side: PayoffSide
  strike: number
  quantity: number
  // Per contract, paid (BUY) or received (SELL).
  premium: number
  expiry?: string
  contractId?: string
  // Contract multiplier; 1 when absent.
  multiplier?: number
  // The premium is 0 because the leg was added with "Use market price": no quote stands behind it.
  marketPriceAutoFill?: boolean
}

// One sample of the curve; both values to the nearest cent.
export interface PayoffPoint {
  price: number
  pnl: number
}

export type PayoffExtreme = number | 'unlimited'

export interface PayoffSummary {
  // Positive is a net credit.
  netPremium: number
  maxProfit: PayoffExtreme
  maxLoss: PayoffExtreme
  breakEvenPoints: number[]
  totalQuantity: number
}

export interface PriceRange {
  min: number
  max: number
}

export interface PayoffChartConfig {
  showBreakEvenLines: boolean
  showCurrentPriceLine: boolean
  showProfitZones: boolean
  showGridLines: boolean
  animateUpdates: boolean
}

export const DEFAULT_CHART_CONFIG: Readonly<PayoffChartConfig> = Object.freeze({
  showBreakEvenLines: true,
  showCurrentPriceLine: true,
  showProfitZones: true,
  showGridLines: true,
  animateUpdates: true,
})

// Samples per curve (the curve has one more point, or one fewer when rounding carries the last
// sample past the end of the range).
export const CHART_POINTS = 200
export const DEFAULT_PRICE_RANGE_PERCENT = 25
