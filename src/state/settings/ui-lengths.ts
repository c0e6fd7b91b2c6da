// The interface scale for the lengths a script hands on, as the build applies it to the lengths
// written in style sheets and templates (ui-scale-css.ts, ui-scale-template.ts): a length is given
// as it reads at 100 % and laid out at its scale. Geometry follows the interface scale; a
// column, which holds text as a control does, follows the larger of the interface scale and the
// text size, so that what it holds at 100 % it holds at every scale and text size. What lays
// itself out in script (a grid's or a table's columns) takes whole pixels; a bound style takes
// the scaled CSS length.
import { computed, type ComputedRef } from 'vue'
import { getActivePinia } from 'pinia'
import { useAppSettingsStore } from './app-settings-store'
import { UI_SCALE_PROPERTIES } from './ui-scale-css'

/** A length in whole pixels at a scale (a percentage). */
export function scaledPixels(pixels: number, scale: number): number {
  return Math.round((pixels * scale) / 100)
}

/** A pixel length for a bound style, at the scale of its kind. */
export function scaledCssLength(
  pixels: number,
  kind: keyof typeof UI_SCALE_PROPERTIES = 'geometry',
): string {
  return pixels === 0 ? '0px' : `calc(${pixels}px * var(${UI_SCALE_PROPERTIES[kind]}, 1))`
}

export interface UiScale {
  /** The window's interface scale (a percentage); 100 on a page mounted without the stores. */
  scale: ComputedRef<number>
  /** The larger of the interface scale and the text size: a column's. */
  columnScale: ComputedRef<number>
  /** A length as at 100 %, in whole pixels at the interface scale. */
  pixels(pixels: number): number
  /** A column's width as at 100 %, in whole pixels at the column scale. */
  columnWidth(pixels: number): number
}

export function useUiScale(): UiScale {
  const settings = getActivePinia() === undefined ? undefined : useAppSettingsStore()
  const scale = computed(() => settings?.uiScale ?? 100)
  const columnScale = computed(() => Math.max(scale.value, settings?.textScale ?? 100))
  return {
    scale,
    columnScale,
    pixels: (pixels) => scaledPixels(pixels, scale.value),
    columnWidth: (pixels) => scaledPixels(pixels, columnScale.value),
  }
}
