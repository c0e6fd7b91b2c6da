// The order form's summary of a strategy as an order. The payoff panel is a preview: the payload
// is built and shown as submitted, and goes nowhere (a strategy order needs the order path's
// checks, which only the order entry panel runs).
import type { PayoffLeg, PayoffSide } from './types'

export type PayoffOrderType = 'MARKET' | 'LIMIT'

export interface PayoffOrderPayload {
  accountId: string
  symbol: string
  orderType: PayoffOrderType
  netPrice?: number
  legs: { contractId: string; side: PayoffSide; quantity: number; price: number }[]
}

/** A leg's contract: its own, else the instrument's name, "_", its type letter and its strike. */
export function payoffLegContractId(leg: PayoffLeg, instrumentName: string): string {
  return leg.contractId ?? `${instrumentName}_${leg.type}${leg.strike}`
}

export function buildPayoffOrderPayload(input: {
  accountId: string
  instrumentName: string
  orderType: PayoffOrderType
  netPrice: number | null
  legs: readonly PayoffLeg[]
}): PayoffOrderPayload {
  const payload: PayoffOrderPayload = {
    accountId: input.accountId,
    symbol: input.instrumentName,
    orderType: input.orderType,
    legs: input.legs.map((leg) => ({
      contractId: payoffLegContractId(leg, input.instrumentName),
      side: leg.side,
      quantity: leg.quantity,
      price: leg.premium,
    })),
  }
  if (input.orderType === 'LIMIT') payload.netPrice = input.netPrice ?? 0
  return payload
}

/** Whether the form may be pressed: a valid strategy, an instrument, legs, an account, a price. */
export function canSubmitPayoffOrder(input: {
  disabled: boolean
  instrumentName: string | null
  legCount: number
  accountId: string
  orderType: PayoffOrderType
  netPrice: number | null
}): boolean {
  if (input.disabled || !input.instrumentName || input.legCount === 0 || input.accountId === '')
    return false
  return input.orderType === 'MARKET' || (input.netPrice !== null && input.netPrice > 0)
}
