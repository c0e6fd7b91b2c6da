// The recap dialog's tables without the dialog: the rows shown (aggregate rows, each expanded one
// followed by its detail rows in record order), the columns by source and selection, and the text
// a cell shows.
import type { ColDef } from 'ag-grid-community'
import { formatInstrumentContractLabel } from '@/application/instruments/instrument-labels'
import type { RecapAggregateRow, RecapField, RecapValue } from './recap-aggregation'
import RecapGroupCell from './RecapGroupCell.vue'

export interface RecapDisplayRow {
  id: string
  rowType: 'aggregate' | 'detail'
  parentId?: string
  [key: string]: unknown
}

type Translate = (key: string) => string

/** The aggregate rows, each expanded one followed by its detail rows. */
export function recapDisplayRows(
  rows: readonly RecapAggregateRow[],
  expanded: ReadonlySet<string>,
  prefix = '',
): RecapDisplayRow[] {
  const out: RecapDisplayRow[] = []
  for (const row of rows) {
    const { children, ...rest } = row
    const id = prefix + row.id
    out.push({ ...rest, id, rowType: 'aggregate' })
    if (!expanded.has(id)) continue
    for (const child of children)
      out.push({ ...child, id: `${id}__detail__${child.id}`, rowType: 'detail', parentId: id })
  }
  return out
}

/** A dimension's shown text: the contract by its label, others as plain text. */
export function recapValueText(
  key: string,
  value: unknown,
  t: Translate,
  hidesStrategyPrefix: () => boolean,
): string {
  if (value === null || value === undefined) return ''
  if (key === 'contract')
    return formatInstrumentContractLabel(String(value), t, hidesStrategyPrefix())
  return String(value as RecapValue)
}

/** Where the expand cell goes: the first group-by column, else the first metric's. */
export function recapExpandColumn(groupBy: readonly string[], metrics: readonly string[]) {
  return groupBy[0] ?? metrics[0]
}

export interface RecapColumnOptions {
  fields: readonly RecapField[]
  visibleDimensions: readonly string[]
  visibleMetrics: readonly string[]
  expandColumn: string | undefined
  /** Read by the expand cell as it draws, so a reactive set redraws the cell when it changes. */
  isExpanded: (id: string) => boolean
  toggle: (id: string) => void
  t: Translate
  hidesStrategyPrefix: () => boolean
}

export function recapColumnDefs(options: RecapColumnOptions): ColDef<RecapDisplayRow>[] {
  return options.fields.map((field) => {
    const metric = field.type === 'metric'
    const column: ColDef<RecapDisplayRow> = {
      colId: field.key,
      field: field.key as never,
      headerName: options.t(field.labelKey),
      hide: metric
        ? !options.visibleMetrics.includes(field.key)
        : !options.visibleDimensions.includes(field.key),
      minWidth: metric ? 120 : 140,
      ...(metric
        ? { type: 'numericColumn' }
        : {
            valueFormatter: (p) =>
              recapValueText(field.key, p.value, options.t, options.hidesStrategyPrefix),
          }),
    }
    if (field.key === options.expandColumn) {
      column.cellRenderer = RecapGroupCell
      column.cellRendererParams = { isExpanded: options.isExpanded, toggle: options.toggle }
    }
    return column
  })
}
