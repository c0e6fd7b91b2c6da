// The orders grid's rows and columns: one row per order of the window's order store, under the
// back end's entry key; headers and the labels of the order's values follow the language.
import type { ColDef, ValueFormatterParams, ValueGetterParams } from 'ag-grid-community'
import { formatInstrumentContractLabel } from '@/application/instruments/instrument-labels'
import { brokerTimeMs, formatBrokerTime } from '@/application/orders/broker-time'
import { orderValueLabel, type OrderValueKind } from '@/application/orders/order-labels'
import { localizeApiError } from '@/error'
import type { Order, OrderWithSeq } from '@/shared/events.generated'
import { compareTemporalValues } from '@/components/trades/trade-fill-rows'

type Translate = (key: string) => string

export interface OrderRow {
  id: string
  entry: OrderWithSeq
}

// The order's time as the brokers give it: the first of its time members that holds one, in the
// order the back end reads an order's time by (the raw update time, the submit time, the canonical
// exchange update time, the insert time, the record's own stamp). VKM gives the exchange's update
// time, CQG its status and submission times, CTP the time the worker published the change.
export function orderTime(order: Order): string | undefined {
  return [
    order.last_updated_time,
    order.submit_time,
    order.exchange_update_time,
    order.insert_time,
    order.timestamp,
  ].find((time): time is string => typeof time === 'string' && time.trim() !== '')
}

/**
 * The order's reference as a trader reads it: the reference the order carries, else the broker's
 * id of it; never the client order id the terminal made for it.
 */
export function orderReference(order: Order): string | undefined {
  const own = order.client_order_id?.trim()
  return [order.order_reference, order.order_id, order.broker_order_id]
    .map((text) => text?.trim())
    .find((text): text is string => !!text && text !== own)
}

// The price the order asks: the broker's own text of it when it kept one (its decimals as the
// broker wrote them), else the number.
function orderPriceText(order: Order): string | number | null | undefined {
  return order.price1 ?? order.price
}

/** The order's price as a number, so that the grid sorts, filters and exports it as one. */
export function orderPrice(order: Order): number | null {
  const given = orderPriceText(order)
  const price = typeof given === 'string' && given.trim() !== '' ? Number(given) : given
  return typeof price === 'number' && Number.isFinite(price) ? price : null
}

/**
 * The order's error as the trader reads it everywhere else: from its key and fields through the
 * page's error texts, never the back end's template with its placeholders.
 */
export function orderErrorText(order: Order): string | undefined {
  return order.error ? localizeApiError(order.error).content : undefined
}

/** What the action cell offers on a row: an order's edit, a strategy order's controls, cancel. */
export type OrderRowAction = 'edit' | 'pause' | 'resume' | 'cancel'

interface Column {
  id: string
  value: (order: Order) => unknown
  /** The column holds numbers; `shown` gives the text of a cell where it is not the number's. */
  number?: true
  shown?: (order: Order) => unknown
  /**
   * The column holds a value of this enumeration: its cells, filter, sort and export take its
   * label (which the order import reads back in either language).
   */
  labelled?: OrderValueKind
  width?: number
  minWidth?: number
}

// What a trader reads first comes first: the grid draws only the columns in view.
const COLUMNS: Column[] = [
  { id: 'contract', value: (o) => o.contract_id, minWidth: 140 },
  { id: 'status', value: (o) => o.status, labelled: 'status', width: 110 },
  { id: 'side', value: (o) => o.side, labelled: 'side', width: 80 },
  { id: 'qty', value: (o) => o.qty ?? o.lots, number: true, width: 80 },
  { id: 'filled', value: (o) => o.amount_filled, number: true, width: 90 },
  { id: 'remaining', value: (o) => o.remaining_qty, number: true, width: 100 },
  { id: 'price', value: orderPrice, number: true, shown: orderPriceText, width: 100 },
  { id: 'averagePrice', value: (o) => o.average_price, number: true, width: 110 },
  { id: 'orderType', value: (o) => o.order_type, labelled: 'orderType', width: 100 },
  { id: 'timeInForce', value: (o) => o.time_in_force, labelled: 'timeInForce', width: 80 },
  { id: 'account', value: (o) => o.trader_account, width: 110 },
  { id: 'connectionId', value: (o) => o.connection_id, minWidth: 120 },
  { id: 'time', value: orderTime, minWidth: 150 },
  { id: 'clientOrderId', value: (o) => o.client_order_id, minWidth: 150 },
  { id: 'orderId', value: (o) => o.order_id, minWidth: 140 },
  // The reference the broker knows the order by (CTP's order reference), which the Edit dialog
  // and the amendment cell name an order by.
  { id: 'orderRef', value: (o) => o.order_reference, minWidth: 140 },
  { id: 'error', value: orderErrorText, minWidth: 160 },
]

export function toOrderRow(id: string, entry: OrderWithSeq): OrderRow {
  return { id, entry }
}

function cellText(value: unknown): string {
  return value === null || value === undefined ? '' : String(value)
}

export function buildOrderColumnDefs(
  t: Translate,
  hidesStrategyPrefix: () => boolean,
): ColDef<OrderRow>[] {
  return COLUMNS.map(({ id, value, number, shown, labelled, width, minWidth }) => {
    const cell = labelled
      ? (order: Order) => orderValueLabel(t, labelled, value(order) as string | null | undefined)
      : value
    const column: ColDef<OrderRow> = {
      colId: id,
      headerName:
        id === 'connectionId' ? t('adapterManagement.connectionId') : t(`orders.columns.${id}`),
      valueGetter: (p: ValueGetterParams<OrderRow>) =>
        p.data === undefined ? null : (cell(p.data.entry.order) ?? null),
      valueFormatter: (p: ValueFormatterParams<OrderRow>) =>
        cellText(shown && p.data ? shown(p.data.entry.order) : p.value),
      ...(number ? { cellDataType: 'number' } : {}),
      ...(width === undefined ? {} : { width }),
      ...(minWidth === undefined ? {} : { minWidth }),
    }
    if (id === 'time') {
      column.sort = 'desc'
      column.sortIndex = 0
      // Shown, filtered and exported in one form, whatever form the broker wrote it in.
      column.valueFormatter = (p) => formatBrokerTime(p.value as string | null)
      column.filterValueGetter = (p) =>
        p.data === undefined ? null : formatBrokerTime(orderTime(p.data.entry.order))
      // By the instant each names (none first); the same time (or none): the later change first.
      column.comparator = (a, b, nodeA, nodeB) =>
        compareTemporalValues(brokerTimeMs(a as string | null), brokerTimeMs(b as string | null)) ||
        (nodeA.data?.entry.seq ?? 0) - (nodeB.data?.entry.seq ?? 0)
    } else if (id === 'contract') {
      column.valueFormatter = (p) =>
        formatInstrumentContractLabel(cellText(p.value), t, hidesStrategyPrefix())
    }
    return column
  })
}
