// The read-only grid's shortcuts: Ctrl/Cmd+A selects the rows that pass the filter, +C copies the
// selected rows with the headers as tab-separated text, +V does nothing (nothing can be pasted
// into fills). Typing in an input or an editable element is left alone.
import type { GridApi } from 'ag-grid-community'

function isTyping(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false
  const tag = target.tagName
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable
}

/** The selected rows as text, one header line first, in the grid's shown column order. */
export function selectedRowsAsText<T>(api: GridApi<T>): string {
  const columns = api.getAllDisplayedColumns()
  const lines = [columns.map((column) => api.getDisplayNameForColumn(column, null)).join('\t')]
  api.forEachNodeAfterFilterAndSort((node) => {
    if (!node.isSelected()) return
    lines.push(
      columns
        .map((column) => {
          const value = api.getCellValue({ rowNode: node, colKey: column, useFormatter: true })
          return value === null || value === undefined ? '' : String(value).replace(/[\t\n]/g, ' ')
        })
        .join('\t'),
    )
  })
  return lines.join('\n')
}

/** Handles a key press on the grid; true when it was a shortcut of the grid. */
export function handleTradeFillGridKey<T>(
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
      console.warn('[fills] copy failed', failure),
    )
  return true
}
