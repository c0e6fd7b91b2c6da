// The leg form of the payoff panel: its values, the strike it suggests, when it may be submitted
// and the leg it builds.
import { generateLegId } from './presets'
import type { PayoffLeg, PayoffOptionType, PayoffSide } from './types'

export interface LegBuilderFormState {
  type: PayoffOptionType
  side: PayoffSide
  strike: number | null
  quantity: number
  premium: number | null
  useMarketPrice: boolean
}

export const LEG_QUANTITY_MAX = 9999

/** The multiple of 5 nearest to the price, halves going up; none without a positive price. */
export function suggestAtmStrike(price: number | null | undefined): number | null {
  if (price === null || price === undefined || !Number.isFinite(price) || price <= 0) return null
  return Math.floor(price / 5 + 0.5) * 5
}

/** A new form: a bought call at the suggested strike, one contract, no premium yet. */
export function newLegForm(price: number | null | undefined): LegBuilderFormState {
  return {
    type: 'C',
    side: 'BUY',
    strike: suggestAtmStrike(price),
    quantity: 1,
    premium: null,
    useMarketPrice: false,
  }
}

/** The form of a leg being edited, with the market-price box off. */
export function legForm(leg: PayoffLeg): LegBuilderFormState {
  return {
    type: leg.type,
    side: leg.side,
    strike: leg.strike,
    quantity: leg.quantity,
    premium: leg.premium,
    useMarketPrice: false,
  }
}

/**
 * A positive strike and quantity (a whole number up to 9,999), and a premium ≥ 0 unless the
 * market-price box is ticked.
 */
export function canSubmitLegForm(form: LegBuilderFormState): boolean {
  const { strike, quantity, premium } = form
  if (strike === null || !Number.isFinite(strike) || strike <= 0) return false
  if (!Number.isInteger(quantity) || quantity <= 0 || quantity > LEG_QUANTITY_MAX) return false
  if (form.useMarketPrice) return true
  return premium !== null && Number.isFinite(premium) && premium >= 0
}

/**
 * The leg the form describes: the edited leg's id and contract, or a new id. With the market-price
 * box ticked the premium is 0 and the leg says so: no option price is looked up, as a leg carries
 * no contract of its own.
 */
export function buildLegFromForm(form: LegBuilderFormState, editing?: PayoffLeg | null): PayoffLeg {
  const leg: PayoffLeg = {
    id: editing?.id ?? generateLegId(),
    type: form.type,
    side: form.side,
    strike: form.strike ?? 0,
    quantity: form.quantity,
    premium: form.useMarketPrice ? 0 : (form.premium ?? 0),
  }
  if (editing?.contractId !== undefined) leg.contractId = editing.contractId
  if (form.useMarketPrice) leg.marketPriceAutoFill = true
  return leg
}
