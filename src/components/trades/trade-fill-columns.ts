// The fills grid's columns, in the order the panel shows them; headers follow the language.
import type { ColDef, ValueFormatterParams, ValueGetterParams } from 'ag-grid-community'
import {
  formatInstrumentContractLabel,
  formatInstrumentExchangeLabel,
} from '@/application/instruments/instrument-labels'
import { brokerTimeMs, formatBrokerTime } from '@/application/orders/broker-time'
import type { TradeFill } from '@/shared/events.generated'
import { compareTemporalValues, type TradeFillRow } from './trade-fill-rows'

type Translate = (key: string) => string

interface Column {
  id: string
  field: keyof TradeFill
  /** The column holds numbers. */
  number?: true
  width?: number
  minWidth?: number
}

const COLUMNS: Column[] = [
  { id: 'connectionId', field: 'connection_id', minWidth: 120 },
  { id: 'time', field: 'timestamp', minWidth: 150 },
  { id: 'contract', field: 'contract_id', minWidth: 140 },
  { id: 'exchange', field: 'exchange_name', width: 110 },
  { id: 'product', field: 'product_name', width: 110 },
  { id: 'contractDate', field: 'contract_date', width: 110 },
  { id: 'side', field: 'side', width: 80 },
  { id: 'qty', field: 'qty', number: true, width: 80 },
  { id: 'price', field: 'price', number: true, width: 100 },
  { id: 'trader', field: 'trader_account', width: 120 },
  { id: 'user', field: 'user_id', width: 110 },
  { id: 'api', field: 'api_id', width: 100 },
  { id: 'orderId', field: 'order_id', minWidth: 140 },
  { id: 'clientOrderId', field: 'client_order_id', minWidth: 150 },
  { id: 'originalOrderId', field: 'original_order_id', minWidth: 150 },
  { id: 'fillId', field: 'fill_id', minWidth: 140 },
  { id: 'openClose', field: 'open_close', width: 110 },
  { id: 'hedge', field: 'hedge_flag', width: 90 },
  { id: 'brokerFillId', field: 'broker_fill_id', minWidth: 150 },
  { id: 'brokerOrderId', field: 'broker_order_id', minWidth: 150 },
  { id: 'brokerContract', field: 'broker_contract_symbol', minWidth: 150 },
  { id: 'strategy', field: 'c_strategy', minWidth: 120 },
  { id: 'commission', field: 'commission', number: true, width: 110 },
  { id: 'tradeDate', field: 'trade_date', minWidth: 140 },
  { id: 'currency', field: 'currency', width: 90 },
  { id: 'book', field: 'c_book', width: 120 },
  { id: 'orderRef', field: 'order_reference', minWidth: 140 },
  { id: 'originalUser', field: 'original_user_id', minWidth: 140 },
]

export const TRADE_FILL_COLUMN_IDS: readonly string[] = COLUMNS.map((column) => column.id)

/** A cell's text: the value as it is, the empty text when absent. */
export function tradeFillCellText(value: unknown): string {
  return value === null || value === undefined ? '' : String(value)
}

export function buildTradeFillColumnDefs(
  t: Translate,
  hidesStrategyPrefix: () => boolean,
): ColDef<TradeFillRow>[] {
  return COLUMNS.map(({ id, field, number, width, minWidth }) => {
    const column: ColDef<TradeFillRow> = {
      colId: id,
      headerName:
        id === 'connectionId' ? t('adapterManagement.connectionId') : t(`tradeFills.columns.${id}`),
      valueGetter: (p: ValueGetterParams<TradeFillRow>) => p.data?.fill[field] ?? null,
      valueFormatter: (p: ValueFormatterParams<TradeFillRow>) => tradeFillCellText(p.value),
      ...(number ? { cellDataType: 'number' } : {}),
      ...(width === undefined ? {} : { width }),
      ...(minWidth === undefined ? {} : { minWidth }),
    }
    if (id === 'time') {
      column.sort = 'desc'
      column.sortIndex = 0
      // Every broker's time in the Orders grid's one local form, shown, filtered and exported so.
      column.valueFormatter = (p) => formatBrokerTime(p.value as string | null)
      column.filterValueGetter = (p) =>
        p.data === undefined ? null : formatBrokerTime(p.data.fill.timestamp)
      // By the instant each names (none first); the same instant (or none): the later fill first.
      column.comparator = (a, b, nodeA, nodeB) =>
        compareTemporalValues(brokerTimeMs(a as string | null), brokerTimeMs(b as string | null)) ||
        (nodeA.data?.seq ?? 0) - (nodeB.data?.seq ?? 0)
    } else if (id === 'contract') {
      // The setting is read when the cell is drawn, so a change shows without new columns.
      column.valueFormatter = (p) =>
        formatInstrumentContractLabel(
          p.value == null ? '' : String(p.value),
          t,
          hidesStrategyPrefix(),
        )
    } else if (id === 'exchange') {
      column.valueFormatter = (p) => formatInstrumentExchangeLabel(tradeFillCellText(p.value), t)
    } else if (id === 'qty') {
      column.valueGetter = (p) => p.data?.fill.qty ?? 0
      column.valueFormatter = (p) => tradeFillCellText(p.value ?? 0)
    }
    return column
  })
}
