// The strategy presets of the payoff panel, built around the current underlying price.
import type { PayoffLeg } from './types'

export type PayoffPreset =
  | 'long-call'
  | 'long-put'
  | 'short-call'
  | 'short-put'
  | 'bull-call-spread'
  | 'bear-put-spread'
  | 'straddle'
  | 'strangle'
  | 'iron-condor'
  | 'butterfly'

export type PresetLeg = Omit<PayoffLeg, 'id'>

// Legs of the preset at `atm` with the base premium `premium`; strikes are used as computed, and
// any other key yields no legs.
export function createStrategyLegs(preset: string, atm: number, premium = 5): PresetLeg[] {
  const spread = atm * 0.05
  const leg = (
    type: 'C' | 'P',
    side: 'BUY' | 'SELL',
    strike: number,
    legPremium: number,
    quantity = 1,
  ): PresetLeg => ({
    type,
    side,
    strike,
    quantity,
    premium: legPremium,
  })
  switch (preset) {
    case 'long-call':
      return [leg('C', 'BUY', atm, premium)]
    case 'long-put':
      return [leg('P', 'BUY', atm, premium)]
    case 'short-call':
      return [leg('C', 'SELL', atm, premium)]
    case 'short-put':
      return [leg('P', 'SELL', atm, premium)]
    case 'bull-call-spread':
      return [leg('C', 'BUY', atm, premium), leg('C', 'SELL', atm + spread, premium * 0.5)]
    case 'bear-put-spread':
      return [leg('P', 'BUY', atm, premium), leg('P', 'SELL', atm - spread, premium * 0.5)]
    case 'straddle':
      return [leg('C', 'BUY', atm, premium), leg('P', 'BUY', atm, premium)]
    case 'strangle':
      return [
        leg('C', 'BUY', atm + spread, premium * 0.7),
        leg('P', 'BUY', atm - spread, premium * 0.7),
      ]
    case 'iron-condor':
      return [
        leg('P', 'BUY', atm - 2 * spread, premium * 0.3),
        leg('P', 'SELL', atm - spread, premium * 0.6),
        leg('C', 'SELL', atm + spread, premium * 0.6),
        leg('C', 'BUY', atm + 2 * spread, premium * 0.3),
      ]
    case 'butterfly':
      return [
        leg('C', 'BUY', atm - spread, premium * 1.2),
        leg('C', 'SELL', atm, premium, 2),
        leg('C', 'BUY', atm + spread, premium * 0.8),
      ]
    default:
      return []
  }
}

// "leg_", the current time in milliseconds, "_" and up to 7 random base-36 characters.
export function generateLegId(): string {
  return `leg_${Date.now()}_${Math.random().toString(36).slice(2, 9)}`
}
