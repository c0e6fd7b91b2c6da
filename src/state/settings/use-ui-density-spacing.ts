// The spacing every layout takes from the density setting: the bases (hairline 2, field 8,
// section 16 pixels) times the density's factor, in whole pixels, following the setting.
//
// Layouts read the gaps through style properties ("--ui-gap-hairline", "--ui-gap-field",
// "--ui-gap-section") that a host sets once for everything inside it: the dock view for every
// panel of a window, the Settings page for its cards. A style sheet writes a gap as the property
// with the comfortable value as its fall-back (`var(--ui-gap-field, 8px)`), and a gap between two
// bases as a multiple of one (`calc(var(--ui-gap-hairline, 2px) * 2)`), so that the comfortable
// density looks as it did and the others scale with it.
import { computed, type ComputedRef } from 'vue'
import { getActivePinia } from 'pinia'
import { useAppSettingsStore } from './app-settings-store'
import { getUiDensityScale } from './root-element'

export const DENSITY_SPACING_BASES = { hairline: 2, field: 8, section: 16 } as const

/** A base gap at a density's factor: rounded to a whole pixel, never below 0. */
export function densityGap(base: number, factor: number): number {
  return Math.max(0, Math.round(base * factor))
}

export interface UiDensitySpacing {
  densityScale: ComputedRef<number>
  hairline: ComputedRef<number>
  field: ComputedRef<number>
  section: ComputedRef<number>
}

export function useUiDensitySpacing(): UiDensitySpacing {
  const settings = useAppSettingsStore()
  const densityScale = computed(() => getUiDensityScale(settings.uiDensity))
  const gap = (base: number) => computed(() => densityGap(base, densityScale.value))
  return {
    densityScale,
    hairline: gap(DENSITY_SPACING_BASES.hairline),
    field: gap(DENSITY_SPACING_BASES.field),
    section: gap(DENSITY_SPACING_BASES.section),
  }
}

/** The style properties of a density's gaps, for a host element's `style`. */
export function densityGapProperties(gaps: {
  hairline: number
  field: number
  section: number
}): Record<string, string> {
  return {
    '--ui-gap-hairline': `${gaps.hairline}px`,
    '--ui-gap-field': `${gaps.field}px`,
    '--ui-gap-section': `${gaps.section}px`,
  }
}

/**
 * The gaps' style properties for a host that lays out other components, following the density.
 * A page mounted without the stores (a test's) gets the comfortable gaps.
 */
export function useUiDensityGapStyle(): ComputedRef<Record<string, string>> {
  if (getActivePinia() === undefined) {
    const comfortable = densityGapProperties(DENSITY_SPACING_BASES)
    return computed(() => comfortable)
  }
  const spacing = useUiDensitySpacing()
  return computed(() =>
    densityGapProperties({
      hairline: spacing.hairline.value,
      field: spacing.field.value,
      section: spacing.section.value,
    }),
  )
}
