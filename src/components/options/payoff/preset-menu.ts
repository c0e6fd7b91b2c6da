// The payoff panel's preset menu: the ten presets in four groups (single legs, spreads, straddle
// and strangle, iron condor and butterfly), and the legs a choice puts in place.
import { createStrategyLegs, generateLegId, type PayoffPreset } from './presets'
import type { PayoffLeg } from './types'

export const PRESET_PREMIUM = 5

export const PRESET_MENU_GROUPS: readonly (readonly { key: PayoffPreset; label: string }[])[] = [
  [
    { key: 'long-call', label: 'longCall' },
    { key: 'long-put', label: 'longPut' },
    { key: 'short-call', label: 'shortCall' },
    { key: 'short-put', label: 'shortPut' },
  ],
  [
    { key: 'bull-call-spread', label: 'bullCallSpread' },
    { key: 'bear-put-spread', label: 'bearPutSpread' },
  ],
  [
    { key: 'straddle', label: 'straddle' },
    { key: 'strangle', label: 'strangle' },
  ],
  [
    { key: 'iron-condor', label: 'ironCondor' },
    { key: 'butterfly', label: 'butterfly' },
  ],
]

/** The preset's legs around the current price, each with a fresh id. */
export function presetLegs(preset: string, currentPrice: number): PayoffLeg[] {
  return createStrategyLegs(preset, currentPrice, PRESET_PREMIUM).map((leg) => ({
    ...leg,
    id: generateLegId(),
  }))
}
