// A grid's Export entry: inside the desktop program its rows go to a file the user places through
// the save dialog (CSV with a byte order mark, or an Excel workbook of the same cells); in an
// ordinary browser the grid's own CSV download applies. The grid's own serializer makes the
// content, so its filter, sort, column order and export formatting hold.
import type { Column, GridApi } from 'ag-grid-community'
import { ElNotification } from 'element-plus'
import { i18n, currentLocale } from '@/i18n'
import { isApiError, showApiError } from '@/error'
import { shellBridge } from '@/shell'
import { FORMULA_STARTS } from './csv-text'
import { FileService } from './file_service'
import { parseCsvCells, workbookFromCells, type NumberCells } from './xlsx-workbook'

export type GridExportFormat = 'csv' | 'xlsx'

/** One entry of a grid's context menu; a parent holds `children`, a leaf runs `run`. */
export interface GridMenuItem {
  key: string
  label: string
  disabled?: boolean
  run?: () => void | Promise<void>
  children?: GridMenuItem[]
}

const NOTIFICATION_MS = 6_000

// The grid's own words for its export entries.
const GRID_TEXTS = {
  en: { export: 'Export', csvExport: 'CSV Export', excelExport: 'Excel Export' },
  zh: { export: '导出', csvExport: '导出为CSV', excelExport: '导出为Excel' },
}

function gridTexts() {
  return currentLocale() === 'zh' ? GRID_TEXTS.zh : GRID_TEXTS.en
}

function notify(type: 'success' | 'error', title: string, message: string): void {
  ElNotification({
    type,
    title,
    message,
    duration: NOTIFICATION_MS,
    showClose: true,
    dangerouslyUseHTMLString: false,
  })
}

export function showGridExportSuccess(path: string): void {
  const t = i18n.global.t
  notify('success', t('exportNotification.savedTitle'), t('exportNotification.saved', { path }))
}

export function showGridExportSaveError(failure: unknown): void {
  if (isApiError(failure)) {
    showApiError(failure)
    return
  }
  const t = i18n.global.t
  // The shell refuses in a plain text that says why (a file too large for the window to send).
  const reason = typeof failure === 'string' ? failure.trim() : ''
  notify(
    'error',
    t('exportNotification.failedTitle'),
    reason === ''
      ? t('exportNotification.failed')
      : t('exportNotification.failedBecause', { reason }),
  )
}

/** The name the grid's export settings give, with the format's extension when it has none. */
export function gridExportFileName<TData>(api: GridApi<TData>, format: GridExportFormat): string {
  const params =
    format === 'csv'
      ? api.getGridOption('defaultCsvExportParams')
      : api.getGridOption('defaultExcelExportParams')
  const given = params?.fileName
  const name =
    typeof given === 'function'
      ? given({ api, context: api.getGridOption('context') } as Parameters<typeof given>[0])
      : given
  if (typeof name !== 'string' || name === '') return `export.${format}`
  return name.includes('.') ? name : `${name}.${format}`
}

// The grid's CSV export with every field quoted whatever its settings, so that its cells read
// back exactly, line breaks and commas in them included.
function gridCsv<TData>(api: GridApi<TData>): string {
  return (
    api.getDataAsCsv({ ...api.getGridOption('defaultCsvExportParams'), suppressQuotes: false }) ??
    ''
  )
}

/** Whether the grid defines the column as one of numbers (its data type, declared or inferred). */
export function isNumberColumn(column: Column): boolean {
  const definition = column.getColDef()
  if (definition.cellDataType === 'number') return true
  const types = definition.type
  return (Array.isArray(types) ? types : [types]).includes('numericColumn')
}

// The columns the grid's CSV export writes, in its order, and how many of its lines come before
// the rows (the headers): the same export run with every row skipped, its header line kept.
function exportedColumns<TData>(api: GridApi<TData>): { columns: Column[]; leadingLines: number } {
  const columns: Column[] = []
  const defaults = api.getGridOption('defaultCsvExportParams')
  const lines = parseCsvCells(
    api.getDataAsCsv({
      skipColumnHeaders: false,
      shouldRowBeSkipped: () => true,
      processHeaderCallback: ({ column }) => {
        columns.push(column)
        return ''
      },
    }) ?? '',
  ).length
  return { columns, leadingLines: lines - (defaults?.skipColumnHeaders ? 1 : 0) }
}

/**
 * The cells of the grid's CSV export and which of them a workbook holds as numbers: those of the
 * rows (not the headers) in the columns the grid defines as numbers.
 */
export function gridWorkbookCells<TData>(api: GridApi<TData>): {
  cells: string[][]
  numbers: NumberCells
} {
  const cells = parseCsvCells(gridCsv(api))
  const { columns, leadingLines } = exportedColumns(api)
  const numberColumns = columns.map(isNumberColumn)
  return {
    cells,
    numbers: (row, column) => row >= leadingLines && numberColumns[column] === true,
  }
}

// A figure, signed or with thousands separators ("-3", "+1.5e3", "-1,250.5"), runs nothing in a
// spreadsheet and reads back as written: it stays as it is, so that a spreadsheet computes with it.
const SIGNED_NUMBER =
  /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$|^[+-]?\d{1,3}(?:,\d{3})+(?:\.\d+)?$/
const QUOTE = 0x22

/**
 * The grid's CSV text (every field quoted, a quote inside doubled) with each field a spreadsheet
 * would run as a formula led by an apostrophe, by the rule the import's reader undoes, so that a
 * spreadsheet shows it as the text it is and the import reads back every cell exactly; broker
 * texts (instrument names, order remarks) reach these cells. One pass over the text, from each
 * field's opening quote to its closing one: a field is never read from inside another, whatever
 * separators, quotes or line breaks it holds, and the grid's own text is otherwise kept as it is.
 */
export function csvWithoutFormulas(csv: string): string {
  const pieces: string[] = []
  let copied = 0
  let open = csv.indexOf('"')
  while (open !== -1) {
    let close = csv.indexOf('"', open + 1)
    while (close !== -1 && csv.charCodeAt(close + 1) === QUOTE) close = csv.indexOf('"', close + 2)
    if (close === -1) break
    if (
      FORMULA_STARTS.has(csv.charAt(open + 1)) &&
      !SIGNED_NUMBER.test(csv.slice(open + 1, close))
    ) {
      pieces.push(csv.slice(copied, open + 1), "'")
      copied = open + 1
    }
    open = csv.indexOf('"', close + 1)
  }
  pieces.push(csv.slice(copied))
  return pieces.join('')
}

/** Exports the grid's rows; nothing while another save of this window is pending. */
export async function exportGrid<TData>(
  api: GridApi<TData>,
  format: GridExportFormat,
): Promise<void> {
  if (FileService.isSaving.value || api.isDestroyed()) return
  try {
    const name = gridExportFileName(api, format)
    let blob: Blob
    if (format === 'csv') {
      blob = new Blob(['\uFEFF', csvWithoutFormulas(gridCsv(api))], {
        type: 'text/csv;charset=utf-8',
      })
    } else {
      const { cells, numbers } = gridWorkbookCells(api)
      blob = workbookFromCells(cells, numbers)
    }
    const path = await FileService.save(name, blob, format === 'xlsx' ? 'xlsx' : 'raw')
    if (path !== null) showGridExportSuccess(path)
  } catch (failure) {
    console.error('[Grid] export failed', failure)
    showGridExportSaveError(failure)
  }
}

export interface GridExportOptions {
  /** The grid offers no CSV file (its own option `suppressCsvExport` says the same). */
  suppressCsvExport?: boolean
  /** The grid offers no Excel file (`suppressExcelExport`). */
  suppressExcelExport?: boolean
}

/** The Export entry, built when the menu opens: a pending save disables it. */
export function gridExportMenuItem<TData>(
  api: GridApi<TData>,
  options: GridExportOptions = {},
): GridMenuItem {
  const texts = gridTexts()
  if (!shellBridge()) {
    return { key: 'export', label: texts.export, run: () => api.exportDataAsCsv() }
  }
  const pending = FileService.isSaving.value
  const children: GridMenuItem[] = []
  if (!(options.suppressCsvExport ?? api.getGridOption('suppressCsvExport'))) {
    children.push({
      key: 'csvExport',
      label: texts.csvExport,
      disabled: pending,
      run: () => exportGrid(api, 'csv'),
    })
  }
  if (!(options.suppressExcelExport ?? api.getGridOption('suppressExcelExport'))) {
    children.push({
      key: 'excelExport',
      label: texts.excelExport,
      disabled: pending,
      run: () => exportGrid(api, 'xlsx'),
    })
  }
  return {
    key: 'export',
    label: texts.export,
    disabled: pending || children.length === 0,
    children,
  }
}
