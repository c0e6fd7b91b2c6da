// A grid's column widths at the interface scale: a panel gives its columns' widths as they read at
// 100 %, and the data grid lays them out at the scale in force, so that a column holds at 250 %
// what it holds at 100 %. Widths kept in a panel's saved view are kept as at 100 % too, so that a
// view saved at one scale reads the same at another.
import type { ColDef, ColGroupDef, ColumnState, GridApi } from 'ag-grid-community'
import { scaledPixels } from '@/state/settings/ui-lengths'

const WIDTHS = ['width', 'minWidth', 'maxWidth', 'initialWidth'] as const

/** The column (and, in a group, each of its columns) with its widths at the scale. */
export function scaleColumnWidths<T>(
  column: ColDef<T> | ColGroupDef<T>,
  uiScale: number,
): ColDef<T> | ColGroupDef<T> {
  if ('children' in column)
    return {
      ...column,
      children: column.children.map((child) => scaleColumnWidths(child, uiScale)),
    }
  if (uiScale === 100) return column
  const scaled: ColDef<T> = { ...column }
  for (const member of WIDTHS) {
    const width = column[member]
    if (typeof width === 'number') scaled[member] = scaledPixels(width, uiScale)
  }
  return scaled
}

// The scale each data grid lays its columns out at, as the grid tells it; a grid that tells none
// is at 100 %.
const layoutScales = new WeakMap<GridApi, () => number>()

export function tellGridLayoutScale(api: GridApi, scale: () => number): void {
  layoutScales.set(api, scale)
}

export function gridLayoutScale(api: GridApi): number {
  return layoutScales.get(api)?.() ?? 100
}

/** The column states' widths taken from one scale to another (both percentages). */
export function rescaleColumnStates(
  states: readonly ColumnState[],
  from: number,
  to: number,
): ColumnState[] {
  if (from === to) return [...states]
  return states.map((state) =>
    typeof state.width === 'number'
      ? { ...state, width: Math.round((state.width * to) / from) }
      : state,
  )
}
