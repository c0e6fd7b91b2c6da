// The entries of a grid row's context menu, as a panel offers them for one row, and the row's
// copy as the clipboard gets it.
import type { GridApi } from 'ag-grid-community'

/** One entry: its stable key, its shown label, and what choosing it does (nothing while disabled). */
export interface GridRowAction {
  key: string
  label: string
  disabled?: boolean
  run: () => void | Promise<void>
}

function clipboardCell(value: unknown): string {
  const text = value === null || value === undefined ? '' : String(value)
  return text.replace(/[\t\r\n]+/g, ' ')
}

/**
 * The row's shown cells, tab-separated in the grid's column order (its value formatters applied),
 * after a line of the column headers when asked.
 */
export function rowClipboardText<TData>(
  api: GridApi<TData>,
  row: TData,
  withHeaders: boolean,
): string {
  const columns = api.getAllDisplayedColumns()
  const node = api.getRowNode((row as { id: string }).id)
  const cells = columns.map((column) => {
    const value = node
      ? api.getCellValue({ rowNode: node, colKey: column, useFormatter: true })
      : ''
    return clipboardCell(value)
  })
  const line = cells.join('\t')
  if (!withHeaders) return line
  const headers = columns.map((column) => clipboardCell(api.getDisplayNameForColumn(column, null)))
  return `${headers.join('\t')}\n${line}`
}
