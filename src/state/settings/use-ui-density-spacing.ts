// The spacing every layout takes from the density setting: the bases (hairline 2, field 8,
// section 16 pixels) times the density's factor, in whole pixels, following the setting.
import { computed, type ComputedRef } from 'vue'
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
