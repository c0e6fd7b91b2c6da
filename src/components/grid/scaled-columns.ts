// A grid's column widths at the interface scale: a panel gives its columns' widths as they read at
// 100 %, and the data grid lays them out at the scale in force, so that a column holds at 250 %
// what it holds at 100 %.
import type { ColDef, ColGroupDef } from 'ag-grid-community'

const WIDTHS = ['width', 'minWidth', 'maxWidth', 'initialWidth'] as const

/** A width in whole pixels at the interface scale (a percentage). */
export function scaledWidth(width: number, uiScale: number): number {
  return Math.round((width * uiScale) / 100)
}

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
    if (typeof width === 'number') scaled[member] = scaledWidth(width, uiScale)
  }
  return scaled
}
