// What the settings write onto the page's root element, so that the style sheets can follow them.
import type { UiDensity } from '@/shared/events.generated'
import {
  DENSITY_FACTORS,
  LARGE_TEXT_SCALE,
  TV_MODE_UI_SCALE,
  normalizeColor,
  normalizeDensity,
  normalizeScale,
} from './settings-values'

function root(): HTMLElement | undefined {
  return typeof document === 'undefined' ? undefined : document.documentElement
}

export function applyUiScaleToRoot(scale: unknown): void {
  const element = root()
  if (!element) return
  const value = normalizeScale(scale)
  const tv = value >= TV_MODE_UI_SCALE
  element.dataset.uiMode = tv ? 'tv' : 'standard'
  element.dataset.uiScaleTier = tv ? 'projection' : 'standard'
  element.style.setProperty('--ui-scale', String(value / 100))
}

export function applyTextScaleToRoot(scale: unknown): void {
  const element = root()
  if (!element) return
  const value = normalizeScale(scale)
  element.dataset.uiTextScaleTier = value >= LARGE_TEXT_SCALE ? 'large' : 'standard'
  element.style.setProperty('--ui-text-scale', String(value / 100))
}

/** The spacing factor of a density. */
export function getUiDensityScale(density: unknown): number {
  return DENSITY_FACTORS[normalizeDensity(density)]
}

export function applyUiDensityToRoot(density: unknown): void {
  const element = root()
  if (!element) return
  const name: UiDensity = normalizeDensity(density)
  element.dataset.uiDensity = name
  element.style.setProperty('--ui-density', String(DENSITY_FACTORS[name]))
}

export interface TextColors {
  primary: unknown
  secondary: unknown
  table: unknown
}

const COLOR_TARGETS = [
  ['primary', 'appTextPrimaryColor', '--app-text-color-primary-override'],
  ['secondary', 'appTextSecondaryColor', '--app-text-color-secondary-override'],
  ['table', 'appTextTableColor', '--app-text-color-table-override'],
] as const

/** Each colour set becomes its override; a colour that is none (or unreadable) removes it. */
export function applyTextColorsToRoot(colors: TextColors): void {
  const element = root()
  if (!element) return
  for (const [which, attribute, property] of COLOR_TARGETS) {
    const color = normalizeColor(colors[which])
    if (color === null) {
      delete element.dataset[attribute]
      element.style.removeProperty(property)
    } else {
      element.dataset[attribute] = 'custom'
      element.style.setProperty(property, color)
    }
  }
}
