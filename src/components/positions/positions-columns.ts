// The positions panel's row and columns: what one position of the window's store shows, keyed by
// the row identity the store uses; headers follow the language.
import type { ColDef, ValueFormatterParams } from 'ag-grid-community'
import { formatInstrumentExchangeLabel } from '@/application/instruments/instrument-labels'
import { formatCanonicalHedgeFlag } from '@/application/orders/order-labels'
import { FlashCell } from '@/components/grid/FlashCell'
import { MonitorContractCell } from '@/components/monitoring/monitor-contract-cell'
import type en from '@/i18n/locales/en/positions'
import type { CanonicalHedgeFlag, TraderAccountPosition } from '@/shared/events.generated'
import { positionIdentityKey } from '@/state/positions/trade-record-identity'

type Translate = (key: string) => string

export interface PositionRow {
  id: string
  connectionId: string | null
  traderAccount: string
  exchange: string
  product: string
  contractDate: string
  positionType: CanonicalHedgeFlag | null
  buys: number
  sells: number
  net: number
  buyAvg: number | null
  sellAvg: number | null
  lastPrice: number | null
  unpl: number | null
  closedPl: number | null
  commission: number | null
  usedMargin: number | null
  positionProfit: number | null
  settleUnpl: number | null
  deferFee: number | null
  buyUnplRatio: number | null
  sellUnplRatio: number | null
  tickDecimals?: number
}

/** The tick decimals of a contract id ("<exchange>\<product>\<date>"), when the products know it. */
export type TickDecimalsLookup = (contractId: string) => number | undefined

function finiteOrNull(text: string | null | undefined): number | null {
  if (text === null || text === undefined || text.trim() === '') return null
  const value = Number(text)
  return Number.isFinite(value) ? value : null
}

export function positionContractId(position: {
  exchange_name: string
  contract_name: string
  contract_date: string
}): string {
  return `${position.exchange_name}\\${position.contract_name}\\${position.contract_date}`
}

export function toPositionRow(
  position: TraderAccountPosition,
  tickDecimals: TickDecimalsLookup = () => undefined,
): PositionRow {
  const decimals = tickDecimals(positionContractId(position))
  return {
    id: positionIdentityKey(position),
    connectionId: position.connection_id ?? null,
    traderAccount: position.trader_account,
    exchange: position.exchange_name,
    product: position.contract_name,
    contractDate: position.contract_date,
    positionType: position.hedge_flag ?? null,
    buys: position.buys,
    sells: position.sells,
    net: (position.buys ?? 0) - (position.sells ?? 0),
    buyAvg: position.buy_avg_price,
    sellAvg: position.sell_avg_price,
    lastPrice: finiteOrNull(position.last_price),
    unpl: position.un_pl,
    closedPl: position.closed_pl,
    commission: position.commission,
    usedMargin: position.used_margin,
    positionProfit: position.position_profit,
    settleUnpl: position.settle_unpl,
    deferFee: position.defer_fee,
    buyUnplRatio: position.buy_unpl_ratio,
    sellUnplRatio: position.sell_unpl_ratio,
    ...(decimals === undefined ? {} : { tickDecimals: decimals }),
  }
}

/** A two-decimal cell: a value that is a finite number with two decimals, else empty. */
export function formatTwoDecimals(value: unknown): string {
  const number = typeof value === 'number' ? value : Number(value)
  return value !== null && value !== undefined && value !== '' && Number.isFinite(number)
    ? number.toFixed(2)
    : ''
}

/**
 * A tick-format cell: empty when absent; the plain text without tick decimals or for a value
 * that is no finite number; else exactly that many decimals.
 */
export function formatTickCell(value: unknown, tickDecimals: number | undefined): string {
  if (value === null || value === undefined) return ''
  if (tickDecimals === undefined || typeof value !== 'number' || !Number.isFinite(value))
    return String(value)
  return value.toFixed(Math.max(0, Math.min(20, tickDecimals)))
}

/** The row's contract symbol: its exchange, product and contract date, each trimmed. */
export function positionRowSymbol(row: PositionRow): string {
  return [row.exchange, row.product, row.contractDate].map((p) => p.trim()).join('\\')
}

type Field = keyof PositionRow & keyof typeof en.columns
const TWO_DECIMALS: Field[] = [
  'unpl',
  'closedPl',
  'positionProfit',
  'settleUnpl',
  'commission',
  'usedMargin',
  'deferFee',
]
const TICK: Field[] = ['buyAvg', 'sellAvg', 'lastPrice']
const FLASHING: Field[] = ['net', ...TICK, ...TWO_DECIMALS, 'buyUnplRatio', 'sellUnplRatio']
// Quantities, prices, amounts and ratios; the rest are texts.
const NUMBERS: Field[] = ['buys', 'sells', ...FLASHING]
const WIDTHS: Record<Field, { width?: number; minWidth?: number }> = {
  connectionId: { minWidth: 120 },
  traderAccount: { minWidth: 110 },
  exchange: { width: 110 },
  product: { width: 110 },
  contractDate: { width: 110 },
  positionType: { width: 115 },
  buys: { width: 90 },
  sells: { width: 90 },
  net: { width: 90 },
  buyAvg: { width: 110 },
  sellAvg: { width: 110 },
  lastPrice: { width: 100 },
  unpl: { minWidth: 140 },
  closedPl: { minWidth: 130 },
  positionProfit: { minWidth: 140 },
  settleUnpl: { minWidth: 120 },
  commission: { minWidth: 120 },
  usedMargin: { minWidth: 120 },
  deferFee: { minWidth: 110 },
  buyUnplRatio: { minWidth: 130 },
  sellUnplRatio: { minWidth: 130 },
}
const FIELDS = Object.keys(WIDTHS) as Field[]

function formatterOf(field: Field, t: Translate) {
  if (TWO_DECIMALS.includes(field))
    return (p: ValueFormatterParams<PositionRow>) => formatTwoDecimals(p.value)
  if (TICK.includes(field))
    return (p: ValueFormatterParams<PositionRow>) => formatTickCell(p.value, p.data?.tickDecimals)
  if (field === 'exchange')
    return (p: ValueFormatterParams<PositionRow>) =>
      formatInstrumentExchangeLabel(String(p.value ?? ''), t)
  if (field === 'positionType')
    return (p: ValueFormatterParams<PositionRow>) => formatCanonicalHedgeFlag(p.value, t)
  return undefined
}

/** The grid's columns in order; the product cell carries the contract's monitor marks. */
export function buildPositionColumnDefs(t: Translate): ColDef<PositionRow>[] {
  return FIELDS.map((field) => ({
    field,
    colId: field,
    headerName: t(`positions.columns.${field}`),
    valueFormatter: formatterOf(field, t),
    ...(NUMBERS.includes(field) ? { cellDataType: 'number' } : {}),
    ...(FLASHING.includes(field) ? { cellRenderer: FlashCell } : {}),
    ...WIDTHS[field],
    ...(field === 'product'
      ? { cellRenderer: MonitorContractCell, cellRendererParams: { symbolOf: positionRowSymbol } }
      : {}),
  }))
}
