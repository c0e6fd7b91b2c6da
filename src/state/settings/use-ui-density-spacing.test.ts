// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useAppSettingsStore } from './app-settings-store'
import { useUiDensityGapStyle, useUiDensitySpacing } from './use-ui-density-spacing'

beforeEach(() => setActivePinia(createPinia()))

describe('the density spacing', () => {
  it.each<[unknown, number, [number, number, number]]>([
    ['compact', 0.8, [2, 6, 13]],
    ['comfortable', 1, [2, 8, 16]],
    ['spacious', 1.25, [3, 10, 20]],
    ['cramped', 1, [2, 8, 16]],
  ])('%s: factor %s, hairline, field and section %j', (density, factor, gaps) => {
    const settings = useAppSettingsStore()
    const spacing = useUiDensitySpacing()
    const style = useUiDensityGapStyle()
    settings.setUiDensity(density as never)
    expect(spacing.densityScale.value).toBe(factor)
    expect([spacing.hairline.value, spacing.field.value, spacing.section.value]).toEqual(gaps)
    // What the hosts hand to the layouts inside them.
    expect(style.value).toEqual({
      '--ui-gap-hairline': `${gaps[0]}px`,
      '--ui-gap-field': `${gaps[1]}px`,
      '--ui-gap-section': `${gaps[2]}px`,
    })
  })
})
