// The accounts panel's columns: what each shows of a summary row, how, and its header texts
// (keys under "accounts.columns" and "accounts.tooltips"). The grid builds its column definitions
// from these.

import type { AccountRow, AccountValues } from '@/shared/events.generated'

/** The row the grid shows: a summary row with an id that keeps its place across tables. */
export type AccountGridRow = AccountRow & { id: string }

/** The JSON text of [adapter type, connection, account, currency], an absent currency as null. */
export function accountRowId(row: AccountRow): string {
  return JSON.stringify([
    row.adapter_type,
    row.connection_id,
    row.account.account_id,
    row.account.currency,
  ])
}

export function accountGridRows(rows: readonly AccountRow[]): AccountGridRow[] {
  return rows.map((row) => ({ ...row, id: accountRowId(row) }))
}

/** What a column holds: text, an amount, the data status, or a receipt time. */
export type AccountColumnKind = 'text' | 'amount' | 'status' | 'time'

export interface AccountColumn {
  readonly id: string
  readonly kind: AccountColumnKind
  /** The column's value of a row: a text, a figure, or null where the row has none. */
  readonly value: (row: AccountRow) => string | number | null
  readonly width: number
  readonly minWidth: number
  /** Has a header tooltip under "accounts.tooltips.<id>". */
  readonly tooltip: boolean
  /** Pinned to the right edge; it cannot be unpinned or hidden. */
  readonly pinnedRight: boolean
}

const AMOUNT_IDS = [
  'balance',
  'equity',
  'cash',
  'used_margin',
  'position_margin',
  'total_margin',
  'purchasing_power',
  'cash_excess',
  'reported_closed_pl',
  'realized_pl',
  'unrealized_pl',
  'futures_ote',
  'options_unrealized_pl',
  'commission',
] as const satisfies readonly (keyof AccountValues)[]

function column(
  id: string,
  kind: AccountColumnKind,
  value: AccountColumn['value'],
  options: Partial<Pick<AccountColumn, 'width' | 'tooltip' | 'pinnedRight'>> = {},
): AccountColumn {
  return {
    id,
    kind,
    value,
    width: options.width ?? 140,
    minWidth: 90,
    tooltip: options.tooltip ?? false,
    pinnedRight: options.pinnedRight ?? false,
  }
}

export const accountColumns: readonly AccountColumn[] = [
  column('account', 'text', (row) => row.account.account_id),
  column('connection_name', 'text', (row) => row.connection_name),
  column('adapter', 'text', (row) => row.adapter_type),
  column('currency', 'text', (row) => row.account.currency),
  ...AMOUNT_IDS.map((id) =>
    column(id, 'amount', (row) => row.account.values[id] ?? null, { tooltip: true }),
  ),
  column('status', 'status', (row) => row.account.status, { width: 190, pinnedRight: true }),
  column('received', 'time', (row) => row.account.received_at_ms, { tooltip: true }),
]

/** Shown where a row has no value. */
export const NO_VALUE = '—'

// Up to 21 significant digits, no fixed count of decimals: a figure is shown as precisely as the
// source sent it (the shortest text that reads back as the same number).
const AMOUNT_FORMAT = new Intl.NumberFormat('en-US', {
  maximumSignificantDigits: 21,
  useGrouping: true,
})

/** A figure in en-US form ("1,234,567.125"); "—" when absent; negative zero as 0. */
export function formatAmount(value: number | null | undefined): string {
  if (value === null || value === undefined || Number.isNaN(value)) return NO_VALUE
  return AMOUNT_FORMAT.format(value === 0 ? 0 : value)
}

/** A receipt time as a local date and time in `locale`; "—" when absent. */
export function formatReceivedAt(ms: number | null | undefined, locale: string): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return NO_VALUE
  return new Date(ms).toLocaleString(locale === 'zh' ? 'zh-CN' : 'en-US')
}
