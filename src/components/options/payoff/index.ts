export * from './types'
export {
  isValidStrategy,
  legPayoffAt,
  payoffAt,
  payoffCurve,
  payoffSummary,
  priceRange,
  toCents,
} from './calculations'
export { createStrategyLegs, generateLegId, type PayoffPreset, type PresetLeg } from './presets'
export { usePayoffCalculations, type PayoffCalculations } from './use-payoff-calculations'
