// The payoff panel's derived values: they follow the legs, the current price and the range
// percent, and are recomputed only when one of those changes.
import { computed, toValue, type ComputedRef, type MaybeRefOrGetter } from 'vue'
import { isValidStrategy, payoffCurve, payoffSummary, priceRange } from './calculations'
import type { PayoffLeg, PayoffPoint, PayoffSummary, PriceRange } from './types'

export interface PayoffCalculations {
  payoffPoints: ComputedRef<PayoffPoint[]>
  summary: ComputedRef<PayoffSummary>
  priceRange: ComputedRef<PriceRange>
  isValidStrategy: ComputedRef<boolean>
}

// The contract multiplier is accepted for the panel's sake and not used: each leg's own
// multiplier counts.
export function usePayoffCalculations(
  legs: MaybeRefOrGetter<readonly PayoffLeg[]>,
  currentPrice?: MaybeRefOrGetter<number | null | undefined>,
  rangePercent?: MaybeRefOrGetter<number | null | undefined>,
  _contractMultiplier?: MaybeRefOrGetter<number | null | undefined>,
): PayoffCalculations {
  const valid = computed(() => isValidStrategy(toValue(legs)))
  const range = computed(() =>
    priceRange(toValue(legs), toValue(currentPrice), toValue(rangePercent)),
  )
  return {
    isValidStrategy: valid,
    priceRange: range,
    payoffPoints: computed(() => payoffCurve(toValue(legs), range.value)),
    summary: computed(() => payoffSummary(toValue(legs))),
  }
}
