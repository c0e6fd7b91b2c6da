// The shortcuts of a read-only grid: Ctrl/Cmd+A selects the rows that pass the filter, +C copies
// the selected rows with the headers as tab-separated text, +V does nothing (nothing can be pasted
// into a read-only grid, and the page must not take it either). Typing in an input or an editable
// element is left alone.
import type { Column, GridApi } from 'ag-grid-community'

function isTyping(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false
  const tag = target.tagName
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable
}

// The grid's own columns (the row check boxes) hold no data and have no header.
const isDataColumn = (column: Column): boolean => !column.getColId().startsWith('ag-Grid-')

const cellText = (value: unknown): string =>
  value === null || value === undefined ? '' : String(value).replace(/\r\n|[\t\n\r]/g, ' ')

/** The selected rows as text, one header line first, in the grid's shown column order. */
export function selectedRowsAsText<T>(api: GridApi<T>): string {
  const columns = api.getAllDisplayedColumns().filter(isDataColumn)
  const lines = [columns.map((column) => cellText(api.getDisplayNameForColumn(column, null)))]
  api.forEachNodeAfterFilterAndSort((node) => {
    if (!node.isSelected()) return
    lines.push(
      columns.map((column) =>
        cellText(api.getCellValue({ rowNode: node, colKey: column, useFormatter: true })),
      ),
    )
  })
  return lines.map((cells) => cells.join('\t')).join('\n')
}

/** Handles a key press on a read-only grid; true when it was one of the grid's shortcuts. */
export function handleReadOnlyGridKeyboardShortcut<T>(
  event: KeyboardEvent,
  api: GridApi<T> | undefined,
  writeText: (text: string) => Promise<void>,
): boolean {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || isTyping(event.target)) return false
  const key = event.key.toLowerCase()
  if (key !== 'a' && key !== 'c' && key !== 'v') return false
  event.preventDefault()
  event.stopPropagation()
  if (!api || api.isDestroyed()) return true
  if (key === 'a') api.selectAllFiltered()
  else if (key === 'c')
    writeText(selectedRowsAsText(api)).catch((failure: unknown) =>
      console.warn('[Grid] copy failed', failure),
    )
  return true
}
