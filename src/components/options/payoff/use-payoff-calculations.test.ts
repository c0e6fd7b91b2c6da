import { describe, expect, it } from 'vitest'
import { ref } from 'vue'
import { createStrategyLegs, generateLegId } from './presets'
import type { PayoffLeg } from './types'
import { usePayoffCalculations } from './use-payoff-calculations'

describe('usePayoffCalculations', () => {
  it('follows its inputs', () => {
    const legs = ref<PayoffLeg[]>([])
    const price = ref<number | null>(null)
    const percent = ref<number | null>(25)
    const calc = usePayoffCalculations(legs, price, percent)

    expect(calc.isValidStrategy.value).toBe(false)
    expect(calc.priceRange.value).toEqual({ min: 75, max: 125 })
    expect(calc.payoffPoints.value).toEqual([])

    price.value = 2000
    expect(calc.priceRange.value).toEqual({ min: 1500, max: 2500 })

    legs.value = createStrategyLegs('long-call', 2000).map((leg) => ({
      id: generateLegId(),
      ...leg,
    }))
    expect(calc.isValidStrategy.value).toBe(true)
    expect(calc.summary.value.breakEvenPoints).toEqual([2005])
    expect(calc.payoffPoints.value).toHaveLength(201)

    percent.value = 10
    expect(calc.priceRange.value).toEqual({ min: 1800, max: 2200 })

    legs.value = [{ ...legs.value[0]!, quantity: 0 }]
    expect(calc.isValidStrategy.value).toBe(false)
    expect(calc.summary.value.totalQuantity).toBe(0)
  })

  it('recomputes only when an input changes', () => {
    const legs = ref<PayoffLeg[]>(
      createStrategyLegs('straddle', 100).map((leg) => ({ id: generateLegId(), ...leg })),
    )
    const calc = usePayoffCalculations(legs, 100, 25)
    const first = calc.payoffPoints.value
    expect(calc.payoffPoints.value).toBe(first)
    legs.value = [...legs.value]
    expect(calc.payoffPoints.value).not.toBe(first)
  })
})
